// The window host on SDL2: on the live hosts' core (hosts/live/live_host.h), it sleeps until
// each frame's instant, takes SDL's events and draws into the window.
#include "hosts/window/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <chrono>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include <dlfcn.h>
#include <fcntl.h>
#include <unistd.h>

#include "hosts/output/bell.h"
#include "hosts/output/standard_output.h"
#include "hosts/interface/host.h"
#include "hosts/settings/host_env.h"
#include "hosts/live/live_host.h"
#include "hosts/files/png_writer.h"
#include "hosts/record/recording.h"
#include "hosts/record/recording_frame.h"
#include "hosts/files/safe_file.h"
#include "hosts/settings/settings.h"
#include "hosts/output/vga_fonts.h"
#include "hosts/window/window_keys.h"
#include "hosts/window/window_speaker.h"
#include "hosts/window/window_screen.h"
#if KELWARN_X11_SHM
#include "hosts/window/x11_screen.h"
#endif
#include "machine/scanout.h"

// After the pack's headers: Xlib defines names such as KeyPress as macros.
#include <X11/Xlib.h>

namespace pc {
namespace {

namespace fs = std::filesystem;

// The user's pictures folder: XDG_PICTURES_DIR, else the one user-dirs.dirs names, else
// ~/Pictures.
std::string pictures_folder() {
    if (const char* dir = env("XDG_PICTURES_DIR")) return dir;
    const char* home = env("HOME");
    if (!home) return {};
    const std::string config = env("XDG_CONFIG_HOME") ? env("XDG_CONFIG_HOME") : std::string(home) + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return std::string(home) + "/Pictures";
}

// The process's exit code should the X server take the window away: 255 while the program
// runs, as for a close; its own once it has ended.
int exit_code_without_window = 255;

// The window taken away by the X server (the client killed, the window destroyed, the
// connection lost) ends the process as closing it does: nothing more written, and exit
// code 255 while the program runs, the program's own at its last screen; a recording in
// progress is finished first. Xlib's own handlers would exit with 1 and a message.
// Installed only where SDL has loaded Xlib.
[[noreturn]] void window_lost() {
    finish_recordings_now("the window was lost");
    _exit(exit_code_without_window);
}

void end_with_the_window() {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW | RTLD_NOLOAD);
    if (x11 == nullptr) return;
    using SetIo = XIOErrorHandler (*)(XIOErrorHandler);
    using SetError = XErrorHandler (*)(XErrorHandler);
    const auto set_io = reinterpret_cast<SetIo>(dlsym(x11, "XSetIOErrorHandler"));
    const auto set_error = reinterpret_cast<SetError>(dlsym(x11, "XSetErrorHandler"));
    if (set_io) set_io([](Display*) -> int { window_lost(); });
    if (set_error)
        set_error([](Display*, XErrorEvent* e) -> int {
            if (e->error_code == BadWindow || e->error_code == BadDrawable) window_lost();
            return 0;  // anything else is SDL's to live with, as before
        });
    dlclose(x11);  // still held by SDL
}

// The window's height for a picture of this shape: the largest whole number of 400-line
// pictures that fits the screen comfortably.
int window_height(PictureShape shape) {
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(0, &usable);
    int height = picture_lines;
    while ((height + picture_lines) <= usable.h * 9 / 10 &&
           (height + picture_lines) * shape.width / shape.height <= usable.w * 9 / 10)
        height += picture_lines;
    return height;
}

// While SDL looks for a video driver, what the libraries it tries print on standard error
// (the Wayland library's "XDG_RUNTIME_DIR is invalid or not set" where X answers no more)
// goes nowhere: where no window opens the host says why itself, and where one opens
// they told of a driver not taken. A user who names the driver (SDL_VIDEODRIVER) sees
// them. Only the one thread runs meanwhile.
class LibrariesQuiet {
public:
    LibrariesQuiet() {
        if (env("SDL_VIDEODRIVER")) return;
        const int nowhere = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (nowhere < 0) return;
        std::fflush(stderr);
        saved_ = fcntl(2, F_DUPFD_CLOEXEC, 3);
        if (saved_ >= 0) dup2(nowhere, 2);
        close(nowhere);
    }
    ~LibrariesQuiet() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    LibrariesQuiet(const LibrariesQuiet&) = delete;
    LibrariesQuiet& operator=(const LibrariesQuiet&) = delete;

private:
    int saved_ = -1;
};

class WindowHost final : public LiveHost {
public:
    WindowHost(Machine& machine, SDL_Window* window, std::unique_ptr<Screen> screen);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    void bell(Machine& machine) override;
    std::optional<std::size_t> standard_output(std::string_view bytes) override { return dos_standard_output(bytes); }
    int finish(int exit_code, bool abandoned) override;
    void set_caption(const std::string& caption) override {
        caption_ = caption;
        update_title();
    }
    void set_square_dots(bool on) override;

private:
    void wait_until(std::int64_t target_us) override;
    PixelLayout layout() const override { return screen_->layout(); }
    bool takes_indices() const override { return screen_->takes_indices(); }
    bool present(const Frame& frame) override {
        // Nothing is presented unless the scan-out changed something or the window needs its picture again.
        if (frame.changed.empty() && !frame.exposed) return false;
        return screen_->show(*frame.picture, frame.changed, frame.exposed);
    }
    void handle(const SDL_Event& event);
    void toggle_fullscreen();
    void screenshot();
    std::string save_screenshot(Picture shot);  // what to say of it
    void toggle_recording();
    void stop_recording();
    void copy_text();
    // A recording started by the key is the one link of the run a host changes.
    void watch_display(DisplayObserver* observer) {
        MachineLinks links = machine_.links();
        links.observer = observer;
        machine_.attach(links);
    }
    void print_last_screen() const;
    void print_stats() const;
    // What the host says: on standard error and as a notice in the window.
    void say(const std::string& line);
    void notice(const std::string& line);
    void show_notices();
    // A line from another thread, for the window's next frame.
    void told(const std::string& line) {
        const std::lock_guard lock(told_mutex_);
        told_.push_back(line);
    }
    // Each frame: the recorder's lines, notices that have stayed long enough, the title.
    void update_notices();
    void update_title();

