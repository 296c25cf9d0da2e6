// The two fixed screens of text art. Each is held the way it looks: a text grid (CP437
// characters written as their Unicode glyphs, one per cell after "row|") over a colour
// map (the foreground of each written cell in hex, '.' for a cell the screen leaves
// alone). Both are decoded at compile time and drawn as runs of one colour, so a slip
// in the art stops the build instead of showing on the screen.
#include "dravint/screens.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.h"
#include "machine/cp437.h"

namespace {

constexpr int columns = 80;
constexpr int rows = 25;

// The contacts' mail addresses fill the end screen's '~' cells in reading order:
// the first on row 10 (columns 60-78) and row 11 (72-78), the second on row 12
// (59-78) and row 13 (72-74).
constexpr std::string_view contact_address_1 = "qpx@kelwarn-coders.example";
constexpr std::string_view contact_address_2 = "wx@graphics.example.net";
static_assert(contact_address_1.size() == 19 + 7 && contact_address_2.size() == 20 + 3,
              "each address exactly fills its cells");

struct Position {
    int x;
    int y;
};

struct Art {
    std::string_view text;
    std::string_view colours;
    std::array<Position, 3> white_on_red;  // emblem letters in attribute 0x4F
    std::string_view tilde_fill;           // what the '~' cells of the text show
};

constexpr std::string_view form_text = R"art(
   |....:....1....:....2....:....3....:....4....:....5....:....6....:....7....:....8
01|         ██▓▄ ▄██▒▄▄  ▄▄▄
02|       ▄▄ ▀▓▓█ ▀█▓▀ ▄▓▓▀            mov    ax, 0013h    { Use bios to enter sta
03|      ████  █▓█▄  ▄▓█▀▄██▄          int    10h
04|     ██▓█    ▀██▓██▀   █▓█▌         mov    dx, 03c4h    { Set up DX to one of t
05|     █▓▒█ k e l█w█a▄r n█▒█▌         mov    al, 04h      { Register = Sequencer
06|     ██▓█▀ ▄▄██▀ ▀█▓█▄ █▓█          out    dx, al
07|      ▀ ▄▄▓▓▀ ▄    ▀▓▓▄ ▀           inc    dx           { Now get the status of
08|       █▓▓▀ ▄█▓▄▄██▄ ▀▓█            in     al, dx       { from the next port }
09|             ▀▒▀▀▀█▄
10|             alias
11|             abbreviat:
12|   realname
13|   gender             :
14|   email address      :
15|    reason for joining.
16|                      .                                       │▌█│║▐▐│▌█│▌█│║││
17|                      .                                       │▌█│║▐▐│▌█│▌█│║││
18|                                                              │▌█│║▐▐│▌█│▌█│║││
19|                                    mov    al, 04h           9│7831568▌7641932│
20|                                    out    dx, al
21|                                    inc    dx                kelwarn enrollment
22|                                    in     al, dx                       dravint
23|
24|
25|
)art";

constexpr std::string_view form_colours = R"art(
   |....:....1....:....2....:....3....:....4....:....5....:....6....:....7....:....8
01|.........4444ffffffff4444
02|.......ff744444fffff44447f......77778888888888888888888888888888888888888888888
03|......ffff774444774444fffff.....77778888888888
04|.....ffffffff4444444ffffffff....77778888888888888888888888888888888888888888888
05|.....ffffff7f7f4f4f4fffffff.....77778888888888888888888888888888888888888888888
06|.....fffff444444744444ffff......77778888888888888
07|......f744444ffffff44447f.......77778888888888888888888888888888888888888888888
08|.......44447ffffffff4444........7777888888888888888888888888888888888888888888
09|.............fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
10|.............777f7...447cccccccc
11|.............7777f77774
12|4777f777777...........4
13|477777f77.............4
14|4777777f77777777......4
15|...77777777777777777774
16|44....................4......................................ffffffffffffffffff
17|4444..................4......................................ffffffffffffffffff
18|fffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff
19|....................................88888888888888...........ffffffffffffffffff
20|....................................8888888888888
21|....................................88888888888888...........ffffffff4fffffffff
22|....................................88888888888888...........44444447477fffffff
23|
24|
25|
)art";

constexpr std::string_view end_text = R"art(
   |....:....1....:....2....:....3....:....4....:....5....:....6....:....7....:....8
01|
02|                                    mov    ax, 0013h    { your application has
03|                                    int    10h          { been saved to
04|                                    mov    dx, 03c4h                  }
05|
06|                                  ██▓▄ ▄██▒▄▄  ▄▄▄
07|                                ▄▄ ▀▓▓█ ▀█▓▀ ▄▓▓▀       { now either:
08|                               ████  █▓█▄  ▄▓█▀▄██▄     { upload it to a distro
09|                              ██▓█    ▀██▓██▀   █▓█▌    { email to qpx or wx.
10|                              █▓▒█ k e l█w█a▄r n█▒█▌       ~~~~~~~~~~~~~~~~~~~
11|                              ██▓█▀ ▄▄██▀ ▀█▓█▄ █▓█                    ~~~~~~~
12|                               ▀ ▄▄▓▓▀ ▄ 3  ▀▓▓▄ ▀        ~~~~~~~~~~~~~~~~~~~~
13|                                █▓▓▀ ▄█▓▄▄██▄ ▀▓█                      ~~~ }
14|                                      ▀▒▀▀▀█▄
15|
16|                                    and    al, 0bFh     { kelwarn dravint }
17|                                    aut    dx, al       { code:qpx }
18|                                    dec    dx           { image:wx }
19|
20|
21|
22|
23|
24|
25|
)art";

constexpr std::string_view end_colours = R"art(
   |....:....1....:....2....:....3....:....4....:....5....:....6....:....7....:....8
01|
02|................................77778888888888888888888848888888888888888888888
03|................................77778888888888..........4784888888888888
04|................................777788888888888888888888887777777777774888888888
05|
06|..................................4444ffffffff4444
07|................................ff744444fffff44447f7788848444488884888888888888
08|...............................ffff774444774444fffff788848888888888888888888888
09|............................ffffffffff4444444fffffffffff48488888888888888888888
10|..............................ffffff7f7f4f4f4fffffff.......8888888888888888888
11|..............................fffff444444444444ffff....................8888888
12|...............................f744444fff4ff44447f........84888888888888888888
13|................................44447ffffffff4444......................88874
14|......................................fffffffffffffff
15|
16|....................................88888888888888888888488888888844444444448
17|....................................88888888888888888888478884888874
18|....................................8888888888888.......478888488874
19|
20|
21|
22|
23|
24|
25|
)art";

// A picture decoded to cells. Characters are kept row by row so that a run is a view
// of its row.
struct Picture {
    std::array<std::array<char, columns>, rows> characters{};         // CP437
    std::array<std::array<std::int8_t, columns>, rows> colours{};     // -1: not written
    std::array<std::array<bool, columns>, rows> white_on_red{};
    std::array<int, rows> row_end{};  // the last written column of each row, 0 if none
    int last_row = 0;                 // the lowest row with a written cell

    constexpr int colour(int x, int y) const { return colours[y - 1][x - 1]; }
    constexpr bool on_red(int x, int y) const { return white_on_red[y - 1][x - 1]; }
    constexpr std::string_view text(int x, int y, int n) const {
        return {&characters[y - 1][x - 1], static_cast<std::size_t>(n)};
    }
};

// The art's rows: lines that begin with a two-digit row number and a bar, in order
// from row 1. Anything else (the column ruler) is not part of the picture.
template <class F>
constexpr void for_each_row(std::string_view block, F&& take_row) {
    int expected = 1;
    while (!block.empty()) {
        const std::size_t end = block.find('\n');
        std::string_view line = block.substr(0, end);
        block = end == std::string_view::npos ? std::string_view{} : block.substr(end + 1);
        const bool numbered = line.size() >= 3 && line[0] >= '0' && line[0] <= '9' &&
                              line[1] >= '0' && line[1] <= '9' && line[2] == '|';
        if (!numbered) continue;
        if ((line[0] - '0') * 10 + (line[1] - '0') != expected) throw "rows out of order";
        take_row(expected++, line.substr(3));
    }
    if (expected != rows + 1) throw "a screen has 25 rows";
}

// One glyph of a UTF-8 grid row to the CP437 code that shows it; a control character
// or a glyph CP437 lacks is a slip in the art.
constexpr char to_cp437(std::string_view row, std::size_t& i) {
    const std::optional<char32_t> glyph = pc::next_utf8(row, i);
    const int code = glyph ? pc::unicode_to_cp437(*glyph) : -1;
    if (code <= 0) throw "a glyph in the art that CP437 has no code for";
    return static_cast<char>(code);
}

constexpr std::int8_t colour_digit(char c) {
    if (c == '.') return -1;
    if (c >= '0' && c <= '9') return static_cast<std::int8_t>(c - '0');
    if (c >= 'a' && c <= 'f') return static_cast<std::int8_t>(c - 'a' + 10);
    throw "colour map holds a hex digit or '.' a cell";
}

consteval Picture decode(const Art& art) {
    Picture p;
    for (auto& row : p.colours) row.fill(-1);
    for (auto& row : p.characters) row.fill(' ');
    for_each_row(art.colours, [&](int y, std::string_view row) {
        if (row.size() > columns) throw "colour row too long";
        for (std::size_t i = 0; i < row.size(); ++i) {
            p.colours[y - 1][i] = colour_digit(row[i]);
            if (p.colours[y - 1][i] >= 0) {
                p.row_end[y - 1] = static_cast<int>(i) + 1;
                p.last_row = y;
            }
        }
    });
    std::size_t filled = 0;
    for_each_row(art.text, [&](int y, std::string_view row) {
        int x = 1;
        for (std::size_t i = 0; i < row.size(); ++x) {
            if (x > columns) throw "text row too long";
            char c = to_cp437(row, i);
            if (c == '~') {
                if (filled == art.tilde_fill.size()) throw "more '~' cells than fill";
                c = art.tilde_fill[filled++];
            }
            // A character over an unwritten cell would never be drawn.
            if (c != ' ' && p.colour(x, y) < 0) throw "character on a cell the screen leaves alone";
            p.characters[y - 1][x - 1] = c;
        }
    });
    if (filled != art.tilde_fill.size()) throw "fewer '~' cells than fill";
    for (const Position& at : art.white_on_red) {
        if (p.colour(at.x, at.y) != 15) throw "a white-on-red cell must be white in the colour map";
        p.white_on_red[at.y - 1][at.x - 1] = true;
    }
    return p;
}

constexpr std::array<char, contact_address_1.size() + contact_address_2.size()> contact_cells = [] {
    std::array<char, contact_address_1.size() + contact_address_2.size()> cells{};
    std::size_t i = 0;
    for (char c : contact_address_1) cells[i++] = c;
    for (char c : contact_address_2) cells[i++] = c;
    return cells;
}();

constexpr Picture form_screen = decode({form_text, form_colours, {{{15, 5}, {17, 5}, {19, 5}}}, {}});
constexpr Picture end_screen = decode({end_text, end_colours, {{{40, 10}, {42, 10}, {44, 10}}},
                                       {contact_cells.data(), contact_cells.size()}});

// The line end after the lowest row must not scroll the picture away.
static_assert(form_screen.last_row < rows && end_screen.last_row < rows);

void draw(const Picture& picture) {
    set_text_color(7);
    set_text_background(0);
    for (int y = 1; y <= picture.last_row; ++y) {
        const int row_end = picture.row_end[y - 1];
        int x = 1;
        while (x <= row_end) {
            const int colour = picture.colour(x, y);
            int n = 1;
            if (colour < 0) {
                while (picture.colour(x + n, y) < 0) ++n;
                goto_xy(where_x() + n, where_y());
            } else if (picture.on_red(x, y)) {
                set_text_color(15);
                set_text_background(4);
                write_char(picture.text(x, y, 1)[0]);
                set_text_background(0);
            } else {
                while (x + n <= row_end && picture.colour(x + n, y) == colour && !picture.on_red(x + n, y)) ++n;
                set_text_color(static_cast<std::uint8_t>(colour));
                if (n == 1) {
                    write_char(picture.text(x, y, 1)[0]);
                } else {
                    write_text(picture.text(x, y, n));
                }
            }
            x += n;
        }
        // A row written up to the last column has already wrapped to the next one.
        if (row_end < columns) write_line();
    }
    set_text_color(7);
}

}  // namespace

void draw_form_screen() { draw(form_screen); }

void draw_end_screen() { draw(end_screen); }
