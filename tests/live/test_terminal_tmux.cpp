// Both programs end to end on the terminal host in tmux (send-keys in, capture-pane out):
// the pane against the headless host's screens, resizes, hostile input, the ways a run is
// ended from outside, and a recording made from the terminal.
#include <signal.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "child_process.h"
#include "headless_run.h"
#include "hosts/output/standard_output.h"
#include "hosts/record/recording.h"
#include "pty_link.h"
#include "tmux_run.h"
#ifdef KELWARN_RECORDER
#include "video_decode.h"
#endif

namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::read_file;
using test::TmuxRun;

bool have_tmux() { return test::installed("tmux"); }

const std::string build_dir = KELWARN_BUILD_DIR;

// The news file in the pane's folder, and what its page shows first.
void copy_news(const TmuxRun& t) {
    fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", t.dir() / "news1197.klw");
}
const std::string news_top = "kelwarn \u00b7 ansi";

// The first n rows of the pane.
std::vector<std::string> top_rows(const std::string& pane, std::size_t n) {
    std::vector<std::string> rows = lines_of(pane);
    rows.resize(n);
    return rows;
}

TEST(TerminalHostTmux, DravintIntroFormFileAndEndScreen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << "the intro in half blocks\n" << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    // The Esc that ended the intro waits in the BIOS queue and answers the pause.
    const char* answers[] = {"zed", "zd", "zed smith", "male", "zed@example.org", "art", "music", "code"};
    for (const char* answer : answers) {
        t.type(answer);
        ASSERT_TRUE(t.wait_for(answer)) << answer << "\n" << t.pane();
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();
    const std::string pane = t.pane();
    EXPECT_NE(pane.find("{ your application has"), std::string::npos) << pane;
    EXPECT_NE(pane.find("ZED.app"), std::string::npos) << pane;
    EXPECT_NE(pane.find("{ kelwarn dravint }"), std::string::npos) << pane;
    // The last screen stays; what follows it starts on the line below.
    const auto rows = lines_of(pane);
    ASSERT_GT(rows.size(), 26u);
    EXPECT_EQ(rows[25], "EXIT=0") << pane;

    const std::string file = read_file(t.dir() / "ZED.app");
    EXPECT_NE(file.find("alias      : ZED\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("email      : ZED@EXAMPLE.ORG\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("reason[3]  : CODE\r\n"), std::string::npos) << file;
}

// The screens the headless host shows after each key, as references for the pane.
std::vector<std::vector<std::string>> headless_screens(const fs::path& dir, const std::vector<std::string>& steps) {
    const auto run = test::screens_after_steps("newsview", dir, steps);
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::vector<std::string>> screens;
    for (const std::string& screen : run.screens) {
        auto rows = lines_of(screen);
        rows.resize(25);
        screens.push_back(rows);
    }
    return screens;
}

TEST(TerminalHostTmux, NewsviewScrollsWithEveryKeyCellForCell) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    copy_news(t);
    // tmux key names, and the other forms of Home and End that terminals send.
    const struct {
        const char* tmux_keys;
        const char* script;
    } steps[] = {
        {"Down", "{down}"},          {"Down", "{down}"},     {"Up", "{up}"},
        {"PageDown", "{pgdn}"},      {"PageDown", "{pgdn}"}, {"PageUp", "{pgup}"},
        {"End", "{end}"},            {"Home", "{home}"},     {"-H 1b 5b 34 7e", "{end}"},
        {"-H 1b 4f 48", "{home}"},   {"-H 1b 5b 38 7e", "{end}"}, {"-H 1b 5b 31 7e", "{home}"},
    };
    std::vector<std::string> script;
    for (const auto& s : steps) script.push_back(s.script);
    const auto screens = headless_screens(t.dir(), script);
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(std::string("after ") + steps[i].tmux_keys);
        t.keys(steps[i].tmux_keys);
        const bool same = t.wait_until([&](const std::string& p) { return top_rows(p, 25) == screens[i]; });
        EXPECT_TRUE(same) << "pane:\n" << t.pane();
        if (!same) break;
    }
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=0")) << t.pane();
}

