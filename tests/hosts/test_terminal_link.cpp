// The terminal host through a pty that plays the terminal, as a link and a terminal may
// misbehave: answers late and cut by the link after each ESC, twice, in 8-bit controls,
// or sent unasked while the form is typed are never typed into it; and a terminal whose
// locale is not UTF-8 gets no byte a file could make a C1 control of.
#include <filesystem>
#include <fstream>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "headless_run.h"
#include "pty_link.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// What a full terminal answers besides the device attributes and status.
const std::vector<std::pair<std::string, std::string>> xterm_answers = {
    {"\x1b]4;255;?", "\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\"},
    {"\x1bP$qm", "\x1bP1$r0;48:2::1:2:3m\x1b\\"},
    {"\x1bP+q524742", "\x1bP1+r524742=382F382F38\x1b\\"},
    {"\x1b[16t", "\x1b[6;16;8t"},
    {"\x1b[14t", "\x1b[4;400;640t"},
    {"\x1b[?1;1;0S", "\x1b[?1;0;256S"},
};

struct Terminal {
    const char* name;
    int delay_ms, gap_ms;
    bool eight_bit, twice;
    // Answers nobody asked for, whole, in the middle of the form's first and second keys.
    std::string unasked_first, unasked_second;
};

void PrintTo(const Terminal& terminal, std::ostream* os) { *os << terminal.name; }

class TerminalHostLinkAnswers : public ::testing::TestWithParam<Terminal> {};

// The intro ended by Esc once it shows and the answers are in (4 s: a person's key amid
// an answer cut short would be taken for its rest), the form typed once it shows,
// a batch at a time (each within what the BIOS queue and the keys waiting hold).
TEST_P(TerminalHostLinkAnswers, AreNeverTypedAndTheFormIsWrittenWhole) {
    const Terminal& terminal = GetParam();
    test::ScratchDir dir;
    test::PtyLink link;
    link.folder = dir.path.string();
    link.more_answers = xterm_answers;
    link.answer_delay_ms = terminal.delay_ms;
    link.split_gap_ms = terminal.gap_ms;
    link.eight_bit = terminal.eight_bit;
    link.twice = terminal.twice;
    link.keys = {{4000, "\x1b", "\u2580"},
                 {0, "ne" + terminal.unasked_first + "o\rnx\rzed smith\r", "nrollment"},
                 {0, "m\rneo@" + terminal.unasked_second + "example.org\ra\rb\rc\r", "zed smith"}};
    link.time_limit_ms = 60'000;
    const auto run = test::run_over_pty_link(link);
    EXPECT_EQ(run.exit_code, 0) << run.errors;
    const std::string file = test::read_file(dir.path / "NEO.app");
    for (const char* line : {"alias      : NEO\r\n", "abbreviat  : NX\r\n", "real name  : ZED SMITH\r\n",
                             "email      : NEO@EXAMPLE.ORG\r\n", "reason[3]  : C\r\n"})
        EXPECT_NE(file.find(line), std::string::npos) << line << "\n" << file;
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, TerminalHostLinkAnswers,
    ::testing::Values(
        // After the start's wait for them, every answer cut after its ESC for longer than
        // a lone ESC waits when nothing is asked.
        Terminal{"late_and_cut_after_each_esc", 700, 150, false, false, "", ""},
        Terminal{"in_8_bit_controls", 0, 0, true, false, "", ""},
        Terminal{"late_cut_and_twice_in_8_bit_controls", 700, 150, true, true, "", ""},
        Terminal{"unasked_in_every_form", 0, 0, false, false,
                 "\x1b[?62;4c\x9b" "0n\x1b]11;rgb:0000/0000/0000\x1b\\",
                 "\xc2\x9b" "8;25;80t\x9d" "10;rgb:ffff/ffff/ffff\x9c\x1bP1$r0m\x1b\\"}),
    [](const ::testing::TestParamInfo<Terminal>& info) { return std::string(info.param.name); });

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
