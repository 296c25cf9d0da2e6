// The intro in real terminals under Xvfb: xterm as a VT340 (sixel, alone and through
// tmux's passthrough), kitty (its graphics, the picture held and placed), mlterm (sixel,
// the changed rows over the last picture) and plain xterm (half blocks in its palette).
// What each shows is one of the headless intro's pictures; a signal leaves no picture
// behind. Each wait is on what the terminal shows or the run writes.
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "dravint/application.h"
#include "hosts/terminal/terminal_picture.h"
#include "hosts/terminal/terminal_probe.h"
#include "machine/machine.h"
#include "machine/scanout.h"
#include "child_process.h"
#include "headless_run.h"
#include "host_tap.h"
#include "model_terminal.h"
#include "png_read.h"
#include "pty_link.h"
#include "test_support.h"
#include "tmux_run.h"
#include "x_session.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using pc::CellPixels;
using test::channel_error;

struct Screenshot {
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    pc::Rgb at(int x, int y) const {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        return {p[0], p[1], p[2]};
    }
};

// The share of the box's pixels that are the picture's, scaled to the box by the nearest
// dot, within a few levels (sixel gives colours in percent).
double share_matching(const Screenshot& shot, int x0, int y0, int w, int h, const pc::Picture& picture) {
    long matching = 0;
    for (int y = 0; y < h; ++y) {
        const int sy = static_cast<int>((2LL * y + 1) * picture.height / (2LL * h));
        for (int x = 0; x < w; ++x) {
            const int sx = static_cast<int>((2LL * x + 1) * picture.width / (2LL * w));
            const std::uint8_t* p = &picture.rgb[(static_cast<std::size_t>(sy) * picture.width + sx) * 3];
            if (channel_error(shot.at(x0 + x, y0 + y), pc::Rgb{p[0], p[1], p[2]}) <= 4) ++matching;
        }
    }
    return static_cast<double>(matching) / (static_cast<double>(w) * h);
}

// The best share of a screenshot's box that is one of the headless intro's pictures:
// the frames from 1.5 s on, through the rest of the fade-in (3.6 s) and a whole round of
// the pan path after it (361 frames), which is every picture the intro shows later.
double best_intro_match(const std::vector<Screenshot>& shots, int x0, int y0, int width, int height) {
    std::vector<double> best(shots.size(), 0.0);
    test::Rig rig("{wait 10000}{Esc}");
    test::HostTap watch(*rig.host, [&](pc::Machine& m) {
        if (!m.vga.graphics_mode || m.now() < 1'500'000) return;
        pc::Picture picture;
        pc::scan_out(m, picture);
        for (std::size_t i = 0; i < shots.size(); ++i)
            best[i] = std::max(best[i], share_matching(shots[i], x0, y0, width, height, picture));
        const bool all_found = std::all_of(best.begin(), best.end(), [](double b) { return b > 0.99; });
        if (all_found || m.now() > 9'000'000) throw pc::ProgramExit{0};
    });
    rig.machine.attach({&watch, &rig.guard});
    rig.run(dravint_program);
    rig.machine.attach({rig.host.get(), &rig.guard});
    return best.empty() ? 0.0 : *std::max_element(best.begin(), best.end());
}

bool xterm_tools_missing() {
    for (const char* tool : {"Xvfb", "xterm", "import", "xdotool"})
        if (!test::installed(tool)) return true;
    return false;
}

// A terminal in a window of the test's own X server, run in a scratch folder (kept when
// the test fails), found by `search` (xdotool's --class or --name and its pattern).
struct TerminalWindow {
    test::XServer& x;
    fs::path dir;
    test::Child child;
    std::string window;

    TerminalWindow(test::XServer& server, const std::string& name, const std::vector<std::string>& argv,
                   const std::vector<std::string>& search)
        : x(server), dir(fs::temp_directory_path() / ("kelwarn-" + name + "-" + std::to_string(getpid()))) {
        fs::remove_all(dir);
        fs::create_directories(dir);
        test::spawn(child, argv, {"DISPLAY=" + x.display()}, dir, dir / "terminal.out", dir / "terminal.err");
        // Once it is on the screen: import waits for a click on a window not yet mapped.
        std::vector<std::string> find = {"search", "--sync", "--onlyvisible"};
        find.insert(find.end(), search.begin(), search.end());
        window = x.xdotool(find);
        window = window.substr(0, window.find('\n'));
    }
    ~TerminalWindow() {
        if (!::testing::Test::HasFailure()) fs::remove_all(dir);
    }
    Screenshot screenshot(const std::string& name) const {
        Screenshot shot;
        if (auto picture = x.capture(window, dir / name)) {
            shot.width = picture->width;
            shot.height = picture->height;
            shot.rgb = std::move(picture->rgb);
        }
        return shot;
    }
    // The first screenshot there is; empty if none came by the bound against a hang.
    Screenshot first_screenshot() const {
        Screenshot first;
        test::wait_until([&] { return !(first = screenshot("first.png")).rgb.empty(); }, test::hang_bound, 50ms);
        return first;
    }
    // The shell's pid, where its command began by telling it.
    pid_t shell() const { return std::atoi(test::read_file(dir / "pid").c_str()); }
};

