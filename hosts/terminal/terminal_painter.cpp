#include "hosts/terminal/terminal_painter.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <functional>

#include "hosts/output/unicode.h"
#include "machine/cp437.h"
#include "machine/machine.h"
#include "machine/scanout.h"

namespace pc {
namespace {

// Null matches nothing here and in equals, so an absent variable fails each test in
// terminal_colours without a check of its own.
bool contains(const char* s, const char* part) { return s != nullptr && std::strstr(s, part) != nullptr; }
bool equals(const char* s, const char* v) { return s != nullptr && std::strcmp(s, v) == 0; }

// The index is a VGA attribute colour: bit 3 is bright, bits 2, 1 and 0 are red, green and blue.
// set_pen takes it apart by those bits, so the order matters. Entry 6 is brown, with green at 85
// rather than 170.
constexpr std::array<Rgb, 16> vga16 = {{{0, 0, 0},       {0, 0, 170},     {0, 170, 0},
                                        {0, 170, 170},   {170, 0, 0},     {170, 0, 170},
                                        {170, 85, 0},    {170, 170, 170}, {85, 85, 85},
                                        {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
                                        {255, 85, 85},   {255, 85, 255},  {255, 255, 85},
                                        {255, 255, 255}}};
// VGA colour order (blue is bit 0) to ANSI order (red is bit 0).
constexpr std::array<int, 8> vga_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

// Squared, because callers just compare distances and need no root. The largest value, 3 * 255 *
// 255 = 195075, fits an int easily.
int distance2(int r, int g, int b, Rgb c) {
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// The strict comparison leaves a tie with the lower index, so the same colour gives the same
// answer in each paint.
int nearest_vga16(int r, int g, int b) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance2(r, g, b, vga16[i]) < distance2(r, g, b, vga16[best])) best = i;
    return best;
}

// The xterm 256-colour cube (16-231) and grey ramp (232-255); the first 16 are left
// out because every terminal themes them differently.
int nearest_xterm256(int r, int g, int b) {
    // The steps are uneven: 95 from the first to the second, then 40 each.
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    // The limits lie midway between levels: 48 between 0 and 95, 115 between 95 and 135. From
    // there the steps are even and a division will do: 154 gives 119 / 40 = 2 (level 135), 155
    // gives 3 (level 175), and 255 gives 5.
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    const int lr = level(r), lg = level(g), lb = level(b);
    const int cube = 16 + 36 * lr + 6 * lg + lb;
    const int cube_d = distance2(r, g, b, Rgb{static_cast<std::uint8_t>(levels[lr]),
                                              static_cast<std::uint8_t>(levels[lg]),
                                              static_cast<std::uint8_t>(levels[lb])});
    // The ramp runs from 8 to 238 in tens, and subtracting 3 rounds to the nearest step: an
    // average of 128 gives step 12, which is 8 + 120 = 128. The clamp holds the ends: 255 would
    // give step 25, past the last entry.
    const int average = (r + g + b) / 3;
    const int grey_step = std::clamp((average - 3) / 10, 0, 23);
    const auto grey_v = static_cast<std::uint8_t>(8 + 10 * grey_step);
    const int grey_d = distance2(r, g, b, Rgb{grey_v, grey_v, grey_v});
    // A tie goes to the cube. White is exact there (16 + 180 + 30 + 5 = 231), while the ramp stops
    // at 238.
    return grey_d < cube_d ? 232 + grey_step : cube;
}

// Twelve chars hold the longest int, "-2147483648", and its terminating zero.
void append_number(std::string& out, int v) {
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%d", v);
    out.append(digits, static_cast<std::size_t>(n));
}

// ------------------------------------------------------------------ painting

constexpr char32_t full_block = 0x2588;
constexpr char32_t upper_half = 0x2580;
constexpr char32_t lower_half = 0x2584;

// The right half of a character cell drawn two columns wide: what continues a line or
// a block to the right, else blank.
char32_t right_half(std::uint8_t code) {
    // Shades, the full block and the lower and upper half blocks fill their cell from side to
    // side, so the second column repeats them.
    switch (code) {
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: case 0xDC: case 0xDF: return cp437_to_unicode[code];
    // The right half block doubled is a blank column and then a full one. compose_text supplies
    // the blank left column, and the full left column of its mirror image 0xDD, whose right column
    // falls to the default here.
    case 0xDE: return full_block;
    // Box drawing with an arm to the right: single or double.
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC7: case 0xD0:
    // The arm to the right decides, not the upright: a corner with a double upright but a single
    // arm goes on as a single line.
    case 0xD2: case 0xD3: case 0xD6: case 0xD7: case 0xDA: return cp437_to_unicode[0xC4];
    case 0xC6: case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE:
    case 0xCF: case 0xD1: case 0xD4: case 0xD5: case 0xD8: return cp437_to_unicode[0xCD];
    default: return U' ';
    }
}

char32_t glyph_of(std::uint8_t code) { return code == 0 ? U' ' : cp437_to_unicode[code]; }

}  // namespace

// The user's setting wins over all detection. One that is not recognised gives nullopt rather than
// a guess, so the caller can tell it from a valid choice; an empty one counts as none.
std::optional<TerminalColours> terminal_colours(const char* setting, const char* colorterm, const char* term,
                                                const TerminalAnswers& answers) {
    if (setting != nullptr && *setting != 0) {
        if (equals(setting, "16")) return TerminalColours::ansi16;
        if (equals(setting, "256")) return TerminalColours::xterm256;
        if (equals(setting, "24") || equals(setting, "truecolor") || equals(setting, "24bit"))
            return TerminalColours::direct;
        return std::nullopt;
    }
    // The richest mode is tested first: a TERM containing "256color" together with
    // COLORTERM=truecolor gives direct colour, not the palette.
    if (answers.direct_colour || equals(colorterm, "truecolor") || equals(colorterm, "24bit"))
        return TerminalColours::direct;
    if (answers.palette_256 || contains(term, "256color")) return TerminalColours::xterm256;
    return TerminalColours::ansi16;
}

// The resize gives both grids their cells, so they exist before the real size is known.
TerminalPainter::TerminalPainter(TerminalColours colours) : colours_(colours) { resize(80, 24); }

void TerminalPainter::set_colours(TerminalColours colours) {
    // Cells hold colours as numbers whose meaning depends on this mode: 4 is red in ansi16 but a
    // nearly black blue in direct. Cells sent under the old mode can't be compared with new ones,
    // hence the invalidate.
    colours_ = colours;
    invalidate();
}

void TerminalPainter::set_charset(const Charset& charset) {
    charset_ = charset;
    invalidate();
}

// A full block where the set has none: exactly a blank on its colour.
void TerminalPainter::fit_to_charset(Cell& cell) const {
    if (cell.glyph != full_block || charset_.holds(full_block)) return;
    cell.glyph = U' ';
    cell.bg = cell.fg;
}

void TerminalPainter::set_tmux_passthrough(std::optional<TmuxPane> pane) {
    tmux_ = pane;
    invalidate();
}

// Wraps the kitty delete commands. Text goes to tmux unwrapped, and a picture's own bytes are
// marked for wrapping through its job.
std::string TerminalPainter::to_terminal(const std::string& bytes) const {
    return tmux_ ? tmux_passthrough(bytes) : bytes;
}

void TerminalPainter::resize(int columns, int rows) {
    // At least one cell each way keeps the grids from being empty and the last row and column
    // valid.
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    const auto cells = static_cast<std::size_t>(columns_) * rows_;
    // Both grids are indexed by row * columns_ + column, so they must change size together and
    // with columns_.
    shown_.assign(cells, Cell{});
    next_.assign(cells, Cell{});
    invalidate();
}

void TerminalPainter::set_graphics(TerminalGraphics graphics, CellPixels cell, int colour_registers,
                                   int sixel_width, int sixel_height) {
    graphics_ = graphics;
    cell_ = cell;
    colour_registers_ = colour_registers;
    sixel_width_ = sixel_width;
    sixel_height_ = sixel_height;
    invalidate();
}

void TerminalPainter::set_settable_palette(bool settable) {
    settable_palette_ = settable;
    invalidate();
}

void TerminalPainter::set_kitty_holds_images(bool holds) {
    kitty_holds_images_ = holds;
    invalidate();
}

void TerminalPainter::set_sixel_keeps_rows(bool keeps) {
    keeps_sixel_rows_ = keeps;
    invalidate();
}

void TerminalPainter::invalidate() {
    shown_valid_ = false;
    entry_holds_.fill(-1);
    kitty_holds_canvas_ = false;
    picture_on_terminal_ = false;
    cursor_row_ = cursor_column_ = -1;
    pen_known_ = false;
    cursor_visible_ = -1;
    cursor_style_ = -1;
}

// The result is in the form set_pen expects for the same mode. For (255, 85, 85) that is 0xFF5555
// in direct, 203 in xterm256 and 12 in ansi16.
std::uint32_t TerminalPainter::colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    switch (colours_) {
    case TerminalColours::direct: return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    case TerminalColours::xterm256: return static_cast<std::uint32_t>(nearest_xterm256(r, g, b));
    case TerminalColours::ansi16: break;
    }
    return static_cast<std::uint32_t>(nearest_vga16(r, g, b));
}

