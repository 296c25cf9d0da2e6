#!/usr/bin/env bash
# Sets up, builds and makes the Debian package: build-package/kelwarn-pack_VERSION_ARCH.deb.
# The package has a build of its own, for the prefix /usr and linked to the system's
# shared libraries as Debian wants (KELWARN_PACKAGE), so that build/ keeps the
# fast-starting programs of scripts/run.sh and the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh package
# Debian's build flags: fortified functions, a stack protector, read-only relocations.
flags() { dpkg-buildflags --get "$1"; }
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DKELWARN_PACKAGE=ON -DKELWARN_TESTS=OFF -DKELWARN_BENCHMARKS=OFF -DKELWARN_SANITIZE=OFF \
  -DKELWARN_FUZZ=OFF -DCMAKE_CXX_FLAGS="$(flags CPPFLAGS) $(flags CXXFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(flags LDFLAGS)" -DCMAKE_MODULE_LINKER_FLAGS="$(flags LDFLAGS)" >/dev/null
cmake --build build-package -j "$(nproc)" >&2
(cd build-package && rm -f kelwarn-pack_*.deb && cpack -G DEB >/dev/null)
ls "$PWD"/build-package/kelwarn-pack_*.deb
