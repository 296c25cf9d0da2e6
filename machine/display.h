// What the monitor shows, decoded once from the machine's state at a frame: in text
// modes the cells with their colours, blink, underline and cursor; in graphics modes the
// dots. The rasteriser, every host, dump and recording consume this and nothing else, so
// no rule of the VGA (the monochrome attributes, blink phases, the CRTC's address walk)
// exists twice.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class Machine;
class Vga;

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

// A DAC component (6-bit) as an 8-bit intensity.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v6) {
    return static_cast<std::uint8_t>(((v6 & 63) << 2) | ((v6 & 63) >> 4));
}

// Character blink: 16 frames on, 16 off; the cursor: 8 on, 8 off.
inline constexpr std::uint64_t char_blink_frames = 32;
inline constexpr std::uint64_t cursor_blink_frames = 16;

// One character cell as the attribute controller and DAC put it out.
struct ShownCell {
    std::uint8_t code = 0x20;
    std::uint8_t attribute = 0x07;  // the byte in text memory
    Rgb fg, bg;
    bool glyph_hidden = false;  // blinking, in the off phase
    bool underline = false;     // the underline scan line is lit (mode 7)
    bool cursor = false;        // the cursor's cell, while the cursor is in its on phase
    bool operator==(const ShownCell&) const = default;
};

struct TextScreen {
    int columns = 80;      // cells per row (40 in the 40-column modes)
    int rows = 25;         // rows the 400 scan lines begin (50 with 8-line cells)
    int cell_height = 16;  // scan lines per row
    bool wide = false;     // 40 columns: every dot twice as wide
    int cell_dots = 9;     // dots a character clock puts out: 9, or 8 (the sequencer's clocking mode)
    int underline_line = 31;
    // The cursor's shape and place, whatever its blink phase: hosts with a cursor of
    // their own blink it themselves.
    bool cursor_enabled = false;  // not switched off and first line <= last line
    int cursor_first_line = 0, cursor_last_line = 0;
    int cursor_index = -1;  // row * columns + column of the cursor cell, -1 off the screen
    // Where the CRTC's cursor location points, shown or not (a hidden cursor still marks
    // where the program writes): row * columns + column, -1 off the screen.
    int cursor_location = -1;
    std::vector<ShownCell> cells;  // rows * columns, top row first
    const ShownCell& at(int column, int row) const { return cells[static_cast<std::size_t>(row * columns + column)]; }
    bool operator==(const TextScreen&) const = default;
};

// The monitor's picture: 400 scan lines of 720 dots in text modes (9-dot cells, doubled
// in the 40-column modes; 640 where the sequencer makes cells of 8 dots) and 640 in the
// 256-colour modes.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// The text screen the CRTC walks from its latched start address, with blink and cursor
// in their phase of `frame`. In a graphics mode, the text memory as the last text mode
// set would show it from its start (what a text dump of a hidden screen holds).
void decode_text(const Machine& machine, std::uint64_t frame, TextScreen& screen);

// Everything the picture of a frame depends on, as two numbers: while the stamp stays,
// so does the picture, and a host need not scan out again. The phase counts only where
// the screen shows it: a blinking character, a cursor in its place.
struct PictureStamp {
    std::uint64_t generation = ~std::uint64_t{0};  // Machine::display_generation()
    std::uint8_t phase = 0;                         // bit 0 characters lit, bit 1 cursor lit
    bool operator==(const PictureStamp&) const = default;
};
PictureStamp picture_stamp(const Machine& machine, std::uint64_t frame);

// DAC entry `index` as the monitor shows it.
Rgb dac_colour(const Vga& vga, unsigned index);
// The 16 attribute palette entries as the DAC shows them.
void attribute_colours(const Vga& vga, Rgb (&colours)[16]);

}  // namespace pc