void TerminalPainter::paint(const Machine& machine, std::string& out, std::unique_ptr<PictureJob>* deferred) {
    std::fill(next_.begin(), next_.end(), Cell{});
    want_cursor_visible_ = false;
    const Layout before = layout_;
    const int key_before = layout_key_;
    job_.reset();
    if (layout_ != Layout::picture) picture_on_terminal_ = false;  // what a picture left was cleared since
    status_line_ = false;
    palette_changes_.clear();
    const bool palette_before = palette_touched_;
    palette_touched_ = false;
    if (machine.vga.graphics_mode && graphics_ != TerminalGraphics::blocks) compose_picture(machine);
    else if (machine.vga.graphics_mode) compose_graphics(machine);
    else compose_text(machine);
    if (palette_before && !palette_touched_) {
        // The terminal's own colours again before anything else is drawn in them.
        palette_changes_ = "\x1b]104\a";
        palette_mapped_ = false;
        entry_holds_.fill(-1);
    }
    if (!notice_.empty() && layout_ != Layout::message) compose_status_line(notice_);
    if (layout_ != before || layout_key_ != key_before) shown_valid_ = false;
    emit(out, deferred);
}

void TerminalPainter::compose_message(const std::u32string& text) {
    layout_ = Layout::message;
    // Another text is another layout, so the old message is cleared first. The mask keeps the key
    // from being negative.
    layout_key_ = static_cast<int>(std::hash<std::u32string>{}(text) & 0x7FFFFFFF);
    // Word-wrapped to the width, each line centred, from the top line down.
    std::vector<std::u32string> lines;
    std::u32string line;
    std::size_t start = 0;
    // The test includes the end so that the last word is taken: for "ab cd" start goes 0, 3, 6 and
    // stops past size 5. An empty text gives one empty line.
    while (start <= text.size()) {
        std::size_t end = text.find(U' ', start);
        if (end == std::u32string::npos) end = text.size();
        const std::u32string word = text.substr(start, end - start);
        // The 1 is the space that would join the word to the line. A word wider than the terminal
        // gets a line to itself and is cut when drawn.
        if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(columns_)) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += U' ';
        line += word;
        start = end + 1;
    }
    lines.push_back(line);
    rows_used_ = 0;
    for (std::size_t r = 0; r < lines.size() && static_cast<int>(r) < rows_; ++r) {
        const std::u32string& l = lines[r];
        const int width = std::min(static_cast<int>(l.size()), columns_);
        const int left = (columns_ - width) / 2;
        for (int i = 0; i < width; ++i) next_[r * columns_ + left + i].glyph = l[i];
        rows_used_ = static_cast<int>(r) + 1;
    }
}

