#!/usr/bin/env bash
# Sets up, builds and runs the whole test suite: the tests, again under the address
# and undefined-behaviour sanitizers, and short fuzz runs of the renderer and the terminal's input.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/setup.sh test
jobs="$(nproc)"
# The tests labelled realtime (the window under Xvfb, the terminal in tmux, in real
# terminals and through a pty read at a limited rate, the web page and the player in
# Chromium, the page's server) keep to real time: they run one at a time, after the rest.
run_suite() {  # build directory
  ctest --test-dir "$1" --output-on-failure -j "$jobs" -LE realtime
  ctest --test-dir "$1" --output-on-failure -L realtime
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
export ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1 LSAN_OPTIONS=suppressions=$PWD/tests/support/lsan.supp
run_suite build-asan
unset ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS

echo "== fuzzing the news renderer and the terminal's input (30 s each, side by side; clang, ASan, UBSan)"
cmake -S . -B build-fuzz -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DKELWARN_FUZZ=ON -DKELWARN_TESTS=OFF -DKELWARN_BENCHMARKS=OFF >/dev/null
cmake --build build-fuzz -j "$jobs" --target fuzz_news_renderer fuzz_terminal_input
mkdir -p build-fuzz/fuzz-corpus/news_renderer build-fuzz/fuzz-corpus/terminal_input
cp newsview/news1197.klw build-fuzz/fuzz-corpus/news_renderer/
printf '\0\5\033[A\033[1;5D\033OP\033[?62c\033]0;x\007abc\303\251' > build-fuzz/fuzz-corpus/terminal_input/keys
printf '\033_Gi=31;OK\033\\\033P>|XTerm(379)\033\\\033[>19;379;0c\033[?2;0;480;325S\033[?1;0;256S\033[6;16;8t\033[4;400;640t\033[0n\033[?62;4c' \
  > build-fuzz/fuzz-corpus/terminal_input/answers
printf '\0\7\033]4;255;rgb:eeee/eeee/eeee\033\\\033P1$r0;48:2::1:2:3m\033\\\033P1+r524742=382F382F38\033\\\033P0+r5463\033\\\033[?64;1;2c' \
  > build-fuzz/fuzz-corpus/terminal_input/colour-answers
printf '\0\7\233?62;4c\2354;255;rgb:ffff/ffff/ffff\234\302\233A\303\234\033' \
  > build-fuzz/fuzz-corpus/terminal_input/eight-bit-answers
fuzz() {  # target, extra options
  build-fuzz/"$1" -max_total_time=30 -print_final_stats=1 -artifact_prefix=build-fuzz/"$1"- "${@:2}" \
    build-fuzz/fuzz-corpus/"${1#fuzz_}" > build-fuzz/"$1".log 2>&1
}
fuzz fuzz_news_renderer -max_len=20000 & renderer=$!
fuzz fuzz_terminal_input -max_len=4096 & terminal=$!
failed=0
for target in fuzz_news_renderer:$renderer fuzz_terminal_input:$terminal; do
  if ! wait "${target#*:}"; then
    tail -n 60 build-fuzz/"${target%%:*}".log
    echo "${target%%:*} found a failure; its input is in build-fuzz/" >&2
    failed=1
  fi
  grep -E '^stat::number_of_executed_units' build-fuzz/"${target%%:*}".log | sed "s/^/${target%%:*}: /" || true
done
[ "$failed" -eq 0 ] || exit 1

if [ "$(id -u)" -eq 0 ]; then
  echo "== the README's run command on a fresh Debian root, as root and as a user"
  scripts/check_first_run.sh
else
  echo "== (the first-run check on a fresh Debian root needs root: skipped)"
fi

echo "== all tests passed, with and without the sanitizers; the fuzz runs found nothing"