// An xterm running `command` (a shell command, after the shell has told its pid), 80 x 25
// cells; -hold keeps its window after it.
struct Xterm : TerminalWindow {
    Xterm(test::XServer& server, const std::string& name, std::vector<std::string> options, const std::string& command)
        : TerminalWindow(server, name, xterm_argv(name, std::move(options), command), {"--class", "Kelwarn" + name}) {}

    static std::vector<std::string> xterm_argv(const std::string& name, std::vector<std::string> options,
                                               const std::string& command) {
        options.insert(options.begin(), "xterm");
        options.insert(options.end(), {"-class", "Kelwarn" + name, "-geometry", "80x25+0+0", "-b", "0", "-hold", "-e",
                                       "sh", "-c", "echo $$ > pid; " + command});
        return options;
    }
};

// Where a sixel picture goes in the xterm's 80 x 25 cells, and what of it shows.
struct SixelView {
    CellPixels cell;
    pc::PictureBox box;
    int x0 = 0, y0 = 0;

    explicit SixelView(const Screenshot& first)
        : cell{first.width / 80, first.height / 25}, box(pc::sixel_box(80, 25, cell, first.width, first.height)),
          x0(box.column * cell.width), y0(box.row * cell.height) {}

    // The brightest component in the box that is not the terminal's background.
    int brightest(const Screenshot& shot) const {
        const pc::Rgb background = shot.at(shot.width - 1, shot.height - 1);
        int b = 0;
        for (int y = y0; y < y0 + box.height; ++y)
            for (int px = x0; px < x0 + box.width; ++px) {
                const pc::Rgb c = shot.at(px, y);
                if (c != background) b = std::max({b, int{c.r}, int{c.g}, int{c.b}});
            }
        return b;
    }
    // The share of the box that is not the background.
    double share_covered(const Screenshot& shot) const {
        const pc::Rgb background = shot.at(shot.width - 1, shot.height - 1);
        long other = 0;
        for (int y = y0; y < y0 + box.height; ++y)
            for (int px = x0; px < x0 + box.width; ++px) other += shot.at(px, y) == background ? 0 : 1;
        return static_cast<double>(other) / (static_cast<double>(box.width) * box.height);
    }

    // Three screenshots well into the intro: every part of the picture has a component at
    // full intensity, so the brightest dot shown tells the fade-in's step (26: 1.5 s).
    std::vector<Screenshot> intro_shots(const TerminalWindow& xterm) const {
        std::vector<Screenshot> shots;
        const bool came = test::wait_until(
            [&] {
                const Screenshot shot = xterm.screenshot("waiting.png");
                return !shot.rgb.empty() && brightest(shot) >= pc::dac_to_8bit(26) - 4;
            },
            test::hang_bound, 50ms);
        if (!came) return shots;
        for (int i = 0; i < 3; ++i) shots.push_back(xterm.screenshot("shot" + std::to_string(i) + ".png"));
        return shots;
    }

    double best_match(const std::vector<Screenshot>& shots) const {
        return best_intro_match(shots, x0, y0, box.width, box.height);
    }
};

const std::string dravint_path = std::string(KELWARN_BUILD_DIR) + "/dravint";