void TerminalPainter::compose_text(const Machine& machine) {
    TextScreen screen;
    decode_text(machine, machine.frame_number(), screen);
    const int mode_columns = screen.columns;
    const int mode_rows = screen.rows;
    if (columns_ < 80 || rows_ < 2) {
        const std::string size = "terminal is " + std::to_string(columns_) + "x" +
                                 std::to_string(rows_) + "; this screen needs 80x" +
                                 std::to_string(mode_rows);
        compose_message(std::u32string(size.begin(), size.end()) + U" \u2014 enlarge the window");
        return;
    }
    // A terminal with fewer rows than the screen shows the rows around the cursor (where
    // the program writes, shown or not) and a line that says what is cut off.
    const bool cut = rows_ < mode_rows;
    const int shown_rows = cut ? rows_ - 1 : mode_rows;
    if (!cut) {
        view_top_ = 0;
    } else if (screen.cursor_location >= 0) {
        const int cursor_row = screen.cursor_location / mode_columns;
        if (cursor_row < view_top_) view_top_ = cursor_row;
        if (cursor_row >= view_top_ + shown_rows) view_top_ = cursor_row - shown_rows + 1;
    }
    view_top_ = std::clamp(view_top_, 0, mode_rows - shown_rows);
    layout_ = Layout::text;
    layout_key_ = mode_columns * 1000 + mode_rows + (cut ? rows_ * 100'000 : 0);
    rows_used_ = cut ? rows_ : mode_rows;

    for (int row = 0; row < shown_rows; ++row) {
        for (int col = 0; col < mode_columns; ++col) {
            const ShownCell& shown = screen.at(col, view_top_ + row);
            const std::uint8_t code = shown.code;
            Cell cell;
            cell.fg = colour(shown.fg.r, shown.fg.g, shown.fg.b);
            cell.bg = colour(shown.bg.r, shown.bg.g, shown.bg.b);
            cell.underline = shown.underline;
            const bool hidden = shown.glyph_hidden;
            if (!screen.wide) {
                cell.glyph = hidden ? U' ' : glyph_of(code);
                fit_to_charset(cell);
                next_[row * columns_ + col] = cell;
                continue;
            }
            Cell left = cell, right = cell;
            left.glyph = hidden ? U' ' : code == 0xDD ? full_block : code == 0xDE ? U' ' : glyph_of(code);
            right.glyph = hidden ? U' ' : right_half(code);
            fit_to_charset(left);
            fit_to_charset(right);
            next_[row * columns_ + 2 * col] = left;
            next_[row * columns_ + 2 * col + 1] = right;
        }
    }
    if (cut) compose_cut_mark(view_top_, shown_rows, mode_rows);

    if (screen.cursor_index >= 0) {
        const int row = screen.cursor_index / mode_columns - view_top_;
        if (row < 0 || row >= shown_rows) return;
        want_cursor_visible_ = true;
        want_cursor_row_ = row;
        want_cursor_column_ = (screen.cursor_index % mode_columns) * (screen.wide ? 2 : 1);
        // DECSCUSR: 1 a blinking block, 3 a blinking underline, as the VGA cursor blinks.
        const int lines = screen.cursor_last_line - screen.cursor_first_line + 1;
        want_cursor_style_ = lines * 2 >= screen.cell_height ? 1 : 3;
    }
}

// The rows shown and how many are cut off above and below.
void TerminalPainter::compose_cut_mark(int top, int shown, int total) {
    const int above = top, below = total - top - shown;
    compose_status_line(" rows " + std::to_string(top + 1) + "-" + std::to_string(top + shown) + " of " +
                        std::to_string(total) + ": " + std::to_string(above) + " above, " + std::to_string(below) +
                        " below (" + std::to_string(total) + " rows show all) ");
}

// The host's line: the last terminal row, in the terminal's own reverse video.
void TerminalPainter::compose_status_line(const std::string& text) {
    const int row = rows_ - 1;
    // The loop runs the full width, so the reverse bar spans the row; longer text is cut.
    for (int col = 0; col < columns_; ++col) {
        Cell& cell = next_[row * columns_ + col];
        cell = Cell{};
        cell.glyph = col < static_cast<int>(text.size()) ? static_cast<char32_t>(text[col]) : U' ';
        cell.reverse = true;
    }
    // Tells leave_sequence to erase this row on the way out.
    status_line_ = true;
    rows_used_ = rows_;
}

void TerminalPainter::compose_graphics(const Machine& machine) {
    // Half blocks give square pixels on the usual 1:2 cell: fit 4:3 into columns x 2 rows.
    const int avail_h = rows_ * 2;
    int w = std::min(columns_, avail_h * 4 / 3);
    int h = (w * 3 / 4 + 1) & ~1;
    if (h > avail_h) {
        h = avail_h;
        w = std::min(columns_, h * 4 / 3);
    }
    w = std::max(w, 1);
    h = std::max(h, 2);
    const int cell_rows = std::min(h / 2, rows_);
    const int x0 = (columns_ - w) / 2;
    const int y0 = (rows_ - cell_rows) / 2;
    layout_ = Layout::graphics;
    layout_key_ = w * 10000 + h;
    rows_used_ = y0 + cell_rows;
    if (compose_palette_graphics(machine, x0, y0, w, h, cell_rows)) return;
    layout_key_ += 1'000'000'000;  // other cells than those in the palette
    // Every frame the palette's cells do not take is scanned out for its colours.
    scan_out(machine, picture_);
    const int source_w = picture_.width, source_h = picture_.height;
    if (source_w <= 0 || source_h <= 0) return;

    // Each terminal pixel is the average of the dots it covers.
    std::vector<int> xs(static_cast<std::size_t>(w) + 1);
    for (int x = 0; x <= w; ++x) xs[x] = x * source_w / w;
    auto average_row = [&](int y, std::vector<Rgb>& row) {
        const int sy0 = y * source_h / h;
        const int sy1 = std::max(sy0 + 1, (y + 1) * source_h / h);
        for (int x = 0; x < w; ++x) {
            const int sx0 = xs[x], sx1 = std::max(sx0 + 1, xs[x + 1]);
            unsigned r = 0, g = 0, b = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                const std::uint8_t* p = &picture_.rgb[(static_cast<std::size_t>(sy) * source_w + sx0) * 3];
                for (int sx = sx0; sx < sx1; ++sx, p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            }
            const unsigned n = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            row[x] = Rgb{static_cast<std::uint8_t>(r / n), static_cast<std::uint8_t>(g / n),
                         static_cast<std::uint8_t>(b / n)};
        }
    };
    std::vector<Rgb> upper(static_cast<std::size_t>(w)), lower(static_cast<std::size_t>(w));
    const bool half_blocks = charset_.holds(upper_half);
    for (int cy = 0; cy < cell_rows; ++cy) {
        average_row(2 * cy, upper);
        average_row(2 * cy + 1, lower);
        for (int x = 0; x < w; ++x) {
            Cell& cell = next_[(y0 + cy) * columns_ + x0 + x];
            if (!half_blocks) {  // a cell a dot high: both halves' colour
                cell.glyph = U' ';
                cell.bg = colour(static_cast<std::uint8_t>((upper[x].r + lower[x].r) / 2),
                                 static_cast<std::uint8_t>((upper[x].g + lower[x].g) / 2),
                                 static_cast<std::uint8_t>((upper[x].b + lower[x].b) / 2));
                continue;
            }
            cell.glyph = upper_half;
            cell.fg = colour(upper[x].r, upper[x].g, upper[x].b);
            cell.bg = colour(lower[x].r, lower[x].g, lower[x].b);
        }
    }
}

// Each terminal pixel is the dot at its middle, a DAC index: the cell holds the palette
// entries of its two, and the entries whose colours changed are set first.
bool TerminalPainter::compose_palette_graphics(const Machine& machine, int x0, int y0, int w, int h,
                                               int cell_rows) {
    if (!settable_palette_ || colours_ == TerminalColours::ansi16 || !machine.vga.shift_256 ||
        !charset_.holds(upper_half))
        return false;
    scan_out_pixels(machine, machine.frame_number(), pixels_);
    if (!pixels_.indexed() || pixels_.width() <= 0 || pixels_.height() <= 0) return false;
    const int dots = pixels_.dot_width();
    std::vector<int> xs(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) xs[x] = static_cast<int>((2LL * x + 1) * pixels_.width() / (2LL * w)) / dots;
    auto row_of = [&](int y) { return pixels_.indices(static_cast<int>((2LL * y + 1) * pixels_.height() / (2LL * h))); };
    if (!palette_mapped_) {
        // The colours drawn most get the entries with the shortest codes (the first 16).
        std::array<int, 256> uses{};
        for (int y = 0; y < 2 * cell_rows; ++y)
            for (int x = 0; x < w; ++x) ++uses[row_of(y)[xs[x]]];
        std::array<int, 256> order;
        for (int i = 0; i < 256; ++i) order[i] = i;
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return uses[a] > uses[b]; });
        for (int i = 0; i < 256; ++i) entry_of_[order[i]] = static_cast<std::uint8_t>(i);
        palette_mapped_ = true;
    }
    std::array<bool, 256> used{};
    for (int cy = 0; cy < cell_rows; ++cy) {
        const std::uint8_t* upper = row_of(2 * cy);
        const std::uint8_t* lower = row_of(2 * cy + 1);
        for (int x = 0; x < w; ++x) {
            Cell& cell = next_[(y0 + cy) * columns_ + x0 + x];
            const std::uint8_t u = upper[xs[x]], l = lower[xs[x]];
            used[u] = used[l] = true;
            cell.glyph = upper_half;
            cell.fg = palette_colour | entry_of_[u];
            cell.bg = palette_colour | entry_of_[l];
        }
    }
    const PixelLayout& layout = pixels_.layout();
    for (int d = 0; d < 256; ++d) {
        if (!used[d]) continue;
        const std::uint32_t c = pixels_.colours().packed[d];
        const std::int64_t rgb = (c >> layout.red_shift & 0xFF) << 16 | (c >> layout.green_shift & 0xFF) << 8 |
                                 (c >> layout.blue_shift & 0xFF);
        std::int64_t& holds = entry_holds_[entry_of_[d]];
        if (holds == rgb) continue;
        holds = rgb;
        char text[32];
        const int n = std::snprintf(text, sizeof text, ";%d;rgb:%02x/%02x/%02x", entry_of_[d],
                                    static_cast<unsigned>(rgb >> 16), static_cast<unsigned>(rgb >> 8 & 0xFF),
                                    static_cast<unsigned>(rgb & 0xFF));
        palette_changes_.append(text, static_cast<std::size_t>(n));
    }
    // One OSC 4 for them all: the terminal repaints once. xterm repaints only when more
    // output follows, so something always does (the cursor hidden, as it is).
    if (!palette_changes_.empty()) palette_changes_ = "\x1b]4" + palette_changes_ + "\a\x1b[?25l";
    palette_touched_ = true;
    return true;
}