TEST(TerminalHostTmux, ResizeBelowTheScreenIsToldAndRecovers) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    copy_news(t);
    const auto screens = headless_screens(t.dir(), {"{down}"});
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
    t.tmux("resize-window -x 70 -y 20");
    EXPECT_TRUE(t.wait_for("terminal is 70x20; this screen needs 80x25 \u2014 enlarge the window")) << t.pane();
    t.keys("Down");  // held while the message shows, taken once the screen is back
    t.tmux("resize-window -x 90 -y 26");
    EXPECT_TRUE(t.wait_until([&](const std::string& p) { return top_rows(p, 25) == screens[0]; })) << t.pane();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=0")) << t.pane();
}

// The usual size of a new terminal window: the screens show, minus a row, and work.
TEST(TerminalHostTmux, EightyByTwentyFourShowsBothPrograms) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(80, 24);
    copy_news(t);
    const auto screens = headless_screens(t.dir(), {"{down}"});
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
    EXPECT_TRUE(t.wait_for(" rows 1-23 of 25: 0 above, 2 below")) << t.pane();
    t.keys("Down");
    const std::vector<std::string> scrolled(screens[0].begin(), screens[0].begin() + 23);
    EXPECT_TRUE(t.wait_until([&](const std::string& p) { return top_rows(p, 23) == scrolled; })) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();

    t.keys("C-l");
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    t.type("zed");
    EXPECT_TRUE(t.wait_for("zed")) << t.pane();
    EXPECT_NE(t.pane().find("alias"), std::string::npos) << t.pane();
    t.keys("Enter");
    for (const char* answer : {"zd", "zed smith", "male", "zed@example.org", "art", "music", "code"}) {
        t.type(answer);
        ASSERT_TRUE(t.wait_for(answer)) << answer << "\n" << t.pane();
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();
    EXPECT_NE(read_file(t.dir() / "ZED.app").find("alias      : ZED\r\n"), std::string::npos);
}

// Bytes no key sends, as a hostile terminal or a paste might deliver them: the host takes
// them without harm and the next key is the program's as usual.
TEST(TerminalHostTmux, HostileInputLeavesTheHostRunning) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    copy_news(t);
    const auto screens = headless_screens(t.dir(), {"{down}"});
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
    for (const char* bytes : {"1b 5b 2b 42", "1b 5b 22 51", "1b 5b 20 42", "1b 5b 31 2b 42", "1b 5d 30 3b 78 07",
                              "1b 5f 47 78 1b 5c", "ff fe c3", "1b 5b 3f 31 3b 32 63"})
        t.keys(std::string("-H ") + bytes);
    t.keys("Down");
    EXPECT_TRUE(t.wait_until([&](const std::string& p) { return top_rows(p, 25) == screens[0]; })) << t.pane();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=0")) << t.pane();
}

