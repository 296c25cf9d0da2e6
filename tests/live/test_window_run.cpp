// Both programs in a real window under Xvfb, driven by X key events: their screenshots
// compared with the scan-out of the same state on the headless host and with a
// recording's frames, the notices and the title as the X server shows them, the close of
// the window and every other way the X server ends a run. Each wait is on what the host
// shows or writes; how fast the window runs is bench/bench_window_host.cpp's to measure.
#include <dlfcn.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravint/application.h"
#include "hosts/files/host_disk.h"
#include "hosts/output/vga_fonts.h"
#include "hosts/record/recording.h"
#include "hosts/window/window_host.h"
#include "hosts/window/window_notice.h"
#if defined(KELWARN_WINDOW_HOST)
#include "hosts/window/window_screen.h"
#endif
#include "machine/display.h"
#include "machine/scanout.h"
#include "child_process.h"
#include "headless_run.h"
#include "mono_screen.h"
#include "newsview/newsview.h"
#include "png_read.h"
#include "sanitized_build.h"
#include "test_support.h"
#include "x_session.h"
#ifdef KELWARN_RECORDER
#include "video_decode.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The window host is built where SDL2 is installed.
#if defined(KELWARN_WINDOW_HOST)

using test::Child;
using test::hang_bound;
using test::installed;
using test::read_file;
using test::read_png;
using test::spawn;
using test::XServer;

using Pictures = std::vector<std::vector<std::uint8_t>>;

// The scan-out of the machine over a whole blink cycle: every picture the VGA shows for it.
Pictures pictures_of(const pc::Machine& machine) {
    Pictures pictures;
    for (std::uint64_t frame = 0; frame < 32; ++frame) {
        pc::Picture picture;
        pc::scan_out_at_frame(machine, frame, picture);
        if (std::find(pictures.begin(), pictures.end(), picture.rgb) == pictures.end())
            pictures.push_back(picture.rgb);
    }
    return pictures;
}


// One program in a window of the test's X server, its current directory a scratch folder.
class WindowRun {
public:
    WindowRun(XServer& x, const std::string& program, const fs::path& dir, std::vector<std::string> settings = {},
              const std::vector<std::string>& args = {})
        : x_(x), program_(program), dir_(dir) {
        settings.push_back("DISPLAY=" + x.display());
        settings.push_back("PC_HOST=window");
        // Screenshots of the VGA's own dots, to compare with the headless scan-out, unless
        // the test says otherwise.
        if (std::none_of(settings.begin(), settings.end(),
                         [](const std::string& s) { return s.rfind("PC_SCREENSHOT=", 0) == 0; }))
            settings.push_back("PC_SCREENSHOT=vga");
        // Under the sanitizers: the X, D-Bus and GL libraries SDL loads keep memory to the
        // end of the process, which is theirs to keep; addresses are still checked.
        const char* asan = std::getenv("ASAN_OPTIONS");
        settings.push_back(std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":detect_leaks=0");
        std::vector<std::string> argv = {std::string(KELWARN_BUILD_DIR) + "/" + program};
        argv.insert(argv.end(), args.begin(), args.end());
        spawn(child_, argv, settings, dir, dir / "stdout.txt", dir / "stderr.txt");
        // The window takes the keys once it is on the screen and has the focus.
        // By its class: the title may also tell what the program's file says of itself.
        window_ = x.xdotool({"search", "--sync", "--onlyvisible", "--class", "^" + program + "$"});
        window_.erase(window_.find_last_not_of("\n") + 1);
        if (window_.find('\n') != std::string::npos) window_.erase(0, window_.rfind('\n') + 1);
        if (!window_.empty()) x.xdotool({"windowfocus", "--sync", window_});
    }

    bool has_window() const { return !window_.empty(); }
    const std::string& window() const { return window_; }
    void keys(std::vector<std::string> names) {
        names.insert(names.begin(), {"key", "--delay", "30"});
        x_.xdotool(names);
    }
    void type(const std::string& text) { x_.xdotool({"type", "--delay", "30", text}); }
    Child& process() { return child_; }
    std::string out() const { return read_file(dir_ / "stdout.txt"); }
    std::string err() const { return read_file(dir_ / "stderr.txt"); }
    // The last line the host said, without its line end.
    std::string last_line() const {
        std::string e = err();
        if (!e.empty() && e.back() == '\n') e.pop_back();
        return e.substr(e.rfind('\n') + 1);
    }
    std::string title() const {
        std::string name = x_.xdotool({"getwindowname", window_});
        if (!name.empty() && name.back() == '\n') name.pop_back();
        return name;
    }
    // Whether the title comes to be `wanted`: the host sets it a round trip after it says
    // what it is doing.
    bool titled(const std::string& wanted) const {
        return test::wait_until([&] { return title() == wanted; }, hang_bound);
    }