void TerminalPainter::compose_picture(const Machine& machine) {
    // Kept from one paint to the next: its scan-out says what changed.
    scan_out_pixels(machine, machine.frame_number(), pixels_);
    const PictureBox box = graphics_ == TerminalGraphics::kitty
                               ? kitty_box(columns_, rows_, cell_)
                               : sixel_box(columns_, rows_, cell_, sixel_width_, sixel_height_);
    layout_ = Layout::picture;
    // The box decides the layout: another box clears the terminal and sends anew.
    layout_key_ = static_cast<int>(std::hash<std::string>{}(std::to_string(box.column) + "," +
                                                          std::to_string(box.row) + "," +
                                                          std::to_string(box.width) + "," +
                                                          std::to_string(box.height)) &
                                   0x7FFFFFFF);
    rows_used_ = std::min(box.row + box.rows, rows_);
    const bool on_terminal = box == box_ && shown_valid_ && picture_on_terminal_;
    if (on_terminal && pixels_.dirty().empty()) return;  // on the terminal already
    box_ = box;
    if (pixels_.width() <= 0 || pixels_.height() <= 0) return;
    job_ = std::make_unique<PictureJob>();
    job_->pixels = pixels_;
    job_->box = box;
    job_->graphics = graphics_;
    job_->colour_registers = colour_registers_;
    job_->kitty_id = kitty_image_id;
    if (graphics_ == TerminalGraphics::kitty && kitty_holds_images_) choose_kitty_image(machine, on_terminal, *job_);
    if (graphics_ == TerminalGraphics::sixel && !choose_sixel_rows(on_terminal, *job_)) job_.reset();
    picture_on_terminal_ = true;
}