    SDL_Window* window_;
    std::unique_ptr<Screen> screen_;
    WindowKeys keys_;
    bool print_stats_ = false;
    FrameCosts costs_;                      // while the statistics are kept
    std::int64_t first_frame_cpu_ns_ = -1;  // the thread's CPU time at the first frame
    int frames_unpumped_ = 0;
    bool vga_shots_ = false;  // screenshots of the VGA's own dots, not the monitor's 4:3

    struct Shown {
        std::string line;
        std::int64_t until_us;
    };
    std::vector<Shown> notices_;  // oldest first
    std::mutex told_mutex_;
    std::vector<std::string> told_;  // by another thread, not yet shown
    std::string title_;
    std::pair<bool, bool> title_state_{};  // a recording watching, the program ended: when the title was built
    std::string caption_;  // a news file's SAUCE title, author and group
    std::thread shot_writer_;  // the last screenshot's PNG, made beside the frames

    int saved_x_ = 0, saved_y_ = 0, saved_w_ = 0, saved_h_ = 0;
    std::string program_;
    int next_shot_ = 1;
    int next_recording_ = 1;
    std::string recording_name_;      // of recording_, for the title
    std::string run_recording_name_;  // of PC_RECORD's
    std::unique_ptr<Recording> recording_;
    std::unique_ptr<Recording> finishing_;  // stopped, its file still being completed

