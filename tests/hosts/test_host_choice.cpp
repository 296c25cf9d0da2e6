// Which host a run gets, and what it says when the one it would have cannot start.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "test_support.h"

namespace {

struct Outcome {
    int exit_code;
    std::string err;
};

// newsview in a folder without the news file: it ends by itself once a host runs it.
Outcome run_newsview(const std::string& settings) {
    test::ScratchDir dir;
    const std::string command = "env -u PC_HOST -u PC_KEYS -u PC_DUMP -u WAYLAND_DISPLAY " + settings + " " +
                                KELWARN_BUILD_DIR "/newsview < /dev/null > out.txt 2> err.txt";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(dir.path / "err.txt")};
}

// The host's own words come first: nothing the libraries SDL tries print on the way (the
// Wayland library's complaint of XDG_RUNTIME_DIR, with it unset or not).
TEST(HostChoice, AWindowThatCannotOpenHandsOnToHeadless) {
    for (const char* runtime_dir : {"XDG_RUNTIME_DIR=/tmp", "-u XDG_RUNTIME_DIR"}) {
        SCOPED_TRACE(runtime_dir);
        // SDL's display probes keep memory to the end; leaks are not what this run is about.
        const Outcome o = run_newsview(std::string(runtime_dir) + " DISPLAY=:9997 ASAN_OPTIONS=detect_leaks=0");
        EXPECT_EQ(o.exit_code, 0);
        EXPECT_EQ(o.err.rfind("cannot open a window: ", 0), 0u) << o.err;
        EXPECT_NE(o.err.find("running headless"), std::string::npos) << o.err;
        EXPECT_EQ(o.err.find("XDG_RUNTIME_DIR"), std::string::npos) << o.err;
    }
}

TEST(HostChoice, AForcedHostThatCannotStartEndsTheRun) {
    for (const char* settings : {"PC_HOST=window DISPLAY= ASAN_OPTIONS=detect_leaks=0", "PC_HOST=terminal", "PC_HOST=vga"}) {
        const Outcome o = run_newsview(settings);
        EXPECT_EQ(o.exit_code, 2) << settings;
        EXPECT_FALSE(o.err.empty()) << settings;
    }
}

TEST(HostChoice, NoWindowWithoutTheFonts) {
    const Outcome o = run_newsview("PC_HOST=window DISPLAY=:9997 PC_FONT_DIR=/nonexistent");
    EXPECT_EQ(o.exit_code, 2);
    EXPECT_NE(o.err.find("console-setup-linux"), std::string::npos) << o.err;
}

}  // namespace
