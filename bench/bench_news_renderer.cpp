// The renderer's throughput on real and generated art beside a plain copy of the same
// bytes, and the time of a whole headless newsview run to its first page.
//
// What the renderer's shape owes to speed, as measured with BM_Render and a harness of
// the same kind on the largest corpus file (an animation: 240,645 of its 284,341
// sequences are ESC[s, in runs of up to fifteen) and on plain art
// (ansilovejs-ungenannt_leviathan.ans, a colour change every few cells), GCC 12 at -O2:
// - Each block's state, its parameters too, is copied into a local (AnsiRenderer::Steps)
//   that only inlined steps touch. The page is stored byte by byte, and a byte store may
//   change anything in memory, so state kept in the renderer itself is reloaded after
//   every cell: with the state in memory, or a step not inlined, rendering took two to
//   three times as long; with only the parameters left in the renderer, the animation
//   took a sixth longer.
// - Each parse state is a place in the code (a loop for text, one step after ESC, a loop
//   for a sequence), so that each state's tests are branches of their own: a switch on
//   the parse state for every byte took 1.45 times as long (1.25 on plain art).
// - The page fills (ESC[J, ESC[K, blanking) are kept out of line, so that their loops do
//   not take the registers the byte loops need: inlined, 1.15 to 1.3 times as long.
// - In a sequence the final letters are tested first, save and colours before the rest:
//   digits first and one switch of the letters took a tenth longer on the animation, 5 %
//   on plain art. One switch over every byte of a sequence, digits and ";" included, took
//   1.4 times as long (its indirect jump is mispredicted).
// - Text tests ESC first. Testing for a printable byte first makes plain art a tenth
//   faster and the animation 4 % slower.
// - Tried and not kept: an end-of-text byte after a copy of each piece, to spare the
//   loops their end test (no faster); no jump tables at all (-fno-jump-tables, no faster
//   once the letters were tested in order); the earlier renderer's look-ahead for ESC[s
//   and ESC[u and its stepping over runs of saves, which rendered the animation in about
//   0.75 of today's time and plain art in about the same, but read bytes ahead of their
//   turn and wrote the save rule a second time. BM_NewsviewBesideCat went from about 2.3
//   to about 2.8 times cat without them.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "newsview/news_renderer.h"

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
        AnsiRenderer r(screen.data(), virtual_screen_lines);
        render_news_bytes(r, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
        benchmark::DoNotOptimize(r.line_count());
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
    // newsview's environment: headless, with that key script.
    std::vector<std::string> env() const {
        return test::child_environment({"PC_HOST=headless", "PC_KEYS=" + (path / "keys.txt").string()});
    }
};

// One headless run of build/newsview in dir; false if it did not end with code 0.
bool run_newsview(const RunDir& dir) {
    return test::run_quietly({KELWARN_BUILD_DIR "/newsview"}, dir.env(), dir.path).exit_code == 0;
}

void whole_run(benchmark::State& state, bool with_news) {
    RunDir dir;
    if (with_news) fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", dir.path / "news1197.klw");
    for (auto _ : state)
        if (!run_newsview(dir)) return state.SkipWithError("newsview did not end with exit code 0");
}

// Start-up, banner, rendering the shipped news file, the first page, Esc, closing text.
void BM_NewsviewToFirstPage(benchmark::State& state) { whole_run(state, true); }
BENCHMARK(BM_NewsviewToFirstPage)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same process with no news file: start-up and banner only, for comparison.
void BM_NewsviewWithoutNewsFile(benchmark::State& state) { whole_run(state, false); }
BENCHMARK(BM_NewsviewWithoutNewsFile)->Unit(benchmark::kMillisecond)->UseRealTime();

// CPU time (user + system) of a whole child process, in milliseconds; -1 if it failed.
double child_cpu_ms(const std::vector<std::string>& argv, const std::vector<std::string>& env, const fs::path& dir) {
    const test::QuietRun run = test::run_quietly(argv, env, dir);
    return run.exit_code == 0 ? run.cpu_seconds * 1000 : -1;
}

// A headless newsview on the largest corpus file beside `cat` of the same file, turn
// about in one run: the CPU each costs, and how many times cat's newsview takes.
void BM_NewsviewBesideCat(benchmark::State& state) {
    const std::string& bytes = largest_corpus_file();
    if (bytes.empty()) return state.SkipWithError("no corpus at ../shared/corpus/ansi");
    RunDir dir;
    std::ofstream(dir.path / "news1197.klw", std::ios::binary) << bytes;
    const auto env = dir.env();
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
