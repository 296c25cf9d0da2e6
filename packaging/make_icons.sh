#!/usr/bin/env bash
# Makes the programs' icons from the pack's own art, in the hicolor theme's sizes:
# dravint's is the intro picture's K, newsview's the news file's header as newsview draws
# it (the headless host's picture of its first page). Each is cut out of the picture as
# the monitor shows it (4:3, every dot a whole block of pixels), then scaled down. The
# same inputs and ImageMagick give the same bytes: no dates or names are written.
#   make_icons.sh CONVERT NEWSVIEW PICTURE NEWS_DIR OUT_DIR SIZE...
# NEWSVIEW "-": dravint's icon alone (the web page's, whose build has no native newsview).
set -euo pipefail
convert=$1 newsview=$2 picture=$3 news_dir=$4 out=$(realpath -m "$5")
sizes=("${@:6}")
names=(dravint newsview)
if [ "$newsview" = - ]; then names=(dravint); else newsview=$(realpath "$newsview"); fi

work="$out/work"
rm -rf "$work"
mkdir -p "$work"
# The first page, drawn by the program itself; nothing from the caller's environment
# (a recording, another host) joins in.
if [ "$newsview" != - ]; then
  (cd "$news_dir" && printf '{idle}{snap header}{Esc}' |
    env -i PATH="$PATH" PC_HOST=headless PC_DUMP="$work" "$newsview" >/dev/null)
fi

# master NAME SOURCE CROP STRETCH: the crop (WxH+X+Y of the source's dots) stretched to
# the monitor's proportions by whole dots (STRETCH: the height's percentage), on a
# black square, 1024 pixels a side.
master() {
  local size=${3%%+*}
  local width=${size%x*} height=$(( (${size#*x} * $4 + 50) / 100 ))
  local side=$(( width > height ? width : height ))
  "$convert" "$2" -crop "$3" +repage -filter Point -resize "${width}x$height!" \
    -background black -gravity center -extent "${side}x$side" \
    -filter Point -resize 1024x1024 "$work/$1.png"
}
# The 640 x 400 picture fills a 4:3 screen with dots 1.2 times as tall as wide; the K of
# its first row of letters, with a few dots of the sky and floor around it.
master dravint "$picture" 72x60+60+56 120
# The 720 x 400 text screen, dots 1.35 times as tall as wide: the first three letters
# of the logo above the word "news".
[ "$newsview" = - ] || master newsview "$work/header.png" 261x208+18+40 135

for name in "${names[@]}"; do
  for size in "${sizes[@]}"; do
    dir="$out/hicolor/${size}x$size/apps"
    mkdir -p "$dir"
    "$convert" "$work/$name.png" -filter Lanczos -resize "${size}x$size" -strip \
      -define png:exclude-chunks=date,time "PNG24:$dir/$name.png"
  done
done
rm -rf "$work"