// Where the terminal keeps what a sixel picture leaves uncovered, only the rows of cells
// whose pixels changed go, each run of them a picture of its own; false when none did.
bool TerminalPainter::choose_sixel_rows(bool on_terminal, PictureJob& job) {
    if (!keeps_sixel_rows_) return true;
    IndexedPicture now;
    index_pixels(pixels_, now);
    const bool compare = on_terminal && sixel_shown_.width == now.width && sixel_shown_.height == now.height;
    std::swap(sixel_shown_, now);
    if (!compare) return true;
    const IndexedPicture& was = now;
    std::vector<bool> changed(static_cast<std::size_t>(was.height));
    for (int y = 0; y < was.height; ++y) {
        const std::size_t at = static_cast<std::size_t>(y) * was.width;
        for (int x = 0; x < was.width && !changed[y]; ++x)
            changed[y] = was.palette[was.pixels[at + x]] != sixel_shown_.palette[sixel_shown_.pixels[at + x]];
    }
    const int cell = std::max(cell_.height, 1);
    const int cell_rows = (box_.height + cell - 1) / cell;
    std::vector<bool> dirty(static_cast<std::size_t>(cell_rows));
    for (int y = 0; y < box_.height; ++y)
        if (changed[static_cast<std::size_t>((2LL * y + 1) * was.height / (2LL * box_.height))]) dirty[y / cell] = true;
    job.cell_height = cell;
    for (int r = 0; r < cell_rows;) {
        if (!dirty[r]) {
            ++r;
            continue;
        }
        int end = r + 1;
        // A gap of a row costs less sent than another picture's start.
        while (end < cell_rows && (dirty[end] || (end + 1 < cell_rows && dirty[end + 1]))) ++end;
        job.sixel_rows.emplace_back(r * cell, std::min(end * cell, box_.height));
        r = end;
    }
    if (job.sixel_rows.size() == 1 && job.sixel_rows[0] == std::pair{0, box_.height}) job.sixel_rows.clear();
    else if (job.sixel_rows.empty()) return false;
    return true;
}

