// The terminal host through a pty that plays the terminal, as a link and a terminal may
// misbehave: answers late and cut by the link after each ESC, twice, in 8-bit controls,
// or sent unasked while the form is typed are never typed into it; a terminal whose
// locale is not UTF-8 gets no byte a file could make a C1 control of; a slow link gets
// frames dropped, not queued; a kitty terminal and a silent one get what they can show.
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "headless_run.h"
#include "hosts/output/unicode.h"
#include "hosts/terminal/terminal_painter.h"
#include "hosts/terminal/terminal_picture.h"
#include "model_terminal.h"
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

// Whether the screen the output has drawn so far shows `text` on a row: a terminal model
// fed the output up to its last ESC (what follows it may be cut short).
std::function<bool(std::string_view)> screen_shows(const std::string& text) {
    auto model = std::make_shared<test::ModelTerminal>(80, 25);
    auto fed = std::make_shared<std::size_t>(0);
    const std::u32string wanted = pc::utf8_code_points(text);
    return [=](std::string_view output) {
        if (const std::size_t upto = output.rfind('\x1b'); upto != std::string_view::npos && upto > *fed) {
            model->feed(output.substr(*fed, upto - *fed));
            *fed = upto;
        }
        for (int r = 0; r < model->rows(); ++r) {
            std::u32string row;
            for (int c = 0; c < model->columns(); ++c) row += model->at(r, c).glyph;
            if (row.find(wanted) != std::u32string::npos) return true;
        }
        return false;
    };
}

struct Terminal {
    const char* name;
    int delay_ms, gap_ms;
    bool eight_bit, twice;
    // Answers nobody asked for, whole, in the middle of the form's first and second keys.
    std::string unasked_first, unasked_second;
};

void PrintTo(const Terminal& terminal, std::ostream* os) { *os << terminal.name; }

class TerminalHostLinkAnswers : public ::testing::TestWithParam<Terminal> {};

// The intro ended by Esc once it shows and every answer given so far has come through
// whole (a person's key amid an answer cut short would be taken for its rest), the form
// typed once the screen shows it, a batch at a time (each within what the BIOS queue and
// the keys waiting hold).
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
    link.keys = {{0, "\x1b", "\u2580", {}, true},
                 {0, "ne" + terminal.unasked_first + "o\rnx\rzed smith\r", "", screen_shows("kelwarn enrollment")},
                 {0, "m\rneo@" + terminal.unasked_second + "example.org\ra\rb\rc\r", "", screen_shows("zed smith")}};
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
    [](const ::testing::TestParamInfo<Terminal>& param) { return std::string(param.param.name); });

// A news file whose SAUCE title and art hold CP437's corners ╜ and ╝, whose UTF-8 forms
// end in 0x9C (ST) and 0x9D (OSC).
std::string cornered_news() {
    std::string art = "\xc9\xcd\xcd\xbb\r\n\xba hi \xba\r\n\xc8\xcd\xcd\xbc\xbd \xdb\xdf\xdc\r\n\x1a";
    std::string record = "SAUCE00";
    record += (std::string("\xbc" "0;INJECTED\xbd") + std::string(35, ' ')).substr(0, 35);
    record += std::string(40, ' ') + "19971101";
    return art + record + std::string(128 - record.size(), '\0');
}

TEST(TerminalHostLink, OutsideUtf8LocalesNoByteAFileHoldsBecomesAControl) {
    const struct {
        const char* locale;
        bool utf8;
    } locales[] = {{"C", false}, {"POSIX", false}, {"C.UTF-8", true}};
    for (const auto& l : locales) {
        SCOPED_TRACE(l.locale);
        test::ScratchDir dir;
        std::ofstream(dir.path / "corners.ans", std::ios::binary) << cornered_news();
        test::PtyLink link;
        link.program = "newsview";
        link.arguments = {"corners.ans"};
        link.folder = dir.path.string();
        link.locale = l.locale;
        link.keys = {{0, "\x1b", "hi"}};
        const auto run = test::run_over_pty_link(link);
        EXPECT_EQ(run.exit_code, 0) << run.errors;
        const std::string& out = run.output;
        ASSERT_NE(out.find("hi"), std::string::npos);
        const std::size_t title = out.find("\x1b]2;");
        ASSERT_NE(title, std::string::npos) << "the SAUCE title is the terminal's";
        const std::string title_text = out.substr(title + 4, out.find('\a', title) - title - 4);
        if (l.utf8) {
            // As ever: UTF-8, the corners as themselves.
            EXPECT_NE(out.find("\u255d\u255c"), std::string::npos);
            EXPECT_NE(title_text.find("\u255d0;INJECTED\u255c"), std::string::npos) << title_text;
            continue;
        }
        for (std::size_t i = 0; i < out.size(); ++i) {
            const auto b = static_cast<unsigned char>(out[i]);
            ASSERT_FALSE(b >= 0x80 && b <= 0x9F) << "a C1 byte at " << i << ": "
                                                  << ::testing::PrintToString(out.substr(i > 20 ? i - 20 : 0, 40));
        }
        // Lines and corners by the DEC special graphics, back to ASCII after them.
        EXPECT_NE(out.find("\x1b(0lqqk"), std::string::npos) << ::testing::PrintToString(out);
        EXPECT_NE(out.find("\x1b(B"), std::string::npos);
        for (const char c : title_text)
            EXPECT_TRUE(c >= 0x20 && c < 0x7F) << "the title only printable: " << ::testing::PrintToString(title_text);
        EXPECT_NE(title_text.find("0;INJECTED"), std::string::npos) << title_text;
    }
}