// Every way the program is ended from outside leaves the terminal as it was: each signal
// whose default ends the process as SIGTERM does, and then ends it.
TEST(TerminalHostTmux, SignalsAndCtrlBreakLeaveTheTerminalSane) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    copy_news(t);
    t.run("ulimit -c 0");  // no core file from the crash signal
    // SIGINT is Ctrl+C from outside: Ctrl-Break, which newsview takes at its key read.
    struct End {
        int signal;  // 0: Ctrl+C typed
        int exit_code;
    };
    std::vector<End> ends = {{SIGINT, 255}, {SIGSEGV, 128 + SIGSEGV}, {0, 255}};
    for (const int signal : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGXCPU, SIGXFSZ,
                             SIGPROF, SIGPWR, SIGRTMIN + 2})
        ends.push_back({signal, 128 + signal});
    for (const auto& end : ends) {
        SCOPED_TRACE(end.signal == 0 ? std::string("Ctrl+C") : pc::signal_name(end.signal));
        t.keys("C-l");
        t.tmux("clear-history");
        t.run_program(build_dir + "/newsview");
        ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
        ASSERT_TRUE(t.wait_until([&](const std::string&) { return t.format("#{cursor_flag}") == "0\n"; }));
        if (end.signal == 0) {
            t.keys("C-c");
        } else {
            const pid_t pid = t.program_pid("newsview");
            ASSERT_GT(pid, 0);
            kill(pid, end.signal);
        }
        const std::string exit = "EXIT=" + std::to_string(end.exit_code);
        ASSERT_TRUE(t.wait_for(exit)) << t.pane();
        // The last screen is still there above the prompt.
        EXPECT_NE(t.pane().find(news_top), std::string::npos) << t.pane();
        EXPECT_EQ(t.format("#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "1 0 0\n");
        // Line editing, echo, signal keys and CR translation are back on.
        t.run("echo STTY=$(stty -a | tr ' ;' '\\n\\n' | grep -cxE 'icanon|echo|isig|icrnl|ixon')");
        EXPECT_TRUE(t.wait_for("STTY=5")) << t.pane();
        // And the shell reads lines as before.
        t.run("echo typed-$((6*7))");
        EXPECT_TRUE(t.wait_for("typed-42")) << t.pane();
    }
}

// The bytes a process has written so far.
std::uint64_t bytes_written(pid_t pid) {
    const std::string io = read_file("/proc/" + std::to_string(pid) + "/io");
    const auto at = io.find("wchar:");
    return at == std::string::npos ? 0 : std::stoull(io.substr(at + 6));
}

// However the run ends, what the terminal still has to answer (the last frame's status
// report) is read before the terminal is given back, and none of it reaches the shell
// as typed text. tmux is stopped while newsview paints a frame, so that the frame's
// answer is still on its way when the end begins.
TEST(TerminalHostTmux, NoAnswerReachesTheShellHoweverTheRunEnds) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    copy_news(t);
    const pid_t server = std::atoi(t.format("#{pid}").c_str());
    ASSERT_GT(server, 0);
    for (const int signal : {SIGTERM, SIGHUP, 0}) {  // 0: Esc
        SCOPED_TRACE(signal == 0 ? std::string("Esc") : std::string(strsignal(signal)));
        t.keys("C-l");
        t.tmux("clear-history");
        // What comes from the terminal after the program, shown.
        t.run_program(build_dir +
                      "/newsview; c=$?; IFS= read -r -s -t 1 -N 64 stray; printf 'STRAY=[%q] ' \"$stray\"; (exit $c)");
        ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
        const pid_t pid = t.program_pid("newsview");
        ASSERT_GT(pid, 0);
        const std::uint64_t before = bytes_written(pid);
        t.keys(signal == 0 ? "Down Escape" : "Down");
        kill(server, SIGSTOP);
        // The frame out (its status report last), and tmux not reading it yet.
        EXPECT_TRUE(test::wait_until([&] { return bytes_written(pid) > before; }, test::hang_bound,
                                     std::chrono::milliseconds(5)));
        if (signal != 0) kill(pid, signal);
        kill(server, SIGCONT);
        EXPECT_TRUE(t.wait_for("STRAY=[''] EXIT=" + std::to_string(signal == 0 ? 0 : 128 + signal))) << t.pane();
    }
}

