// The ANSI renderer: bytes in, cells and cursor out; the block rules of the file reader;
// the line count; file errors; and the real art files of the corpus.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/files/host_disk.h"
#include "newsview/news_renderer.h"
#include "headless_run.h"
#include "test_support.h"

namespace {

const std::string ESC = "\x1b";
const std::string CSI = "\x1b[";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string padded_to(std::string bytes, std::size_t size) {
    bytes.resize(size, '\0');  // NUL leaves no trace
    return bytes;
}

struct Memory {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(virtual_screen_bytes, 0xEE);
    AnsiRenderer r;
    std::uint16_t line_count = 0;

    std::uint8_t ch(int column, int row) const { return screen[(row - 1) * 160 + (column - 1) * 2]; }
    std::uint8_t attr(int column, int row) const { return screen[(row - 1) * 160 + (column - 1) * 2 + 1]; }
    std::string row_text(int row) const {
        std::string s;
        for (int c = 1; c <= 80; ++c) s += static_cast<char>(ch(c, row));
        s.erase(s.find_last_not_of(' ') + 1);
        return s;
    }
    bool row_blank(int row) const {
        for (int c = 1; c <= 80; ++c)
            if (ch(c, row) != 0x20 || attr(c, row) != 0x07) return false;
        return true;
    }
};

Memory render_memory(const std::string& bytes) {
    Memory m;
    start_rendering(m.r, m.screen.data(), virtual_screen_lines);
    render_news_bytes(m.r, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(), m.line_count);
    return m;
}

struct Cell {
    int column, row;
    std::uint8_t ch, attr;
};

struct Case {
    const char* what;
    std::string bytes;
    int column, row;            // the cursor afterwards
    std::uint8_t attr;          // current_attr afterwards
    std::vector<std::pair<int, std::string>> rows;  // row texts; every other row fully blank
    std::vector<Cell> cells = {};                    // cells checked with their attribute
};

const std::string x80(80, 'x');

const std::vector<Case> cases = {
    {"empty input", "", 1, 1, 0x07, {}},
    {"CR LF ends a line", "ab\r\ncd", 3, 2, 0x07, {{1, "ab"}, {2, "cd"}}},
    {"the 80th character wraps at once", x80 + "\r\ny", 2, 3, 0x07, {{1, x80}, {3, "y"}}},
    {"line feed keeps the column", "ab\nx", 4, 2, 0x07, {{1, "ab"}, {2, "  x"}}},
    {"tab from column 1 to 8", "\tx", 9, 1, 0x07, {{1, "       x"}}, {{2, 1, ' ', 0x07}}},
    {"tab from column 8 to 16", "1234567\tx", 17, 1, 0x07, {{1, "1234567        x"}}},
    {"tab from column 71 to 72", std::string(70, '.') + "\tx", 73, 1, 0x07, {{1, std::string(70, '.') + " x"}}},
    {"tab at column 72 stays", std::string(71, '.') + "\tx", 73, 1, 0x07, {{1, std::string(71, '.') + "x"}}},
    {"tab at column 80 stays", std::string(79, '.') + "\t", 80, 1, 0x07, {{1, std::string(79, '.')}}},
    {"backspace at column 1", "\b", 1, 1, 0x07, {}},
    {"backspace blanks with current_attr", CSI + "34mabcd\b", 4, 1, 0x01, {{1, "abc"}},
     {{3, 1, 'c', 0x01}, {4, 1, ' ', 0x01}}},
    {"ESC[2J blanks every line in 7", CSI + "1;37;44mhello\r\nworld" + CSI + "2J", 1, 1, 0x1F, {}},
    {"ESC[1J blanks every line in 7", CSI + "1;37;44mhello\r\nworld" + CSI + "1J", 1, 1, 0x1F, {}},
    {"ESC[3J does nothing", "ab" + CSI + "3J", 3, 1, 0x07, {{1, "ab"}}},
    {"ESC[J erases from the cursor to the line end", "top\r\n" + std::string(40, 'x') + CSI + "11D" + CSI + "44m" + CSI + "J",
     30, 2, 0x17, {{1, "top"}, {2, std::string(29, 'x')}},
     {{29, 2, 'x', 0x07}, {30, 2, ' ', 0x17}, {80, 2, ' ', 0x17}, {1, 3, ' ', 0x07}}},
    {"ESC[K at column 80 erases one cell", x80 + CSI + "1;80H" + CSI + "41m" + CSI + "K", 80, 1, 0x47,
     {{1, std::string(79, 'x')}}, {{79, 1, 'x', 0x07}, {80, 1, ' ', 0x47}}},
    {"ESC[H goes home", "ab\r\n\r\ncd" + CSI + "H", 1, 1, 0x07, {{1, "ab"}, {3, "cd"}}},
    {"ESC[0;0H goes home", "\r\n\r\ncd" + CSI + "0;0H", 1, 1, 0x07, {{3, "cd"}}},
    {"ESC[f goes home", "\r\n\r\ncd" + CSI + "f", 1, 1, 0x07, {{3, "cd"}}},
    {"ESC[10H", CSI + "10H", 1, 10, 0x07, {}},
    {"ESC[5;99H caps the column", CSI + "5;99H", 80, 5, 0x07, {}},
    {"ESC[300;1H takes the row mod 256", CSI + "300;1H", 1, 44, 0x07, {}},
    {"an earlier column never leaks into ESC[3H", CSI + "5;7H" + CSI + "3H", 1, 3, 0x07, {}},
    {"ESC[300C moves 44 columns", CSI + "300C", 45, 1, 0x07, {}},
    {"ESC[5A stops at row 1", "\n\n" + CSI + "5A", 1, 1, 0x07, {}},
    {"ESC[D stops at column 1", CSI + "D", 1, 1, 0x07, {}},
    {"ESC[2000B moves 208 rows", CSI + "2000B", 1, 209, 0x07, {}},
    {"ESC[nB stops at the last text row", repeat(CSI + "255B", 6), 1, 1499, 0x07, {}},
    {"ESC[1;31m", CSI + "1;31m", 1, 1, 0x0C, {}},
    {"ESC[m resets", CSI + "1;31m" + CSI + "m", 1, 1, 0x07, {}},
    {"ESC[0m resets", CSI + "1;44m" + CSI + "0m", 1, 1, 0x07, {}},
    {"ESC[7m swaps and clears bright", CSI + "1;33;44m" + CSI + "7m", 1, 1, 0x61, {}},
    {"ESC[5;25m leaves blink clear", CSI + "5;25m", 1, 1, 0x07, {}},
    {"ESC[5m sets blink", CSI + "5m", 1, 1, 0x87, {}},
    {"bright survives colour changes", CSI + "1m" + CSI + "32;41m", 1, 1, 0x4A, {}},
    {"parameters are taken mod 256", CSI + "263m", 1, 1, 0x70, {}},
    {"unknown SGR values do nothing", CSI + "4;38;48;90m", 1, 1, 0x07, {}},
    {"printed cells take current_attr", CSI + "1;36;41mA", 2, 1, 0x4B, {{1, "A"}}, {{1, 1, 'A', 0x4B}}},
    {"ESC[?7h: the H of the text ends it", CSI + "?7hHi", 2, 7, 0x07, {{7, "i"}}},
    {"a letter not in the table is skipped", CSI + "2XAB", 2, 1, 0x07, {{1, "B"}}},
    {"ESC inside a sequence is skipped", CSI + "1" + CSI + "31mx", 2, 1, 0x07, {{1, "x"}}, {{1, 1, 'x', 0x07}}},
    {"ESC x prints the x", ESC + "x", 2, 1, 0x07, {{1, "x"}}},
    {"ESC ESC prints 0x1B and returns to text", ESC + ESC + "A", 3, 1, 0x07, {{1, "\x1b" "A"}}},
    {"a tab after ESC is skipped", ESC + "\tA", 2, 1, 0x07, {{1, "A"}}},
    {"bytes 1-7 and 11 are glyphs", "\x01\x02\x03\x04\x05\x06\x07\x0b", 9, 1, 0x07, {{1, "\x01\x02\x03\x04\x05\x06\x07\x0b"}}},
    {"NUL and form feed leave no trace", std::string("\0\x0c", 2), 1, 1, 0x07, {}},
    {"u before any s goes to 1,1", CSI + "5;5H" + CSI + "u", 1, 1, 0x07, {}},
    {"s then u", CSI + "3;4H" + CSI + "s" + CSI + "10;10H" + CSI + "u", 4, 3, 0x07, {}},
    {"a run of saves, a move, one more save", CSI + "3;4H" + repeat(CSI + "s", 5) + CSI + "2C" + CSI + "s" + CSI + "10;10H" + CSI + "u",
     6, 3, 0x07, {}},
    {"an eleventh parameter is dropped", CSI + "0;0;0;0;0;0;0;0;0;0;1m", 1, 1, 0x07, {}},
    {"digits after the tenth never reach it", CSI + "0;0;0;0;0;0;0;0;0;5;12;1m", 1, 1, 0x87, {}},
    {"text past the last row overwrites it", std::string(1600, '\n') + std::string(80, 'a') + "bc", 3, 1499, 0x07,
     {{1499, "bc" + std::string(78, 'a')}}},
};

TEST(NewsRenderer, BytesLeaveTheseCellsAndCursor) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const Memory m = render_memory(c.bytes);
        EXPECT_EQ(m.r.cursor_column, c.column);
        EXPECT_EQ(m.r.cursor_row, c.row);
        EXPECT_EQ(m.r.current_attr, c.attr);
        for (int row = 1; row <= virtual_screen_lines; ++row) {
            const auto listed = std::find_if(c.rows.begin(), c.rows.end(), [row](const auto& r) { return r.first == row; });
            if (listed != c.rows.end()) {
                EXPECT_EQ(m.row_text(row), listed->second) << "row " << row;
            } else if (!m.row_blank(row)) {
                ADD_FAILURE() << "row " << row << " is not blank: " << m.row_text(row);
                break;
            }
        }
        for (const Cell& cell : c.cells) {
            EXPECT_EQ(m.ch(cell.column, cell.row), cell.ch) << cell.column << "," << cell.row;
            EXPECT_EQ(m.attr(cell.column, cell.row), cell.attr) << cell.column << "," << cell.row;
        }
    }
}

