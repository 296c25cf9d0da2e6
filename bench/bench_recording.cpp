// Recordings of the intro's first ten seconds (PC_RECORD, headless), whole processes:
// real time, the process's CPU time and largest memory, the file's size, and how many
// times faster than the ten seconds it shows. The intro is the hardest case: every dot
// moves in every frame.
//
//   build/bench_recording
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

extern char** environ;

namespace {

namespace fs = std::filesystem;

constexpr double intro_seconds = 10;

struct Run {
    bool ok = false;
    double cpu_seconds = 0;
    double max_rss_mb = 0;
};

// One headless run of build/dravint in `dir` until the time limit (exit code 124).
Run run_dravint(const fs::path& dir, const std::string& record) {
    const std::string program = KELWARN_BUILD_DIR "/dravint";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) env.emplace_back(*e);
    env.push_back("PC_HOST=headless");
    env.push_back("PC_TIME_LIMIT=" + std::to_string(static_cast<int>(intro_seconds)));
    if (!record.empty()) env.push_back("PC_RECORD=" + (dir / record).string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    Run run;
    int status = 0;
    rusage usage{};
    if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return run;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 124;
    run.cpu_seconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                      static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    run.max_rss_mb = static_cast<double>(usage.ru_maxrss) / 1024;
    return run;
}

void record(benchmark::State& state, const std::string& file) {
    std::string pattern = (fs::temp_directory_path() / "kelwarn-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) return state.SkipWithError("no scratch folder");
    const fs::path dir = pattern;
    Run last;
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        last = run_dravint(dir, file);
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        if (!last.ok) {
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
BENCHMARK(BM_IntroNotRecorded)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMkv)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToMp4)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);
BENCHMARK(BM_IntroToWebm)->Unit(benchmark::kSecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
