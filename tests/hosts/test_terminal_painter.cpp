// The terminal host's picture of the screen: the colours it chooses from the setting and
// the terminal's names, and the painter's output read back through a small terminal model
// (what changed and only that, 40-column cells, a terminal too small or too short, blink
// and the cursor, graphics modes as half blocks).
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "hosts/terminal/terminal_painter.h"
#include "machine/cp437.h"
#include "machine/machine.h"
#include "vga_changes.h"

namespace {

using pc::TerminalColours;

TEST(TerminalColoursChoice, SettingThenWhatTheTerminalAnswersOrTheEnvironmentSays) {
    // What a plain xterm answers, what some terminals name, and answers that say less.
    const std::string palette = "\x1b]4;255;rgb:eeee/eeee/eeee\x1b\\";
    const std::string taken = "\x1bP1$r0;48:2::1:2:3m\x1b\\";
    const struct {
        const char* what;
        const char *setting, *colorterm, *term;
        std::string answers;
        TerminalColours expected;
    } answered[] = {
        {"xterm, TERM=xterm", nullptr, nullptr, "xterm", palette + taken, TerminalColours::direct},
        {"the colour as semicolons", nullptr, nullptr, "xterm", "\x1bP1$r0;48;2;1;2;3m\x1b\\", TerminalColours::direct},
        {"a colour of the palette instead", nullptr, nullptr, "xterm", palette + "\x1bP1$r0;48:5:16m\x1b\\",
         TerminalColours::xterm256},
        {"RGB named", nullptr, nullptr, "xterm", "\x1bP1+r524742=382F382F38\x1b\\", TerminalColours::direct},
        {"Tc named", nullptr, nullptr, "vt220", "\x1bP1+r5463\x1b\\", TerminalColours::direct},
        {"RGB unknown", nullptr, nullptr, "xterm", "\x1bP0+r524742\x1b\\", TerminalColours::ansi16},
        {"DECRQSS refused", nullptr, nullptr, "xterm", "\x1bP0$r\x1b\\", TerminalColours::ansi16},
        {"palette 255 with BEL", nullptr, nullptr, "xterm", "\x1b]4;255;rgb:ee/ee/ee\a", TerminalColours::xterm256},
        {"only colour 15 told", nullptr, nullptr, "xterm", "\x1b]4;15;rgb:ffff/ffff/ffff\a", TerminalColours::ansi16},
        {"the environment says more", nullptr, "truecolor", "xterm", palette, TerminalColours::direct},
        {"the setting decides", "16", nullptr, "xterm", palette + taken, TerminalColours::ansi16},
    };
    for (const auto& c : answered) {
        SCOPED_TRACE(c.what);
        pc::TerminalInput input(c.term);
        input.push(c.answers + "\x1b[?64;1;2c");
        EXPECT_TRUE(input.take(true).empty()) << "answers are no keys";
        pc::TerminalAnswers answers;
        for (const auto& reply : input.take_replies()) answers.take(reply);
        EXPECT_TRUE(answers.complete);
        EXPECT_EQ(pc::terminal_colours(c.setting, c.colorterm, c.term, answers), c.expected);
    }
    // A terminal that answers nothing: the environment decides.
    const struct {
        const char *setting, *colorterm, *term;
        std::optional<TerminalColours> expected;
    } cases[] = {
        {nullptr, "truecolor", "xterm", TerminalColours::direct},
        {nullptr, "24bit", "xterm-256color", TerminalColours::direct},
        {nullptr, nullptr, "xterm-256color", TerminalColours::xterm256},
        {nullptr, "yes", "tmux-256color", TerminalColours::xterm256},
        {nullptr, nullptr, "linux", TerminalColours::ansi16},
        {nullptr, nullptr, nullptr, TerminalColours::ansi16},
        {"16", "truecolor", "xterm-256color", TerminalColours::ansi16},
        {"256", nullptr, "linux", TerminalColours::xterm256},
        {"24", nullptr, "vt100", TerminalColours::direct},
        {"", "truecolor", nullptr, TerminalColours::direct},  // empty: as if unset
        {"8", nullptr, nullptr, std::nullopt},
        {"lots", "truecolor", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " " + (c.colorterm ? c.colorterm : "-") +
                     " " + (c.term ? c.term : "-"));
        EXPECT_EQ(pc::terminal_colours(c.setting, c.colorterm, c.term), c.expected);
    }
}

// Enough of a terminal to read the painter's output back: cursor moves, clears, cells
// inserted and deleted, SGR colours (24-bit, and palette entries that show what the
// palette holds when read: OSC 4 sets them, OSC 104 resets them), the cursor's
// visibility, UTF-8 text and the DEC special graphics.
struct ModelTerminal {
    struct Cell {
        char32_t glyph = U' ';
        std::string fg = "default", bg = "default";
    };
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, col = 0;
    int scrolled = 0;  // rows moved off the top
    bool cursor_visible = true;
    bool dec_graphics = false;  // G0: ESC ( 0 ... ESC ( B
    std::string fg = "default", bg = "default";
    std::vector<std::string> palette = std::vector<std::string>(256, "unset");

