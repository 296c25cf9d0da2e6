#!/usr/bin/env bash
# Installs the Debian packages a task needs: run (build and run the programs, the
# default), test (also the test suite), bench (the test suite's and what
# build/bench_window_host compares against: DOSBox, and nasm for its DOS program),
# package (also the Debian package step), web (also the web page's build and its server).
# As root it installs what is missing with apt-get; otherwise it prints the command to
# run as root and fails, so that nothing goes on half set up.
set -euo pipefail

task="${1:-run}"
packages=(build-essential cmake pkg-config libpng-dev zlib1g-dev nettle-dev
          libsdl2-dev libncurses-dev libsixel-dev console-setup-linux
          libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev)
web_packages=(emscripten node-acorn python3)
case "$task" in
  run) ;;
  test|bench) packages+=(libgtest-dev libgmock-dev libbenchmark-dev clang libclang-rt-14-dev
                         xvfb xdotool xclip xauth tmux screen file xterm imagemagick ffmpeg
                         "${web_packages[@]}" chromium chromium-sandbox python3-websocket)
    if [ "$task" = bench ]; then packages+=(dosbox nasm); fi ;;
  package) packages+=(file debootstrap imagemagick) ;;
  web) packages+=("${web_packages[@]}") ;;
  *) echo "usage: scripts/setup.sh [run|test|bench|package|web]" >&2; exit 2 ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  echo "== installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  echo "== installed" >&2
else
  echo "Missing Debian packages for '$task'. Install them as root, then run this again:" >&2
  echo "  apt-get install ${missing[*]}" >&2
  echo "(for example with: su -c 'apt-get install ...', or sudo where it is set up)" >&2
  exit 1
fi