// What the terminal has after a run: the modes put back, line editing on, the shell
// reading lines as before.
void expect_terminal_restored(const TmuxRun& t) {
    EXPECT_EQ(t.format("#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "1 0 0\n");
    t.run("echo STTY=$(stty -a | tr ' ;' '\\n\\n' | grep -cxE 'icanon|echo|isig|icrnl|ixon')");
    EXPECT_TRUE(t.wait_for("STTY=5")) << t.pane();
}

// During the intro, which reads no key, Ctrl+C (or SIGINT from outside) is a Ctrl-Break
// the program has not taken: the first says so on the host's line for a second, and a
// second within a second ends the run at once, as SIGINT does. One alone takes effect
// after the intro. The pair that ends a run goes once the first one's notice has gone, so
// that its second ends the run however long the test took to see the notice.
TEST(TerminalHostTmux, CtrlCTwiceDuringTheIntroEndsTheRun) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    const std::string notice = "Ctrl-Break waits for the program; Ctrl+C again ends it now";
    for (const bool from_outside : {false, true}) {
        SCOPED_TRACE(from_outside ? "SIGINT" : "Ctrl+C");
        TmuxRun t(100, 30);
        t.run("printf '\\033]2;before the run\\007'");
        t.run_program(build_dir + "/dravint");
        ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
        const pid_t pid = t.program_pid("dravint");
        ASSERT_GT(pid, 0);
        if (from_outside) kill(pid, SIGINT);
        else t.keys("C-c");
        ASSERT_TRUE(t.wait_for(notice)) << t.pane();
        ASSERT_TRUE(t.wait_until([&](const std::string& p) { return p.find(notice) == std::string::npos; }));
        // Two at once; the second signal once the first is taken, so that it is a second.
        if (from_outside) {
            test::send_and_see_taken(pid, SIGINT);
            kill(pid, SIGINT);
        } else {
            t.keys("C-c C-c");
        }
        ASSERT_TRUE(t.wait_for("EXIT=130")) << t.pane();
        const std::string pane = t.pane();
        EXPECT_EQ(pane.find(notice), std::string::npos) << "the notice goes with the run\n" << pane;
        // The picture's cells stay, each in its colours (a block the same both halves is a
        // blank of its colour).
        const std::string coloured = t.tmux("capture-pane -p -e");
        std::size_t backgrounds = 0;
        for (std::size_t at = coloured.find("[48;"); at != std::string::npos; at = coloured.find("[48;", at + 1)) ++backgrounds;
        EXPECT_GT(backgrounds, 25u) << "the last screen stays\n" << coloured;
        EXPECT_EQ(t.format("#{pane_title}"), "before the run\n");
        expect_terminal_restored(t);
    }
    // One Ctrl+C: the notice for a second, then the intro goes on; Esc ends it and the
    // program takes the Ctrl-Break after the fade-out.
    TmuxRun t(100, 30);
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for(notice)) << t.pane();
    ASSERT_TRUE(t.wait_until([&](const std::string& p) { return p.find(notice) == std::string::npos; }));
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=255")) << t.pane();
}

// At the end the last screen stays whole: a short terminal's cut-off mark gives its row
// up to what follows, and nothing of the screen scrolls away.
TEST(TerminalHostTmux, TheEndLeavesTheLastScreenWholeAndTheMarkGone) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(80, 24);
    copy_news(t);
    const fs::path work = t.dir() / "headless";
    const auto closing = test::run_headless("newsview", t.dir(), work, "{esc}");
    ASSERT_EQ(closing.exit_code, 0) << closing.err;
    std::vector<std::string> expected = top_rows(closing.screen_txt, 23);
    fs::remove_all(work);
    // The shell's prompt comes on the line the program's exit status is printed on.
    t.keys("C-l");
    t.run(build_dir + "/newsview; printf 'EXIT=%s ' $?");
    ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
    ASSERT_TRUE(t.wait_for(" rows 1-23 of 25")) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("EXIT=0 pc$")) << t.pane();
    const std::string pane = t.pane();
    expected.push_back("EXIT=0 pc$");
    EXPECT_EQ(top_rows(pane, 24), expected) << pane;
    EXPECT_EQ(pane.find("rows 1-23"), std::string::npos) << pane;
    // Above the screen, only what came before the run.
    const std::string history = t.tmux("capture-pane -p -S - -E -1");
    EXPECT_EQ(history.find(expected[0]), std::string::npos) << history;
}