    WindowSpeaker speaker_;
};

WindowHost::WindowHost(Machine& machine, SDL_Window* window, std::unique_ptr<Screen> screen)
    : LiveHost(machine, wall_clock()), window_(window), screen_(std::move(screen)), keys_(keyboard()) {
    program_ = program_title(machine);
    if (program_.empty()) program_ = "screen";
    print_stats_ = setting_flag("PC_WINDOW_STATS");
    if (print_stats_) {
        screen_->costs = &costs_;
        count_scan_out_in(&costs_.scan_out);
    }
    vga_shots_ = setting_text("PC_SCREENSHOT") == "vga";
    run_recording_name_ = fs::path(setting_text("PC_RECORD").value_or("")).filename().string();
    keys_.sync_caps_lock();
    update_title();
}

WindowHost::~WindowHost() {
    // A recording's thread, or the screenshot's, may still tell this host of its end.
    recording_.reset();
    finishing_.reset();
    if (shot_writer_.joinable()) shot_writer_.join();
    screen_.reset();
    SDL_DestroyWindow(window_);
    SDL_Quit();
}

// --- events

void WindowHost::wait_until(std::int64_t target_us) {
    if (print_stats_ && first_frame_cpu_ns_ < 0) {
        // From the first frame on: what the split covers.
        first_frame_cpu_ns_ = CpuStopwatch::thread_cpu_ns();
        costs_ = FrameCosts{};
    }
    const CpuStopwatch watch(print_stats_ ? &costs_.events : nullptr);
    SDL_Event event;
    // A plain sleep, not SDL_WaitEventTimeout: that one has SDL post wake-up messages to
    // the window on a second X connection, which can reach the server after the window
    // is gone and end the process with an X error. Keys wait at most until this frame,
    // and the events are taken once, after it.
    const std::int64_t left = target_us - clock().now_us();
    if (left > 0) std::this_thread::sleep_for(std::chrono::microseconds(left));
    // One look at the X connection, then the queue: SDL_PollEvent would look again for
    // every event it hands out. Where the screen sees that nothing came for SDL, SDL
    // looks only a few times a second, for what comes by other ways (a signal to end).
    if (screen_->events_waiting() || ++frames_unpumped_ >= frame_hz / 8) {
        SDL_PumpEvents();
        frames_unpumped_ = 0;
    }
    while (SDL_PeepEvents(&event, 1, SDL_GETEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) > 0) handle(event);
    update_notices();
}

void WindowHost::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: closed(); return;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: closed(); return;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED: expose(); break;
        default: break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: expose(); return;
    default: break;
    }
    switch (keys_.on_event(event)) {
    case WindowKeys::HostKey::fullscreen: toggle_fullscreen(); break;
    case WindowKeys::HostKey::screenshot: screenshot(); break;
    case WindowKeys::HostKey::record: toggle_recording(); break;
    case WindowKeys::HostKey::copy_text: copy_text(); break;
    case WindowKeys::HostKey::none: break;
    }
}

// --- host keys

void WindowHost::toggle_fullscreen() {
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) == 0) {
        SDL_GetWindowPosition(window_, &saved_x_, &saved_y_);
        SDL_GetWindowSize(window_, &saved_w_, &saved_h_);
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) SDL_ShowCursor(SDL_DISABLE);
    } else {
        SDL_SetWindowFullscreen(window_, 0);
        SDL_ShowCursor(SDL_ENABLE);
        if (saved_w_ > 0 && saved_h_ > 0) {
            SDL_SetWindowSize(window_, saved_w_, saved_h_);
            SDL_SetWindowPosition(window_, saved_x_, saved_y_);
        }
    }
    expose();
}

// The picture as the monitor shows it, 4:3 as a lossless recording's frame (or as the
// VGA puts it out, one pixel a dot, as art drawn for square pixels is shown), numbered in the current folder (else the pictures
// folder). The picture is taken now; its PNG (some 50 ms at 4:3) is made on a thread of
// its own, one at a time, so that the frames keep their pace.
void WindowHost::screenshot() {
    Picture shot;
    if (picture().width() == 0)
        scan_out(machine_, shot);
    else
        rgb_picture(picture(), shot);
    if (shot_writer_.joinable()) shot_writer_.join();
    shot_writer_ = std::thread([this, shot = std::move(shot)]() mutable {
        const std::string line = save_screenshot(std::move(shot));
        std::fprintf(stderr, "%s\n", line.c_str());
        told(line);
    });
}