// A link of 1 Mbit/s, and terminals that answer in other ways: what the host sends them.

// Ctrl+C (Ctrl-Break), which the program takes at its first key read, once the form shows.
test::PtyLink::Key ctrl_c_at_the_form() { return {0, "\x03", "", screen_shows("kelwarn enrollment")}; }

// A terminal that answers paces the frames by its status reports; one that answers
// nothing, by what the pty takes. The intro is ended once the link has carried two
// seconds' worth of it. (How many pictures a second come, and how near the machine's
// time keeps to real time, is bench/bench_terminal_host.cpp's to measure.)
TEST(TerminalHostLink, OneMegabitLinkDropsFramesRatherThanQueueingThem) {
    const struct {
        const char* name;
        std::string device_attributes;
        std::vector<std::string> settings;
    } terminals[] = {
        {"a sixel terminal that answers", "\x1b[?62;4;22c", {}},
        {"a silent terminal, sixel forced", "", {"PC_TERM_GRAPHICS=sixel"}},
    };
    for (const auto& terminal : terminals) {
        SCOPED_TRACE(terminal.name);
        test::PtyLink link;
        link.columns = 80;
        link.rows = 25;
        link.x_pixels = 800;
        link.y_pixels = 500;
        link.bytes_per_second = 125'000;  // 1 Mbit/s
        link.device_attributes = terminal.device_attributes;
        link.settings = terminal.settings;
        link.keys = {{0, "\x1b", "", [](std::string_view output) { return output.size() >= 2 * 125'000; }},
                     ctrl_c_at_the_form()};
        const auto run = test::run_over_pty_link(link);
        EXPECT_EQ(run.exit_code, 255) << run.errors;
        const auto stats = test::terminal_stats(run.errors);
        ASSERT_EQ(stats.graphics, "sixel") << run.errors;
        // The machine's 70 frames a second on its own clock, whatever the link carried.
        EXPECT_NEAR(static_cast<double>(stats.frames), stats.virtual_s * 70, 2);
        // The link carried what it could: most frames were dropped, not queued.
        EXPECT_GT(stats.written, 2);
        EXPECT_LT(stats.written * 4, stats.frames);
        EXPECT_LT(static_cast<double>(run.bytes) / run.seconds, 125'000 * 1.05);
        // Written and not yet carried at the end: what the pty holds and one frame.
        EXPECT_LT(static_cast<double>(stats.bytes), 125'000 * stats.real_s + 300'000) << run.errors;
    }
}

// A terminal that answers the graphics query: kitty pictures, and the image deleted once
// the intro has gone; Esc once a picture has come.
TEST(TerminalHostLink, KittyTerminalGetsPicturesDeletedAfterTheIntro) {
    test::PtyLink link;
    link.x_pixels = 640;
    link.y_pixels = 400;
    link.kitty = true;
    link.keys = {{0, "\x1b", "\x1b_Ga=T,f=100"}, ctrl_c_at_the_form()};
    const auto run = test::run_over_pty_link(link);
    EXPECT_EQ(run.exit_code, 255) << run.errors;
    EXPECT_EQ(test::terminal_stats(run.errors).graphics, "kitty") << run.errors;
    const std::size_t last_picture = run.output.rfind("\x1b_Ga=T,f=100");
    ASSERT_NE(last_picture, std::string::npos);
    const std::size_t deleted = run.output.rfind(pc::kitty_delete(pc::TerminalPainter::kitty_image_id));
    ASSERT_NE(deleted, std::string::npos);
    EXPECT_GT(deleted, last_picture);
    // (The form's art after it has half blocks of its own.)
    EXPECT_EQ(run.output.substr(0, deleted).find("\u2580"), std::string::npos) << "no half blocks";
}

// A terminal that answers nothing: half blocks after the wait for its answers, and a key
// typed as the host asks (its queries end with the device attributes) is the program's.
// (How long the wait is: tests/hosts/test_terminal_host.cpp on a virtual clock.)
TEST(TerminalHostLink, SilentTerminalGetsHalfBlocksAndKeepsEarlyKeys) {
    test::PtyLink link;
    link.device_attributes = "";
    link.keys = {{0, "\x1b", "\x1b[c"}, ctrl_c_at_the_form()};
    const auto run = test::run_over_pty_link(link);
    EXPECT_EQ(run.exit_code, 255) << run.errors;
    EXPECT_EQ(test::terminal_stats(run.errors).graphics, "blocks") << run.errors;
    EXPECT_NE(run.output.find("\u2580"), std::string::npos);
    EXPECT_GE(run.first_clear_ms, 0);
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