    ModelTerminal(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}

    // A colour as it shows now: a palette entry's own.
    std::string shown(const std::string& colour) const {
        return colour.rfind("p", 0) == 0 ? palette[std::stoi(colour.substr(1))] : colour;
    }
    // The colours of a cell's upper and lower halves, however its block is drawn.
    std::pair<std::string, std::string> halves(int r, int c) {
        const Cell& cell = at(r, c);
        const std::string f = shown(cell.fg), b = shown(cell.bg);
        switch (cell.glyph) {
        case U'\u2580': return {f, b};
        case U'\u2584': return {b, f};
        case U'\u2588': return {f, f};
        case U' ': return {b, b};
        default: return {"?", "?"};
        }
    }

    Cell& at(int r, int c) { return cells[static_cast<std::size_t>(r) * columns + c]; }
    std::u32string line(int r) {
        std::u32string s;
        for (int c = 0; c < columns; ++c) s += at(r, c).glyph;
        return s.substr(0, s.find_last_not_of(U' ') + 1);
    }

    void sgr(const std::vector<int>& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            auto rgb = [&] {
                std::string s = std::to_string(p[i + 2]) + "," + std::to_string(p[i + 3]) + "," +
                                std::to_string(p[i + 4]);
                i += 4;
                return s;
            };
            if (p[i] == 0) fg = bg = "default";
            else if (p[i] == 39) fg = "default";
            else if (p[i] == 49) bg = "default";
            else if (p[i] == 38 && p[i + 1] == 2) fg = rgb();
            else if (p[i] == 48 && p[i + 1] == 2) bg = rgb();
            else if (p[i] == 38 && p[i + 1] == 5) fg = "p" + std::to_string(p[i += 2]);
            else if (p[i] == 48 && p[i + 1] == 5) bg = "p" + std::to_string(p[i += 2]);
            else if (p[i] >= 30 && p[i] <= 37) fg = "p" + std::to_string(p[i] - 30);
            else if (p[i] >= 40 && p[i] <= 47) bg = "p" + std::to_string(p[i] - 40);
            else if (p[i] >= 90 && p[i] <= 97) fg = "p" + std::to_string(p[i] - 90 + 8);
            else if (p[i] >= 100 && p[i] <= 107) bg = "p" + std::to_string(p[i] - 100 + 8);
        }
    }

    // The painter's next frame, fed in; its bytes.
    std::string show(pc::TerminalPainter& painter, const pc::Machine& m) {
        std::string out;
        painter.paint(m, out);
        feed(out);
        return out;
    }