// Options answer without touching the terminal: what was on it stays, the usage follows.
TEST(TerminalHostTmux, HelpLeavesTheTerminalAsItWas) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 40);
    t.run("echo BEFORE");
    t.run_program(build_dir + "/dravint --help");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();
    const std::string pane = t.pane();
    EXPECT_NE(pane.find("BEFORE"), std::string::npos) << pane;
    EXPECT_NE(pane.find("Usage: dravint"), std::string::npos) << pane;
    EXPECT_EQ(t.format("#{cursor_flag} #{pane_title}"), t.format("#{cursor_flag} #{host_short}"));
}

// No query shows up as the pane's title or as text: in tmux (where an APC string would
// be the title), with passthrough allowed and no terminal outside to answer, and in GNU
// screen (its status line, and a DCS string shown as text). The title the host sets
// for a news file's SAUCE record is put back after the run.
TEST(TerminalHostTmux, NoQueryShowsAsTitleOrTextAndTheTitleIsPutBack) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    const bool have_screen = test::installed("screen");
    const std::string caption = "newsview \u2014 kelwarn news november 1997 by qpx/wx (kelwarn)";
    const struct {
        const char* what;
        std::string tmux_setting;
        bool in_screen;
        std::string caption;  // the title while newsview runs
    } places[] = {
        {"tmux", "", false, caption},
        {"tmux, passthrough allowed", "set-option -g allow-passthrough on", false, caption},
        {"screen in tmux", "", true, ""},  // screen keeps no titles to put back
    };
    for (const auto& place : places) {
        SCOPED_TRACE(place.what);
        if (place.in_screen && !have_screen) continue;
        TmuxRun t(100, 30);
        if (!place.tmux_setting.empty()) t.tmux(place.tmux_setting);
        copy_news(t);
        t.run("printf '\\033]2;before the run\\007'");
        // The program's exit status, from inside screen too.
        auto run = [&](const std::string& command) {
            fs::remove(t.dir() / "exit.txt");
            const std::string inner = command + "; echo $? > exit.txt";
            t.run_program(place.in_screen ? "screen -q -c /dev/null sh -c " + test::shell_quote(inner) : inner);
        };
        auto ended_with = [&](int code) {
            return t.wait_until([&](const std::string& p) {
                return p.find("EXIT=") != std::string::npos && read_file(t.dir() / "exit.txt") == std::to_string(code) + "\n";
            });
        };
        run("env PC_TERM_STATS=1 " + build_dir + "/dravint 2> stats.txt");
        ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
        for (const char* query : {"Gi=", "524742", "5463", "+q", "$q", "255;?", "1;1;0S"})
            EXPECT_EQ(t.pane().find(query), std::string::npos) << query << "\n" << t.pane();
        EXPECT_EQ(t.format("#{pane_title}"), "before the run\n");
        t.keys("C-c C-c");
        ASSERT_TRUE(ended_with(130)) << t.pane();
        EXPECT_EQ(test::terminal_stats(read_file(t.dir() / "stats.txt")).graphics, "blocks");

        run(build_dir + "/newsview");
        ASSERT_TRUE(t.wait_for(news_top)) << t.pane();
        if (!place.caption.empty()) {
            EXPECT_TRUE(t.wait_until([&](const std::string&) { return t.format("#{pane_title}") == place.caption + "\n"; }))
                << t.format("#{pane_title}");
        }
        t.keys("Escape");
        ASSERT_TRUE(ended_with(0)) << t.pane();
        EXPECT_EQ(t.format("#{pane_title}"), "before the run\n");
    }
}

