// The web page (build-web/site, made by scripts/build_web.sh) beside js-dos (its DOSBox
// backend, from the npm registry through scripts/setup.sh bench) running
// bench/intro_loop.asm, measured the same way in the same headless Chromium: the bytes
// sent to the browser, the time from navigation to the intro's first picture, and the
// whole browser's CPU over ten seconds of intro, each with the page's figure over js-dos's.
// The site's own size too. Each browser measurement is a whole run of a fresh browser,
// made by bench/web_page_probe.py (the DevTools protocol from Debian's python); the two
// pages take turns, one run each, so that both see the same load.
//
//   build/bench_web_page
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

namespace {

namespace fs = std::filesystem;

const fs::path site = fs::path(KELWARN_SOURCE_DIR) / "build-web" / "site";

std::size_t gzip_size(const std::string& bytes) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY);  // gzip -9
    std::vector<unsigned char> out(deflateBound(&z, bytes.size()) + 64);
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
    z.avail_in = static_cast<uInt>(bytes.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    const std::size_t size = z.total_out;
    deflateEnd(&z);
    return size;
}

// Every file of the site, and each compressed as a server would send it with gzip.
void BM_SiteSize(benchmark::State& state) {
    if (!fs::exists(site / "index.html")) {
        state.SkipWithError("no site: run scripts/build_web.sh");
        return;
    }
    double bytes = 0, gzipped = 0;
    for (auto _ : state) {
        bytes = gzipped = 0;
        for (const auto& entry : fs::directory_iterator(site)) {
            std::ifstream in(entry.path(), std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            bytes += static_cast<double>(data.size());
            gzipped += static_cast<double>(gzip_size(data));
        }
    }
    state.counters["bytes"] = bytes;
    state.counters["gzip_bytes"] = gzipped;
}
BENCHMARK(BM_SiteSize)->Iterations(1)->Unit(benchmark::kMillisecond);

const fs::path js_dos = KELWARN_JS_DOS_DIR;
const fs::path intro_com = KELWARN_INTRO_COM;

// The probe's one line of numbers for the pack's page or js-dos, or none when it failed.
std::vector<double> probe(const char* what, bool on_js_dos) {
    const std::string page = on_js_dos ? "js-dos '" + js_dos.string() + "' '" + intro_com.string() + "'"
                                       : "page '" + site.string() + "'";
    const std::string command =
        "/usr/bin/python3 " KELWARN_SOURCE_DIR "/bench/web_page_probe.py " + std::string(what) + " " + page;
    std::FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return {};
    std::string out;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    if (pclose(pipe) != 0) return {};
    std::istringstream numbers(out);
    std::vector<double> values;
    for (double v; numbers >> v;) values.push_back(v);
    return values;
}

// Why the pages cannot be measured, or empty.
std::string missing() {
    if (!fs::exists(site / "index.html")) return "no site: run scripts/build_web.sh";
    if (!fs::exists(js_dos / "js-dos.js")) return "no js-dos in " + js_dos.string() + ": run scripts/setup.sh bench";
    if (!fs::exists(intro_com)) return "no " + intro_com.string() + ": nasm was not installed when the benchmarks were built";
    return {};
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Navigation to the intro's first picture, and the bytes sent for it: five runs of each
// in turn, medians. The pack's page waits for a click to start (sound needs the
// visitor's gesture): its span is the time to ready plus the time from the click to the
// picture, without the probe's own time to react; js-dos starts by itself. The
// iteration's time is the page's median span.
void BM_NavigationToFirstIntroFrame(benchmark::State& state) {
    if (const std::string why = missing(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<double> span[2], ready, start_to_frame, bytes[2];
    for (auto _ : state) {
        for (int run = 0; run < 5; ++run)
            for (const bool on_js_dos : {false, true}) {
                const auto v = probe("first-frame", on_js_dos);
                if (v.size() != 4) {
                    state.SkipWithError(on_js_dos ? "the js-dos probe failed" : "the probe failed (chromium, python3-websocket, the site?)");
                    return;
                }
                span[on_js_dos].push_back(on_js_dos ? v[2] : v[0] + v[2] - v[1]);
                bytes[on_js_dos].push_back(v[3]);
                if (!on_js_dos) {
                    ready.push_back(v[0]);
                    start_to_frame.push_back(v[2] - v[1]);
                }
            }
        state.SetIterationTime(median(span[0]) / 1000.0);
    }
    state.counters["first_picture_ms"] = median(span[0]);
    state.counters["ready_ms"] = median(ready);
    state.counters["start_to_frame_ms"] = median(start_to_frame);
    state.counters["js_dos_first_picture_ms"] = median(span[1]);
    state.counters["first_picture_ratio"] = median(span[0]) / median(span[1]);
    state.counters["bytes"] = median(bytes[0]);
    state.counters["js_dos_bytes"] = median(bytes[1]);
    state.counters["bytes_ratio"] = median(bytes[0]) / median(bytes[1]);
}
BENCHMARK(BM_NavigationToFirstIntroFrame)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten seconds of intro on each: every process of the browser, and the page's renderer
// alone; three rounds of the two in turn, medians.
void BM_IntroCpuShare(benchmark::State& state) {
    if (const std::string why = missing(); !why.empty()) {
        state.SkipWithError(why.c_str());
        return;
    }
    std::vector<double> browser[2], renderer[2], rate[2], bytes[2];
    for (auto _ : state) {
        for (int round = 0; round < 3; ++round)
            for (const bool on_js_dos : {false, true}) {
                const auto v = probe("intro-cpu", on_js_dos);
                if (v.size() != 4) {
                    state.SkipWithError(on_js_dos ? "the js-dos probe failed" : "the probe failed (chromium, python3-websocket, the site?)");
                    return;
                }
                browser[on_js_dos].push_back(v[0] * 100);
                renderer[on_js_dos].push_back(v[1] * 100);
                rate[on_js_dos].push_back(v[2]);
                bytes[on_js_dos].push_back(v[3]);
            }
    }
    state.counters["browser_cpu_percent"] = median(browser[0]);
    state.counters["renderer_cpu_percent"] = median(renderer[0]);
    state.counters["pictures_per_second"] = median(rate[0]);
    state.counters["js_dos_browser_cpu_percent"] = median(browser[1]);
    state.counters["js_dos_renderer_cpu_percent"] = median(renderer[1]);
    state.counters["js_dos_frames_per_second"] = median(rate[1]);
    state.counters["cpu_ratio"] = median(browser[0]) / median(browser[1]);
    state.counters["run_bytes"] = median(bytes[0]);
    state.counters["js_dos_run_bytes"] = median(bytes[1]);
}
BENCHMARK(BM_IntroCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