    void feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1b && i + 2 < bytes.size() && bytes[i + 1] == '(') {
                dec_graphics = bytes[i + 2] == '0';
                i += 3;
                continue;
            }
            if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == ']') {
                // OSC 4 ; entry ; rgb:rr/gg/bb, or 104: each to BEL.
                const std::size_t end = bytes.find('\a', i);
                const std::string osc = bytes.substr(i + 2, end - i - 2);
                i = end + 1;
                if (osc == "104") palette.assign(256, "unset");
                // 4 ; entry ; colour, as many pairs as it holds.
                unsigned entry = 0, r = 0, g = 0, bl = 0;
                int used = 0;
                for (const char* at = osc.c_str() + 1;
                     osc[0] == '4' && std::sscanf(at, ";%u;rgb:%x/%x/%x%n", &entry, &r, &g, &bl, &used) == 4 && entry < 256;
                     at += used)
                    palette[entry] = std::to_string(r) + "," + std::to_string(g) + "," + std::to_string(bl);
                continue;
            }
            if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';' ||
                                            bytes[j] == '?' || bytes[j] == ' '))
                    params += bytes[j++];
                const char final = bytes[j];
                i = j + 1;
                std::vector<int> p;
                std::stringstream ss(params[0] == '?' ? params.substr(1) : params);
                for (std::string n; std::getline(ss, n, ';');) p.push_back(n.empty() ? 0 : std::atoi(n.c_str()));
                if (final == 'H') {
                    row = p.size() > 0 ? p[0] - 1 : 0;
                    col = p.size() > 1 ? p[1] - 1 : 0;
                } else if (final == 'C') {
                    col += p.empty() || p[0] == 0 ? 1 : p[0];
                } else if (final == 'J') {
                    for (Cell& c : cells) {
                        c = Cell{};
                        c.bg = bg;  // cleared cells take the current background
                    }
                } else if (final == 'K' && p == std::vector<int>{2}) {
                    for (int c = 0; c < columns; ++c) at(row, c) = Cell{};
                } else if (final == 'P' || final == '@') {
                    // Cells deleted or inserted at the cursor, the rest of the row moved, blanks
                    // in the default colours coming in.
                    const int n = std::min(p.empty() ? 1 : p[0], columns - col);
                    auto first = cells.begin() + static_cast<std::ptrdiff_t>(row) * columns;
                    if (final == 'P') {
                        std::copy(first + col + n, first + columns, first + col);
                        std::fill(first + columns - n, first + columns, Cell{});
                    } else {
                        std::copy_backward(first + col, first + columns - n, first + columns);
                        std::fill(first + col, first + col + n, Cell{});
                    }
                } else if (final == 'm') {
                    sgr(p.empty() ? std::vector<int>{0} : p);
                } else if (final == 'l' && params == "?25") {
                    cursor_visible = false;
                } else if (final == 'h' && params == "?25") {
                    cursor_visible = true;
                }
                continue;
            }
            if (b == '\r') { col = 0; ++i; continue; }
            if (b == '\n') {
                // At the last row the screen moves up a row.
                if (row == rows - 1) {
                    cells.erase(cells.begin(), cells.begin() + columns);
                    cells.resize(static_cast<std::size_t>(columns) * rows);
                    ++scrolled;
                } else {
                    ++row;
                }
                ++i;
                continue;
            }
            if (b < 0x20) { ++i; continue; }
            char32_t c = b;
            int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (n > 1) c = b & (0xFF >> (n + 1));
            for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            i += static_cast<std::size_t>(n);
            // The DEC special graphics this test reads: lines, corners, the checkerboard.
            static const std::u32string dec_glyphs = U"▒␉␌␍␊°±␤␋"
                                                     U"┘┐┌└┼⎺⎻─⎼⎽"
                                                     U"├┤┴┬│";
            if (dec_graphics && c >= 'a' && c <= 'x') c = dec_glyphs[c - 'a'];
            if (row >= 0 && row < rows && col >= 0 && col < columns) {
                Cell& cell = at(row, col);
                cell.glyph = c;
                cell.fg = fg;
                cell.bg = bg;
            }
            ++col;
        }
    }
};

void put(pc::Machine& m, int row, int col, std::uint8_t code, std::uint8_t attr) {
    const std::size_t at = (static_cast<std::size_t>(row) * m.bios.columns + col) * 2;
    m.text_memory[at] = code;
    m.text_memory[at + 1] = attr;
    ++m.text_generation;
}

std::u32string u32(std::string_view cp437) {
    std::u32string s;
    for (unsigned char c : cp437) s += pc::cp437_to_unicode[c];
    return s;
}