// A picture panned over the mode's memory is sent whole once, and each frame after is
// the placement of its window moved, until its pixels or colours change. While they
// change (a fade), the frame's own pixels go instead, a quarter of the canvas: the
// canvas goes once it has stood for a few frames. Of it, the lines the last windows
// covered go (a pan that keeps to them needs no more).
void TerminalPainter::choose_kitty_image(const Machine& machine, bool on_terminal, PictureJob& job) {
    std::swap(canvas_, last_canvas_);
    const bool had_last = have_last_canvas_;
    have_last_canvas_ = graphics_canvas(machine, pixels_, canvas_);
    job.kitty = PictureJob::Kitty::pixels;
    if (!have_last_canvas_) {
        kitty_holds_canvas_ = false;
        recent_windows_ = {};
        return;
    }
    const IndexedPicture& now = canvas_.picture;
    const PictureRect& frame = canvas_.frame;
    auto same = [&now](const IndexedPicture& other) {
        return now.width == other.width && now.pixels == other.pixels && now.palette == other.palette;
    };
    if (!had_last || !same(last_canvas_.picture)) canvas_since_ = machine.frame_number();
    if (!had_last || now.width != last_canvas_.picture.width || now.height != last_canvas_.picture.height)
        recent_windows_ = {};
    std::rotate(recent_windows_.rbegin(), recent_windows_.rbegin() + 1, recent_windows_.rend());
    recent_windows_[0] = frame;
    if (on_terminal && kitty_holds_canvas_ && same(kitty_canvas_) && frame.y >= kitty_top_ &&
        frame.y + frame.height <= kitty_bottom_) {
        job.kitty = PictureJob::Kitty::place;
    } else if (machine.frame_number() - canvas_since_ >= kitty_settle_frames) {
        job.kitty = PictureJob::Kitty::canvas;
        kitty_top_ = frame.y;
        kitty_bottom_ = frame.y + frame.height;
        for (const PictureRect& seen : recent_windows_)
            if (seen.height > 0) {
                kitty_top_ = std::min(kitty_top_, seen.y);
                kitty_bottom_ = std::max(kitty_bottom_, seen.y + seen.height);
            }
        job.canvas.width = now.width;
        job.canvas.height = kitty_bottom_ - kitty_top_;
        job.canvas.palette = now.palette;
        const auto row = [&now](int y) { return now.pixels.begin() + static_cast<std::ptrdiff_t>(y) * now.width; };
        job.canvas.pixels.assign(row(kitty_top_), row(kitty_bottom_));
        kitty_canvas_ = now;
        kitty_holds_canvas_ = true;
    } else {
        kitty_holds_canvas_ = false;
        return;
    }
    job.source = frame;
    job.source.y -= kitty_top_;
}

// Rows and columns count from 0 here and from 1 in the sequence. Going right within a row uses the
// shorter relative move: column 3 to 4 is ESC [ C, 3 to 10 is ESC [ 7 C. An unknown position (-1)
// takes the absolute form.
void TerminalPainter::move_to(int row, int column, std::string& out) {
    if (row == cursor_row_ && column == cursor_column_) return;
    if (row == cursor_row_ && cursor_column_ >= 0 && column > cursor_column_) {
        out += "\x1b[";
        if (column - cursor_column_ > 1) append_number(out, column - cursor_column_);
        out += 'C';
    } else {
        out += "\x1b[";
        append_number(out, row + 1);
        out += ';';
        append_number(out, column + 1);
        out += 'H';
    }
    cursor_row_ = row;
    cursor_column_ = column;
}

