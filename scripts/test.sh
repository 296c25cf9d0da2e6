#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the tests, again under the address
# and undefined-behaviour sanitizers, and a short fuzz run of the renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs="$(nproc)"
# The window, terminal and web page runs measure real time: they run one at a time, after the rest.
real_time_tests='WindowHostRun|TerminalHostTmux|WebPageRun'

run_suite() {  # build directory
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -E "$real_time_tests"
  ctest --test-dir "$1" --output-on-failure -R "$real_time_tests"
}

echo "== build"
scripts/build.sh test
echo "== the web page"
scripts/build_web.sh
echo "== tests"
run_suite build

echo "== tests under the sanitizers"
cmake -S . -B build-asan -DCMAKE_BUILD_TYPE=Debug -DKELWARN_SANITIZE=ON -DKELWARN_TESTS=ON \
  -DKELWARN_BENCHMARKS=OFF >/dev/null
cmake --build build-asan -j "$jobs"
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
run_suite build-asan
unset ASAN_OPTIONS UBSAN_OPTIONS

echo "== fuzzing the news renderer (30 s, clang, address and undefined-behaviour sanitizers)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELWARN_FUZZ=ON -DKELWARN_TESTS=OFF -DKELWARN_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_news_renderer
fuzz_corpus=build-fuzz/fuzz-corpus/news_renderer
mkdir -p "$fuzz_corpus"
cp newsview/news1197.klw "$fuzz_corpus/"
if ! build-fuzz/fuzz_news_renderer -max_total_time=30 -max_len=20000 -print_final_stats=1 \
    -artifact_prefix=build-fuzz/ "$fuzz_corpus" > build-fuzz/fuzz.log 2>&1; then
  tail -n 60 build-fuzz/fuzz.log
  echo "the fuzz run found a failure; its input is in build-fuzz/" >&2
  exit 1
fi
grep -E '^(stat::number_of_executed_units|Done )' build-fuzz/fuzz.log || true

echo "== all tests passed, with and without the sanitizers; the fuzz run found nothing"
