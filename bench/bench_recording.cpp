// Recordings of the intro's first ten seconds (PC_RECORD, headless), whole processes, on
// every core and on two (taskset): real time, the process's CPU time and largest memory,
// the file's size, and how many times faster than the ten seconds it shows. The intro is
// the hardest case: every dot moves in every frame.
//
//   build/bench_recording
#include <sched.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"

namespace {

namespace fs = std::filesystem;

constexpr double intro_seconds = 10;

// The first two of the cores this process may use, as taskset takes them ("0,1").
std::string two_cores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return "0,1";
    std::string cores;
    for (int cpu = 0, found = 0; cpu < CPU_SETSIZE && found < 2; ++cpu)
        if (CPU_ISSET(cpu, &set)) cores += (found++ ? "," : "") + std::to_string(cpu);
    return cores;
}

// One headless run of build/dravint in `dir` until the time limit (exit code 124): a key
// script that only lets the ten seconds pass, and a limit of ten seconds without a key.
test::QuietRun run_dravint(const fs::path& dir, const std::string& record, bool on_two_cores) {
    const std::string seconds = std::to_string(static_cast<int>(intro_seconds));
    std::ofstream(dir / "keys.txt") << "{wait " << seconds << "000}";
    std::vector<std::string> settings = {"PC_HOST=headless", "PC_KEYS=" + (dir / "keys.txt").string(),
                                         "PC_TIME_LIMIT=" + seconds};
    if (!record.empty()) settings.push_back("PC_RECORD=" + (dir / record).string());
    std::vector<std::string> argv = {KELWARN_BUILD_DIR "/dravint"};
    // taskset runs the program in its own process: the measures are the program's.
    if (on_two_cores) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", two_cores()});
    return test::run_quietly(argv, test::child_environment(settings), dir);
}

void record(benchmark::State& state, const std::string& file, bool on_two_cores = false) {
    std::string pattern = (fs::temp_directory_path() / "kelwarn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("no scratch folder");
    const fs::path dir = pattern;
    test::QuietRun last;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        last = run_dravint(dir, file, on_two_cores);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (last.exit_code != 124) {
            state.SkipWithError("dravint did not run to its time limit");
            break;
        }
    }
    std::error_code ec;
    if (!file.empty()) state.counters["file_MB"] = static_cast<double>(fs::file_size(dir / file, ec)) / 1e6;
    state.counters["cpu_s"] = last.cpu_seconds;
    state.counters["max_rss_MB"] = last.max_rss_mb;
    state.counters["x_real_time"] = intro_seconds * static_cast<double>(state.iterations()) / seconds;
    fs::remove_all(dir, ec);
}

void BM_IntroNotRecorded(benchmark::State& state) { record(state, ""); }
void BM_IntroToMkv(benchmark::State& state) { record(state, "intro.mkv"); }
void BM_IntroToMp4(benchmark::State& state) { record(state, "intro.mp4"); }
void BM_IntroToWebm(benchmark::State& state) { record(state, "intro.webm"); }
void BM_IntroToMkvOnTwoCores(benchmark::State& state) { record(state, "intro.mkv", true); }
void BM_IntroToMp4OnTwoCores(benchmark::State& state) { record(state, "intro.mp4", true); }
void BM_IntroToWebmOnTwoCores(benchmark::State& state) { record(state, "intro.webm", true); }
BENCHMARK(BM_IntroNotRecorded)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToWebm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMkvOnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMp4OnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToWebmOnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
