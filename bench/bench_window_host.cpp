// The window host beside an emulator, under Xvfb at 1024 x 768 (or on $DISPLAY):
//   - CPU time per displayed frame in this process for the intro, the form (a text screen
//     that does not change) and the closing flicker of mode changes;
//   - build/dravint's whole intro and DOSBox running bench/intro_loop.asm (the same work
//     a frame: retrace wait, display start, a DAC load every 4th frame, port 0x60), side
//     by side on one display, each measured for 10 s after 3 s of start: both CPU shares
//     and their ratio;
//   - the intro's whole process on the renderer SDL would pick without this host's choice.
//
//   build/bench_window_host            (scripts/setup.sh bench installs DOSBox and nasm)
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
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "dravint/application.h"
#include "dravint/closing_effects.h"
#include "dravint/intro/palette_fader.h"
#include "dravint/intro/pan_path.h"
#include "dravint/intro/planar_display.h"
#include "dravint/screens.h"
#include "console/console.h"
#include "console/ports.h"
#include "hosts/output/vga_fonts.h"
#include "hosts/modules/host_modules.h"
#include "hosts/window/scaler.h"
#include "machine/scanout.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

pid_t xvfb_pid = -1;

// An Xvfb of the size the figures are for, when there is no display; it picks a free
// display number itself.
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
        execlp("Xvfb", "Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp", nullptr);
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