TEST(TerminalPainterOutput, SendsOnlyWhatChangedAndReadsBackCellForCell) {
    pc::Machine m;
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(90, 30);
    ModelTerminal term(90, 30);
    std::string out = term.show(painter, m);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);

    out.clear();
    painter.paint(m, out);
    EXPECT_EQ(out, "") << "an unchanged screen sends nothing";

    // A line of CP437 art and one changed cell further down.
    const std::string art("\xC9\xCD\xCD\xBB \xB0\xB1\xB2\xDB k\x01\x00!", 14);
    for (std::size_t i = 0; i < art.size(); ++i) put(m, 0, static_cast<int>(i), static_cast<std::uint8_t>(art[i]), 0x1E);
    term.show(painter, m);
    std::u32string expected = u32(art);
    expected[art.size() - 2] = U' ';  // code 0 shows blank
    EXPECT_EQ(term.line(0), expected);
    EXPECT_EQ(term.at(0, 0).fg, "255,255,85");
    EXPECT_EQ(term.at(0, 0).bg, "0,0,170");
    EXPECT_EQ(term.at(1, 0).bg, "0,0,0");  // the rest of the PC screen is black
    EXPECT_EQ(term.at(0, 85).bg, "default") << "the terminal outside the 80 x 25 is left alone";

    put(m, 20, 70, 'Z', 0x4F);
    out = term.show(painter, m);
    EXPECT_LT(out.size(), 100u) << ::testing::PrintToString(out);
    EXPECT_EQ(term.at(20, 70).glyph, U'Z');
    EXPECT_EQ(term.at(20, 70).bg, "170,0,0");

    // A palette change reaches every cell that uses the entry.
    m.vga.dac[3 * 1 + 2] = 20;  // blue, darker
    ++m.vga.generation;
    term.show(painter, m);
    EXPECT_EQ(term.at(0, 3).bg, "0,0,81");
}

TEST(TerminalPainterOutput, FortyColumnCellsAreTwoColumnsWide) {
    pc::Machine m;
    m.bios_set_mode(1);
    const std::string row = "A\xC4\xC9\xBF\xDB\xDD\xDE";
    for (std::size_t i = 0; i < row.size(); ++i) put(m, 0, static_cast<int>(i), static_cast<std::uint8_t>(row[i]), 0x07);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(80, 25);
    ModelTerminal term(80, 25);
    term.show(painter, m);
    // A letter and a blank; lines and blocks carried on into the right half.
    EXPECT_EQ(term.line(0), U"A ──╔═┐ ███  █");
}

TEST(TerminalPainterOutput, TooNarrowATerminalIsToldSoUntilItGrows) {
    pc::Machine m;
    put(m, 0, 0, 'Q', 0x07);
    pc::TerminalPainter painter(TerminalColours::direct);
    for (const auto& [cols, rows, needs] : {std::tuple{70, 20, "80x25"}, std::tuple{79, 40, "80x25"}}) {
        painter.resize(cols, rows);
        ModelTerminal term(cols, rows);
        term.show(painter, m);
        const std::string size = "terminal is " + std::to_string(cols) + "x" + std::to_string(rows) +
                                 "; this screen needs " + needs;
        const std::u32string wanted = std::u32string(size.begin(), size.end()) + U" \u2014 enlarge the window";
        EXPECT_NE(term.line(0).find(wanted), std::u32string::npos);
        EXPECT_EQ(term.line(1), U"");
        EXPECT_TRUE(painter.too_small());
    }
    m.bios_load_8x8_font();  // 50 rows
    painter.resize(80, 50);
    ModelTerminal term(80, 50);
    term.show(painter, m);
    EXPECT_EQ(term.line(0), U"Q");
    EXPECT_EQ(painter.rows_used(), 50);
}

