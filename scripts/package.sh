#!/usr/bin/env bash
# Sets up, builds and makes the Debian package: build/kelwarn-pack_VERSION_ARCH.deb.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
scripts/build.sh >&2
(cd build && rm -f kelwarn-pack_*.deb && cpack -G DEB >/dev/null)
ls build/kelwarn-pack_*.deb