// A block may end anywhere, in a sequence or just after its escape: random bytes rich in
// what the parser reads, taken whole, in random pieces and byte by byte, leave the same
// page and the same renderer.
TEST(NewsRenderer, WhereBlocksEndChangesNothing) {
    const std::string alphabet = std::string("\x1b[;0123456789ABCDHfJKmsu\r\n\b\t\x0c x?\xdb") + '\0';
    std::mt19937 random(1197);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (std::size_t n = random() % 400; bytes.size() < n;) {
            if (random() % 16 == 0)
                bytes += repeat(CSI + "s", 1 + static_cast<int>(random() % 4));  // saves in a run
            else
                bytes += random() % 5 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        }
        std::replace(bytes.begin(), bytes.end(), static_cast<char>(end_of_text), 'z');  // it would end a piece
        const auto lines = static_cast<std::uint16_t>(2 + random() % 30);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());

        struct Run {
            std::vector<std::uint8_t> screen;
            AnsiRenderer r;
        };
        std::vector<Run> runs(3);
        for (std::size_t way = 0; way < runs.size(); ++way) {
            Run& run = runs[way];
            run.screen.resize(lines * virtual_line_bytes);
            start_rendering(run.r, run.screen.data(), lines);
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t n = std::min(bytes.size() - at, way == 0 ? bytes.size() : way == 1 ? 1 + random() % 9 : 1);
                render_block(run.r, data + at, static_cast<std::uint16_t>(n));
                at += n;
            }
        }
        for (std::size_t way = 1; way < runs.size(); ++way) {
            const AnsiRenderer &a = runs[0].r, &b = runs[way].r;
            const bool same = runs[0].screen == runs[way].screen && a.cursor_column == b.cursor_column &&
                              a.cursor_row == b.cursor_row && a.saved_column == b.saved_column &&
                              a.saved_row == b.saved_row && a.current_attr == b.current_attr &&
                              a.parse_state == b.parse_state;
            ASSERT_TRUE(same) << "round " << round << ", way " << way;
        }
    }
}

