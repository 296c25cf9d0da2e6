#!/usr/bin/env bash
# Configures and builds into build/: the programs (build/dravint, build/newsview) and
# their host modules. With "test", the tests and benchmarks too. Every option is given
# each time, so that a run after a test build (or the other way round) rebuilds nothing
# it does not need.
set -euo pipefail
cd "$(dirname "$0")/.."
with_tests=OFF
[ "${1:-}" = test ] && with_tests=ON
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELWARN_TESTS="$with_tests" \
  -DKELWARN_BENCHMARKS="$with_tests" -DKELWARN_SANITIZE=OFF -DKELWARN_FUZZ=OFF >/dev/null
cmake --build build -j "$(nproc)"
