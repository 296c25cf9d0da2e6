#!/usr/bin/env bash
# Regenerates the README's pictures from the programs' own headless dumps.
set -euo pipefail
cd "$(dirname "$0")/.."
root="$PWD"
[ -x build/dravint ] && [ -x build/newsview ] || scripts/build.sh >/dev/null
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
echo "pictures written to docs/"