// --- the file reader: 4096-byte blocks through the DOS file calls

struct FileRun {
    int exit_code = 0;
    Memory m;  // the screen and line count; m.r is not used
};

FileRun render_file(const std::string& bytes, const std::vector<pc::DosFault>& faults = {}) {
    test::ScratchDir dir;
    std::ofstream(dir.path / "news1197.klw", std::ios::binary) << bytes;
    test::Rig rig;
    pc::DosConfig config;
    config.faults = faults;
    rig.machine.dos.configure(config);
    rig.machine.dos.set_disk(pc::make_host_disk());
    FileRun run;
    run.exit_code = rig.run([&] {
        render_news_file("news1197.klw", run.m.screen.data(), virtual_screen_lines, run.m.line_count);
    });
    return run;
}

int count_cells(const Memory& m, std::uint8_t ch) {
    int n = 0;
    for (std::size_t i = 0; i < m.screen.size(); i += 2) n += m.screen[i] == ch;
    return n;
}

TEST(NewsFile, EmptyFileGivesOneBlankLine) {
    const FileRun run = render_file("");
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_EQ(run.m.line_count, 1);
    for (int row = 1; row <= virtual_screen_lines; ++row) ASSERT_TRUE(run.m.row_blank(row)) << row;
}

TEST(NewsFile, EndMarkerEndsOnlyItsOwnBlock) {
    // In the last block: nothing after the marker shows.
    const FileRun last = render_file(std::string(99, 'a') + "\x1a" + std::string(200, 'X'));
    EXPECT_EQ(count_cells(last.m, 'a'), 99);
    EXPECT_EQ(count_cells(last.m, 'X'), 0);

    // In a full block: the rest of that block is skipped, the next block is drawn.
    const FileRun full = render_file(std::string(3999, 'a') + "\x1a" + std::string(96, 'X') + std::string(904, 'b'));
    EXPECT_EQ(count_cells(full.m, 'a'), 3999);
    EXPECT_EQ(count_cells(full.m, 'X'), 0);
    EXPECT_EQ(count_cells(full.m, 'b'), 904);
    EXPECT_EQ(full.m.ch(80, 50), 'b');  // the next block goes on where the first left off
    EXPECT_EQ(full.m.line_count, 62);   // 3999 + 904 characters end on row 62
}