// The intro in an xterm that shows sixel (a VT340), under Xvfb: the terminal's own
// picture is the headless host's picture of one of the intro's frames; a signal leaves
// no picture behind.
TEST(TerminalHostXterm, IntroIsTheHeadlessPictureAsSixel) {
    if (xterm_tools_missing()) GTEST_SKIP() << "needs Xvfb, xterm, ImageMagick and xdotool (scripts/setup.sh test)";
    test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // The shell becomes the program.
    Xterm xterm(x, "Sixel", {"-ti", "vt340"}, "exec env PC_HOST=terminal PC_TERM_STATS=1 " + dravint_path + " 2> stderr.txt");
    ASSERT_FALSE(xterm.window.empty());
    const Screenshot first = xterm.first_screenshot();
    ASSERT_FALSE(first.rgb.empty()) << "no screenshot; the run's files are in " << xterm.dir;
    ASSERT_EQ(first.width % 80, 0);
    ASSERT_EQ(first.height % 25, 0);
    const SixelView view(first);
    const std::vector<Screenshot> shots = view.intro_shots(xterm);
    ASSERT_EQ(shots.size(), 3u) << "the intro did not come; the screenshots are in " << xterm.dir;
    EXPECT_GT(view.best_match(shots), 0.98) << "the screenshots are in " << xterm.dir;
    // Outside the picture: the terminal's own background.
    const Screenshot& shown = shots.front();
    EXPECT_EQ(shown.at(0, shown.height - 1), shown.at(shown.width - 1, shown.height - 1));
    if (view.x0 > 0) {
        EXPECT_EQ(shown.at(view.x0 - 1, view.y0 + 10), shown.at(0, shown.height - 1));
    }

    // SIGTERM: the terminal restored, the picture cleared away.
    const pid_t pid = xterm.shell();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    Screenshot after;
    test::wait_until(
        [&] {
            after = xterm.screenshot("after.png");
            return !after.rgb.empty() && view.share_covered(after) < 0.01;
        },
        test::hang_bound, 50ms);
    ASSERT_FALSE(after.rgb.empty());
    EXPECT_LT(view.share_covered(after), 0.01) << "a picture stayed behind";
}

// tmux in that xterm, allowing passthrough: the host asks the xterm outside tmux through
// it and sends it the pictures, placed on the pane, the same pictures as without tmux.
// Nothing of it becomes the pane's title.
TEST(TerminalHostXterm, IntroThroughTmuxsPassthroughIsTheHeadlessPicture) {
    if (xterm_tools_missing() || !test::installed("tmux"))
        GTEST_SKIP() << "needs Xvfb, xterm, ImageMagick, xdotool and tmux (scripts/setup.sh test)";
    test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    const std::string socket = "kelwarn-passthrough-" + std::to_string(getpid());
    const std::string tmux = "env -u TMUX tmux -L " + socket + " -f tmux.conf ";
    Xterm xterm(x, "Passthrough", {"-ti", "vt340"},
                "printf 'set -g allow-passthrough on\\nset -g status off\\n' > tmux.conf; exec " + tmux +
                    "new-session " + test::shell_quote("env PC_HOST=terminal PC_TERM_STATS=1 " + dravint_path +
                                                      " 2> stderr.txt; echo $? > exit.txt; sleep 60"));
    ASSERT_FALSE(xterm.window.empty());
    const Screenshot first = xterm.first_screenshot();
    ASSERT_FALSE(first.rgb.empty()) << "no screenshot; the run's files are in " << xterm.dir;
    const SixelView view(first);
    const std::vector<Screenshot> shots = view.intro_shots(xterm);
    ASSERT_EQ(shots.size(), 3u) << "the intro did not come; the screenshots are in " << xterm.dir;
    EXPECT_GT(view.best_match(shots), 0.98) << "the screenshots are in " << xterm.dir;
    auto ask = [&](const std::string& args) {
        std::string out;
        if (FILE* p = popen(("cd " + test::shell_quote(xterm.dir.string()) + " && " + tmux + args + " 2>&1").c_str(), "r")) {
            char buffer[512];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, p)) > 0;) out.append(buffer, n);
            pclose(p);
        }
        return out;
    };
    EXPECT_EQ(ask("display-message -p '#{pane_title}'").find("Gi="), std::string::npos);
    ask("send-keys C-c C-c");
    EXPECT_TRUE(test::wait_until([&] { return test::read_file(xterm.dir / "exit.txt") == "130\n"; }, test::hang_bound, 50ms));
    EXPECT_EQ(test::terminal_stats(test::read_file(xterm.dir / "stderr.txt")).graphics, "sixel");
    ask("kill-server");
}

