// The window host during dravint's intro: CPU time per displayed frame in this process,
// and the whole program's CPU use over ten seconds of intro. Runs on $DISPLAY, or on an
// Xvfb of its own when there is none.
//
//   build/bench_window_host
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "app/intro/palette_fader.h"
#include "app/intro/pan_path.h"
#include "app/intro/planar_display.h"
#include "console/console.h"
#include "hosts/host_modules.h"
#include "hosts/common/vga_fonts.h"
#include "console/ports.h"

namespace {

using namespace std::chrono_literals;

pid_t xvfb_pid = -1;

// An Xvfb for the run when there is no display; it picks a free display number itself.
bool ensure_display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return true;
    int fds[2];
    if (pipe(fds) != 0) return false;
    xvfb_pid = fork();
    if (xvfb_pid == 0) {
        const int null = ::open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        dup2(fds[1], 3);
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1280x1024x24", "-nolisten", "tcp", nullptr);
        _exit(127);
    }
    close(fds[1]);
    std::string number;
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    while (poll(&p, 1, 10'000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    close(fds[0]);
    if (number.empty()) return false;
    setenv("DISPLAY", (":" + number).c_str(), 1);
    return true;
}

std::uint64_t process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// CPU time (user + system, all threads) per frame the intro shows: the program's work,
// the scan-out, the scaling and the hand-over to the X server. The wall time per
// iteration is the frame period, 1/70 s, since the host keeps to real time.
void BM_IntroFrame(benchmark::State& state) {
    if (!ensure_display()) {
        state.SkipWithError("no display and no Xvfb");
        return;
    }
    auto machine = std::make_unique<pc::Machine>();
    std::string error;
    pc::load_vga_fonts(machine->font, error);
    machine->dos.program_name = "DRAVINT.EXE";
    auto host = pc::load_host_module("window", *machine, error);
    if (!host) {
        state.SkipWithError(error.c_str());
        return;
    }
    machine->host = host.get();
    console_attach(*machine);
    console_start_up();
    setup_planar_display();
    upload_picture();
    build_pan_path();
    init_palette_fader();
    for (int i = 0; i < 35; ++i) {  // past the start-up, into the steady fade
        next_pan_start();
        set_display_start(start_address);
        intro_frame();
    }
    const std::uint64_t cpu_before = process_cpu_us();
    for (auto _ : state) {
        next_pan_start();
        set_display_start(start_address);
        intro_frame();
    }
    const double cpu_ms = static_cast<double>(process_cpu_us() - cpu_before) / 1000.0;
    state.counters["cpu_ms_per_frame"] = cpu_ms / static_cast<double>(state.iterations());
    machine->host = nullptr;
    host->finish(255, true);
}
BENCHMARK(BM_IntroFrame)->Iterations(350)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// build/dravint for ten seconds of intro in a window, then closed: its whole CPU time
// (user + system, all threads) as a share of one core; the X server's share beside it.
void BM_IntroProcess(benchmark::State& state, const char* render_driver) {
    if (!ensure_display()) {
        state.SkipWithError("no display and no Xvfb");
        return;
    }
    constexpr auto run_for = 10s;
    for (auto _ : state) {
        const std::string err_path = "/tmp/bench_window_host." + std::to_string(getpid()) + ".err";
        auto xvfb_cpu = [] {
            if (xvfb_pid <= 0) return 0.0;
            std::ifstream stat("/proc/" + std::to_string(xvfb_pid) + "/stat");
            std::string field;
            for (int i = 1; i <= 13 && stat >> field; ++i) {
            }
            double utime = 0, stime = 0;
            stat >> utime >> stime;
            return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
        };
        const double xvfb_before = xvfb_cpu();
        const pid_t pid = fork();
        if (pid == 0) {
            const int null = ::open("/dev/null", O_RDWR);
            const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(null, 0);
            dup2(null, 1);
            dup2(err, 2);
            if (chdir("/tmp") != 0) _exit(126);
            setenv("PC_HOST", "window", 1);
            setenv("PC_WINDOW_STATS", "1", 1);
            if (render_driver) setenv("SDL_RENDER_DRIVER", render_driver, 1);
            execl(KELWARN_BUILD_DIR "/dravint", "dravint", nullptr);
            _exit(127);
        }
        std::this_thread::sleep_for(run_for);
        kill(pid, SIGTERM);  // SDL takes it as the window's close
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        state.SetIterationTime(std::chrono::duration<double>(run_for).count());
        state.counters["cpu_percent"] = 100.0 * cpu / std::chrono::duration<double>(run_for).count();
        if (xvfb_pid > 0)
            state.counters["xvfb_cpu_percent"] =
                100.0 * (xvfb_cpu() - xvfb_before) / std::chrono::duration<double>(run_for).count();
        std::ifstream in(err_path);
        const std::string err((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::remove(err_path.c_str());
        std::smatch m;
        const std::regex stats(R"((\d+) frames in ([\d.]+) s of real time \(([\d.]+) per second\))");
        if (std::regex_search(err, m, stats)) {
            state.counters["frames_per_s"] = std::stod(m[3]);
            state.counters["cpu_ms_per_frame"] = 1000.0 * cpu / std::stod(m[1]);
        } else {
            state.SkipWithError(("no frame statistics from dravint: " + err).c_str());
        }
        if (std::regex_search(err, m, std::regex(R"(\(renderer ([^)]*)\))"))) state.SetLabel(m[1]);
    }
}
BENCHMARK_CAPTURE(BM_IntroProcess, chosen, nullptr)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_IntroProcess, opengl, "opengl")->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (xvfb_pid > 0) {
        kill(xvfb_pid, SIGTERM);
        waitpid(xvfb_pid, nullptr, 0);
    }
    return 0;
}