void TerminalPainter::set_pen(const Cell& cell, std::string& out) {
    std::string params;
    auto add = [&params](const std::string& p) {
        if (!params.empty()) params += ';';
        params += p;
    };
    if (!pen_known_) {
        out += "\x1b[0m";
        pen_ = Cell{};
        pen_known_ = true;
    }
    auto colour_param = [this](std::uint32_t c, bool background) {
        if (c == default_colour) return std::string(background ? "49" : "39");
        if (c & palette_colour) {
            // Entries 0-15 have codes of their own, two or three digits long.
            const unsigned entry = c & 0xFF;
            if (entry < 8) return std::to_string((background ? 40 : 30) + entry);
            if (entry < 16) return std::to_string((background ? 100 : 90) + entry - 8);
            return std::string(background ? "48;5;" : "38;5;") + std::to_string(entry);
        }
        switch (colours_) {
        case TerminalColours::direct:
            return std::string(background ? "48;2;" : "38;2;") + std::to_string((c >> 16) & 0xFF) + ';' +
                   std::to_string((c >> 8) & 0xFF) + ';' + std::to_string(c & 0xFF);
        case TerminalColours::xterm256:
            return std::string(background ? "48;5;" : "38;5;") + std::to_string(c);
        case TerminalColours::ansi16: break;
        }
        const int ansi = vga_to_ansi[c & 7];
        const int base = (c & 8) ? (background ? 100 : 90) : (background ? 40 : 30);
        return std::to_string(base + ansi);
    };
    if (cell.fg != pen_.fg) add(colour_param(cell.fg, false));
    if (cell.bg != pen_.bg) add(colour_param(cell.bg, true));
    if (cell.underline != pen_.underline) add(cell.underline ? "4" : "24");
    if (cell.reverse != pen_.reverse) add(cell.reverse ? "7" : "27");
    if (params.empty()) return;
    out += "\x1b[";
    out += params;
    out += 'm';
    pen_.fg = cell.fg;
    pen_.bg = cell.bg;
    pen_.underline = cell.underline;
    pen_.reverse = cell.reverse;
}

// A picture panned sideways by whole cells: each row whose cells moved is moved on the
// terminal (deleting or inserting cells at its first change, blanks in the default
// colours coming in), so that only the cells that came into view are drawn.
void TerminalPainter::shift_rows(std::string& out) {
    const Cell blank{};
    int tried = 0;  // the move found on a row above, the one the rows below try
    bool searched = false;
    for (int row = 0; row < rows_; ++row) {
        const Cell* now = &next_[static_cast<std::size_t>(row) * columns_];
        Cell* was = &shown_[static_cast<std::size_t>(row) * columns_];
        int first = 0;
        while (first < columns_ && now[first] == was[first]) ++first;
        int same = first;
        for (int c = first; c < columns_; ++c) same += now[c] == was[c];
        if (columns_ - same < 16) continue;
        // Columns the row may move: half the terminal, and less than the row from its change.
        const int most = std::min(columns_ / 2, columns_ - first - 1);
        // Cells alike after moving the row by `by` from `first` (> 0: to the left).
        const auto alike = [&](int by) {
            int n = first;
            for (int c = first; c < columns_; ++c) {
                const int from = c + by;
                n += now[c] == (by > 0 ? (from < columns_ ? was[from] : blank) : (from >= first ? was[from] : blank));
            }
            return n;
        };
        int best = 0, best_same = same;
        if (tried != 0 && std::abs(tried) <= most) {
            best_same = std::max(same, alike(tried));
            if (best_same > same) best = tried;
        }
        // The picture moves as a whole: one row searched, the rest try its move.
        if (!searched && best == 0 && (searched = true))
            for (int by = -most; by <= most; ++by)
                if (by != 0 && by != tried)
                    if (const int n = alike(by); n > best_same) {
                        best = by;
                        best_same = n;
                    }
        // The move costs its sequence and a pen reset: worth it for more than a few cells.
        if (best == 0 || best_same - same < 12) continue;
        tried = best;
        move_to(row, first, out);
        if (!pen_known_ || !(pen_ == blank)) {
            out += "\x1b[0m";
            pen_ = blank;
            pen_known_ = true;
        }
        out += "\x1b[";
        append_number(out, std::abs(best));
        out += best > 0 ? 'P' : '@';
        if (best > 0) {
            std::copy(was + first + best, was + columns_, was + first);
            std::fill(was + columns_ - best, was + columns_, blank);
        } else {
            std::copy_backward(was + first, was + columns_ + best, was + columns_);
            std::fill(was + first, was + first - best, blank);
        }
    }
}

