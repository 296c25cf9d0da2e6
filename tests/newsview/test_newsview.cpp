// newsview end to end: build/newsview run headless in a scratch directory for every way
// it can end, checked by its screen, its standard output and its exit code; and the
// program's own helpers.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/files/host_disk.h"
#include "newsview/news_renderer.h"
#include "newsview/newsview.h"
#include "newsview/scroll_view.h"
#include "headless_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// KELWARN_SOURCE_DIR must be defined as a string literal, because the compiler joins it to the
// literal that follows.
const fs::path shipped_news = KELWARN_SOURCE_DIR "/newsview/news1197.klw";

const std::string banner_1 = "kelwarn view -(0.1)- beta test edition2.";
const std::string banner_2 = "code by qpx, news by the kelwarn crew";
const std::string banner_3 = "time.saver.evacuation.fishstick...(hate that snatch edition)";
// The empty fourth entry stands for the blank row under the banner, which puts the message on rows
// 5 and 6. The list is compared whole, so an extra or shifted row fails the test.
const std::vector<std::string> missing_screen = {
    banner_1, banner_2, banner_3, "",
    "quick, i think you dingy hangen out, whilst slurping mouse pads!",
    "either that or news1197.klw file is missing"};

// The three setups must be indistinguishable to the user: same screen, nothing on standard output,
// and exit code 0 rather than an error code.
TEST(NewsviewRun, MissingOrUnreadableNewsFile) {
    const struct {
        const char* what;
        bool make_directory;
        bool copy_news;
        std::vector<std::string> settings;
    } setups[] = {
        {"no file", false, false, {}},
        {"a directory of that name", true, false, {}},
        {"a file that cannot be opened", false, true, {"PC_DOS_FAULT=open:1:5"}},
    };
    for (const auto& s : setups) {
        SCOPED_TRACE(s.what);
        // A fresh directory for each setup keeps the directory or file made for one from being
        // found by the next.
        test::ScratchDir dir;
        if (s.make_directory) fs::create_directory(dir.path / "news1197.klw");
        if (s.copy_news) fs::copy_file(shipped_news, dir.path / "news1197.klw");
        const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path, "", s.settings);
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.rows(), missing_screen);
        EXPECT_EQ(run.out, "");
        // attr takes the column first and then the row, both counted from 1.
        EXPECT_EQ(run.attr(1, 1), 0x07);
        EXPECT_EQ(run.attr(1, 2), 0x07);
        EXPECT_EQ(run.attr(1, 3), 0x03);
        EXPECT_EQ(run.attr(1, 5), 0x0F);
        EXPECT_EQ(run.attr(1, 6), 0x0F);
    }
}

TEST(NewsviewRun, LookUpFailsWithAndWithoutArgument) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"FOO"}}) {
        test::ScratchDir dir;
        fs::copy_file(shipped_news, dir.path / "news1197.klw");
        // The argument is the file shown in place of the news file.
        if (!args.empty()) fs::copy_file(shipped_news, dir.path / args[0]);
        // A fault setting reads as call, which occurrence of it, and the error it gives, so here
        // the first attributes call fails with 2. The files are really there, which leaves the
        // injected fault as the reason for the message.
        const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path, "", {"PC_DOS_FAULT=attributes:1:2"}, args);
        // Without an argument the name is empty and the message begins with its blank. The
        // std::string on the right is needed because two plain C strings cannot be added.
        const std::string message = (args.empty() ? "" : "FOO") + std::string(" not found.");
        EXPECT_EQ(run.exit_code, 1);
        EXPECT_EQ(run.rows(), (std::vector<std::string>{banner_1, banner_2, banner_3, message}));
        EXPECT_EQ(run.attr(1, 4), 0x03);
    }
}

TEST(NewsviewRun, MemoryRefused) {
    test::ScratchDir dir;
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    // A KiB is 64 paragraphs of 16 bytes, so 234 falls 24 short of the 15000 wanted, while 235
    // gives 15040. The pair 234 and 235 pins the exact limit; 100 is a plain shortage. Refusal
    // still ends with exit code 0.
    for (const char* free_kb : {"PC_DOS_FREE_KB=100", "PC_DOS_FREE_KB=234"}) {  // 234 KiB: 14976 paragraphs
        SCOPED_TRACE(free_kb);
        const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path, "", {free_kb});
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_EQ(run.rows(), (std::vector<std::string>{banner_1, banner_2, banner_3, "Memory allocation error."}));
        EXPECT_EQ(run.attr(1, 4), 0x03);
    }
    // 235 KiB holds the 15000 paragraphs.
    EXPECT_EQ(test::run_headless("newsview", dir.path, dir.path, "{Esc}", {"PC_DOS_FREE_KB=235"}).exit_code, 0);
}