// At the end the last screen stays whole and what follows goes below it: the host's line
// on the last row (the cut-off mark, a notice) gives its row up; a terminal with no row
// free below the screen moves it up one, which no terminal can avoid.
TEST(TerminalPainterOutput, TheLastScreenStaysWholeAndWhatFollowsGoesBelow) {
    const struct {
        int rows;
        const char* notice;
        int shown;     // screen rows left on the terminal, from its top
        int cursor;    // the row what follows begins on
        int scrolled;  // rows moved off the top
    } cases[] = {
        {24, "", 23, 23, 0}, {24, " a notice ", 23, 23, 0}, {30, "", 25, 25, 0},
        {30, " a notice ", 25, 29, 0}, {25, "", 25, 24, 1},
    };
    pc::Machine m;
    for (int row = 0; row < 25; ++row) put(m, row, 0, static_cast<std::uint8_t>('A' + row), 0x07);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.rows) + " rows, notice \"" + c.notice + "\"");
        pc::TerminalPainter painter(TerminalColours::direct);
        painter.resize(80, c.rows);
        painter.set_notice(c.notice);
        ModelTerminal term(80, c.rows);
        term.show(painter, m);
        if (*c.notice) {
            EXPECT_EQ(term.line(c.rows - 1), std::u32string(c.notice, c.notice + std::strlen(c.notice) - 1));
        }
        term.feed(painter.leave_sequence());
        EXPECT_EQ(term.scrolled, c.scrolled);
        for (int row = 0; row < c.rows; ++row) {
            const int screen_row = row + c.scrolled;
            const std::u32string expected =
                screen_row < c.shown + c.scrolled && screen_row < 25 ? std::u32string(1, U'A' + screen_row) : U"";
            EXPECT_EQ(term.line(row), expected) << "row " << row;
        }
        EXPECT_EQ(term.row, c.cursor);
        EXPECT_EQ(term.col, 0);
        EXPECT_TRUE(term.cursor_visible);
    }
}

// Fewer rows than the screen: the rows that hold the cursor, following it, and a mark.
TEST(TerminalPainterOutput, AShortTerminalShowsTheRowsAroundTheCursor) {
    pc::Machine m;
    for (int row = 0; row < 25; ++row) put(m, row, 0, static_cast<std::uint8_t>('A' + row), 0x07);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(80, 24);
    ModelTerminal term(80, 24);
    const struct {
        int cursor_row;  // 0-based
        char first_shown;
        const char* mark;
    } steps[] = {
        {0, 'A', " rows 1-23 of 25: 0 above, 2 below (25 rows show all)"},
        {22, 'A', " rows 1-23 of 25: 0 above, 2 below"},
        {24, 'C', " rows 3-25 of 25: 2 above, 0 below"},  // follows the cursor down
        {10, 'C', " rows 3-25 of 25"},                    // and stays while it is in view
        {1, 'B', " rows 2-24 of 25: 1 above, 1 below"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.cursor_row);
        m.bios_set_cursor_position(0, static_cast<std::uint8_t>(step.cursor_row), 5);
        term.show(painter, m);
        EXPECT_FALSE(painter.too_small());
        EXPECT_EQ(term.at(0, 0).glyph, static_cast<char32_t>(step.first_shown));
        EXPECT_EQ(term.row, step.cursor_row - (step.first_shown - 'A'));
        EXPECT_EQ(term.line(23).find(std::u32string(step.mark, step.mark + std::strlen(step.mark))), 0u)
            << std::string(term.line(23).begin(), term.line(23).end());
    }
    // Room for all of it again: no mark.
    painter.resize(80, 25);
    ModelTerminal tall(80, 25);
    tall.show(painter, m);
    EXPECT_EQ(tall.line(24), U"Y");
    EXPECT_EQ(tall.at(0, 0).glyph, U'A');
}

TEST(TerminalPainterOutput, BlinkFollowsTheFrameCountAndTheCursorItsCell) {
    pc::Machine m;
    put(m, 3, 4, 'B', 0x8E);
    m.bios_set_cursor_position(0, 5, 9);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(80, 25);
    ModelTerminal term(80, 25);
    term.show(painter, m);
    EXPECT_EQ(term.at(3, 4).glyph, U'B');
    EXPECT_TRUE(term.cursor_visible);
    EXPECT_EQ(term.row, 5);
    EXPECT_EQ(term.col, 9);

    m.advance_to(pc::frame_start_us(16));  // the off phase
    term.show(painter, m);
    EXPECT_EQ(term.at(3, 4).glyph, U' ');

    m.bios_set_cursor_shape(0x2000);  // bit 5: no cursor
    term.show(painter, m);
    EXPECT_FALSE(term.cursor_visible);
}

