// The scan-out: walks the CRTC's address counter over memory, one character clock at a
// time, the way the VGA feeds its attribute controller and DAC, and writes the dots.

#include "console/machine/scanout.h"

#include <array>
#include <cstring>

#include "console/machine/machine.h"

namespace pc {
namespace {

constexpr int scan_lines = 400;
constexpr int text_dots = 720;
constexpr int graphics_dots = 640;
constexpr int char_clocks = 80;  // horizontal display end of every mode we set
constexpr std::uint32_t text_mask = Machine::text_memory_bytes - 1;
constexpr std::uint32_t plane_mask = Vga::plane_bytes - 1;

constexpr std::uint64_t char_blink_frames = 32;    // 16 on, 16 off
constexpr std::uint64_t cursor_blink_frames = 16;  // 8 on, 8 off

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
};

inline std::uint8_t* put(std::uint8_t* out, Rgb c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    return out + 3;
}

Rgb dac_colour(const Vga& vga, unsigned index) {
    const std::uint8_t* c = &vga.dac[3 * (index & 0xFF)];
    return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
}

// The attribute controller's 16 palette registers as the DAC shows them (colour select
// is 0 in every mode we set, so the 6-bit entry is the DAC index).
std::array<Rgb, 16> attribute_colours(const Vga& vga) {
    std::array<Rgb, 16> colours;
    for (unsigned i = 0; i < 16; ++i) colours[i] = dac_colour(vga, vga.attr_palette[i] & 0x3F);
    return colours;
}

void size_picture(Picture& picture, int width) {
    picture.width = width;
    picture.height = scan_lines;
    picture.rgb.resize(static_cast<std::size_t>(width) * scan_lines * 3);
}

// --- text

struct Cell {
    std::uint8_t code;
    Rgb fg, bg;
    bool glyph_hidden;  // invisible attribute, or blinking in the off phase
    bool underline;
    bool cursor;
};

// Mode 7 attributes the way a monochrome monitor shows them: only "normal", "bright",
// "reverse", "underline" and "invisible" exist. Normal and bright are the palette entries
// the mode set loads for 0x07 and 0x0F, black is entry 0.
void mono_look(std::uint8_t attr, const std::array<Rgb, 16>& colours, bool blink_enabled,
               Cell& cell) {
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

void scan_text(const Machine& machine, std::uint64_t frame, Picture& picture) {
    const Vga& vga = machine.vga;
    size_picture(picture, text_dots);

    const bool wide = vga.dot_clock_halved();
    const int columns = wide ? char_clocks / 2 : char_clocks;
    const int height = vga.max_scan_line() + 1;
    const bool tall_font = height > 8;
    const std::uint8_t* font =
        tall_font ? machine.font.glyphs_8x16.data() : machine.font.glyphs_8x8.data();
    const int font_lines = tall_font ? 16 : 8;

    const auto colours = attribute_colours(vga);
    const bool blink_on = frame % char_blink_frames < char_blink_frames / 2;
    const int underline_line = vga.crtc[0x14] & 0x1F;
    const int cursor_first = vga.cursor_start() & 0x1F;
    const int cursor_last = vga.cursor_end() & 0x1F;
    const bool cursor_shown = (vga.cursor_start() & 0x20) == 0 && cursor_first <= cursor_last &&
                              frame % cursor_blink_frames < cursor_blink_frames / 2;

    std::array<Cell, char_clocks> cells;
    std::uint8_t* out = picture.rgb.data();
    for (int row = 0, y = 0; y < scan_lines; ++row) {
        // The CRTC counts in words; a text cell is one word of memory.
        const std::uint32_t row_counter = vga.start_address() + static_cast<std::uint32_t>(row * columns);
        for (int col = 0; col < columns; ++col) {
            const std::uint32_t counter = row_counter + static_cast<std::uint32_t>(col);
            const std::uint32_t at = (counter * 2) & text_mask;
            const std::uint8_t attr = machine.text_memory[at + 1];
            Cell& cell = cells[col];
            cell.code = machine.text_memory[at];
            const bool blinking = vga.blink_enabled && (attr & 0x80);
            if (vga.mono_attributes) {
                mono_look(attr, colours, vga.blink_enabled, cell);
            } else {
                cell.fg = colours[attr & 0x0F];
                cell.bg = colours[vga.blink_enabled ? (attr >> 4) & 0x07 : attr >> 4];
                cell.underline = false;
            }
            cell.glyph_hidden = blinking && !blink_on;
            if (cell.glyph_hidden) cell.underline = false;
            cell.cursor = cursor_shown && (counter & 0xFFFF) == vga.cursor_location();
        }

        for (int line = 0; line < height && y < scan_lines; ++line, ++y) {
            const bool in_cursor = line >= cursor_first && line <= cursor_last;
            for (int col = 0; col < columns; ++col) {
                const Cell& cell = cells[col];
                unsigned dots = 0;  // 9 bits, bit 8 the leftmost dot
                if (!cell.glyph_hidden && line < font_lines) {
                    const unsigned glyph = font[cell.code * font_lines + line];
                    dots = glyph << 1;
                    // Line graphics: box-drawing codes carry their eighth dot into the ninth.
                    if (cell.code >= 0xC0 && cell.code <= 0xDF) dots |= glyph & 1;
                }
                if ((cell.underline && line == underline_line) || (cell.cursor && in_cursor))
                    dots = 0x1FF;
                const Rgb pair[2] = {cell.bg, cell.fg};
                if (wide) {
                    for (int d = 8; d >= 0; --d) {
                        const Rgb c = pair[(dots >> d) & 1];
                        out = put(put(out, c), c);
                    }
                } else {
                    for (int d = 8; d >= 0; --d) out = put(out, pair[(dots >> d) & 1]);
                }
            }
        }
    }
}

// --- graphics

// The memory address the CRTC puts out for counter value `counter`.
struct Addressing {
    int shift;  // doubleword 2, word 1, byte 0
    explicit Addressing(const Vga& vga)
        : shift(vga.doubleword_mode() ? 2 : vga.byte_mode() ? 0 : 1) {}
    std::uint32_t operator()(std::uint32_t counter) const { return (counter << shift) & plane_mask; }
};

// Every scan line of a character row shows the same memory: compute the first, copy it.
template <typename DrawLine>
void scan_graphics(const Vga& vga, Picture& picture, DrawLine draw_line) {
    size_picture(picture, graphics_dots);
    const int height = vga.max_scan_line() + 1;
    const std::uint32_t row_stride = vga.offset() * 2u;
    const std::size_t line_bytes = static_cast<std::size_t>(graphics_dots) * 3;
    std::uint8_t* out = picture.rgb.data();
    for (int y = 0; y < scan_lines; ++y, out += line_bytes) {
        if (y % height != 0) {
            std::memcpy(out, out - line_bytes, line_bytes);
            continue;
        }
        draw_line(vga.displayed_start + static_cast<std::uint32_t>(y / height) * row_stride, out);
    }
}

void scan_256(const Vga& vga, Picture& picture) {
    std::array<Rgb, 256> colours;
    for (unsigned i = 0; i < 256; ++i) colours[i] = dac_colour(vga, i);
    const Addressing address(vga);
    // Each address holds four pixels side by side, planes 0 to 3, each two dots wide.
    scan_graphics(vga, picture, [&](std::uint32_t row_counter, std::uint8_t* out) {
        for (std::uint32_t c = 0; c < char_clocks; ++c) {
            const std::uint32_t a = address(row_counter + c);
            for (const auto& plane : vga.planes) {
                const Rgb colour = colours[plane[a]];
                out = put(put(out, colour), colour);
            }
        }
    });
}

void scan_16(const Vga& vga, Picture& picture) {
    const auto colours = attribute_colours(vga);
    const Addressing address(vga);
    // Each address holds eight pixels, one bit of each plane per pixel, bit 7 leftmost.
    scan_graphics(vga, picture, [&](std::uint32_t row_counter, std::uint8_t* out) {
        for (std::uint32_t c = 0; c < char_clocks; ++c) {
            const std::uint32_t a = address(row_counter + c);
            const unsigned p0 = vga.planes[0][a], p1 = vga.planes[1][a], p2 = vga.planes[2][a],
                           p3 = vga.planes[3][a];
            for (int bit = 7; bit >= 0; --bit) {
                const unsigned index = ((p0 >> bit) & 1) | (((p1 >> bit) & 1) << 1) |
                                       (((p2 >> bit) & 1) << 2) | (((p3 >> bit) & 1) << 3);
                out = put(out, colours[index]);
            }
        }
    });
}

}  // namespace

void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture) {
    const Vga& vga = machine.vga;
    if (!vga.graphics_mode)
        scan_text(machine, frame, picture);
    else if (vga.shift_256)
        scan_256(vga, picture);
    else
        scan_16(vga, picture);
}

void scan_out(const Machine& machine, Picture& picture) {
    scan_out_at_frame(machine, machine.frame_number(), picture);
}

}  // namespace pc