    // Presses Print Screen: the screenshot the window saves, once it has (its file is put
    // in place whole); none when the process ends first.
    std::optional<test::PngPicture> screenshot() {
        keys({"Print"});
        char name[32];
        std::snprintf(name, sizeof name, "-%04d.png", ++shots_);
        const fs::path shot = last_shot_ = dir_ / (program_ + name);
        test::wait_until([&] { return fs::exists(shot) || !running(); }, hang_bound, 10ms);
        auto picture = read_png(shot);
        if (picture) last_size_ = std::to_string(picture->width) + "x" + std::to_string(picture->height);
        return picture;
    }

    // Takes screenshots until one is one of `pictures`; false when none is by the bound
    // against a hang.
    bool shows(const Pictures& pictures) {
        bool shown = false;
        test::wait_until(
            [&] {
                const auto picture = screenshot();
                if (!picture) {
                    ADD_FAILURE() << "no screenshot; the program said: " << err();
                    return true;
                }
                shown = std::find(pictures.begin(), pictures.end(), picture->rgb) != pictures.end();
                return shown;
            },
            hang_bound, 150ms);
        return shown;
    }
    const std::string& last_size() const { return last_size_; }
    // Whether the process still runs (it is not waited for).
    bool running() { return !child_.wait(0ms); }
    const fs::path& last_shot() const { return last_shot_; }

    // Waits until the intro's fade-in has reached `step` (of 63) in what the X server
    // shows of the window: every part of the picture has a component at full intensity,
    // so its brightest dot tells the step, and so the frames shown.
    bool brightens_to(int step) {
        const std::uint8_t level = pc::dac_to_8bit(static_cast<std::uint8_t>(step));
        return test::wait_until(
            [&] {
                const auto picture = x_.capture(window_);
                return picture && !picture->rgb.empty() &&
                       *std::max_element(picture->rgb.begin(), picture->rgb.end()) >= level;
            },
            hang_bound, 50ms);
    }

private:
    XServer& x_;
    std::string program_;
    fs::path dir_;
    Child child_;
    std::string window_;
    int shots_ = 0;
    std::string last_size_;
    fs::path last_shot_;
};

using test::sanitized_build;

// The window's notice of `text` in a window of this size, and the picture's place in it.
struct NoticeIn {
    SDL_Rect picture;
    pc::NoticeImage notice;
    NoticeIn(const test::PngPicture& window, const std::string& text)
        : picture(pc::picture_rect(window.width, window.height, pc::Scaling::fit)) {
        static const pc::RomFont font = [] {
            pc::RomFont f;
            std::string error;
            pc::load_vga_fonts(f, error);
            return f;
        }();
        notice = pc::draw_notice(font, text, picture.w, picture.h, pc::PixelLayout{});
    }
    // Whether what the X server shows of the window has the notice's pixels in its columns
    // [x0, x1) of rows [y0, y1), where the host puts it over the picture.
    bool in(const test::PngPicture& capture, int x0, int y0, int x1, int y1) const {
        if (notice.empty()) return false;
        for (int y = y0; y < y1; ++y) {
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t want = notice.pixels[static_cast<std::size_t>(y) * notice.width + x];
                const std::size_t at = (static_cast<std::size_t>(picture.y + notice.y + y) * capture.width +
                                        picture.x + notice.x + x) * 3;
                if (capture.rgb[at] != (want >> 16 & 0xFF) || capture.rgb[at + 1] != (want >> 8 & 0xFF) ||
                    capture.rgb[at + 2] != (want & 0xFF))
                    return false;
            }
        }
        return true;
    }
};

// Whether the notice of `text`, and nothing more, shows: every pixel of it.
bool shows_notice(const test::PngPicture& capture, const std::string& text) {
    const NoticeIn n(capture, text);
    return n.in(capture, 0, 0, n.notice.width, n.notice.height);
}

// Whether any notice shows: the bottom left corner of its frame, whatever it says.
bool shows_a_notice(const test::PngPicture& capture) {
    const NoticeIn n(capture, " ");
    constexpr int corner = 4;
    return n.in(capture, 0, n.notice.height - corner, corner, n.notice.height);
}

bool x_tools_missing() { return !installed("Xvfb") || !installed("xdotool") || !installed("import"); }

// A run of the program in this process on the headless host, fonts loaded as the
// runtime loads them; `program` ends it with a ProgramExit.
struct HeadlessState {
    test::Rig rig;
    int exit_code = -1;
    HeadlessState(const std::string& keys, void (*program)()) : rig(keys) {
        std::string error;
        EXPECT_TRUE(pc::load_vga_fonts(rig.machine.font, error)) << error;
        rig.machine.dos.set_disk(pc::make_host_disk());
        exit_code = rig.run(program);
    }
};