TEST(TerminalPainterOutput, GraphicsAreHalfBlocksAtFourToThree) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    // Upper half of the picture colour 1, lower half colour 2 (DAC 0x13 defaults).
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), y < 100 ? 1 : 2);
    m.advance_to(pc::frame_start_us(1));  // the frame latches the start address
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(100, 30);  // 100 x 60 half-block pixels: 80 x 60 fit at 4:3
    ModelTerminal term(100, 30);
    term.show(painter, m);
    using Halves = std::pair<std::string, std::string>;
    EXPECT_EQ(term.halves(0, 9), Halves("default", "default"));  // letterbox
    EXPECT_EQ(term.halves(0, 10), Halves("0,0,170", "0,0,170"));
    EXPECT_EQ(term.halves(29, 89), Halves("0,170,0", "0,170,0"));
    EXPECT_EQ(term.halves(0, 90), Halves("default", "default"));
    EXPECT_EQ(painter.rows_used(), 30);
}

// The picture's frames as half blocks, read back cell for cell: in 24-bit colour each
// half the average of its dots; in a palette the terminal lets us set, each half the dot
// at its middle, its DAC index an entry, and a fade sends colours, not cells. A pan
// sideways by whole cells moves the rows on the terminal and draws what came into view.
// The terminal's own colours again after the picture.
TEST(TerminalPainterOutput, HalfBlockFramesAsThePictureInEitherColours) {
    pc::Machine m;
    for (const bool palette : {false, true}) {
        SCOPED_TRACE(palette ? "in the palette" : "in 24-bit colour");
        m.bios_set_mode(0x13);
        // Columns of four pixels in turn (a pan by one address is a column of cells at 160
        // columns), rows in threes, 64 DAC entries.
        for (int y = 0; y < 200; ++y)
            for (int x = 0; x < 320; ++x)
                m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x),
                                   static_cast<std::uint8_t>((x / 4 * 5 + y / 3 * 3) % 64));
        for (int i = 0; i < 64; ++i) {
            m.vga.dac[3 * i] = static_cast<std::uint8_t>(i);
            m.vga.dac[3 * i + 1] = static_cast<std::uint8_t>(63 - i);
            m.vga.dac[3 * i + 2] = static_cast<std::uint8_t>(i * 7 % 64);
        }
        ++m.vga.generation;
        pc::TerminalPainter painter(TerminalColours::direct);
        painter.resize(160, 61);  // 160 x 120 half-block pixels, two columns a pixel
        painter.set_settable_palette(palette);
        ModelTerminal term(160, 61);
        const struct {
            const char* name;
            std::function<void()> change;
            std::size_t most_bytes;  // what the frame may take at most (0: no bound)
        } steps[] = {
            {"the first frame", [] {}, 0},
            {"panned left by an address", [&] { test::set_start_address(m, 1); }, 30'000},
            {"panned right by three", [&] { test::set_start_address(m, -2 & 0xFFFF); }, 60'000},
            {"panned down a row", [&] { test::set_start_address(m, 80 - 2); }, 0},
            {"faded", [&] { test::fade_step(m); }, palette ? std::size_t{2'000} : 0},
            {"faded again", [&] { test::fade_step(m); }, palette ? std::size_t{2'000} : 0},
            {"the host's line under it", [&] { painter.set_notice(" a notice of the host's, a line long enough to move "); }, 0},
            {"and gone", [&] { painter.set_notice(""); }, 0},
        };
        for (const auto& step : steps) {
            SCOPED_TRACE(step.name);
            step.change();
            m.advance_to(m.now() + 14'286);
            const std::string out = term.show(painter, m);
            if (step.most_bytes) {
                EXPECT_LT(out.size(), step.most_bytes);
            }
            EXPECT_EQ(term.line(60), painter.notice().empty() ? U"" : U" a notice of the host's, a line long enough to move");
            pc::Picture picture;
            pc::scan_out(m, picture);
            for (int r = 0; r < 60; ++r)
                for (int c = 0; c < 160; ++c) {
                    std::string want[2];
                    for (int half = 0; half < 2; ++half) {
                        const int y = 2 * r + half;
                        unsigned sum[3] = {0, 0, 0}, n = 0;
                        // 24-bit: the average of the 4 x 3.33 dots; the palette: the middle one.
                        const int y0 = palette ? (2 * y + 1) * 400 / 240 : y * 400 / 120;
                        const int y1 = palette ? y0 + 1 : std::max(y0 + 1, (y + 1) * 400 / 120);
                        const int x0 = palette ? (2 * c + 1) * 640 / 320 : c * 4, x1 = palette ? x0 + 1 : x0 + 4;
                        for (int sy = y0; sy < y1; ++sy)
                            for (int sx = x0; sx < x1; ++sx, ++n)
                                for (int k = 0; k < 3; ++k) sum[k] += picture.rgb[(static_cast<std::size_t>(sy) * 640 + sx) * 3 + k];
                        want[half] = std::to_string(sum[0] / n) + "," + std::to_string(sum[1] / n) + "," + std::to_string(sum[2] / n);
                    }
                    ASSERT_EQ(term.halves(r, c), std::make_pair(want[0], want[1])) << "row " << r << ", column " << c;
                }
        }
        m.bios_set_mode(3);
        put(m, 0, 0, 'T', 0x07);
        term.show(painter, m);
        EXPECT_EQ(term.palette, std::vector<std::string>(256, "unset"));
        EXPECT_EQ(painter.leave_sequence().find("\x1b]104"), std::string::npos);
    }
}

// Outside UTF-8: 7-bit bytes only, lines and corners by the DEC special graphics (double
// ones as single), a full block a blank of its colour, shades and half blocks the
// checkerboard, letters without their accents; graphics as blanks of their dots' colour.
TEST(TerminalPainterOutput, OutsideUtf8TheCellsGoInSevenBitsAndLinesByTheDecGraphics) {
    pc::Machine m;
    const std::string art = "\xC9\xCD\xBB\xB3\xDB\xDF\x82\xBC\xBD\xB1k";
    for (std::size_t i = 0; i < art.size(); ++i) put(m, 0, static_cast<int>(i), static_cast<std::uint8_t>(art[i]), 0x1E);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.set_charset(pc::Charset::seven_bit());
    painter.resize(80, 25);
    ModelTerminal term(80, 25);
    const std::string out = term.show(painter, m);
    for (const char c : out) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << ::testing::PrintToString(out);
    EXPECT_EQ(term.line(0), U"\u250c\u2500\u2510\u2502 \u2592e\u2518\u2518\u2592k");
    EXPECT_EQ(term.at(0, 4).bg, "255,255,85") << "the full block: its colour";
    EXPECT_FALSE(term.dec_graphics) << "each frame ends in ASCII";
    EXPECT_NE(painter.leave_sequence().find("\x1b(B"), std::string::npos) << "and so does a frame cut short";

    m.bios_set_mode(0x13);
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), y < 100 ? 1 : 2);
    m.advance_to(pc::frame_start_us(1));
    const std::string picture = term.show(painter, m);
    EXPECT_EQ(picture.find("\u2580"), std::string::npos);
    for (const char c : picture) ASSERT_LT(static_cast<unsigned char>(c), 0x80);
    EXPECT_EQ(term.at(0, 10).bg, "0,0,170");
    EXPECT_EQ(term.at(24, 50).bg, "0,170,0");
    EXPECT_EQ(term.at(12, 50).bg, "0,85,85") << "a cell across the edge: both dots' colour";

    // A terminal whose palette could be set shows the same: without half blocks there
    // are no cells in its palette.
    pc::TerminalPainter settable(TerminalColours::direct);
    settable.set_charset(pc::Charset::seven_bit());
    settable.set_settable_palette(true);
    settable.resize(80, 25);
    ModelTerminal again(80, 25);
    const std::string same = again.show(settable, m);
    EXPECT_EQ(same.find("\x1b]4;"), std::string::npos);
    EXPECT_EQ(again.at(0, 10).bg, "0,0,170");
    EXPECT_EQ(again.at(24, 50).bg, "0,170,0");
    EXPECT_EQ(again.at(12, 50).bg, "0,85,85");
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
