// The form and the end screen, cell by cell, against the pictures in tests/fixtures:
// every cell's character and attribute, the cells a screen leaves alone, and where the
// cursor and the attribute end up.
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravint/screens.h"
#include "console/console.h"
#include "hosts/output/unicode.h"
#include "machine/cp437.h"
#include "test_support.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;

// The two contacts' addresses as the end screen must show them.
constexpr const char* contact_address_1 = "qpx@kelwarn-coders.example";
constexpr const char* contact_address_2 = "wx@graphics.example.net";

struct ExpectedCell {
    int character = ' ';  // CP437
    int colour = -1;      // -1: the screen leaves the cell alone
    bool white_on_red = false;
    bool contact = false;  // a '~' cell: part of a contact address
};

struct Picture {
    std::array<std::array<ExpectedCell, columns>, rows> cells{};
    ExpectedCell& at(int x, int y) { return cells[y - 1][x - 1]; }
    const ExpectedCell& at(int x, int y) const { return cells[y - 1][x - 1]; }
};

// A fixture: "text:" and a grid of numbered rows ("NN|" and one glyph a cell), "colours:"
// and a map of numbered rows (a hex digit a written cell, '.' a cell left alone), and a
// line "white on red: x,y x,y x,y". Lines without a row number are comments and rulers.
Picture load_picture(const std::string& name) {
    Picture p;
    const std::string path = std::string(KELWARN_SOURCE_DIR) + "/tests/fixtures/" + name;
    std::ifstream in(path);
    EXPECT_TRUE(in) << "cannot read " << path;
    std::string line;
    std::string section;
    int text_rows = 0;
    int colour_rows = 0;
    int white_on_red = 0;
    while (std::getline(in, line)) {
        if (line == "text:" || line == "colours:") {
            section = line;
            continue;
        }
        if (line.rfind("white on red:", 0) == 0) {
            const char* s = line.c_str() + 13;
            int x = 0;
            int y = 0;
            int used = 0;
            while (std::sscanf(s, " %d,%d%n", &x, &y, &used) == 2) {
                p.at(x, y).white_on_red = true;
                ++white_on_red;
                s += used;
            }
            continue;
        }
        const bool numbered = line.size() >= 3 && std::isdigit(static_cast<unsigned char>(line[0])) &&
                              std::isdigit(static_cast<unsigned char>(line[1])) && line[2] == '|';
        if (!numbered) continue;
        const int y = std::stoi(line.substr(0, 2));
        const std::string body = line.substr(3);
        if (section == "text:") {
            EXPECT_EQ(y, ++text_rows) << name;
            const std::u32string glyphs = pc::utf8_code_points(body);
            EXPECT_LE(glyphs.size(), std::size_t{columns}) << name << " row " << y;
            for (std::size_t i = 0; i < glyphs.size() && i < columns; ++i) {
                ExpectedCell& cell = p.at(static_cast<int>(i) + 1, y);
                if (glyphs[i] == U'~') {
                    cell.contact = true;
                    continue;
                }
                cell.character = pc::unicode_to_cp437(glyphs[i]);
                EXPECT_GE(cell.character, 0x20) << name << " row " << y << " column " << i + 1;
            }
        } else if (section == "colours:") {
            EXPECT_EQ(y, ++colour_rows) << name;
            EXPECT_LE(body.size(), std::size_t{columns}) << name << " row " << y;
            for (std::size_t i = 0; i < body.size() && i < columns; ++i) {
                const char c = body[i];
                if (c == '.') continue;
                EXPECT_TRUE(std::isxdigit(static_cast<unsigned char>(c))) << name << " row " << y;
                p.at(static_cast<int>(i) + 1, y).colour = std::stoi(std::string(1, c), nullptr, 16);
            }
        }
    }
    EXPECT_EQ(text_rows, rows) << name;
    EXPECT_EQ(colour_rows, rows) << name;
    EXPECT_EQ(white_on_red, 3) << name;
    return p;
}

std::string hex(int v) {
    char s[8];
    std::snprintf(s, sizeof s, "0x%02X", v);
    return s;
}