const std::string answers = "neo\nn\nreal name\nm\nneo@example.org\na\nb\nc\n";

std::string script_of(const std::string& text) {
    std::string script;
    for (char c : text) script += c == '\n' ? std::string("{Enter}") : std::string(1, c);
    return script;
}

TEST(WindowHostRun, DravintFormAndEndScreenAreTheHeadlessPictures) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    Pictures form, end;
    std::string expected_file;
    {
        test::ScratchDir dir;
        HeadlessState at_form("{wait 1000}{Esc}{idle}", dravint_program);
        ASSERT_EQ(at_form.exit_code, 124);  // waits for the alias
        form = pictures_of(at_form.rig.machine);
        HeadlessState at_end("{wait 1000}{Esc}{idle}" + script_of(answers), dravint_program);
        ASSERT_EQ(at_end.exit_code, 0);
        end = pictures_of(at_end.rig.machine);
        expected_file = read_file(dir.path / "NEO.app");
        ASSERT_FALSE(expected_file.empty());
    }

    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::ScratchDir dir;
    WindowRun run(x, "dravint", dir.path);
    ASSERT_TRUE(run.has_window()) << run.err();
    run.keys({"Escape"});
    EXPECT_TRUE(run.shows(form)) << "the form did not come; last screenshot " << run.last_size();
    // The wheel is nothing to dravint: no key of it reaches the answers.
    x.xdotool({"mousemove", "--window", run.window(), "200", "150"});
    x.xdotool({"click", "--repeat", "3", "--delay", "30", "5"});
    x.xdotool({"click", "4"});
    std::string line;
    for (char c : answers) {
        if (c != '\n') {
            line += c;
            continue;
        }
        run.type(line);
        run.keys({"Return"});
        line.clear();
    }
    EXPECT_TRUE(run.shows(end)) << "the end screen did not come; last screenshot " << run.last_size();
    EXPECT_EQ(read_file(dir.path / "NEO.app"), expected_file);

    // The end screen stays until a key: once the host says the program has ended, the
    // window still shows it (PrintScreen is the host's key, no key to the last screen).
    EXPECT_TRUE(run.titled("dravint \u2014 ended, press a key to close")) << run.title();
    EXPECT_TRUE(run.shows(end)) << "the end screen went; last screenshot " << run.last_size();
    EXPECT_TRUE(run.running());
    run.keys({"space"});
    EXPECT_EQ(run.process().wait(hang_bound), 0) << run.err();
    EXPECT_EQ(run.out(), "");  // standard output is no terminal: no copy of the screen
}

// A scratch folder with the news file that ships, for newsview.
struct NewsFolder : test::ScratchDir {
    NewsFolder() { fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", path / "news1197.klw"); }
};

// The pictures of newsview's screen on the headless host after these keys.
Pictures newsview_pictures(const std::string& keys, int exit_code) {
    NewsFolder dir;
    HeadlessState state(keys, newsview_program);
    EXPECT_EQ(state.exit_code, exit_code) << keys;
    return pictures_of(state.rig.machine);
}

// newsview in a window of an X server of its own.
struct NewsviewWindow {
    XServer x;
    NewsFolder dir;
    std::optional<WindowRun> run;
    NewsviewWindow() {
        if (!x.display().empty()) run.emplace(x, "newsview", dir.path);
    }
    bool up() const { return run && run->has_window(); }
    std::string err() const { return run ? run->err() : "Xvfb did not start"; }
};

TEST(WindowHostRun, NewsviewScrollsAndEndsAsOnTheHeadlessHost) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    const Pictures first_page = newsview_pictures("", 124), scrolled = newsview_pictures("{PgDn}{Down}{Down}{Up}", 124),
                   closing = newsview_pictures("{PgDn}{Esc}", 0);
    NewsviewWindow window;
    ASSERT_TRUE(window.up()) << window.err();
    WindowRun& run = *window.run;
    EXPECT_TRUE(run.shows(first_page)) << "last screenshot " << run.last_size();
    // The news file's SAUCE record is in the title, not in the picture.
    EXPECT_TRUE(run.titled("newsview \u2014 kelwarn news november 1997 by qpx/wx (kelwarn)")) << run.title();
    run.keys({"Next", "Down", "KP_Down", "KP_Up"});  // grey and keypad cursor keys alike
    EXPECT_TRUE(run.shows(scrolled)) << "last screenshot " << run.last_size();
    run.keys({"Escape"});
    EXPECT_TRUE(run.shows(closing)) << "last screenshot " << run.last_size();
    // A modifier alone is no key press: after it the last screen is still shown.
    run.keys({"Shift_L"});
    EXPECT_TRUE(run.shows(closing)) << "last screenshot " << run.last_size();
    EXPECT_TRUE(run.running());
    run.keys({"Return"});
    EXPECT_EQ(run.process().wait(hang_bound), 0) << run.err();
}