// A number already taken is never overwritten, whatever stands under it; the file is
// made under a temporary name and renamed into place.
std::string WindowHost::save_screenshot(Picture shot) {
    // Square dots are the VGA's own: the picture as it is.
    if (!vga_shots_ && !screen_->square_dots) {
        Picture monitor;
        picture_for_recording(shot, monitor);
        shot = std::move(monitor);
    }
    const std::string png = encode_png_rgb(shot.width, shot.height, shot.rgb.data());
    std::vector<std::string> folders = {"."};
    if (const std::string pictures = pictures_folder(); !pictures.empty()) folders.push_back(pictures);
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (folder != ".") fs::create_directories(folder, ec);
        // A number taken between the look and the rename is never overwritten: the next one.
        for (int n = next_shot_, tries = 0; tries < 16; ++n, ++tries) {
            const std::string path = next_numbered_path(folder, program_, ".png", n);
            if (path.empty()) break;
            NewFile file;
            std::string why;
            if (!file.create(path, why)) break;  // the folder takes no files
            if (png.empty() || !file.write(png)) break;
            if (!file.commit(why, false, false)) continue;
            next_shot_ = n + 1;
            const fs::path shown = fs::absolute(path, ec);
            return "screenshot saved: " + (ec ? fs::path(path) : shown).lexically_normal().string();
        }
    }
    return std::string("screenshot not saved: cannot write in the current folder") +
           (folders.size() > 1 ? " nor in " + folders[1] : "");
}

// What the monitor shows from now on, as dravint-0001.mp4 ..., where screenshots go.
void WindowHost::toggle_recording() {
    if (recording_) {
        stop_recording();
        return;
    }
    if (program_ended()) return;  // nothing moves any more
    if (machine_.links().observer) {
        say("already recording (PC_RECORD); Shift+PrintScreen starts no second recording");
        return;
    }
    std::vector<std::string> folders = {"."};
    if (const std::string pictures = pictures_folder(); !pictures.empty()) folders.push_back(pictures);
    std::string error;
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (folder != ".") fs::create_directories(folder, ec);
        int n = next_recording_;
        const std::string path = next_numbered_path(folder, program_, ".mp4", n);
        if (path.empty()) continue;
        RecordingOptions options{path, true, true, [this](const std::string& line) { told(line); }};
        recording_ = start_recording(machine_, options, error);
        if (!recording_) continue;
        next_recording_ = n + 1;
        recording_name_ = fs::path(path).filename().string();
        watch_display(recording_.get());
        const fs::path shown = fs::absolute(path, ec);
        say("recording to " + (ec ? fs::path(path) : shown).lexically_normal().string() +
            " (Shift+PrintScreen stops)");
        return;
    }
    say("recording not started: " + error);
}

// The file is completed in the background; a line on standard error says when.
void WindowHost::stop_recording() {
    watch_display(nullptr);
    recording_->end(machine_);
    finishing_ = std::move(recording_);
}

// The text screen, as the last screen is printed, to the clipboard.
void WindowHost::copy_text() {
    if (!machine_.text_mode()) {
        say("no text to copy: the screen is in a graphics mode");
        return;
    }
    const std::string text = terminal_text_screen(machine_, false);
    if (SDL_SetClipboardText(text.c_str()) != 0)
        say(std::string("the screen's text not copied: ") + SDL_GetError());
    else
        say("the screen's text copied to the clipboard");
}

// --- notices and the title

void WindowHost::say(const std::string& line) {
    std::fprintf(stderr, "%s\n", line.c_str());
    notice(line);
}

// The latest few, each for a few seconds.
void WindowHost::notice(const std::string& line) {
    constexpr std::size_t most = 3;
    if (notices_.size() == most) notices_.erase(notices_.begin());
    notices_.push_back({line, clock().now_us() + notice_us});
    show_notices();
}

void WindowHost::show_notices() {
    std::string text;
    for (const Shown& n : notices_) text += (text.empty() ? "" : "\n") + n.line;
    screen_->set_notice(text);
    expose();
}

