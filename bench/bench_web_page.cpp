// The web page (build-web/site, made by scripts/build_web.sh): the site's size, and in
// headless Chromium the time from navigation to the intro's first frame and the CPU use
// over ten seconds of intro. Each browser measurement is a whole run of a fresh browser,
// made by bench/web_page_probe.py (the DevTools protocol from Debian's python).
//
//   build/bench_web_page
#include <zlib.h>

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

// The probe's one line of numbers, or none when it failed.
std::vector<double> probe(const char* what) {
    const std::string command = "/usr/bin/python3 " KELWARN_SOURCE_DIR "/bench/web_page_probe.py " +
                                std::string(what) + " '" + site.string() + "'";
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

// Navigation to the intro's first frame, the start clicked as soon as the page is ready;
// the iteration's time is that whole span (a fresh browser each time, nothing cached).
void BM_NavigationToFirstIntroFrame(benchmark::State& state) {
    double ready = 0, start_to_frame = 0;
    for (auto _ : state) {
        const auto v = probe("first-frame");
        if (v.size() != 3) {
            state.SkipWithError("the probe failed (chromium, python3-websocket, the site?)");
            return;
        }
        state.SetIterationTime(v[2] / 1000.0);
        ready += v[0];
        start_to_frame += v[2] - v[1];
    }
    state.counters["ready_ms"] = benchmark::Counter(ready, benchmark::Counter::kAvgIterations);
    state.counters["start_to_frame_ms"] = benchmark::Counter(start_to_frame, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_NavigationToFirstIntroFrame)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

// Ten seconds of intro: every process of the browser, and the page's renderer alone.
void BM_IntroCpuShare(benchmark::State& state) {
    for (auto _ : state) {
        const auto v = probe("intro-cpu");
        if (v.size() != 3) {
            state.SkipWithError("the probe failed (chromium, python3-websocket, the site?)");
            return;
        }
        state.counters["browser_cpu_percent"] = v[0] * 100;
        state.counters["renderer_cpu_percent"] = v[1] * 100;
        state.counters["pictures_per_second"] = v[2];
    }
}
BENCHMARK(BM_IntroCpuShare)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