// Art drawn for square pixels gets a window of its own shape (its dots by its scan lines,
// 720 by 400 here), which the picture fills; a screenshot is its dots as they are.
TEST(WindowHostRun, ArtOfSquareDotsFillsAWindowOfItsShape) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::ScratchDir dir;
    std::string record = "SAUCE00" + std::string(128 - 7, '\0');
    record[94] = record[95] = 1;  // an ANSI file
    record[105] = 0x10;           // square dots
    { std::ofstream(dir.path / "art.ans", std::ios::binary) << "\x1b[1;37;44m square \x1b[0m\r\n\x1a" << record; }
    WindowRun run(x, "newsview", dir.path, {"PC_SCREENSHOT=4:3"}, {"art.ans"});
    ASSERT_TRUE(run.has_window()) << run.err();
    std::optional<test::PngPicture> shown;
    EXPECT_TRUE(test::wait_until(
        [&] {
            shown = x.capture(run.window());
            return shown && shown->width * 400 == shown->height * 720 && shown->rgb[0] == 0 &&
                   std::find_if(shown->rgb.begin(), shown->rgb.end(), [](std::uint8_t c) { return c != 0; }) !=
                       shown->rgb.end();
        },
        hang_bound, 50ms))
        << (shown ? std::to_string(shown->width) + "x" + std::to_string(shown->height) : "no capture");
    const SDL_Rect place = pc::picture_rect(shown->width, shown->height, pc::Scaling::fit, {720, 400});
    EXPECT_TRUE(place.x == 0 && place.y == 0 && place.w == shown->width && place.h == shown->height);
    const auto shot = run.screenshot();
    ASSERT_TRUE(shot);
    EXPECT_EQ(shot->width, 720);
    EXPECT_EQ(shot->height, 400);
    run.keys({"Escape"});
    run.keys({"Return"});
    EXPECT_EQ(run.process().wait(hang_bound), 0) << run.err();
}

// The wheel over the window: three lines a notch, down and back up; Ctrl+Shift+C and
// Ctrl+Insert put the screen's text on the clipboard, as the last screen is printed, and
// never reach the program.
TEST(WindowHostRun, NewsviewScrollsWithTheWheelAndItsTextIsCopied) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    struct Screen {
        Pictures pictures;
        std::string text;
    };
    auto headless_screen = [](const std::string& keys) {
        NewsFolder dir;
        HeadlessState state(keys, newsview_program);
        EXPECT_EQ(state.exit_code, 124);
        return Screen{pictures_of(state.rig.machine),
                      pc::terminal_text_screen(state.rig.machine, false)};
    };
    const Screen six_down = headless_screen("{Down}{Down}{Down}{Down}{Down}{Down}"),
                 three_down = headless_screen("{Down}{Down}{Down}");
    NewsviewWindow window;
    ASSERT_TRUE(window.up()) << window.err();
    WindowRun& run = *window.run;
    window.x.xdotool({"mousemove", "--window", run.window(), "200", "150"});
    window.x.xdotool({"click", "--repeat", "2", "--delay", "50", "5"});
    EXPECT_TRUE(run.shows(six_down.pictures)) << "last screenshot " << run.last_size();
    window.x.xdotool({"click", "4"});
    EXPECT_TRUE(run.shows(three_down.pictures)) << "last screenshot " << run.last_size();

    if (!installed("xclip")) GTEST_SKIP() << "reading the clipboard needs xclip (scripts/setup.sh test)";
    auto clipboard_holds = [&](const std::string& text) {
        std::string clipboard;
        test::wait_until(
            [&] {
                clipboard = window.x.run({"xclip", "-o", "-selection", "clipboard"});
                return clipboard == text;
            },
            hang_bound, 100ms);
        return clipboard;
    };
    run.keys({"ctrl+shift+c"});
    EXPECT_EQ(clipboard_holds(three_down.text), three_down.text);
    window.x.xdotool({"click", "5"});
    EXPECT_TRUE(run.shows(six_down.pictures)) << "the copy key reached the program";
    run.keys({"ctrl+Insert"});
    EXPECT_EQ(clipboard_holds(six_down.text), six_down.text);
    EXPECT_TRUE(run.shows(six_down.pictures)) << "the copy key reached the program";
}

