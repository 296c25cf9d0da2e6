#!/usr/bin/env bash
# Builds the web page into build-web/site/: both programs compiled to WebAssembly with
# Debian's emscripten, the page beside them (a folder any static server can serve).
# The build steps that run on this machine (the intro picture, the VGA glyphs from the
# console fonts) come from a native build in build-web/tools/.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh web
jobs="$(nproc)"
# Debian's emscripten needs Debian's acorn; a node from elsewhere finds it through NODE_PATH.
export NODE_PATH="${NODE_PATH:+$NODE_PATH:}/usr/share/nodejs"

cmake -S . -B build-web/tools -DCMAKE_BUILD_TYPE=Release -DKELWARN_TESTS=OFF -DKELWARN_BENCHMARKS=OFF \
  -DKELWARN_SANITIZE=OFF -DKELWARN_FUZZ=OFF >/dev/null
cmake --build build-web/tools -j "$jobs" --target pack_picture pack_vga_fonts >/dev/null

emcmake cmake -S . -B build-web/wasm -DCMAKE_BUILD_TYPE=Release -DKELWARN_TESTS=OFF -DKELWARN_BENCHMARKS=OFF \
  -DKELWARN_TOOLS_DIR="$PWD/build-web/tools" -DKELWARN_SITE_DIR="$PWD/build-web/site" >/dev/null
cmake --build build-web/wasm -j "$jobs"
echo "web page built in build-web/site/" >&2