#ifdef KELWARN_RECORDER
// PC_RECORD keeps the VGA's picture, not the terminal's: the intro's first second frame
// for frame as the headless host records it.
TEST(TerminalHostTmux, RecordsTheVgaPictureAsTheHeadlessHostDoes) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    const auto headless = test::run_headless("dravint", t.dir() / "headless", t.dir() / "headless",
                                             "{wait 3000}{Esc}{idle}{Ctrl-Break}",
                                             {"PC_RECORD=" + (t.dir() / "headless.mkv").string()});
    ASSERT_EQ(headless.exit_code, 255) << headless.err;
    t.run_program("PC_RECORD=terminal.mkv " + build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
    // Esc once the recording holds the frames compared: the machine may run slower than
    // real time while it waits for the recorder, the sanitizer build much slower.
    const std::size_t compared = 70;
    const fs::path recording = t.dir() / "terminal.mkv";
    ASSERT_TRUE(test::wait_until([&] { return test::recorded_frames(recording) >= compared; }, test::hang_bound,
                                 std::chrono::milliseconds(100)))
        << test::recorded_frames(recording) << " frames recorded";
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=255")) << t.pane();

    test::VideoReader in_terminal(t.dir() / "terminal.mkv"), reference(t.dir() / "headless.mkv");
    EXPECT_EQ(in_terminal.width(), pc::recording_width);
    std::vector<std::uint8_t> a, b;
    double ta = 0, tb = 0;
    std::size_t frames = 0;
    for (; in_terminal.next(a, ta); ++frames) {
        if (frames >= compared) continue;
        ASSERT_TRUE(reference.next(b, tb));
        ASSERT_TRUE(a == b) << "frame " << frames << " differs";
    }
    EXPECT_EQ(in_terminal.error(), "");
    // The recording went on past the frames compared, through the fade-out and the form.
    EXPECT_GT(frames, compared + 40);
    EXPECT_NEAR(ta, static_cast<double>(frames - 1) / 70, 0.0006);
}

// A signal ends a recorded run in the terminal as it ends any run, with the terminal given
// back, and the recording finished at its name before the process goes, read whole by
// ffprobe: SIGTERM and the others that end a process say so below the last screen (a
// second SIGTERM while the file is finished waits for it); SIGINT is the terminal's
// Ctrl-Break, and a second ends the run.
TEST(TerminalHostTmux, ASignalFinishesTheRecordingInProgress) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    const struct {
        int signal;
        bool twice = false;
    } ends[] = {{SIGTERM}, {SIGTERM, true}, {SIGHUP}, {SIGQUIT}, {SIGUSR1}, {SIGPIPE}, {SIGINT}};
    t.run("ulimit -c 0");
    for (const auto& [signal, twice] : ends) {
        SCOPED_TRACE(pc::signal_name(signal) + (twice ? " twice" : ""));
        const std::string name = "run-" + std::to_string(signal) + (twice ? "-twice" : "") + ".mkv";
        // (C-u: after a run ended from outside, the terminal's answer to the last frame's
        // status request can still reach the shell, which takes it as typed.)
        t.keys("C-u C-l");
        t.tmux("clear-history");
        t.run_program("PC_RECORD=" + name + " " + build_dir + "/dravint");
        ASSERT_TRUE(test::wait_until([&] { return test::recorded_frames(t.dir() / name) >= 10; }, test::hang_bound,
                                     std::chrono::milliseconds(100)))
            << t.pane();
        const pid_t pid = t.program_pid("dravint");
        ASSERT_GT(pid, 0);
        // A second SIGINT within a second of the first, and a second SIGTERM while the file
        // is finished: each sent once the first has been taken.
        test::send_and_see_taken(pid, signal);
        if (signal == SIGINT || twice) kill(pid, signal);
        ASSERT_TRUE(t.wait_for("EXIT=" + std::to_string(128 + signal))) << t.pane();
        EXPECT_EQ(t.format("#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "1 0 0\n");
        const long frames = test::ffprobe_frames(t.dir() / name);
        EXPECT_GE(frames, 10);
        if (signal == SIGINT) continue;
        const std::string said = "recording saved: " + (t.dir() / name).string() + " (";
        std::string pane = t.pane();
        std::erase(pane, '\n');  // the line may be wrapped
        const auto at = pane.find(said);
        ASSERT_NE(at, std::string::npos) << pane;
        EXPECT_EQ(std::stol(pane.substr(at + said.size())), frames);
        EXPECT_NE(pane.find("the run was ended by " + pc::signal_name(signal)), std::string::npos) << pane;
    }
    for (const auto& entry : fs::directory_iterator(t.dir()))
        EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
}
#endif  // KELWARN_RECORDER

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