// The intro in kitty under Xvfb: the picture held as one image, each frame its
// placement moved, the fades as frames. What kitty shows in the box is one of the
// headless intro's pictures, scaled by the nearest pixel; a signal leaves no image.
TEST(TerminalHostKitty, IntroIsTheHeadlessPictureHeldAndPlaced) {
    for (const char* tool : {"Xvfb", "kitty", "import", "xdotool"})
        if (!test::installed(tool)) GTEST_SKIP() << "needs Xvfb, kitty, ImageMagick and xdotool (scripts/setup.sh test)";
    test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TerminalWindow kitty(x, "kitty",
                         {"kitty", "--config", "NONE", "--class", "KelwarnKitty", "-o", "font_size=8", "-o",
                          "window_padding_width=0", "-o", "initial_window_width=80c", "-o", "initial_window_height=25c",
                          "-o", "remember_window_size=no", "-o", "placement_strategy=top-left", "--hold", "sh", "-c",
                          "echo $$ > pid; exec env PC_HOST=terminal PC_TERM_STATS=1 " + dravint_path + " 2> stderr.txt"},
                         {"--class", "KelwarnKitty"});
    ASSERT_FALSE(kitty.window.empty()) << test::read_file(kitty.dir / "terminal.err");
    const Screenshot first = kitty.first_screenshot();
    ASSERT_FALSE(first.rgb.empty()) << "no screenshot; the run's files are in " << kitty.dir;
    const CellPixels cell{first.width / 80, first.height / 25};
    const pc::PictureBox box = pc::kitty_box(80, 25, cell);
    const int x0 = box.column * cell.width + box.offset_x, y0 = box.row * cell.height + box.offset_y;
    auto brightest = [&](const Screenshot& shot) {
        int b = 0;
        for (int y = y0; y < y0 + box.height; ++y)
            for (int px = x0; px < x0 + box.width; ++px) {
                const pc::Rgb c = shot.at(px, y);
                b = std::max({b, int{c.r}, int{c.g}, int{c.b}});
            }
        return b;
    };
    // Well into the intro: past the fade-in, the pan as placements.
    std::vector<Screenshot> shots;
    test::wait_until(
        [&] {
            Screenshot shot = kitty.screenshot("intro.png");
            if (!shot.rgb.empty() && brightest(shot) >= pc::dac_to_8bit(63) - 4) shots.push_back(std::move(shot));
            return shots.size() >= 3;
        },
        test::hang_bound, 50ms);
    ASSERT_EQ(shots.size(), 3u) << "the intro did not come; the screenshots are in " << kitty.dir << "; "
                                << test::read_file(kitty.dir / "stderr.txt");
    EXPECT_GT(best_intro_match(shots, x0, y0, box.width, box.height), 0.98) << "the screenshots are in " << kitty.dir;

    const pid_t pid = kitty.shell();
    ASSERT_GT(pid, 0);
    kill(pid, SIGTERM);
    EXPECT_TRUE(test::wait_until(
        [&] {
            const Screenshot after = kitty.screenshot("after.png");
            return !after.rgb.empty() && brightest(after) < pc::dac_to_8bit(63) - 4;
        },
        test::hang_bound, 50ms))
        << "an image stayed behind; the screenshots are in " << kitty.dir;
}

// The intro in mlterm under Xvfb, which tells no name but its type: sixel, each frame
// only the rows of cells that changed drawn over the last picture. What it shows is one
// of the headless intro's pictures.
TEST(TerminalHostMlterm, IntroIsTheHeadlessPictureAsSixelRows) {
    for (const char* tool : {"Xvfb", "mlterm", "import", "xdotool"})
        if (!test::installed(tool)) GTEST_SKIP() << "needs Xvfb, mlterm, ImageMagick and xdotool (scripts/setup.sh test)";
    test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    TerminalWindow mlterm(x, "mlterm",
                          {"mlterm", "-g", "80x25+0+0", "-T", "KelwarnMlterm", "--sb=false", "--border=0", "-e", "sh",
                           "-c", "exec env PC_HOST=terminal PC_TERM_STATS=1 " + dravint_path + " 2> stderr.txt"},
                          {"--name", "KelwarnMlterm"});
    ASSERT_FALSE(mlterm.window.empty()) << test::read_file(mlterm.dir / "terminal.err");
    const Screenshot first = mlterm.first_screenshot();
    ASSERT_FALSE(first.rgb.empty()) << "no screenshot; the run's files are in " << mlterm.dir;
    ASSERT_EQ(first.width % 80, 0);
    ASSERT_EQ(first.height % 25, 0);
    const SixelView view(first);
    std::vector<Screenshot> shots;
    test::wait_until(
        [&] {
            Screenshot shot = mlterm.screenshot("intro.png");
            if (!shot.rgb.empty() && view.brightest(shot) >= pc::dac_to_8bit(63) - 4) shots.push_back(std::move(shot));
            return shots.size() >= 3;
        },
        test::hang_bound, 50ms);
    ASSERT_EQ(shots.size(), 3u) << "the intro did not come; the screenshots are in " << mlterm.dir << "; "
                                << test::read_file(mlterm.dir / "stderr.txt");
    EXPECT_GT(view.best_match(shots), 0.98) << "the screenshots are in " << mlterm.dir;
}