TEST(NewsviewRun, FileErrorWhileRenderingEndsWithItsCode) {
    test::ScratchDir dir;
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    // regex_match has to cover the whole output, so any other text on standard output fails the
    // test. The code is padded to three digits: error 4 is matched as 004, which stoi turns back
    // into 4.
    const std::regex report(R"(Runtime error (\d{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\.\r\n)");
    const struct {
        const char* fault;
        int code;
    } faults[] = {
        {"PC_DOS_FAULT=open:2:4", 4},  // the first open was the existence test
        {"PC_DOS_FAULT=read:1:5", 5},
        {"PC_DOS_FAULT=read:3:162", 162},
        {"PC_DOS_FAULT=close:2:6", 6},
    };
    std::vector<std::string> locations;
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault);
        const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path, "{Esc}", {f.fault});
        EXPECT_EQ(run.exit_code, f.code);
        std::smatch m;
        // A failed match leaves the test at once, so m[1] and m[2] are read only after a match,
        // and all four locations are present when two of them are compared after the loop.
        ASSERT_TRUE(std::regex_match(run.out, m, report)) << run.out;
        EXPECT_EQ(std::stoi(m[1]), f.code);
        locations.push_back(m[2]);
        // Stopped before the view: the banner is all there is.
        EXPECT_EQ(run.rows(), (std::vector<std::string>{banner_1, banner_2, banner_3}));
    }
    EXPECT_NE(locations[0], locations[1]);  // open and read fail at different places
}

TEST(NewsviewRun, CtrlBreakInTheViewEndsWith255) {
    test::ScratchDir dir;
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path, "{PgDn}{Ctrl-Break}", {});
    EXPECT_EQ(run.exit_code, 255);
    // Row 0 is indexed next, so an empty screen has to stop the test here.
    ASSERT_FALSE(run.rows().empty());
    // Only the first two columns are compared, because the rest of the row may still hold text of
    // the page that was showing.
    EXPECT_EQ(run.rows()[0].substr(0, 2), "^C");
}

// The shipped news file rendered here, to tell which page each snapshot shows.
struct Rendered {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(virtual_screen_bytes);
    std::uint16_t line_count = 0;
};

Rendered render_shipped_news() {
    Rendered r;
    const std::string bytes = test::read_file(shipped_news);
    // The renderer writes through this pointer into r.screen, so the vector must not be resized
    // while rendering goes on.
    AnsiRenderer renderer(r.screen.data(), virtual_screen_lines);
    render_news_bytes(renderer, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    r.line_count = renderer.line_count();
    return r;
}

TEST(NewsviewRun, ReadsThroughTheNewsAndSaysGoodbye) {
    const Rendered news = render_shipped_news();
    // The first line, counted from 0, of the last full page of 25: a document of 120 lines would
    // give 95.
    const int last = news.line_count - 25;
    ASSERT_GT(news.line_count, 100) << "the walk below needs a document of several pages";

    // Each step starts from where the one before it stopped, so the order matters. PgDn moves 25
    // lines, from 2 to 27; PgUp from 2 stops at 0, and Down or PgDn at the end stay on the last
    // page. The final four keys must leave the page alone.
    const struct {
        const char* key;
        int first_line;
    } walk[] = {
        {"", 0},         {"{Down}", 1},      {"{Down}", 2},       {"{PgDn}", 27},     {"{PgUp}", 2},
        {"{PgUp}", 0},   {"{Up}", 0},        {"{End}", last},     {"{Down}", last},   {"{PgDn}", last},
        {"{Up}", last - 1}, {"{Home}", 0},   {"{PgDn}", 25},      {"x", 25},          {"{Enter}", 25},
        {"{F1}", 25},    {"{Left}", 25},
    };
    std::string keys;
    // The snapshot follows its key, and its number is the index by which the loop below finds the
    // dump. The empty first key captures the page before any key is pressed.
    for (std::size_t i = 0; i < std::size(walk); ++i) keys += std::string(walk[i].key) + "{snap page" + std::to_string(i) + "}";
    keys += "{Esc}";

    test::ScratchDir dir;
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path, keys, {});
    ASSERT_EQ(run.exit_code, 0) << run.out;
    for (std::size_t i = 0; i < std::size(walk); ++i) {
        SCOPED_TRACE(std::string("after ") + walk[i].key + " (step " + std::to_string(i) + ")");
        const std::string page = test::read_file(run.dump / ("page" + std::to_string(i) + ".bin"));
        // 80 columns by 25 rows at two bytes a cell. The size must be right before memcmp reads
        // that many bytes from the dump.
        ASSERT_EQ(page.size(), 4000u);
        EXPECT_EQ(std::memcmp(page.data(), news.screen.data() + walk[i].first_line * 160, 4000), 0)
            << "expected the page from line " << walk[i].first_line;
    }
    EXPECT_EQ(run.rows(), (std::vector<std::string>{
                              banner_1, banner_2,
                              "                       ever felt good? i dont! i hope to one day..."}));
    EXPECT_EQ(run.attr(1, 1), 0x07);
    EXPECT_EQ(run.attr(1, 2), 0x07);
    // The goodbye text follows 23 blanks, which makes column 24 its first visible character.
    EXPECT_EQ(run.attr(24, 3), 0x03);
    EXPECT_EQ(run.attr(80, 25), 0x07);  // cleared in light grey on black
    EXPECT_EQ(run.out, "");
}

