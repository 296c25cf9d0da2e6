// The renderer's throughput on real and generated art beside a plain copy of the same
// bytes, and the time of a whole headless newsview run to its first page.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "newsview/news_renderer.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The largest art file of the corpus, or nothing when the corpus is not there.
const std::string& largest_corpus_file() {
    static const std::string bytes = [] {
        const fs::path corpus = KELWARN_SOURCE_DIR "/../shared/corpus/ansi";
        fs::path largest;
        std::uintmax_t size = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(corpus, ec))
            if (entry.path().extension() == ".ans" && entry.file_size() > size) {
                size = entry.file_size();
                largest = entry.path();
            }
        return largest.empty() ? std::string() : read_file(largest);
    }();
    return bytes;
}

// About 4 MB of art as drawing programs write it: colour changes every few cells,
// block characters, cursor moves, line ends, and a new screen every 1000 lines.
const std::string& generated_document() {
    static const std::string bytes = [] {
        std::string s;
        const char* blocks = "\xb0\xb1\xb2\xdb\xdc\xdf\xde\xdd";
        unsigned seed = 1;
        auto next = [&seed] { return seed = seed * 1103515245u + 12345u, (seed >> 16) & 0x7FFF; };
        for (int line = 0; s.size() < 4'000'000; ++line) {
            if (line % 1000 == 0) s += "\x1b[2J\x1b[H";
            for (int column = 0; column < 76;) {
                const unsigned run = 1 + next() % 6;
                s += "\x1b[" + std::to_string(next() % 2) + ";" + std::to_string(30 + next() % 8) + ";" +
                     std::to_string(40 + next() % 8) + "m";
                for (unsigned i = 0; i < run; ++i) s += blocks[next() % 8];
                if (next() % 8 == 0) s += "\x1b[2C";
                column += static_cast<int>(run) + 2;
            }
            s += "\x1b[0m\r\n";
        }
        return s;
    }();
    return bytes;
}

const std::string& input(int which) { return which == 0 ? largest_corpus_file() : generated_document(); }
const char* input_name(int which) { return which == 0 ? "largest corpus file" : "generated document"; }

void report(benchmark::State& state, const std::string& bytes) {
    const double total = static_cast<double>(state.iterations()) * static_cast<double>(bytes.size());
    state.SetBytesProcessed(static_cast<std::int64_t>(total));
    state.counters["MB"] = benchmark::Counter(total / 1e6, benchmark::Counter::kIsRate);
    state.SetLabel(std::string(input_name(static_cast<int>(state.range(0)))) + ", " +
                   std::to_string(bytes.size()) + " bytes");
}

void BM_Render(benchmark::State& state) {
    const std::string& bytes = input(static_cast<int>(state.range(0)));
    if (bytes.empty()) return state.SkipWithError("no corpus at ../shared/corpus/ansi");
    std::vector<std::uint8_t> screen(virtual_screen_bytes);
    for (auto _ : state) {
        AnsiRenderer r;
        std::uint16_t line_count = 0;
        start_rendering(r, screen.data(), virtual_screen_lines);
        render_news_bytes(r, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), line_count);
        benchmark::DoNotOptimize(line_count);
        benchmark::ClobberMemory();
    }
    report(state, bytes);
}
BENCHMARK(BM_Render)->Arg(0)->Arg(1);

void BM_Memcpy(benchmark::State& state) {
    const std::string& bytes = input(static_cast<int>(state.range(0)));
    if (bytes.empty()) return state.SkipWithError("no corpus at ../shared/corpus/ansi");
    std::vector<char> copy(bytes.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), bytes.data(), bytes.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    report(state, bytes);
}
BENCHMARK(BM_Memcpy)->Arg(0)->Arg(1);

// A scratch directory with the news file and a key script that leaves at the first page.
struct RunDir {
    fs::path path;
    RunDir() {
        std::string pattern = (fs::temp_directory_path() / "kelwarn-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) std::abort();
        path = pattern;
        std::ofstream(path / "keys.txt") << "{Esc}";
    }
    ~RunDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// One headless run of build/newsview in dir; false if it did not end with code 0.
bool run_newsview(const fs::path& dir) {
    const std::string program = KELWARN_BUILD_DIR "/newsview";
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) env.emplace_back(*e);
    env.push_back("PC_HOST=headless");
    env.push_back("PC_KEYS=" + (dir / "keys.txt").string());
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(program.c_str()), nullptr};

    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || chdir(dir.c_str()) != 0) _exit(126);
        execve(program.c_str(), argv, envp.data());
        _exit(127);
    }
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

void whole_run(benchmark::State& state, bool with_news) {
    RunDir dir;
    if (with_news) fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", dir.path / "news1197.klw");
    for (auto _ : state)
        if (!run_newsview(dir.path)) return state.SkipWithError("newsview did not end with exit code 0");
}

// Start-up, banner, rendering the shipped news file, the first page, Esc, closing text.
void BM_NewsviewToFirstPage(benchmark::State& state) { whole_run(state, true); }
BENCHMARK(BM_NewsviewToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same process with no news file: start-up and banner only, for comparison.
void BM_NewsviewWithoutNewsFile(benchmark::State& state) { whole_run(state, false); }
BENCHMARK(BM_NewsviewWithoutNewsFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time (user + system) of a whole child process, in milliseconds; -1 if it failed.
double child_cpu_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir) {
    std::vector<std::string> args = argv, vars = env;
    std::vector<char*> cargv, cenv;
    for (auto& a : args) cargv.push_back(a.data());
    cargv.push_back(nullptr);
    for (auto& e : vars) cenv.push_back(e.data());
    cenv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        if (null < 0 || dup2(null, 0) < 0 || dup2(null, 1) < 0 || dup2(null, 2) < 0 || chdir(dir.c_str()) != 0)
            _exit(126);
        execve(cargv[0], cargv.data(), cenv.data());
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    if (pid < 0 || wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
    return (static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e6 +
            static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec)) / 1000.0;
}

// A headless newsview on the largest corpus file beside `cat` of the same file, turn
// about in one run: the CPU each costs, and how many times cat's newsview takes.
void BM_NewsviewBesideCat(benchmark::State& state) {
    const std::string& bytes = largest_corpus_file();
    if (bytes.empty()) return state.SkipWithError("no corpus at ../shared/corpus/ansi");
    RunDir dir;
    std::ofstream(dir.path / "news1197.klw", std::ios::binary) << bytes;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "PC_", 3) != 0) env.emplace_back(*e);
    env.push_back("PC_HOST=headless");
    env.push_back("PC_KEYS=" + (dir.path / "keys.txt").string());
    double newsview = 0, cat = 0;
    for (auto _ : state) {
        const double n = child_cpu_ms({KELWARN_BUILD_DIR "/newsview"}, env, dir.path);
        const double c = child_cpu_ms({"/bin/cat", "news1197.klw"}, env, dir.path);
        if (n < 0 || c < 0) return state.SkipWithError("newsview or cat did not end with exit code 0");
        newsview += n;
        cat += c;
    }
    const auto runs = static_cast<double>(state.iterations());
    state.counters["newsview_cpu_ms"] = newsview / runs;
    state.counters["cat_cpu_ms"] = cat / runs;
    state.counters["times_cat"] = newsview / cat;
    state.SetLabel(std::to_string(bytes.size()) + " bytes");
}
BENCHMARK(BM_NewsviewBesideCat)->Iterations(200)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