// Ctrl+Pause is Ctrl-Break: newsview, waiting for a key, ends with 255 and its "^C", and
// that last screen stays in the window until a key.
TEST(WindowHostRun, CtrlPauseBreaksAndTheScreenStays) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    const Pictures first_page = newsview_pictures("", 124), broken = newsview_pictures("{Ctrl-Break}", 255);
    NewsviewWindow window;
    ASSERT_TRUE(window.up()) << window.err();
    WindowRun& run = *window.run;
    ASSERT_TRUE(run.shows(first_page)) << "the window takes no keys; the program said: " << run.err();
    run.keys({"ctrl+Pause"});
    EXPECT_TRUE(run.titled("newsview \u2014 kelwarn news november 1997 by qpx/wx (kelwarn) \u2014 ended, press a key to close"))
        << run.title();
    EXPECT_TRUE(run.shows(broken)) << "last screenshot " << run.last_size();
    EXPECT_TRUE(run.running());
    run.keys({"a"});
    EXPECT_EQ(run.process().wait(hang_bound), 255) << run.err();
}

// What the host says shows over the picture for a few seconds, drawn by either way of
// presenting it (the window's own pixels, as under Xvfb, and SDL's renderer), and never
// in the picture: the screenshots taken while notices show are the headless pictures.
TEST(WindowHostRun, NoticesShowOverThePictureAndNeverInIt) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    const Pictures first_page = newsview_pictures("", 124);
    for (const bool renderer : {false, true}) {
        SCOPED_TRACE(renderer ? "SDL's renderer" : "the window's pixels");
        XServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        NewsFolder dir;
        WindowRun run(x, "newsview", dir.path,
                      renderer ? std::vector<std::string>{"SDL_RENDER_DRIVER=software"} : std::vector<std::string>{});
        ASSERT_TRUE(run.has_window()) << run.err();
        // The name and what the news file says of itself.
        const std::string named = "newsview \u2014 kelwarn news november 1997 by qpx/wx (kelwarn)";
        EXPECT_TRUE(run.titled(named)) << run.title();
        ASSERT_TRUE(run.shows(first_page)) << "last screenshot " << run.last_size();
        auto capture = [&] { return x.capture(run.window()).value_or(test::PngPicture{}); };
        // Each notice goes after a few seconds.
        EXPECT_TRUE(test::wait_until([&] { return !shows_a_notice(capture()); }, hang_bound));

        ASSERT_TRUE(run.screenshot());
        // It names the file where the user finds it.
        const std::string saved = "screenshot saved: " + fs::canonical(run.last_shot()).string();
        EXPECT_TRUE(test::wait_until([&] { return run.last_line() == saved; }, hang_bound)) << run.err();
        EXPECT_TRUE(test::wait_until([&] { return shows_notice(capture(), saved); }, hang_bound)) << saved;

        // The last screen waits for a key, and says so.
        run.keys({"Escape"});
        const std::string ended = "newsview has ended: a key closes the window";
        EXPECT_TRUE(test::wait_until(
            [&] {
                const auto window = capture();
                return shows_notice(window, ended) || shows_notice(window, saved + "\n" + ended);
            },
            hang_bound));
        EXPECT_TRUE(run.titled(named + " \u2014 ended, press a key to close")) << run.title();
        run.keys({"Return"});
        EXPECT_EQ(run.process().wait(hang_bound), 0) << run.err();
    }
}

// Mode 7 comes out of the window as out of the headless dump: one decode for both.
TEST(WindowHostRun, AMonochromeScreenIsTheHeadlessPicture) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    Pictures mono;
    {
        test::ScratchDir dir;
        HeadlessState state("", mono_screen_program);
        ASSERT_EQ(state.exit_code, 124);  // waits for its key
        ASSERT_EQ(state.rig.machine.bios.video_mode, 7);
        mono = pictures_of(state.rig.machine);
        ASSERT_GE(mono.size(), 2u);  // blinking cells and the cursor: more than one phase
    }
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::ScratchDir dir;
    WindowRun run(x, "mono_screen", dir.path);
    ASSERT_TRUE(run.has_window()) << run.err();
    EXPECT_TRUE(run.shows(mono)) << "last screenshot " << run.last_size();
    run.keys({"Return"});  // the program's key
    run.keys({"Return"});  // the last screen's
    EXPECT_EQ(run.process().wait(hang_bound), 0) << run.err();
}