// --- the same program in this process, for what a dump does not show

TEST(NewsviewProgram, EndsWithTheUnderlineCursorAndTheBlockGivenBack) {
    test::ScratchDir dir;
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    test::Rig rig("{PgDn}{Esc}");
    rig.machine.dos.set_disk(pc::make_host_disk());
    // A shape unlike the expected 0x0607, so that the check after the run shows the program set
    // it.
    set_cursor_shape(0x0E0F);
    EXPECT_EQ(rig.run(newsview_program), 0);
    EXPECT_EQ(rig.machine.bios.cursor_shape, 0x0607);
    EXPECT_EQ(TextAttr, 0x03);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 4);
    // The whole arena is free again.
    EXPECT_NE(dos_allocate(560 * 64), 0);
}

// Only a dot after the last backslash counts as an extension, so A.B\NEWS still gets .ANS. A
// trailing dot counts too and leaves the name unchanged, and an empty name becomes .ANS alone.
TEST(Newsview, DefaultExtension) {
    const struct {
        const char* name;
        const char* located;
    } names[] = {
        {"news1197.klw", "news1197.klw"}, {"NEWS", "NEWS.ANS"},       {"", ".ANS"},
        {"A.B\\NEWS", "A.B\\NEWS.ANS"},   {"C:NEWS", "C:NEWS.ANS"},   {"D:\\X.Y\\Z.", "D:\\X.Y\\Z."},
    };
    for (const auto& n : names) {
        ShortString s = n.name;
        apply_default_extension(s);
        EXPECT_EQ(s, n.located) << n.name;
    }
}

TEST(Newsview, ExistenceTestAndLookUp) {
    test::ScratchDir dir;
    test::Rig rig;
    rig.machine.dos.set_disk(pc::make_host_disk());
    std::ofstream(dir.path / "here.klw") << "x";
    fs::create_directory(dir.path / "adir");

    EXPECT_TRUE(news_file_exists("here.klw"));
    EXPECT_FALSE(news_file_exists("absent.klw"));
    EXPECT_FALSE(news_file_exists("adir"));
    EXPECT_FALSE(news_file_exists(""));
    // Asked after three failed tests, so an error code left behind by any of them would show here.
    EXPECT_EQ(io_result(), 0);  // nothing left for a later check

    EXPECT_TRUE(located_in_current_directory("here.klw"));
    EXPECT_FALSE(located_in_current_directory("absent.klw"));
    EXPECT_FALSE(located_in_current_directory("adir"));
}

TEST(Newsview, BufferFromTheDosArena) {
    test::Rig rig;
    std::uint8_t* a = allocate_buffer(virtual_screen_bytes);
    ASSERT_NE(a, nullptr);
    // Two buffers take 30000 paragraphs and leave 5840, too few for the third request below.
    std::uint8_t* b = allocate_buffer(virtual_screen_bytes);  // 2 x 15000 of 35840 paragraphs
    ASSERT_NE(b, nullptr);
    // The distance shows that b lies above a and that the two buffers do not overlap.
    EXPECT_GE(b - a, static_cast<std::ptrdiff_t>(virtual_screen_bytes));
    EXPECT_EQ(allocate_buffer(virtual_screen_bytes), nullptr);
    release_buffer(a, virtual_screen_bytes);
    // Releasing a null buffer must be harmless.
    release_buffer(nullptr, virtual_screen_bytes);
    // With b still held, the block just released is the only gap large enough, so the same address
    // comes back.
    EXPECT_EQ(allocate_buffer(virtual_screen_bytes), a);
}

}  // namespace
