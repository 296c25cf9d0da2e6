// The window host beside an emulator, on Xvfb servers of 1024 x 768 of its own (or on
// $DISPLAY for the parts in this process):
//   - build/dravint's whole intro and DOSBox running bench/intro_loop.asm (the same work
//     a frame: retrace wait, display start, a DAC load every 4th frame, port 0x60), side
//     by side, each on an X server of its own, each measured for 10 s after 3 s of start,
//     three rounds: both CPU shares, their X servers' and the ratio (medians), dravint's
//     CPU time per frame and where it goes (its own split, PC_WINDOW_STATS), and the
//     machine's load as the run began;
//   - CPU time per displayed frame in this process for the intro, the form (a text screen
//     that does not change) and the closing flicker of mode changes;
//   - the intro's whole process alone, on the host's choice and on the renderer SDL would
//     pick without it: its CPU, its frames a second, the share of them presented, its
//     resynchronisations.
//
//   build/bench_window_host            (scripts/setup.sh bench installs DOSBox and nasm)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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
#include <sstream>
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
#include "machine/scanout_forms.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// An Xvfb of the size the figures are for; it picks a free display number itself.
class XServer {
public:
    XServer() {
        int fds[2];
        if (pipe(fds) != 0) return;
        pid_ = fork();
        if (pid_ == 0) {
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
        if (!number.empty()) display_ = ":" + number;
    }
    ~XServer() {
        if (pid_ <= 0) return;
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    XServer(const XServer&) = delete;
    XServer& operator=(const XServer&) = delete;
    explicit operator bool() const { return !display_.empty(); }
    const std::string& display() const { return display_; }
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

std::unique_ptr<XServer> own_display;

// $DISPLAY, else an X server of this process's own for the parts that run here.
bool ensure_display() {
    if (const char* d = std::getenv("DISPLAY"); d && *d) return true;
    own_display = std::make_unique<XServer>();
    if (!*own_display) return false;
    setenv("DISPLAY", own_display->display().c_str(), 1);
    return true;
}

std::uint64_t process_cpu_us() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<std::uint64_t>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1'000'000 +
           static_cast<std::uint64_t>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

// CPU seconds (user + system, all threads) a process has used so far, from the
// scheduler's own count in nanoseconds.
double cpu_seconds_of(pid_t pid) {
    std::uint64_t ns = 0;
    std::error_code ec;
    for (const auto& task : fs::directory_iterator("/proc/" + std::to_string(pid) + "/task", ec)) {
        std::ifstream stat(task.path() / "schedstat");
        std::uint64_t run = 0;
        if (stat >> run) ns += run;
    }
    return static_cast<double>(ns) / 1e9;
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
// the kept picture, and the CPU scaling into a 533 x 400 picture (the window an Xvfb of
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

// Each as 32-bit pixels (0) and as the indices the window's CPU screens take (1), in the
// processor's form and then in each form forced (plain, byte permutes).
void BM_ScanOutIntroFrame(benchmark::State& state) {
    const auto form = static_cast<pc::ScanOutForm>(state.range(1));
    if (!pc::force_scan_out_form(form)) {
        state.SkipWithError("this processor cannot run the form");
        return;
    }
    IntroMachine intro;
    pc::PixelPicture picture({}, state.range(0) != 0);
    for (auto _ : state) {
        intro.pan();
        pc::scan_out_pixels(*intro.machine, intro.machine->frame_number(), picture);
        benchmark::DoNotOptimize(picture.dirty());
    }
    pc::force_scan_out_form(pc::ScanOutForm::best);
}
BENCHMARK(BM_ScanOutIntroFrame)
    ->ArgsProduct({{0, 1},
                   {static_cast<int>(pc::ScanOutForm::best), static_cast<int>(pc::ScanOutForm::plain),
                    static_cast<int>(pc::ScanOutForm::permute)}})
    ->Unit(benchmark::kMicrosecond);

void BM_ScaleIntroFrame(benchmark::State& state) {
    IntroMachine intro;
    pc::PixelPicture picture({}, state.range(2) != 0);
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
BENCHMARK(BM_ScaleIntroFrame)
    ->Args({533, 400, 0})
    ->Args({533, 400, 1})
    ->Args({1067, 800, 0})
    ->Args({1067, 800, 1})
    ->Unit(benchmark::kMicrosecond);

// The same two after a frame's sleep, as in a run: the thread's CPU time of each alone.
std::int64_t thread_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}
void BM_IntroPictureAfterSleep(benchmark::State& state) {
    IntroMachine intro;
    pc::PixelPicture picture({}, state.range(0) != 0);
    pc::Scaler scaler;
    // Rows on 64-byte boundaries, as the X server's image has them.
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(544) * 400 + 16);
    std::uint32_t* target = rows.data() + (16 - reinterpret_cast<std::uintptr_t>(rows.data()) / 4 % 16) % 16;
    std::int64_t scan_ns = 0, scale_ns = 0;
    for (auto _ : state) {
        std::this_thread::sleep_for(std::chrono::microseconds(14'000));
        intro.pan();
        const std::int64_t t0 = thread_ns();
        pc::scan_out_pixels(*intro.machine, intro.machine->frame_number(), picture);
        const std::int64_t t1 = thread_ns();
        benchmark::DoNotOptimize(scaler.scale(picture, picture.dirty(), target, 544, 533, 400));
        const std::int64_t t2 = thread_ns();
        scan_ns += t1 - t0;
        scale_ns += t2 - t1;
    }
    state.counters["scan_out_us"] = static_cast<double>(scan_ns) / 1e3 / static_cast<double>(state.iterations());
    state.counters["scaling_us"] = static_cast<double>(scale_ns) / 1e3 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_IntroPictureAfterSleep)->Arg(0)->Arg(1)->Iterations(140)->Unit(benchmark::kMillisecond);

// A child with standard input and output on /dev/null, standard error into `err`.
pid_t start(const std::vector<std::string>& argv, const std::string& dir, const std::string& err,
            const std::vector<std::pair<const char*, const char*>>& settings) {
    const pid_t pid = fork();
    if (pid != 0) return pid;
    const int null = ::open("/dev/null", O_RDWR);
    const int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    dup2(null, 0);
    dup2(e, 1);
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

// The split of a frame's CPU time that dravint's statistics give, in microseconds: the
// whole, the program and the machine, the scan-out, the scaling, the display's calls, the
// events and the sleep; none when it gave none.
std::vector<double> frame_split(const std::string& err) {
    std::smatch m;
    const std::regex split(R"(CPU per frame ([-\d.]+) us: the program and the machine ([-\d.]+), the scan-out ([-\d.]+), )"
                           R"(the scaling ([-\d.]+), the display's calls ([-\d.]+), its events and the sleep ([-\d.]+))");
    if (!std::regex_search(err, m, split)) return {};
    std::vector<double> parts;
    for (std::size_t i = 1; i < m.size(); ++i) parts.push_back(std::stod(m[i]));
    return parts;
}

// The largest resident size a process has had, in MB, or 0.
double resident_peak_mb(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) / 1024;
    return 0;
}

double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0.0 : v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double load_average() {
    std::ifstream in("/proc/loadavg");
    double one = 0;
    in >> one;
    return one;
}

constexpr auto settle = 3s;
constexpr auto measured = 10s;
constexpr int rounds = 3;

// build/dravint's intro and DOSBox's loop at once, each on an X server of its own, each
// from 3 s after its start for 10 s: CPU as a share of one core (and their servers'),
// their largest resident sizes,
// dravint's over DOSBox's, medians of three rounds.
void BM_AgainstEmulator(benchmark::State& state) {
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
    state.counters["load_average"] = load_average();
    std::vector<double> dravint_cpu, dosbox_cpu, ratio, dravint_x, dosbox_x, rate, us_per_frame;
    std::vector<double> dravint_memory, dosbox_memory;
    std::vector<std::vector<double>> splits;
    for (auto _ : state) {
        // A round whose X server went away under it (other work on the machine may end
        // X servers) is run again, at most twice.
        for (int round = 0, retries = 0; round < rounds; ++round) {
            const XServer for_dosbox, for_dravint;
            if (!for_dosbox || !for_dravint) {
                state.SkipWithError("no Xvfb");
                return;
            }
            const pid_t dosbox = start({"dosbox", "-conf", (dir / "dosbox.conf").string()}, dir.string(),
                                       (dir / "dosbox.err").string(), {{"DISPLAY", for_dosbox.display().c_str()}});
            const pid_t dravint = start({KELWARN_BUILD_DIR "/dravint"}, dir.string(), (dir / "dravint.err").string(),
                                        {{"DISPLAY", for_dravint.display().c_str()}, {"PC_HOST", "window"},
                                         {"PC_WINDOW_STATS", "1"}});
            std::this_thread::sleep_for(settle);
            const pid_t pids[] = {dosbox, dravint, for_dosbox.pid(), for_dravint.pid()};
            double before[4], after[4];
            for (int i = 0; i < 4; ++i) before[i] = cpu_seconds_of(pids[i]);
            std::this_thread::sleep_for(measured);
            for (int i = 0; i < 4; ++i) after[i] = cpu_seconds_of(pids[i]);
            dosbox_memory.push_back(resident_peak_mb(dosbox));
            dravint_memory.push_back(resident_peak_mb(dravint));
            kill(dravint, SIGTERM);  // SDL takes it as the window's close
            kill(dosbox, SIGTERM);
            waitpid(dravint, nullptr, 0);
            waitpid(dosbox, nullptr, 0);
            const double seconds = std::chrono::duration<double>(measured).count();
            const auto share = [&](int i) { return 100.0 * (after[i] - before[i]) / seconds; };
            const std::string err = read_text((dir / "dravint.err").string());
            const double fps = frames_per_second(err, state);
            if ((share(0) == 0 || fps == 0) && retries < 2) {
                ++retries;
                --round;
                continue;
            }
            if (share(0) == 0) {
                state.SkipWithError(("DOSBox did not run: " + read_text((dir / "dosbox.err").string())).c_str());
                return;
            }
            if (fps == 0) {
                state.SkipWithError(("no frame statistics from dravint: " + err).c_str());
                return;
            }
            dosbox_cpu.push_back(share(0));
            dravint_cpu.push_back(share(1));
            dosbox_x.push_back(share(2));
            dravint_x.push_back(share(3));
            ratio.push_back(share(1) / share(0));
            rate.push_back(fps);
            us_per_frame.push_back(1e6 * (after[1] - before[1]) / (seconds * fps));
            if (auto split = frame_split(err); !split.empty()) splits.push_back(std::move(split));
        }
        state.SetIterationTime(rounds * std::chrono::duration<double>(measured).count());
    }
    state.counters["dravint_cpu_percent"] = median(dravint_cpu);
    state.counters["dosbox_cpu_percent"] = median(dosbox_cpu);
    state.counters["ratio"] = median(ratio);
    state.counters["ratio_least"] = *std::min_element(ratio.begin(), ratio.end());
    state.counters["ratio_most"] = *std::max_element(ratio.begin(), ratio.end());
    state.counters["dravint_x_server_percent"] = median(dravint_x);
    state.counters["dosbox_x_server_percent"] = median(dosbox_x);
    state.counters["frames_per_s"] = median(rate);
    state.counters["dravint_peak_resident_mb"] = median(dravint_memory);
    state.counters["dosbox_peak_resident_mb"] = median(dosbox_memory);
    state.counters["us_per_frame"] = median(us_per_frame);
    // Where a frame's time goes, by dravint's own count over each whole run.
    const char* parts[] = {"split_us", "split_program_machine_us", "split_scan_out_us", "split_scaling_us",
                           "split_display_calls_us", "split_events_sleep_us"};
    for (std::size_t p = 0; p < std::size(parts) && !splits.empty(); ++p) {
        std::vector<double> values;
        for (const auto& split : splits) values.push_back(split[p]);
        state.counters[parts[p]] = median(values);
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}
BENCHMARK(BM_AgainstEmulator)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// build/dravint alone for ten seconds of intro, then closed: its whole CPU time as a
// share of one core, its frames a second, the share of its frames presented as new
// pictures (the intro moves every frame) and how often it had to take up from now, on
// the host's own choice of drawing and on SDL's OpenGL renderer.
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
        const std::string said = read_text(err);
        const double rate = frames_per_second(said, state);
        if (rate == 0) state.SkipWithError(("no frame statistics from dravint: " + said).c_str());
        state.counters["frames_per_s"] = rate;
        std::smatch m;
        if (std::regex_search(said, m, std::regex(R"((\d+) frames in .*, (\d+) pictures presented, (\d+) resynchronisations)"))) {
            state.counters["presented_per_frame"] = std::stod(m[2]) / std::max(1.0, std::stod(m[1]));
            state.counters["resyncs"] = std::stod(m[3]);
        }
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
    own_display.reset();
    return 0;
}