// Asks the window to close as a window manager does (WM_DELETE_WINDOW). libX11 is loaded
// at run time and its client message declared here in its fixed layout, so that the test
// needs neither X headers nor linking.
bool close_window(const std::string& display, const std::string& window) {
    struct ClientMessage {
        int type;
        unsigned long serial;
        int send_event;
        void* display;
        unsigned long window;
        unsigned long message_type;
        int format;
        long data[5];
    };
    union Event {
        ClientMessage client;
        long pad[24];
    };
    constexpr int client_message = 33;
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (x11 == nullptr) return false;
    auto open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto intern_atom = reinterpret_cast<unsigned long (*)(void*, const char*, int)>(dlsym(x11, "XInternAtom"));
    auto send_event = reinterpret_cast<int (*)(void*, unsigned long, int, long, Event*)>(dlsym(x11, "XSendEvent"));
    auto flush = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XFlush"));
    auto close_display = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
    bool sent = false;
    if (open_display && intern_atom && send_event && flush && close_display) {
        if (void* d = open_display(display.c_str())) {
            Event event{};
            event.client.type = client_message;
            event.client.window = std::stoul(window);
            event.client.message_type = intern_atom(d, "WM_PROTOCOLS", 0);
            event.client.format = 32;
            event.client.data[0] = static_cast<long>(intern_atom(d, "WM_DELETE_WINDOW", 0));
            sent = send_event(d, event.client.window, 0, 0, &event) != 0;
            flush(d);
            close_display(d);
        }
    }
    dlclose(x11);
    return sent;
}

// Destroys the window from another client, as a misbehaving window manager might.
bool destroy_window(const std::string& display, const std::string& window) {
    void* x11 = dlopen("libX11.so.6", RTLD_NOW);
    if (x11 == nullptr) return false;
    auto open_display = reinterpret_cast<void* (*)(const char*)>(dlsym(x11, "XOpenDisplay"));
    auto destroy = reinterpret_cast<int (*)(void*, unsigned long)>(dlsym(x11, "XDestroyWindow"));
    auto close_display = reinterpret_cast<int (*)(void*)>(dlsym(x11, "XCloseDisplay"));
    bool done = false;
    if (open_display && destroy && close_display) {
        if (void* d = open_display(display.c_str())) {
            destroy(d, std::stoul(window));
            close_display(d);  // flushes the request
            done = true;
        }
    }
    dlclose(x11);
    return done;
}

// The X server taking the window away (the client killed, the window destroyed, the
// server gone) ends a running program as a close does: exit code 255, nothing written.
// Once the program has ended, at its last screen, the process ends with its own code.
TEST(WindowHostRun, TheWindowTakenByTheXServerEndsAsAClose) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    const Pictures first_page = newsview_pictures("", 124), closing = newsview_pictures("{Esc}", 0);
    enum class Way { kill_client, destroy_window, lose_server };
    const struct {
        const char* what;
        Way way;
    } ways[] = {{"client killed", Way::kill_client},
                {"window destroyed", Way::destroy_window},
                {"X server gone", Way::lose_server}};
    for (const bool ended : {false, true}) {
        for (const auto& way : ways) {
            SCOPED_TRACE(std::string(way.what) + (ended ? " at the last screen" : " while the program runs"));
            NewsviewWindow window;
            ASSERT_TRUE(window.up()) << window.err();
            WindowRun& run = *window.run;
            XServer& x = window.x;
            ASSERT_TRUE(run.shows(first_page)) << "last screenshot " << run.last_size();
            if (ended) {
                run.keys({"Escape"});
                ASSERT_TRUE(run.shows(closing)) << "last screenshot " << run.last_size();
            }
            switch (way.way) {
            case Way::kill_client: x.xdotool({"windowkill", run.window()}); break;
            case Way::destroy_window: ASSERT_TRUE(destroy_window(x.display(), run.window())); break;
            case Way::lose_server: x.stop(); break;
            }
            EXPECT_EQ(run.process().wait(hang_bound), ended ? 0 : 255) << run.err();
            EXPECT_EQ(run.out(), "");
            EXPECT_EQ(run.err().find("X Error"), std::string::npos) << run.err();
            EXPECT_EQ(run.err().find("XIO"), std::string::npos) << run.err();
        }
    }
}