// Debian's plain xterm, TERM=xterm and no COLORTERM: the terminal's answers give the
// intro its colours, where TERM would have given 16. It tells its palette, so the half
// blocks go in it, the DAC's colours set there: every half of every cell is the dot at
// its middle of one of the headless intro's pictures, through the fades and the pan's
// rows moved on the terminal.
TEST(TerminalHostXterm, PlainXtermShowsTheIntroInItsColours) {
    if (xterm_tools_missing()) GTEST_SKIP() << "needs Xvfb, xterm, ImageMagick and xdotool (scripts/setup.sh test)";
    test::XServer x;
    ASSERT_FALSE(x.display().empty()) << "Xvfb did not start";
    // A scalable font: the bitmap fonts at hand draw no half blocks.
    Xterm xterm(x, "Plain", {"-fa", "Monospace", "-fs", "8"},
                "exec env -u COLORTERM TERM=xterm PC_HOST=terminal " + dravint_path + " 2> stderr.txt");
    ASSERT_FALSE(xterm.window.empty());
    // 80 x 25 cells: 66 columns of half blocks from column 7, 50 rows of halves.
    constexpr int columns = 66, left = 7, halves = 50;
    auto colours = [](const Screenshot& shot) {
        std::vector<std::uint32_t> seen;
        for (std::size_t i = 0; i + 2 < shot.rgb.size(); i += 3)
            seen.push_back(std::uint32_t{shot.rgb[i]} << 16 | std::uint32_t{shot.rgb[i + 1]} << 8 | shot.rgb[i + 2]);
        std::sort(seen.begin(), seen.end());
        return static_cast<std::size_t>(std::unique(seen.begin(), seen.end()) - seen.begin());
    };
    // What the screenshot's halves show, a colour each, read at their middles.
    auto halves_of = [&](const Screenshot& shot) {
        std::vector<pc::Rgb> shown;
        const int cw = shot.width / 80, ch = shot.height / 25;
        for (int y = 0; y < halves; ++y)
            for (int c = 0; c < columns; ++c) shown.push_back(shot.at((left + c) * cw + cw / 2, y / 2 * ch + (2 * (y % 2) + 1) * ch / 4));
        return shown;
    };
    std::vector<std::vector<pc::Rgb>> shots;
    test::wait_until(
        [&] {
            const Screenshot shot = xterm.screenshot("intro.png");
            // Into the pan, the fade-in over (a shot may catch a frame half written).
            if (!shot.rgb.empty() && shot.width % 80 == 0 && shot.height % 25 == 0 && colours(shot) >= 160)
                shots.push_back(halves_of(shot));
            return shots.size() >= 5;
        },
        test::hang_bound, 50ms);
    ASSERT_EQ(shots.size(), 5u) << "the screenshots are in " << xterm.dir << "; " << test::read_file(xterm.dir / "stderr.txt");
    std::vector<double> best(shots.size(), 0.0);
    test::Rig rig("{wait 10000}{Esc}");
    test::HostTap watch(*rig.host, [&](pc::Machine& m) {
        if (!m.vga.graphics_mode) return;
        pc::Picture picture;
        pc::scan_out(m, picture);
        for (std::size_t i = 0; i < shots.size(); ++i) {
            long same = 0;
            for (int y = 0; y < halves; ++y)
                for (int c = 0; c < columns; ++c) {
                    const std::uint8_t* dot = &picture.rgb[(static_cast<std::size_t>((2 * y + 1) * 400 / (2 * halves)) * 640 +
                                                            (2 * c + 1) * 640 / (2 * columns)) * 3];
                    same += shots[i][static_cast<std::size_t>(y) * columns + c] == pc::Rgb{dot[0], dot[1], dot[2]};
                }
            best[i] = std::max(best[i], static_cast<double>(same) / (columns * halves));
        }
        if (std::any_of(best.begin(), best.end(), [](double b) { return b == 1.0; }) || m.now() > 9'000'000)
            throw pc::ProgramExit{0};
    });
    rig.machine.attach({&watch, &rig.guard});
    rig.run(dravint_program);
    rig.machine.attach({rig.host.get(), &rig.guard});
    EXPECT_GT(*std::max_element(best.begin(), best.end()), 0.995) << "the screenshots are in " << xterm.dir;
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