TEST(NewsFile, SequenceCutByBlockEndCarriesOn) {
    const std::string cut_plain = padded_to("", 4096 - 5) + CSI + "1;3" + "4mX";
    const std::string cut_after_marker = padded_to("", 4096 - 6) + CSI + "1;3" + "\x1a" + "4mX";
    for (const std::string& bytes : {cut_plain, cut_after_marker}) {
        const FileRun run = render_file(bytes);
        EXPECT_EQ(run.m.ch(1, 1), 'X');
        EXPECT_EQ(run.m.attr(1, 1), 0x09);  // bright blue
        EXPECT_EQ(run.m.ch(2, 1), ' ');     // "4m" was not printed
    }
}

TEST(NewsFile, LineCountIsTheCursorRowAtBlockEnds) {
    const std::string hundred = repeat("line\r\n", 99) + "line";
    const struct {
        const char* what;
        std::string bytes;
        int line_count;
    } counts[] = {
        {"100 lines", hundred, 100},
        {"100 lines ended by CR LF", hundred + "\r\n", 101},
        {"100 lines, then home", hundred + CSI + "H", 1},
        {"row 201 at the end of block 1, home in block 2", padded_to(CSI + "200B", 4096) + CSI + "H\n\nx", 201},
        {"row 201 left again within block 1", padded_to(CSI + "200B" + CSI + "H", 4096) + "\n\nx", 3},
        {"never past the last text row", std::string(2000, '\n'), 1499},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.what);
        const FileRun run = render_file(c.bytes);
        EXPECT_EQ(run.exit_code, -1);
        EXPECT_EQ(run.m.line_count, c.line_count);
        EXPECT_TRUE(run.m.row_blank(virtual_screen_lines));
    }
}

TEST(NewsFile, FileErrorsEndTheProgramWithTheirCode) {
    const std::string two_blocks(5000, 'a');
    const struct {
        pc::DosFault fault;
        int exit_code;
    } faults[] = {
        {{"open", 1, 5}, 5},    // access denied
        {{"read", 1, 5}, 5},
        {{"read", 2, 162}, 162},  // a critical error in the second block
        {{"seek", 1, 6}, 6},    // the end-of-file test
        {{"close", 1, 6}, 6},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault.op + ":" + std::to_string(f.fault.nth));
        EXPECT_EQ(render_file(two_blocks, {f.fault}).exit_code, f.exit_code);
    }
}

// --- real art files

TEST(NewsRendererCorpus, RealFilesKeepTheBounds) {
    const std::filesystem::path corpus = KELWARN_SOURCE_DIR "/../shared/corpus/ansi";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".ans") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

        const FileRun run = render_file(bytes);
        ASSERT_EQ(run.exit_code, -1);
        EXPECT_GE(run.m.line_count, 1);
        EXPECT_LE(run.m.line_count, 1499);
        EXPECT_TRUE(run.m.row_blank(virtual_screen_lines));  // text never reaches line 1500

        // Byte by byte in memory: the cursor stays in bounds after every byte, and the
        // result is the file reader's.
        Memory m;
        start_rendering(m.r, m.screen.data(), virtual_screen_lines);
        bool in_bounds = true;
        for (std::size_t block = 0; block < bytes.size() && in_bounds; block += news_block_bytes) {
            const std::size_t end = std::min(bytes.size(), block + news_block_bytes);
            for (std::size_t i = block; i < end && in_bounds; ++i) {
                const auto b = static_cast<std::uint8_t>(bytes[i]);
                if (b == end_of_text) break;
                render_block(m.r, &b, 1);
                in_bounds = m.r.cursor_column >= 1 && m.r.cursor_column <= 80 && m.r.cursor_row >= 1 &&
                            m.r.cursor_row <= 1499 && m.r.param_count <= max_params;
                if (!in_bounds) ADD_FAILURE() << "out of bounds after byte " << i;
            }
        }
        EXPECT_TRUE(m.screen == run.m.screen);
    }
    EXPECT_GT(files, 0);
}