void WindowHost::update_notices() {
    std::vector<std::string> told;
    {
        const std::lock_guard lock(told_mutex_);
        told.swap(told_);
    }
    for (const std::string& line : told) notice(line);
    const std::int64_t now = clock().now_us();
    if (!notices_.empty() && notices_.front().until_us <= now) {
        std::erase_if(notices_, [now](const Shown& n) { return n.until_us <= now; });
        show_notices();
    }
    // The title is built again only when what it tells of may have changed.
    if (const std::pair state{machine_.links().observer != nullptr, program_ended()}; state != title_state_) {
        title_state_ = state;
        update_title();
    }
}

// The program's name, and what its file says of itself; while a recording runs, its
// file; at the last screen, that a key ends it.
void WindowHost::update_title() {
    std::string title = program_;
    if (!caption_.empty()) title += " \u2014 " + caption_;
    if (recording_) {
        title += " \u2014 recording to " + recording_name_;
    } else if (machine_.links().observer && !program_ended()) {
        title += " \u2014 recording to " + run_recording_name_;  // the run's own
    }
    if (program_ended()) title += " \u2014 ended, press a key to close";
    if (title == title_) return;
    title_ = title;
    // X11's title conversion follows the C library's locale, which the programs leave at
    // "C": a title beyond ASCII needs a UTF-8 one while it is set (an ASCII one stays a
    // plain string, which every tool reads).
    if (std::all_of(title.begin(), title.end(), [](char c) { return (c & 0x80) == 0; })) {
        SDL_SetWindowTitle(window_, title.c_str());
        return;
    }
    const std::string locale = std::setlocale(LC_CTYPE, nullptr);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    SDL_SetWindowTitle(window_, title.c_str());
    std::setlocale(LC_CTYPE, locale.c_str());
}

// Art drawn for square pixels gets a window of its own shape, as large as the 4:3 one
// would be where the screen allows it.
void WindowHost::set_square_dots(bool on) {
    screen_->square_dots = on;
    if (!on) return;
    Picture now;
    scan_out(machine_, now);
    const PictureShape shape{now.width, now.height};
    const int height = window_height(shape);
    SDL_SetWindowSize(window_, (height * shape.width + shape.height / 2) / shape.height, height);
    SDL_SetWindowPosition(window_, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED);
    expose();
}

// --- sound and output

void WindowHost::bell(Machine&) { speaker_.ring(); }

// The last text screen goes to the terminal the program was started from: standard
// output if that is one, else standard error if that is one; a redirected standard
// output keeps only what the program wrote to it.
void WindowHost::print_last_screen() const {
    std::FILE* out = isatty(1) ? stdout : isatty(2) ? stderr : nullptr;
    if (out == nullptr) return;
    const std::string screen = terminal_text_screen(machine_, env("NO_COLOR") == nullptr);
    std::fwrite(screen.data(), 1, screen.size(), out);
    std::fflush(out);
}

void WindowHost::print_stats() const {
    if (!print_stats_) return;
    const Stats& run = stats();
    const double seconds = static_cast<double>(run.last_frame_us - run.first_frame_us) / 1e6;
    const double rate = seconds > 0 && run.frames > 1 ? static_cast<double>(run.frames - 1) / seconds : 0.0;
    // And the split of the thread's CPU time a frame from the first frame on: the program
    // and the machine are what the host's parts leave.
    const FrameCosts& c = costs_;
    const std::int64_t cpu = first_frame_cpu_ns_ < 0 ? 0 : CpuStopwatch::thread_cpu_ns() - first_frame_cpu_ns_;
    const double per = 1000.0 * static_cast<double>(std::max<std::uint64_t>(run.frames, 1));
    std::fprintf(stderr,
                 "window: %llu frames in %.3f s of real time (%.2f per second), %llu pictures presented, "
                 "%llu resynchronisations (renderer %s); CPU per frame %.1f us: the program and the machine %.1f, "
                 "the scan-out %.1f, the scaling %.1f, the display's calls %.1f, its events and the sleep %.1f\n",
                 static_cast<unsigned long long>(run.frames), seconds, rate,
                 static_cast<unsigned long long>(run.presented),
                 static_cast<unsigned long long>(pacer().resyncs()), screen_->name(), static_cast<double>(cpu) / per,
                 static_cast<double>(cpu - c.scan_out - c.scaling - c.present - c.events) / per,
                 static_cast<double>(c.scan_out) / per, static_cast<double>(c.scaling) / per,
                 static_cast<double>(c.present) / per, static_cast<double>(c.events) / per);
}

