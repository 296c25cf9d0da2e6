// Enough of a graphics terminal to show what the terminal host sends, for tests that hold
// what it shows against the headless picture: cells (cursor moves, clears, cells inserted
// and deleted, SGR colours in 24 bits and from a 256-colour palette that OSC 4 may change,
// repainting the cells drawn in it, UTF-8 text), sixel pictures (decoded with libsixel)
// and kitty graphics (images transmitted in PNG chunks, shown whole or a part of them by
// a placement, and deleted).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/display.h"

namespace test {

std::string base64_decode(std::string_view in);

// How far two colours are apart: their largest difference in one channel (sixel gives
// colours in percent, so a sixel picture decoded back is a level or two off).
inline int channel_error(pc::Rgb a, pc::Rgb b) {
    return std::max({std::abs(a.r - b.r), std::abs(a.g - b.g), std::abs(a.b - b.b)});
}

class ModelTerminal {
public:
    struct Cell {
        char32_t glyph = U' ';
        std::optional<pc::Rgb> fg, bg;  // none: the terminal's default
        int fg_entry = -1, bg_entry = -1;  // the palette's entry they show, if drawn in one
    };

    ModelTerminal(int columns, int rows);
    void feed(std::string_view bytes);

    const Cell& at(int row, int column) const { return cells_[static_cast<std::size_t>(row) * columns_ + column]; }
    int columns() const { return columns_; }
    int rows() const { return rows_; }

    // The picture the terminal shows now, at the resolution it was sent in: the last sixel
    // picture; the kitty image shown; the half blocks' dots (a cell's upper half its
    // foreground, its lower half its background, or the other way up for a lower half
    // block, both one colour for a full block or a blank), over the cells that hold them. None
    // where it shows no such picture.
    std::optional<pc::Picture> sixel() const { return sixel_; }
    std::optional<pc::Picture> kitty() const;
    std::optional<pc::Picture> half_blocks() const;
    // Kitty images deleted so far.
    int kitty_deletes() const { return kitty_deletes_; }

private:
    void csi(std::string_view params, char final);
    void osc(std::string_view body);
    void apc(std::string_view body);
    void dcs(std::string_view body);
    void text(char32_t c);
    void sgr(const std::vector<int>& p);
    struct KittyImage;
    static void place(KittyImage& image, std::map<std::string, std::string>& keys);

    int columns_, rows_;
    std::vector<Cell> cells_;
    int row_ = 0, column_ = 0;
    std::optional<pc::Rgb> fg_, bg_;
    int fg_entry_ = -1, bg_entry_ = -1;
    std::vector<pc::Rgb> palette_;  // the 256 colours of SGR 38;5 and 48;5
    std::optional<pc::Picture> sixel_;
    struct KittyImage {
        pc::Picture picture;
        bool shown = false;
        int x = 0, y = 0, w = 0, h = 0;  // the part shown (w 0: the whole)
    };
    std::map<std::uint32_t, KittyImage> kitty_;
    std::string kitty_data_;  // a transmission's chunks so far
    std::map<std::string, std::string> kitty_keys_;  // its first chunk's keys
    int kitty_deletes_ = 0;
};

}  // namespace test