// --- the shipped news file

// Every box on the page is closed: each top-left corner has its other three corners, both
// sides and its bottom edge whole on every row, and no corner stands outside such a box, so
// text set beside or inside a box that cut any of its edges shows here.
TEST(ShippedNewsFile, EveryBoxIsClosedOnEveryRow) {
    const Memory m = render_memory(test::read_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw"));
    constexpr std::uint8_t top_left = 0xDA, top_right = 0xBF, bottom_left = 0xC0, bottom_right = 0xD9,
                           vertical = 0xB3, horizontal = 0xC4;
    auto is_corner = [](std::uint8_t c) {
        return c == top_left || c == top_right || c == bottom_left || c == bottom_right;
    };
    std::vector<bool> in_a_box(std::size_t(virtual_screen_lines) * 80 + 81);
    auto mark = [&](int column, int row) { in_a_box[std::size_t(row) * 80 + column] = true; };
    int boxes = 0;
    for (int top = 1; top <= virtual_screen_lines; ++top) {
        for (int left = 1; left <= 80; ++left) {
            if (m.ch(left, top) != top_left) continue;
            SCOPED_TRACE("the box from row " + std::to_string(top) + ", column " + std::to_string(left));
            int right = left + 1;
            while (right <= 80 && m.ch(right, top) != top_right) ++right;
            int bottom = top + 1;
            while (bottom <= virtual_screen_lines && m.ch(left, bottom) != bottom_left) ++bottom;
            if (right > 80 || bottom > virtual_screen_lines) {
                ADD_FAILURE() << (right > 80 ? "no top-right corner" : "no bottom-left corner");
                continue;
            }
            ++boxes;
            EXPECT_EQ(m.ch(right, bottom), bottom_right) << "row " << bottom << ", column " << right;
            for (int row = top + 1; row < bottom; ++row) {
                EXPECT_EQ(m.ch(left, row), vertical) << "left side, row " << row;
                EXPECT_EQ(m.ch(right, row), vertical) << "right side, row " << row;
            }
            for (int column = left + 1; column < right; ++column)
                EXPECT_EQ(m.ch(column, bottom), horizontal) << "bottom edge, column " << column;
            mark(left, top), mark(right, top), mark(left, bottom), mark(right, bottom);
        }
    }
    EXPECT_GT(boxes, 0);
    for (int row = 1; row <= virtual_screen_lines; ++row)
        for (int column = 1; column <= 80; ++column)
            if (is_corner(m.ch(column, row)))
                EXPECT_TRUE(in_a_box[std::size_t(row) * 80 + column])
                    << "a corner outside any box at row " << row << ", column " << column;
}

// The SAUCE record behind the 0x1A marker is not drawn: both lie in the file's last
// 4096-byte block, and the record describes the text before the marker.
TEST(ShippedNewsFile, SauceRecordStaysBehindTheEndMarker) {
    const std::string bytes = test::read_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw");
    constexpr std::size_t sauce_bytes = 128;
    ASSERT_GT(bytes.size(), sauce_bytes + 1);
    const std::size_t text_bytes = bytes.size() - sauce_bytes - 1;
    EXPECT_EQ(bytes[text_bytes], '\x1a');
    EXPECT_EQ(text_bytes / news_block_bytes, (bytes.size() - 1) / news_block_bytes);
    const std::string sauce = bytes.substr(text_bytes + 1);
    EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
    auto field = [&](std::size_t at, int size) {
        std::uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(sauce[at + i]);
        return v;
    };
    EXPECT_EQ(field(90, 4), text_bytes);  // the file size it describes
    EXPECT_EQ(field(94, 1), 1u);          // character art
    EXPECT_EQ(field(96, 2), 80u);         // columns
    EXPECT_EQ(field(98, 2), render_memory(bytes).line_count);
}

}  // namespace