// CPU seconds (user + system, all threads) a process has used so far.
double cpu_seconds_of(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which may hold spaces: state is field 3, utime 14.
    const auto close = text.rfind(')');
    if (close == std::string::npos) return 0;
    std::istringstream rest(text.substr(close + 2));
    std::string field;
    for (int i = 3; i <= 13 && rest >> field; ++i) {
    }
    double utime = 0, stime = 0;
    rest >> utime >> stime;
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// dravint's parts on the window host in this process, so that CPU time per frame can be
// taken around any stretch of the program.
class WindowRig {
public:
    WindowRig(benchmark::State& state) {
        if (!ensure_display()) {
            state.SkipWithError("no display and no Xvfb");
            return;
        }
        std::string error;
        pc::load_vga_fonts(machine_->font, error);
        machine_->dos.program_name = "DRAVINT.EXE";
        host_ = pc::load_host_module("window", *machine_, error);
        if (!host_) {
            state.SkipWithError(error.c_str());
            return;
        }
        machine_->attach({host_.get()});
        console_attach(*machine_);
        console_start_up();
    }
    ~WindowRig() {
        if (!host_) return;
        machine_->attach({});
        host_->finish(255, true);
    }
    explicit operator bool() const { return host_ != nullptr; }
    pc::Machine& machine() { return *machine_; }

    // Runs `stretch` once per iteration; CPU time per frame it spanned.
    void measure(benchmark::State& state, const std::function<void()>& stretch) {
        const std::uint64_t cpu_before = process_cpu_us();
        const std::uint64_t frame_before = machine_->frame_number();
        for (auto _ : state) stretch();
        const double cpu_ms = static_cast<double>(process_cpu_us() - cpu_before) / 1000.0;
        const auto frames = static_cast<double>(machine_->frame_number() - frame_before);
        state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu_ms / frames : 0.0;
        state.counters["frames"] = frames;
    }

private:
    std::unique_ptr<pc::Machine> machine_ = std::make_unique<pc::Machine>();
    std::unique_ptr<pc::Host> host_;
};

void intro_step() {
    next_pan_start();
    set_display_start(start_address);
    intro_frame();
}

// The program's work, the scan-out, the scaling and the hand-over to the X server for a
// frame of the intro's pan and fade. The wall time per iteration is the frame period.
void BM_IntroFrame(benchmark::State& state) {
    WindowRig rig(state);
    if (!rig) return;
    setup_planar_display();
    upload_picture();
    build_pan_path();
    init_palette_fader();
    for (int i = 0; i < 35; ++i) intro_step();  // past the start-up, into the steady fade
    rig.measure(state, intro_step);
}
BENCHMARK(BM_IntroFrame)->Iterations(350)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The form waiting for the alias: nothing changes but the cursor's blink.
void BM_FormFrame(benchmark::State& state) {
    WindowRig rig(state);
    if (!rig) return;
    set_text_mode(3);
    draw_form_screen();
    pc::Machine& m = rig.machine();
    m.advance_to(pc::frame_start_us(m.frame_number() + 8));
    rig.measure(state, [&m] { m.advance_to(pc::frame_start_us(m.frame_number() + 1)); });
}
BENCHMARK(BM_FormFrame)->Iterations(350)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The closing flicker: thirteen mode changes between 256-colour and text modes, a word
// written after each and 100 ms for it.
void BM_FlickerFrame(benchmark::State& state) {
    WindowRig rig(state);
    if (!rig) return;
    set_text_mode(3);
    typewriter_delay = 100;
    rig.measure(state, mode_flicker);
}
BENCHMARK(BM_FlickerFrame)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime()->MeasureProcessCPUTime();

// The two halves of a frame's picture work alone, on an intro frame: the scan-out into
// the kept picture, and the CPU scaling into a 532 x 399 picture (the window an Xvfb of
// 1024 x 768 gets).
struct IntroMachine {
    std::unique_ptr<pc::Machine> machine = std::make_unique<pc::Machine>();
    IntroMachine() {
        console_attach(*machine);
        setup_planar_display();
        upload_picture();
        build_pan_path();
        set_palette(fader.current);
    }
    void pan() {
        next_pan_start();
        set_display_start(start_address);
        machine->advance_to(pc::frame_start_us(machine->frame_number() + 1));
    }
};

void BM_ScanOutIntroFrame(benchmark::State& state) {
    IntroMachine intro;
    pc::PixelPicture picture;
    for (auto _ : state) {
        intro.pan();
        pc::scan_out_pixels(*intro.machine, intro.machine->frame_number(), picture);
        benchmark::DoNotOptimize(picture.dirty());
    }
}
BENCHMARK(BM_ScanOutIntroFrame)->Unit(benchmark::kMicrosecond);

void BM_ScaleIntroFrame(benchmark::State& state) {
    IntroMachine intro;
    pc::PixelPicture picture;
    pc::Scaler scaler;
    const int width = static_cast<int>(state.range(0)), height = static_cast<int>(state.range(1));
    std::vector<std::uint32_t> target(static_cast<std::size_t>(width) * height);
    intro.pan();
    pc::scan_out_pixels(*intro.machine, intro.machine->frame_number(), picture);
    const pc::DirtyRect all{0, 0, picture.width(), picture.height()};
    for (auto _ : state) {
        benchmark::DoNotOptimize(scaler.scale(picture, all, target.data(), width, width, height));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_ScaleIntroFrame)->Args({532, 399})->Args({1067, 800})->Unit(benchmark::kMicrosecond);

// A child with standard input and output on /dev/null, standard error into `err`.
pid_t start(const std::vector<std::string>& argv, const std::string& dir, const std::string& err,
            const std::vector<std::pair<const char*, const char*>>& settings) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(null, 1);
    dup2(e, 2);
    if (chdir(dir.c_str()) != 0) _exit(126);
    for (const auto& [name, value] : settings) setenv(name, value, 1);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
}

std::string read_text(const std::string& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// dravint's frame statistics from its standard error: frames a second, or 0.
double frames_per_second(const std::string& err, benchmark::State& state) {
    std::smatch m;
    if (std::regex_search(err, m, std::regex(R"(\(renderer ([^)]*)\))"))) state.SetLabel(m[1]);
    if (!std::regex_search(err, m, std::regex(R"((\d+) frames in ([\d.]+) s of real time \(([\d.]+) per second\))")))
        return 0;
    return std::stod(m[3]);
}

constexpr auto settle = 3s;
constexpr auto measured = 10s;

// build/dravint's intro and DOSBox's loop at once on one display, each from 3 s after
// its start for 10 s: CPU as a share of one core, and dravint's over DOSBox's.
void BM_AgainstEmulator(benchmark::State& state) {
    if (!ensure_display()) {
        state.SkipWithError("no display and no Xvfb");
        return;
    }
    if (!fs::exists(KELWARN_INTRO_COM)) {
        state.SkipWithError("no " KELWARN_INTRO_COM ": nasm was not installed when the benchmarks were built");
        return;
    }
    if (std::system("command -v dosbox >/dev/null 2>&1") != 0) {
        state.SkipWithError("no dosbox (scripts/setup.sh bench)");
        return;
    }
    const fs::path dir = fs::temp_directory_path() / ("bench_window_host." + std::to_string(getpid()));
    fs::create_directories(dir);
    fs::copy_file(KELWARN_INTRO_COM, dir / "intro.com", fs::copy_options::overwrite_existing);
    // DOSBox as it comes, drawing into its window's own pixels as this host does.
    std::ofstream(dir / "dosbox.conf") << "[sdl]\noutput=surface\n[autoexec]\nmount c \"" << dir.string()
                                       << "\"\nc:\nintro.com\nexit\n";
    for (auto _ : state) {
        const pid_t dosbox = start({"dosbox", "-conf", (dir / "dosbox.conf").string()}, dir.string(),
                                   (dir / "dosbox.err").string(), {});
        const pid_t dravint = start({KELWARN_BUILD_DIR "/dravint"}, dir.string(), (dir / "dravint.err").string(),
                                    {{"PC_HOST", "window"}, {"PC_WINDOW_STATS", "1"}});
        std::this_thread::sleep_for(settle);
        const double dosbox_before = cpu_seconds_of(dosbox), dravint_before = cpu_seconds_of(dravint);
        std::this_thread::sleep_for(measured);
        const double dosbox_cpu = cpu_seconds_of(dosbox) - dosbox_before;
        const double dravint_cpu = cpu_seconds_of(dravint) - dravint_before;
        kill(dravint, SIGTERM);  // SDL takes it as the window's close
        kill(dosbox, SIGTERM);
        waitpid(dravint, nullptr, 0);
        waitpid(dosbox, nullptr, 0);
        const double seconds = std::chrono::duration<double>(measured).count();
        state.SetIterationTime(seconds);
        state.counters["dravint_cpu_percent"] = 100.0 * dravint_cpu / seconds;
        state.counters["dosbox_cpu_percent"] = 100.0 * dosbox_cpu / seconds;
        state.counters["ratio"] = dosbox_cpu > 0 ? dravint_cpu / dosbox_cpu : 0.0;
        const double rate = frames_per_second(read_text((dir / "dravint.err").string()), state);
        if (rate == 0) state.SkipWithError(("no frame statistics from dravint: " + read_text((dir / "dravint.err").string())).c_str());
        state.counters["frames_per_s"] = rate;
        if (dosbox_cpu == 0) state.SkipWithError(("DOSBox did not run: " + read_text((dir / "dosbox.err").string())).c_str());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_AgainstEmulator)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// build/dravint alone for ten seconds of intro, then closed: its whole CPU time as a
// share of one core, on the host's own choice of drawing and on SDL's OpenGL renderer.
void BM_IntroProcess(benchmark::State& state, const char* render_driver) {
    if (!ensure_display()) {
        state.SkipWithError("no display and no Xvfb");
        return;
    }
    const std::string err = "/tmp/bench_window_host." + std::to_string(getpid()) + ".err";
    for (auto _ : state) {
        std::vector<std::pair<const char*, const char*>> settings = {{"PC_HOST", "window"}, {"PC_WINDOW_STATS", "1"}};
        if (render_driver) settings.emplace_back("SDL_RENDER_DRIVER", render_driver);
        const pid_t pid = start({KELWARN_BUILD_DIR "/dravint"}, "/tmp", err, settings);
        std::this_thread::sleep_for(measured);
        kill(pid, SIGTERM);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double cpu = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
        const double seconds = std::chrono::duration<double>(measured).count();
        state.SetIterationTime(seconds);
        state.counters["cpu_percent"] = 100.0 * cpu / seconds;
        const double rate = frames_per_second(read_text(err), state);
        if (rate == 0) state.SkipWithError(("no frame statistics from dravint: " + read_text(err)).c_str());
        state.counters["frames_per_s"] = rate;
    }
    std::remove(err.c_str());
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