int WindowHost::finish(int exit_code, bool abandoned) {
    // A recording covers the run: it ends with the program.
    if (recording_) stop_recording();
    if (abandoned) {
        print_stats();
        return exit_code;
    }
    print_last_screen();
    // The last screen stays, as on a DOS machine, until a key or a close; its cursor and
    // blinking go on. However it goes, the program's exit code is the process's.
    exit_code_without_window = exit_code;
    notice(program_ + " has ended: a key closes the window");
    keep_last_screen();
    print_stats();
    return exit_code;
}

SDL_Window* create_window(const std::string& title, int height) {
    // Hidden until the way of drawing is settled, so that a second try does not flash.
    return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, (height * 4 + 1) / 3,
                            height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
}

Host* make_window_host(Machine& machine, std::string& error) {
    const Scaling scaling = setting_text("PC_WINDOW_SCALE") == "integer" ? Scaling::integer : Scaling::fit;
    if (std::string why; !machine.font.loaded && !load_vga_fonts(machine.font, why)) {
        error = "cannot show text in a window without the VGA fonts: " + why;
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    int video = 0;
    {
        const LibrariesQuiet quiet;
        video = SDL_Init(SDL_INIT_VIDEO);
    }
    if (video != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    // SDL falls back to drivers that show nothing when no display answers; a window
    // nobody can see would run for ever. Only a user who asks for one gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!env("SDL_VIDEODRIVER") && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        error = "cannot open a window: no display answers (DISPLAY or WAYLAND_DISPLAY names none)";
        SDL_Quit();
        return nullptr;
    }
    const int height = window_height(crt_shape);
    std::string title = program_title(machine);
    if (title.empty()) title = "pc";

    auto fail = [&error](const char* what) -> Host* {
        error = std::string(what) + SDL_GetError();
        SDL_Quit();
        return nullptr;
    };
    SDL_Window* window = create_window(title, height);
    if (window == nullptr) return fail("cannot open a window: ");
    std::unique_ptr<Screen> screen;
    // An X server without a GPU's rendering would only give a software rasteriser, which
    // is refused below: asking for it would leave its threads and libraries (some 60 MB)
    // in the process for nothing.
    bool ask_renderer = true;
#if KELWARN_X11_SHM
    if (!env("SDL_RENDER_DRIVER") && x11_direct_rendering(window) == false) ask_renderer = false;
#endif
    SDL_Renderer* renderer = nullptr;
    if (ask_renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
    if (ask_renderer && renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
    // Without a GPU, draw into the window's pixels (unless the user chose a renderer).
    if (choose_screen(renderer_facts(renderer)) == ScreenKind::surface) {
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        if (renderer) {
            // A renderer leaves its window made for it (an OpenGL visual): the pixels go to a new one.
            SDL_DestroyRenderer(renderer);
            SDL_DestroyWindow(window);
            window = create_window(title, height);
            if (window == nullptr) return fail("cannot open a window: ");
        }
#if KELWARN_X11_SHM
        screen = make_x11_shm_screen(window, scaling, machine.font);
#endif
        if (!screen && SDL_GetWindowSurface(window) == nullptr) {
            SDL_DestroyWindow(window);
            return fail("cannot draw in a window: ");
        }
        if (!screen) screen = make_surface_screen(window, scaling, machine.font);
    } else {
        screen = make_renderer_screen(renderer, scaling, machine.font);
    }
    SDL_SetWindowMinimumSize(window, 160, 120);
    if (std::strcmp(SDL_GetCurrentVideoDriver(), "x11") == 0) end_with_the_window();
    SDL_ShowWindow(window);
    return new WindowHost(machine, window, std::move(screen));
}

}  // namespace
}  // namespace pc

KELWARN_HOST_MODULE(pc::make_window_host)