// The intro in a window of Xvfb, which has no GPU, drawn by the host itself in the one
// thread; a close ends the run with 255 and nothing more said than the statistics asked
// for. (The frames a second are bench/bench_window_host.cpp's to measure.)
TEST(WindowHostRun, IntroDrawnInOneThreadAndClosingEndsTheRun) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::ScratchDir dir;
    WindowRun run(x, "dravint", dir.path, {"PC_WINDOW_STATS=1"});
    ASSERT_TRUE(run.has_window()) << run.err();
    // The fade-in rises a step every fourth frame: at step 46 the window has shown some 184
    // frames, two and a half seconds at 70 a second, and is inside the fade-in still.
    ASSERT_TRUE(run.brightens_to(46)) << run.err();
    // Xvfb has no GPU: the host draws itself and starts no software rasteriser to find
    // that out (its threads and libraries would stay for the whole run).
    const fs::path process = "/proc/" + std::to_string(run.process().pid);
    std::vector<std::string> threads;
    for (const auto& task : fs::directory_iterator(process / "task"))
        threads.push_back(test::read_file(task.path() / "comm"));
    EXPECT_EQ(threads.size(), 1u) << testing::PrintToString(threads);
    if (!sanitized_build) {
        std::smatch resident;
        const std::string status = test::read_file(process / "status");
        ASSERT_TRUE(std::regex_search(status, resident, std::regex(R"(VmHWM:\s+(\d+) kB)"))) << status;
        EXPECT_LT(std::stol(resident[1]), 40'000) << "kB at most, resident";
    }
    ASSERT_TRUE(close_window(x.display(), run.window()));
    EXPECT_EQ(run.process().wait(hang_bound), 255);
    // Nothing more is written: only the statistics asked for.
    EXPECT_EQ(run.out(), "");
    const std::string err = run.err();
    EXPECT_EQ(err.rfind("window: ", 0), 0u) << err;
    EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
    std::smatch m;
    const std::regex stats(
        R"((\d+) frames in ([\d.]+) s of real time \(([\d.]+) per second\), (\d+) pictures presented, (\d+) resynchronisations)");
    ASSERT_TRUE(std::regex_search(err, m, stats)) << err;
    const long frames = std::stol(m[1]), presented = std::stol(m[4]);
    EXPECT_GT(frames, 0);
    EXPECT_LE(presented, frames);
}

#ifdef KELWARN_RECORDER
TEST(WindowHostRun, ShiftPrintScreenStartsAndStopsARecording) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::ScratchDir dir;
    WindowRun run(x, "dravint", dir.path);
    ASSERT_TRUE(run.has_window()) << run.err();
    ASSERT_TRUE(run.brightens_to(1)) << "the intro did not begin; the program said: " << run.err();
    run.keys({"shift+Print"});
    ASSERT_TRUE(test::wait_until([&] { return run.err().find("recording to ") != std::string::npos; }, hang_bound))
        << run.err();
    const std::string started = run.last_line();
    EXPECT_TRUE(run.titled("dravint \u2014 recording to dravint-0001.mp4")) << run.title();
    // A second of the intro: the .mp4's first fragment.
    const fs::path file = dir.path / "dravint-0001.mp4";
    ASSERT_TRUE(test::wait_until([&] { return test::recorded_frames(file) > 10; }, hang_bound, 100ms)) << run.err();
    run.keys({"shift+Print"});
    std::smatch m;
    const std::regex saved(R"((recording saved: (\S+) \((\d+) frames.*))");
    std::string err;
    ASSERT_TRUE(test::wait_until([&] { return std::regex_search(err = run.err(), m, saved); }, hang_bound, 50ms)) << err;
    EXPECT_EQ(fs::path(m[2].str()), file);
    EXPECT_FALSE(fs::exists(dir.path / "dravint-0001.png"));  // the key is no screenshot
    // Said in the window too, below the start's notice while that still shows.
    const std::string saved_line = m[1].str();
    EXPECT_TRUE(test::wait_until(
        [&] {
            const auto window = x.capture(run.window()).value_or(test::PngPicture{});
            return shows_notice(window, saved_line) || shows_notice(window, started + "\n" + saved_line);
        },
        hang_bound));
    EXPECT_TRUE(run.titled("dravint")) << run.title();

    test::VideoReader reader(file);
    EXPECT_EQ(reader.video_codec(), "h264");
    EXPECT_EQ(reader.width(), pc::recording_width);
    EXPECT_EQ(reader.rate_num(), 70);
    EXPECT_EQ(reader.rate_den(), 1);
    const std::vector<double> times = reader.all_times();
    EXPECT_EQ(reader.error(), "");
    EXPECT_EQ(times.size(), std::stoul(m[3].str()));
    EXPECT_GT(times.size(), 10u);  // a second of real time: 70 frames where the machine keeps up
    for (std::size_t n = 0; n < times.size(); ++n) ASSERT_NEAR(times[n], static_cast<double>(n) / 70, 1e-6) << n;

    // The program went on all the while.
    ASSERT_TRUE(close_window(x.display(), run.window()));
    EXPECT_EQ(run.process().wait(hang_bound), 255);
}