// A half block the other way up, or a blank or full cell where both halves are one
// colour, shows the same: the one that changes least of the pen goes.
TerminalPainter::Cell TerminalPainter::drawn_as(const Cell& cell) const {
    if (cell.glyph != upper_half || cell.underline || cell.reverse || !pen_known_) return cell;
    const auto changes = [this](std::uint32_t fg, std::uint32_t bg) { return (fg != pen_.fg) + (bg != pen_.bg); };
    Cell best = cell;
    int least = changes(cell.fg, cell.bg);
    auto consider = [&](char32_t glyph, std::uint32_t fg, std::uint32_t bg) {
        if (const int n = changes(fg, bg); n < least) {
            least = n;
            best.glyph = glyph;
            best.fg = fg;
            best.bg = bg;
        }
    };
    // Only what the terminal's set holds (a set may hold the upper half alone).
    if (charset_.holds(lower_half)) consider(lower_half, cell.bg, cell.fg);
    if (cell.fg == cell.bg) {
        if (charset_.holds(full_block)) consider(full_block, cell.fg, pen_.bg);
        // A blank is one byte, the blocks three: it goes where it changes no more.
        if (changes(pen_.fg, cell.bg) <= least) {
            best.glyph = U' ';
            best.fg = pen_.fg;
            best.bg = cell.bg;
        }
    }
    return best;
}

void TerminalPainter::emit(std::string& out, std::unique_ptr<PictureJob>* deferred) {
    std::string body = palette_changes_;
    if (!shown_valid_) {
        // A kitty image stays over cleared text until it is deleted.
        if (kitty_shown_ && !(layout_ == Layout::picture && job_)) {
            body += to_terminal(kitty_delete(kitty_image_id));
            kitty_shown_ = false;
        }
        // Clearing paints with the current background: reset the pen first.
        body += "\x1b[0m\x1b[H\x1b[2J";
        std::fill(shown_.begin(), shown_.end(), Cell{});
        pen_ = Cell{};
        pen_known_ = true;
        cursor_row_ = cursor_column_ = 0;
        shown_valid_ = true;
    }
    if (layout_ == Layout::graphics) shift_rows(body);
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < columns_; ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * columns_ + col;
            if (next_[i] == shown_[i]) continue;
            move_to(row, col, body);
            // Text keeps its own characters (they are what a copy of the screen reads).
            const Cell drawn = layout_ == Layout::graphics ? drawn_as(next_[i]) : next_[i];
            set_pen(drawn, body);
            append_shown(body, drawn.glyph, charset_, dec_graphics_);
            shown_[i] = next_[i];
            // At the last column the terminal holds a pending wrap: position unknown.
            if (++cursor_column_ >= columns_) cursor_row_ = cursor_column_ = -1;
        }
    }
    end_graphics(body, dec_graphics_);  // nothing after the cells meets the graphics
    if (!body.empty() && cursor_visible_ != 0) {
        out += "\x1b[?25l";
        cursor_visible_ = 0;
    }
    out += body;
    sent_picture_ = job_ != nullptr;
    if (sent_picture_) {
        if (cursor_visible_ != 0) {
            out += "\x1b[?25l";
            cursor_visible_ = 0;
        }
        move_to(box_.row, box_.column, out);
        job_->terminal_row = box_.row;
        job_->terminal_column = box_.column;
        if (tmux_) {
            // tmux does not move the terminal's cursor for bytes it passes through.
            job_->tmux_passthrough = true;
            job_->terminal_row += tmux_->top;
            job_->terminal_column += tmux_->left;
        }
        job_->insert_at = out.size();
        if (deferred) *deferred = std::move(job_);
        else out += job_->encode();
        job_.reset();
        // Where a sixel picture leaves the cursor differs between terminals.
        cursor_row_ = cursor_column_ = -1;
        if (graphics_ == TerminalGraphics::kitty) kitty_shown_ = true;
    }
    if (want_cursor_visible_ && want_cursor_row_ < rows_ && want_cursor_column_ < columns_) {
        if (want_cursor_style_ != cursor_style_) {
            out += "\x1b[";
            append_number(out, want_cursor_style_);
            out += " q";
            cursor_style_ = want_cursor_style_;
        }
        move_to(want_cursor_row_, want_cursor_column_, out);
        if (cursor_visible_ != 1) {
            out += "\x1b[?25h";
            cursor_visible_ = 1;
        }
    } else if (cursor_visible_ != 0) {
        out += "\x1b[?25l";
        cursor_visible_ = 0;
    }
}

std::string TerminalPainter::leave_sequence() const {
    std::string out = palette_touched_ ? "\x1b[0m\x1b]104\a" : "\x1b[0m";
    // Outside UTF-8 the characters back to ASCII too, after a frame cut short.
    if (!charset_.is_utf8()) out += "\x1b(B";
    if (kitty_shown_) out += to_terminal(kitty_delete(kitty_image_id));
    if (layout_ == Layout::picture) {
        // No picture stays behind: the screen is cleared, the cursor at its top.
        out += "\x1b[H\x1b[2J";
    } else if (status_line_) {
        // The host's line goes; what follows takes its row.
        out += "\x1b[";
        append_number(out, rows_);
        out += ";1H\x1b[2K";
    } else if (rows_used_ < rows_) {
        out += "\x1b[";
        append_number(out, rows_used_ + 1);
        out += ";1H";
    } else {
        out += "\x1b[";
        append_number(out, rows_);
        out += ";1H\r\n";
    }
    if (cursor_style_ != -1) out += "\x1b[0 q";
    out += "\x1b[?25h";
    return out;
}

}  // namespace pc
