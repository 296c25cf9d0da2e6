// Recordings (PC_RECORD, headless), whole processes, on every core and on two
// (taskset): real time, the process's CPU time and largest memory (wait4), the file's
// size, and how many times faster than the time it shows. Two scenes: the intro's first
// ten seconds, the hardest to encode (every dot moves in every frame), and a minute of a
// screen that does not change (the form waiting for a key, its cursor blinking), where
// what a recording holds must not grow with its length.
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

struct Scene {
    const char* keys;    // the key script
    const char* limit;   // PC_TIME_LIMIT
    double seconds;      // what the recording shows
    int exit_code;       // how the run ends
};
// The intro's ten seconds, to the time limit (without a script the intro, which polls
// the keyboard port, would be ended after five).
constexpr Scene intro{"{wait 10000}", "10", 10, 124};
// The intro ended at once, a minute on the form, Ctrl-Break.
constexpr Scene static_screen{"{Esc}{idle}{wait 60000}{Ctrl-Break}", "600", 60, 255};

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

// One headless run of build/dravint in `dir` through the scene's keys.
test::QuietRun run_dravint(const fs::path& dir, const Scene& scene, const std::string& record, bool on_two_cores) {
    std::ofstream(dir / "keys.txt") << scene.keys;
    std::vector<std::string> settings = {"PC_HOST=headless", "PC_KEYS=" + (dir / "keys.txt").string(),
                                         std::string("PC_TIME_LIMIT=") + scene.limit};
    if (!record.empty()) settings.push_back("PC_RECORD=" + (dir / record).string());
    std::vector<std::string> argv = {KELWARN_BUILD_DIR "/dravint"};
    // taskset runs the program in its own process: the measures are the program's.
    if (on_two_cores) argv.insert(argv.begin(), {"/usr/bin/taskset", "-c", two_cores()});
    return test::run_quietly(argv, test::child_environment(settings), dir);
}

void record(benchmark::State& state, const Scene& scene, const std::string& file, bool on_two_cores = false) {
    std::string pattern = (fs::temp_directory_path() / "kelwarn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("no scratch folder");
    const fs::path dir = pattern;
    test::QuietRun last;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        last = run_dravint(dir, scene, file, on_two_cores);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (last.exit_code != scene.exit_code) {
            state.SkipWithError("dravint did not run through the scene");
            break;
        }
    }
    std::error_code ec;
    if (!file.empty()) state.counters["file_MB"] = static_cast<double>(fs::file_size(dir / file, ec)) / 1e6;
    state.counters["cpu_s"] = last.cpu_seconds;
    state.counters["max_rss_MB"] = last.max_rss_mb;
    state.counters["x_real_time"] = scene.seconds * static_cast<double>(state.iterations()) / seconds;
    fs::remove_all(dir, ec);
}

void BM_IntroNotRecorded(benchmark::State& state) { record(state, intro, ""); }
void BM_IntroToMkv(benchmark::State& state) { record(state, intro, "intro.mkv"); }
void BM_IntroToMp4(benchmark::State& state) { record(state, intro, "intro.mp4"); }
void BM_IntroToWebm(benchmark::State& state) { record(state, intro, "intro.webm"); }
void BM_IntroToMkvOnTwoCores(benchmark::State& state) { record(state, intro, "intro.mkv", true); }
void BM_IntroToMp4OnTwoCores(benchmark::State& state) { record(state, intro, "intro.mp4", true); }
void BM_IntroToWebmOnTwoCores(benchmark::State& state) { record(state, intro, "intro.webm", true); }
void BM_StaticScreenToMkv(benchmark::State& state) { record(state, static_screen, "form.mkv"); }
void BM_StaticScreenToMp4(benchmark::State& state) { record(state, static_screen, "form.mp4"); }
void BM_StaticScreenToWebm(benchmark::State& state) { record(state, static_screen, "form.webm"); }
void BM_StaticScreenToMkvOnTwoCores(benchmark::State& state) { record(state, static_screen, "form.mkv", true); }
void BM_StaticScreenToMp4OnTwoCores(benchmark::State& state) { record(state, static_screen, "form.mp4", true); }
void BM_StaticScreenToWebmOnTwoCores(benchmark::State& state) { record(state, static_screen, "form.webm", true); }
BENCHMARK(BM_IntroNotRecorded)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToWebm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMkvOnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMp4OnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToWebmOnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StaticScreenToMkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StaticScreenToMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StaticScreenToWebm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StaticScreenToMkvOnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StaticScreenToMp4OnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_StaticScreenToWebmOnTwoCores)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
