// The terminal host during dravint's intro, as a whole process in a pty of its own: the
// bytes a second it writes, the bytes a frame and the frames a second it shows, the
// machine's frames a second and how far its time and real time end apart (and how often
// it had to take up from now), for each kind of picture, at 80 x 25 and 200 x 60 cells
// (8 x 16 pixels each), on a pty read as fast as it comes and on one read at 1 Mbit/s
// and at 4 Mbit/s. The terminal at the far end answers the host's queries and status
// reports as xterm does (its name, its palette), or for kitty's pictures as kitty does; it
// draws nothing, so a real terminal's own speed is not in these.
// The wait at the start, from the host's queries to its first paint, on a terminal that
// answers nothing and on one that answers at once.
// Then a sixel frame's encoding alone, on the intro's frames: the host's own encoder
// beside libsixel's given the same palette indices.
//
//   build/bench_terminal_host
#include <png.h>
#include <sixel.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "child_process.h"
#include "hosts/terminal/terminal_picture.h"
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
    link.palette = true;
    link.version = kind == "kitty" ? "kitty(0.26.5)" : "XTerm(379)";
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
    state.counters["bytes_per_frame"] = static_cast<double>(stats.bytes) / static_cast<double>(std::max(stats.written, 1LL));
    state.counters["machine_fps"] = static_cast<double>(stats.frames) / stats.virtual_s;
    state.counters["virtual_minus_real_ms"] = (stats.virtual_s - stats.real_s) * 1000;
    state.counters["resyncs"] = static_cast<double>(stats.resyncs);
    state.counters["cpu_percent"] = 100 * run.cpu_s / run.seconds;
    state.SetLabel(kind + " " + std::to_string(link.columns) + "x" + std::to_string(link.rows) +
                   (link.bytes_per_second ? " " + std::to_string(link.bytes_per_second / 125'000) + " Mbit/s" : " fast pty"));
}

void arguments(benchmark::internal::Benchmark* b) {
    for (long long rate : {0LL, 125'000LL, 500'000LL})
        for (auto [columns, rows] : {std::pair{80LL, 25LL}, std::pair{200LL, 60LL}})
            for (long long kind = 0; kind < 3; ++kind) b->Args({kind, columns, rows, rate});
}

BENCHMARK(BM_Intro)->Apply(arguments)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The start on a terminal that answers nothing at all, and on one that answers at once:
// from the host's queries to its first paint, the wait for the answers (the probe's
// bound, or the answers' round trip), five starts each, the median.
void BM_QueriesToFirstPaint(benchmark::State& state) {
    const bool answers = state.range(0) != 0;
    std::vector<double> waits;
    for (auto _ : state) {
        for (int start = 0; start < 5; ++start) {
            test::PtyLink link;
            if (!answers) link.device_attributes = "";
            // Ctrl+C twice once the intro shows: the run ends at once.
            link.keys = {{0, "\x03\x03", "\u2580"}};
            const auto run = test::run_over_pty_link(link);
            if (run.first_clear_ms < 0 || run.first_output_ms < 0) {
                state.SkipWithError(("no paint: " + run.errors).c_str());
                return;
            }
            waits.push_back(run.first_clear_ms - run.first_output_ms);
        }
    }
    std::sort(waits.begin(), waits.end());
    state.counters["queries_to_first_paint_ms"] = waits[waits.size() / 2];
    state.SetLabel(answers ? "a terminal that answers" : "a terminal that answers nothing");
}
BENCHMARK(BM_QueriesToFirstPaint)->Arg(0)->Arg(1)->Iterations(1)->Unit(benchmark::kMillisecond);

namespace fs = std::filesystem;

// Two seconds of the intro from its second second on, a snap each frame, as the
// headless host saves them, indexed as the terminal host indexes its pictures.
const std::vector<pc::IndexedPicture>& intro_frames() {
    static const std::vector<pc::IndexedPicture> frames = [] {
        std::vector<pc::IndexedPicture> out;
        std::string pattern = (fs::temp_directory_path() / "kelwarn-bench-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr) return out;
        const fs::path dir = pattern;
        constexpr int count = 140;
        {
            std::ofstream keys(dir / "keys.txt");
            keys << "{wait 1000}";
            for (int i = 0; i < count; ++i) keys << "{snap f" << i << "}{wait 14}";
            keys << "{Esc}";
        }
        test::run_quietly({KELWARN_BUILD_DIR "/dravint"},
                          test::child_environment({"PC_HOST=headless", "PC_KEYS=" + (dir / "keys.txt").string(),
                                                   "PC_DUMP=" + (dir / "dump").string()}),
                          dir);
        for (int i = 0; i < count; ++i) {
            png_image image{};
            image.version = PNG_IMAGE_VERSION;
            const std::string path = (dir / "dump" / ("f" + std::to_string(i) + ".png")).string();
            if (!png_image_begin_read_from_file(&image, path.c_str())) continue;
            image.format = PNG_FORMAT_RGB;
            pc::Picture picture;
            picture.width = static_cast<int>(image.width);
            picture.height = static_cast<int>(image.height);
            picture.rgb.resize(PNG_IMAGE_SIZE(image));
            if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) continue;
            pc::index_colours(picture, out.emplace_back());
        }
        std::error_code ec;
        fs::remove_all(dir, ec);
        return out;
    }();
    return frames;
}

// libsixel's encoder given the frame's own palette and its indices, scaled beforehand.
std::string libsixel_encode(const pc::IndexedPicture& picture, int width, int height) {
    pc::IndexedPicture scaled;
    pc::scale_nearest(picture, width, height, scaled);
    std::string out;
    sixel_output_t* output = nullptr;
    if (SIXEL_FAILED(sixel_output_new(
            &output,
            [](char* data, int size, void* priv) {
                static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
                return size;
            },
            &out, nullptr)))
        return {};
    sixel_output_set_8bit_availability(output, 0);
    sixel_output_set_encode_policy(output, SIXEL_ENCODEPOLICY_SIZE);
    sixel_dither_t* dither = nullptr;
    if (SIXEL_SUCCEEDED(sixel_dither_new(&dither, static_cast<int>(scaled.palette.size()), nullptr))) {
        std::vector<unsigned char> palette;
        for (const pc::Rgb& c : scaled.palette) palette.insert(palette.end(), {c.r, c.g, c.b});
        sixel_dither_set_palette(dither, palette.data());
        sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
        sixel_encode(scaled.pixels.data(), width, height, 8, dither, output);
        sixel_dither_unref(dither);
    }
    sixel_output_unref(output);
    return out;
}

double thread_cpu_seconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Arguments: encoder (0 the host's, 1 libsixel's), columns, rows (cells of 8 x 16 pixels).
void BM_SixelFrame(benchmark::State& state) {
    const auto& frames = intro_frames();
    if (frames.empty()) return state.SkipWithError("no frames from a headless run of dravint");
    const bool libsixel = state.range(0) == 1;
    const pc::PictureBox box = pc::sixel_box(static_cast<int>(state.range(1)), static_cast<int>(state.range(2)),
                                             {8, 16}, 0, 0);
    std::size_t bytes = 0, encoded = 0;
    double cpu_s = 0;
    for (auto _ : state) {
        const double start = thread_cpu_seconds();
        for (const pc::IndexedPicture& frame : frames) {
            const std::string sixel = libsixel ? libsixel_encode(frame, box.width, box.height)
                                               : pc::encode_sixel(frame, box.width, box.height, 0);
            bytes += sixel.size();
            benchmark::DoNotOptimize(sixel.data());
        }
        cpu_s += thread_cpu_seconds() - start;
        encoded += frames.size();
    }
    const double frame_s = cpu_s / static_cast<double>(encoded);
    state.counters["ms_per_frame"] = frame_s * 1000;
    state.counters["percent_of_frame"] = frame_s * 70 * 100;  // of the 1/70 s a frame lasts
    state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(encoded);
    state.SetLabel(std::string(libsixel ? "libsixel" : "host") + " " + std::to_string(box.width) + "x" +
                   std::to_string(box.height));
}

BENCHMARK(BM_SixelFrame)
    ->Args({0, 80, 25})
    ->Args({1, 80, 25})
    ->Args({0, 200, 60})
    ->Args({1, 200, 60})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