// Every cell against the picture: written cells in their colour on black (0x4F for the
// white-on-red ones), the others as `untouched_character` in `untouched_attribute`.
// Contact cells are checked for their attribute here and gathered, in reading order,
// into `contacts`. Returns the differences, one a line.
std::string compare(const test::Rig& rig, const Picture& p, int untouched_character,
                    int untouched_attribute, std::string* contacts = nullptr) {
    std::string diff;
    int count = 0;
    for (int y = 1; y <= rows; ++y) {
        for (int x = 1; x <= columns; ++x) {
            const ExpectedCell& e = p.at(x, y);
            int want_character = e.character;
            int want_attribute = e.white_on_red ? 0x4F : e.colour;
            if (e.colour < 0) {
                want_character = untouched_character;
                want_attribute = untouched_attribute;
            }
            if (e.contact && contacts) {
                *contacts += static_cast<char>(rig.ch(x, y));
                want_character = rig.ch(x, y);
            }
            if (rig.ch(x, y) != want_character || rig.attr(x, y) != want_attribute) {
                if (++count <= 12) {
                    diff += "(" + std::to_string(x) + ", " + std::to_string(y) + "): " + hex(rig.ch(x, y)) +
                            " in " + hex(rig.attr(x, y)) + ", want " + hex(want_character) + " in " +
                            hex(want_attribute) + "\n";
                }
            }
        }
    }
    if (count > 12) diff += "... " + std::to_string(count) + " cells differ\n";
    return diff;
}

TEST(Screens, FormIsDrawnOnTheBlankScreenOfTextMode3) {
    const Picture form = load_picture("form_screen.txt");
    test::Rig rig;
    set_text_mode(3);
    ASSERT_EQ(TextAttr, 0x07);
    draw_form_screen();

    EXPECT_EQ(compare(rig, form, ' ', 0x07), "");
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 23);
    EXPECT_EQ(TextAttr, 0x07);

    // Row 9 reaches column 80 and wraps with no line end of its own: a stray line end
    // would push "alias" and everything after it one row down.
    EXPECT_EQ(rig.attr(80, 9), 0x0F);
    EXPECT_EQ(rig.row_text(10, 14, 18), "alias");
    // Nothing scrolled: the emblem's top row is still row 1.
    EXPECT_EQ(rig.ch(10, 1), 0xDB);
}

TEST(Screens, EndScreenIsDrawnOnTheClearedScreenWithTheContactAddresses) {
    const Picture end = load_picture("end_screen.txt");
    test::Rig rig;
    set_text_mode(3);
    // Red on blue: no written cell has this attribute, so cells left alone show.
    TextAttr = 0x14;
    clear_screen();
    draw_end_screen();

    std::string contacts;
    EXPECT_EQ(compare(rig, end, ' ', 0x14, &contacts), "");
    EXPECT_EQ(contacts, std::string(contact_address_1) + contact_address_2);
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 19);
    EXPECT_EQ(TextAttr, 0x07);

    // Row 4 wraps at column 80 and the line end after it leaves row 5 blank; rows 1 and
    // 15 are blank line ends too.
    for (int y : {1, 5, 15}) {
        EXPECT_EQ(rig.row_text(y), std::string(80, ' ')) << "row " << y;
        EXPECT_EQ(rig.attr(1, y), 0x14) << "row " << y;
    }
    // The cells the file name is printed into, and the brace after them.
    EXPECT_EQ(rig.row_text(4, 59, 71), std::string(12, ' ') + "}");
    EXPECT_EQ(rig.attr(59, 4), 0x07);
}

// Drawn over a screen full of marks, with a blinking colour current: only the picture's
// own cells change, and each gets its colour on black however the attribute stood.
TEST(Screens, CellsOutsideThePictureKeepWhatTheyHeld) {
    struct Case {
        const char* fixture;
        void (*draw)();
    };
    for (const Case& c : {Case{"form_screen.txt", draw_form_screen}, Case{"end_screen.txt", draw_end_screen}}) {
        SCOPED_TRACE(c.fixture);
        const Picture picture = load_picture(c.fixture);
        test::Rig rig;
        set_text_mode(3);
        for (int i = 0; i < columns * rows; ++i) {
            rig.machine.text_memory[i * 2] = 0xF9;
            rig.machine.text_memory[i * 2 + 1] = 0x3A;
        }
        TextAttr = 0x9E;
        c.draw();
        std::string contacts;
        EXPECT_EQ(compare(rig, picture, 0xF9, 0x3A, &contacts), "");
        EXPECT_EQ(TextAttr, 0x07);
    }
}

}  // namespace
