// The terminal host during dravint's intro, as a whole process in a pty of its own: the
// bytes a second it writes and the frames a second it shows, for each kind of picture,
// at 80 x 25 and 200 x 60 cells (8 x 16 pixels each), on a pty read as fast as it comes
// and on one read at 1 Mbit/s. The terminal at the far end answers the host's queries
// and status reports; it draws nothing, so a real terminal's own speed is not in these.
//
//   build/bench_terminal_host
#include <string>

#include <benchmark/benchmark.h>

#include "pty_link.h"

namespace {

constexpr const char* kinds[] = {"blocks", "sixel", "kitty"};

// Arguments: kind, columns, rows, bytes a second (0: as fast as the pty takes them).
void BM_Intro(benchmark::State& state) {
    test::PtyLink link;
    const std::string kind = kinds[state.range(0)];
    link.settings = {"PC_TERM_GRAPHICS=" + kind};
    link.columns = static_cast<int>(state.range(1));
    link.rows = static_cast<int>(state.range(2));
    link.x_pixels = link.columns * 8;
    link.y_pixels = link.rows * 16;
    link.bytes_per_second = state.range(3);
    link.device_attributes = "\x1b[?62;4;22c";
    link.kitty = true;
    // Six seconds of intro, then Esc; Ctrl-Break ends the program at the form.
    link.keys = {{6000, "\x1b"}, {6100, "\x03"}};
    test::TerminalStats stats;
    test::PtyLinkRun run;
    for (auto _ : state) {
        run = test::run_over_pty_link(link);
        stats = test::terminal_stats(run.errors);
        state.SetIterationTime(run.seconds);
    }
    if (stats.graphics != kind) {
        state.SkipWithError(("no statistics from the run: " + run.errors).c_str());
        return;
    }
    const double seconds = stats.real_s;
    state.counters["bytes_per_s"] = static_cast<double>(stats.bytes) / seconds;
    state.counters["shown_per_s"] = static_cast<double>(stats.written) / seconds;
    state.counters["machine_fps"] = static_cast<double>(stats.frames) / stats.virtual_s;
    state.counters["virtual_minus_real_ms"] = (stats.virtual_s - stats.real_s) * 1000;
    state.counters["cpu_percent"] = 100 * run.cpu_s / run.seconds;
    state.SetLabel(kind + " " + std::to_string(link.columns) + "x" + std::to_string(link.rows) +
                   (link.bytes_per_second ? " 1 Mbit/s" : " fast pty"));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (long long rate : {0LL, 125'000LL})
        for (auto [columns, rows] : {std::pair{80LL, 25LL}, std::pair{200LL, 60LL}})
            for (long long kind = 0; kind < 3; ++kind) b->Args({kind, columns, rows, rate});
}

BENCHMARK(BM_Intro)->Apply(arguments)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
