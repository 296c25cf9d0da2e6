#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the tests, again under the address
# and undefined-behaviour sanitizers, and a short fuzz run of the renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs="$(nproc)"

echo "== build"
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
echo "== tests"
ctest --test-dir build --output-on-failure -j "$jobs"

echo "== tests under the sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELWARN_SANITIZE=ON -DKELWARN_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 \
  ctest --test-dir build-asan --output-on-failure -j "$jobs"

# ---------------------------------------------------------------------------------------
echo "== fuzzing the news renderer (30 s, clang, address and undefined-behaviour sanitizers)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELWARN_FUZZ=ON -DKELWARN_TESTS=OFF -DKELWARN_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_news_renderer
fuzz_corpus=build-fuzz/fuzz-corpus/news_renderer
mkdir -p "$fuzz_corpus"
cp newsview/news1197.klw "$fuzz_corpus/"
build-fuzz/fuzz_news_renderer -max_total_time=30 -max_len=20000 -print_final_stats=1 \
  -artifact_prefix=build-fuzz/ "$fuzz_corpus"
