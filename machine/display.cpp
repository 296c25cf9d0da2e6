// The text half of the monitor's decode: the CRTC's address counter walked over text
// memory a character clock at a time, each attribute byte through the attribute
// controller (the monochrome rules of mode 7 included) and the DAC.
#include "machine/display.h"

#include <algorithm>

#include "machine/machine.h"

namespace pc {
namespace {

constexpr int scan_lines = 400;
constexpr int char_clocks = 80;  // horizontal display end of every mode we set
constexpr std::uint32_t text_mask = Machine::text_memory_bytes - 1;

// Mode 7 attributes the way a monochrome monitor shows them: only "normal", "bright",
// "reverse", "underline" and "invisible" exist. Normal and bright are the palette entries
// the mode set loads for 0x07 and 0x0F, black is entry 0.
void mono_look(std::uint8_t attr, const Rgb (&colours)[16], bool blink_enabled, ShownCell& cell) {
    const Rgb black = colours[0x00], normal = colours[0x07], bright = colours[0x0F];
    const std::uint8_t kind = attr & 0x77;
    cell.underline = false;
    if (kind == 0x00) {  // 00, 08, 80, 88
        cell.fg = cell.bg = black;
    } else if (kind == 0x70) {
        cell.fg = black;
        cell.bg = (!blink_enabled && (attr & 0x80)) ? bright : normal;
    } else {
        cell.fg = (attr & 0x08) ? bright : normal;
        cell.bg = black;
        cell.underline = (attr & 0x07) == 0x01;
    }
}

// What part of text memory the CRTC walks, and where its cursor is.
struct TextGeometry {
    int columns, rows, cell_height, cell_dots;
    bool wide;
    std::uint32_t start;
    bool cursor_enabled;
    int cursor_first_line, cursor_last_line;
    int cursor_index;     // -1 off the screen or off
    int cursor_location;  // where the cursor points, shown or not; -1 off the screen
};

TextGeometry text_geometry(const Machine& machine) {
    const Vga& vga = machine.vga;
    TextGeometry g{};
    g.start = vga.displayed_start;
    g.cell_dots = !vga.graphics_mode && vga.eight_dot_clocks() ? 8 : 9;
    if (vga.graphics_mode) {
        g.columns = std::clamp(machine.text_columns, 1, char_clocks);
        g.rows = std::clamp(machine.text_rows, 1, 50);
        g.cell_height = scan_lines / g.rows;
        g.wide = g.columns < char_clocks;
        g.start = 0;
    } else {
        g.wide = vga.dot_clock_halved();
        g.columns = g.wide ? char_clocks / 2 : char_clocks;
        g.cell_height = vga.max_scan_line() + 1;
        g.rows = (scan_lines + g.cell_height - 1) / g.cell_height;
    }
    g.cursor_first_line = vga.cursor_start() & 0x1F;
    g.cursor_last_line = vga.cursor_end() & 0x1F;
    g.cursor_enabled = !vga.graphics_mode && (vga.cursor_start() & 0x20) == 0 &&
                       g.cursor_first_line <= g.cursor_last_line;
    const int cursor_index = static_cast<int>((vga.cursor_location() - g.start) & 0xFFFF);
    g.cursor_location = !vga.graphics_mode && cursor_index < g.rows * g.columns ? cursor_index : -1;
    g.cursor_index = g.cursor_enabled ? g.cursor_location : -1;
    return g;
}

// The CRTC counts in words; a text cell is one word of memory.
std::uint32_t cell_address(const TextGeometry& g, int i) {
    return ((g.start + static_cast<std::uint32_t>(i)) * 2) & text_mask;
}

}  // namespace

PictureStamp picture_stamp(const Machine& machine, std::uint64_t frame) {
    PictureStamp stamp{machine.display_generation(), 0};
    const Vga& vga = machine.vga;
    if (vga.graphics_mode) return stamp;
    const TextGeometry g = text_geometry(machine);
    if (g.cursor_index >= 0 && frame % cursor_blink_frames < cursor_blink_frames / 2) stamp.phase |= 2;
    if (vga.blink_enabled && frame % char_blink_frames < char_blink_frames / 2) {
        std::uint8_t blinking = 0;
        for (int i = 0, cells = g.rows * g.columns; i < cells; ++i)
            blinking |= machine.text_memory[cell_address(g, i) + 1];
        if (blinking & 0x80) stamp.phase |= 1;
    }
    return stamp;
}

Rgb dac_colour(const Vga& vga, unsigned index) {
    const std::uint8_t* c = &vga.dac[3 * (index & 0xFF)];
    return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
}

void attribute_colours(const Vga& vga, Rgb (&colours)[16]) {
    // Colour select is 0 in every mode we set, so the 6-bit entry is the DAC index.
    for (unsigned i = 0; i < 16; ++i) colours[i] = dac_colour(vga, vga.attr_palette[i] & 0x3F);
}

void decode_text(const Machine& machine, std::uint64_t frame, TextScreen& screen) {
    const Vga& vga = machine.vga;
    const TextGeometry g = text_geometry(machine);
    screen.columns = g.columns;
    screen.rows = g.rows;
    screen.cell_height = g.cell_height;
    screen.wide = g.wide;
    screen.cell_dots = g.cell_dots;
    screen.underline_line = vga.crtc[0x14] & 0x1F;

    Rgb colours[16];
    attribute_colours(vga, colours);
    const bool blink_on = frame % char_blink_frames < char_blink_frames / 2;
    const bool cursor_on = frame % cursor_blink_frames < cursor_blink_frames / 2;
    screen.cursor_first_line = g.cursor_first_line;
    screen.cursor_last_line = g.cursor_last_line;
    screen.cursor_enabled = g.cursor_enabled;
    screen.cursor_index = g.cursor_index;
    screen.cursor_location = g.cursor_location;
    const int cells = screen.rows * screen.columns;

    screen.cells.resize(static_cast<std::size_t>(cells));
    for (int i = 0; i < cells; ++i) {
        const std::uint32_t at = cell_address(g, i);
        const std::uint8_t attr = machine.text_memory[at + 1];
        ShownCell& cell = screen.cells[static_cast<std::size_t>(i)];
        cell.code = machine.text_memory[at];
        cell.attribute = attr;
        if (vga.mono_attributes) {
            mono_look(attr, colours, vga.blink_enabled, cell);
        } else {
            cell.fg = colours[attr & 0x0F];
            cell.bg = colours[vga.blink_enabled ? (attr >> 4) & 0x07 : attr >> 4];
            cell.underline = false;
        }
        cell.glyph_hidden = vga.blink_enabled && (attr & 0x80) && !blink_on;
        if (cell.glyph_hidden) cell.underline = false;
        cell.cursor = cursor_on && i == screen.cursor_index;
    }
}

}  // namespace pc
