#!/usr/bin/env bash
# Regenerates the README's pictures from the programs' own headless dumps, and the moving
# intro from a recording of it (PC_RECORD), turned into an animated WebP by ffmpeg.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
command -v ffmpeg >/dev/null || { echo "the moving intro needs ffmpeg: apt-get install ffmpeg" >&2; exit 1; }
[ -x build/dravint ] && [ -x build/newsview ] && [ -e build/kelwarn-record.so ] || scripts/build.sh >/dev/null
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
out="$root/docs"
mkdir -p "$out"

cd "$work"
printf '%s' '{wait 3200}{snap intro}{Esc}{idle}{snap form}neo{Enter}neo{Enter}neo anderson{Enter}m{Enter}neo@example.org{Enter}'\
'i draw with{Enter}block characters{Enter}{snap typed}all night{Enter}' > dravint.keys
PC_HOST=headless PC_KEYS=dravint.keys PC_DUMP=dump "$root/build/dravint" >/dev/null
cp dump/intro.png "$out/dravint-intro.png"
cp dump/typed.png "$out/dravint-form.png"
cp dump/display.png "$out/dravint-end.png"

cp "$root/newsview/news1197.klw" .
printf '%s' '{snap news1}{PgDn}{PgDn}{snap news3}{Esc}' > newsview.keys
PC_HOST=headless PC_KEYS=newsview.keys PC_DUMP=ndump "$root/build/newsview" >/dev/null
cp ndump/news1.png "$out/newsview-page1.png"
cp ndump/news3.png "$out/newsview-page3.png"

# The whole intro, from black to black: Esc once the fade-in is complete (3.6 s). Every
# second frame of the lossless recording, 35 a second (a rate browsers show evenly; the
# picture alternates between two rows each frame, which look alike), at 4:3.
printf '%s' '{wait 3600}{Esc}{idle}{Ctrl-Break}' > intro.keys
PC_HOST=headless PC_KEYS=intro.keys PC_DUMP=idump PC_RECORD=intro.mkv \
  "$root/build/dravint" >/dev/null || [ $? -eq 255 ]
intro_ms="$(sed -n 's/^{"t":\([0-9.]*\),"ev":"mode","mode":3}$/\1/p' idump/trace.jsonl | head -n 1)"
ffmpeg -v error -i intro.mkv -t "$(awk -v ms="$intro_ms" 'BEGIN { print ms / 1000 }')" \
  -vf "select='not(mod(n,2))',setpts=N/35/TB,scale=400:300:flags=lanczos" -r 35 -an \
  -c:v libwebp_anim -lossless 0 -quality 55 -compression_level 6 -loop 0 -y "$out/dravint-intro.webp"
echo "pictures written to docs/"