// However a recorded run in the window ends (a signal, two SIGTERMs in a row, its client
// killed, the X server gone), the recording in progress is finished at its name,
// PC_RECORD's and the key's, and said; ffprobe reads it whole.
TEST(WindowHostRun, EveryEndFinishesTheRecordingInProgress) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's
    enum class End { hangup, quit, terminated_twice, client_killed, server_gone };
    const struct {
        End end;
        bool by_key;  // Shift+PrintScreen, else PC_RECORD
        int exit_code;
        const char* said;
    } cases[] = {
        {End::hangup, false, 128 + SIGHUP, "the run was ended by SIGHUP"},
        {End::quit, false, 128 + SIGQUIT, "the run was ended by SIGQUIT"},
        {End::terminated_twice, false, 128 + SIGTERM, "the run was ended by SIGTERM"},
        {End::client_killed, false, 255, "the window was lost"},
        {End::server_gone, false, 255, "the window was lost"},
        {End::hangup, true, 128 + SIGHUP, "the run was ended by SIGHUP"},
        {End::server_gone, true, 255, "the window was lost"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.said) + (c.by_key ? ", Shift+PrintScreen" : ", PC_RECORD"));
        XServer x;
        ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
        test::ScratchDir dir;
        const fs::path file = dir.path / (c.by_key ? "dravint-0001.mp4" : "run.mp4");
        WindowRun run(x, "dravint", dir.path, c.by_key ? std::vector<std::string>{} : std::vector{"PC_RECORD=" + file.string()});
        ASSERT_TRUE(run.has_window()) << run.err();
        if (c.by_key) {
            ASSERT_TRUE(run.brightens_to(1)) << "the intro did not begin; the program said: " << run.err();
            run.keys({"shift+Print"});
        }
        ASSERT_TRUE(test::wait_until([&] { return test::recorded_frames(file) > 10; }, hang_bound, 100ms)) << run.err();
        switch (c.end) {
        case End::hangup: kill(run.process().pid, SIGHUP); break;
        case End::quit: kill(run.process().pid, SIGQUIT); break;
        case End::terminated_twice:
            // The second once the first is taken: it comes while the file is finished.
            test::send_and_see_taken(run.process().pid, SIGTERM);
            kill(run.process().pid, SIGTERM);
            break;
        case End::client_killed: x.xdotool({"windowkill", run.window()}); break;
        case End::server_gone: x.stop(); break;
        }
        EXPECT_EQ(run.process().wait(hang_bound), c.exit_code) << run.err();
        std::smatch m;
        const std::string err = run.err();
        ASSERT_TRUE(std::regex_search(err, m, std::regex(R"(recording saved: (\S+) \((\d+) frames, [0-9.]+ s\): (.*)\n)")))
            << err;
        EXPECT_EQ(fs::path(m[1].str()), file);
        EXPECT_EQ(m[3].str(), c.said);
        EXPECT_EQ(test::ffprobe_frames(file), std::stol(m[2].str()));
        for (const auto& entry : fs::directory_iterator(dir.path))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// PrintScreen saves the monitor's 4:3 picture: the lossless recording's frame of that
// moment, pixel for pixel, though a notice showed over the window meanwhile.
TEST(WindowHostRun, AScreenshotIsTheRecordingsFrameOfItsMoment) {
    if (x_tools_missing()) GTEST_SKIP() << "needs Xvfb, xdotool and ImageMagick (scripts/setup.sh test)";
    XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    test::ScratchDir dir;
    WindowRun run(x, "dravint", dir.path, {"PC_SCREENSHOT=", "PC_RECORD=run.mkv"});
    ASSERT_TRUE(run.has_window()) << run.err();
    EXPECT_TRUE(run.titled("dravint \u2014 recording to run.mkv")) << run.title();
    ASSERT_TRUE(run.brightens_to(8)) << "the intro did not begin; the program said: " << run.err();
    std::vector<test::PngPicture> shots;
    for (int n = 0; n < 2; ++n) {
        auto shot = run.screenshot();
        ASSERT_TRUE(shot) << run.err();
        EXPECT_EQ(shot->width, pc::recording_width);
        EXPECT_EQ(shot->height, pc::recording_height);
        shots.push_back(std::move(*shot));
    }
    ASSERT_TRUE(close_window(x.display(), run.window()));
    EXPECT_EQ(run.process().wait(hang_bound), 255);

    // The recording ends with the run.
    test::VideoReader reader(dir.path / "run.mkv");
    std::vector<std::vector<int>> frames_of(shots.size());
    std::vector<std::uint8_t> rgb;
    double seconds = 0;
    for (int frame = 0; reader.next(rgb, seconds); ++frame)
        for (std::size_t n = 0; n < shots.size(); ++n)
            if (rgb == shots[n].rgb) frames_of[n].push_back(frame);
    EXPECT_EQ(reader.error(), "");
    // The pan path passes some places twice in a fade step: a picture may be more than one frame's.
    ASSERT_FALSE(frames_of[0].empty());
    ASSERT_FALSE(frames_of[1].empty());
    EXPECT_LT(frames_of[0].front(), frames_of[1].back());
}
#endif  // KELWARN_RECORDER

#endif  // KELWARN_WINDOW_HOST

}  // namespace
