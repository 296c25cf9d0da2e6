// Pastes into the terminal host, in tmux: pasted text is typed as fast as the program
// takes it, what waits is bounded as a PC's keyboard buffer is, and neither Esc nor
// Ctrl+C waits behind a flood.
#include <string>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "child_process.h"
#include "headless_run.h"
#include "tmux_run.h"

namespace {

using test::read_file;
using test::shell_quote;
using test::TmuxRun;

const std::string build_dir = KELWARN_BUILD_DIR;

// The text as tmux pastes it: in one write, line ends as carriage returns.
void paste(const TmuxRun& t, const std::string& text) {
    t.tmux("set-buffer -b paste " + shell_quote(text));
    t.tmux("paste-buffer -d -b paste");
}

std::string letters(int count) {
    std::string text;
    for (int i = 0; i < count; ++i) text += static_cast<char>('a' + i % 26);
    return text;
}

TEST(TerminalHostTmux, APasteFloodDelaysNeitherEscNorCtrlC) {
    if (!test::installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << "the intro in half blocks\n" << t.pane();
    // The intro reads no keys: its buffer fills, and Esc still ends it at once.
    paste(t, letters(5000));
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << "the form behind the flood\n" << t.pane();
    // What the buffer held is typed into the first answer, less the key the pause took;
    // the rest of the flood was refused, as a PC refuses keys typed too fast.
    ASSERT_TRUE(t.wait_for("bcdefghijklmno")) << t.pane();
    EXPECT_EQ(t.pane().find("bcdefghijklmnop"), std::string::npos) << t.pane();
    paste(t, letters(5000));
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=255")) << "Ctrl+C behind the flood\n" << t.pane();
}

TEST(TerminalHostTmux, PastedAnswersAreTypedAsTheProgramTakesThem) {
    if (!test::installed("tmux")) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << "the intro in half blocks\n" << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    // Each paste is what the machine can take at once: a BIOS queue and as much waiting.
    paste(t, "zed\nzd\nzed smith\nmale\n");
    ASSERT_TRUE(t.wait_for("male")) << t.pane();
    paste(t, "e@x.org\nart\nmusic\ncode\n");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();
    const std::string file = read_file(t.dir() / "ZED.app");
    EXPECT_NE(file.find("real name  : ZED SMITH\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("email      : E@X.ORG\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("reason[3]  : CODE\r\n"), std::string::npos) << file;
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
