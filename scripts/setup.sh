#!/usr/bin/env bash
# Installs the Debian packages a task needs: run (build and run the programs, the
# default), test (also the test suite), bench (the test suite's and what the benchmarks
# compare against: DOSBox, nasm for its DOS program, and js-dos from the npm registry,
# unpacked into build-js-dos/), package (also the Debian package step), web (also the web
# page's build and its server).
# As root it installs what is missing with apt-get; otherwise it prints the command to
# run as root and fails, so that nothing goes on half set up.
set -euo pipefail

task="${1:-run}"
packages=(build-essential cmake pkg-config libpng-dev zlib1g-dev nettle-dev
          libsdl2-dev libncurses-dev libsixel-dev console-setup-linux
          libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev)
web_packages=(emscripten node-acorn python3 imagemagick)
case "$task" in
  run) ;;
  test|bench) packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
                         xvfb xdotool xclip xauth tmux screen file xterm kitty mlterm fonts-dejavu-core imagemagick ffmpeg
                         "${web_packages[@]}" chromium chromium-sandbox python3-websocket)
    if [ "$task" = bench ]; then
      packages+=(dosbox nasm)
      command -v npm >/dev/null || packages+=(npm)  # a nodejs of its own may carry npm
    fi ;;
  package) packages+=(file debootstrap imagemagick) ;;
  web) packages+=("${web_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|test|bench|package|web]" >&2; exit 2 ;;
esac

# js-dos 8 for build/bench_web_page, as the registry publishes it: its player and the
# emulators it loads (DOSBox among them) are in the package's dist/, ready to serve.
js_dos() {
  [ "$task" = bench ] || return 0
  local version=8.4.1 folder=build-js-dos
  [ -f "$folder/js-dos-$version/package/dist/js-dos.js" ] && return 0
  echo "== unpacking js-dos $version from the npm registry into $folder/" >&2
  rm -rf "$folder/js-dos-$version"
  mkdir -p "$folder/js-dos-$version"
  (cd "$folder/js-dos-$version" && npm pack --silent "js-dos@$version" >/dev/null &&
     tar xzf "js-dos-$version.tgz" && rm "js-dos-$version.tgz")
}

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  js_dos
  exit 0
fi

if [ "$(id -u)" -eq 0 ]; then
  echo "== installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "== installed" >&2
  js_dos
else
  echo "Missing Debian packages for '$task'. Install them as root, then run this again:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  echo "(for example with: su -c 'apt-get install ...', or sudo where it is set up)" >&2
  exit 1
fi
