// The scan-out: text screens decoded cell by cell and drawn with the character
// generator; graphics by the CRTC's address counter walked over the planes, one
// character clock at a time, through the attribute controller or straight to the DAC.

#include "machine/scanout.h"

#include <array>
#include <cstring>

#include "machine/machine.h"

namespace pc {
namespace {

constexpr int scan_lines = 400;
constexpr int text_dots = 720;
constexpr int graphics_dots = 640;
constexpr int char_clocks = 80;  // horizontal display end of every mode we set
constexpr std::uint32_t plane_mask = Vga::plane_bytes - 1;

Rgb dac_colour(const Vga& vga, unsigned index) {
    const std::uint8_t* c = &vga.dac[3 * (index & 0xFF)];
    return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
}

inline std::uint8_t* put(std::uint8_t* out, Rgb c) {
    out[0] = c.r;
    out[1] = c.g;
    out[2] = c.b;
    return out + 3;
}

void size_picture(Picture& picture, int width) {
    picture.width = width;
    picture.height = scan_lines;
    picture.rgb.resize(static_cast<std::size_t>(width) * scan_lines * 3);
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
    Rgb colours[16];
    attribute_colours(vga, colours);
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

void rasterise_text(const Machine& machine, const TextScreen& screen, Picture& picture) {
    size_picture(picture, text_dots);
    const int height = screen.cell_height;
    const bool tall_font = height > 8;
    const std::uint8_t* font =
        tall_font ? machine.font.glyphs_8x16.data() : machine.font.glyphs_8x8.data();
    const int font_lines = tall_font ? 16 : 8;
    std::uint8_t* out = picture.rgb.data();
    for (int row = 0, y = 0; y < scan_lines; ++row) {
        const ShownCell* cells = &screen.cells[static_cast<std::size_t>(row * screen.columns)];
        for (int line = 0; line < height && y < scan_lines; ++line, ++y) {
            const bool in_cursor = line >= screen.cursor_first_line && line <= screen.cursor_last_line;
            for (int col = 0; col < screen.columns; ++col) {
                const ShownCell& cell = cells[col];
                unsigned dots = 0;  // 9 bits, bit 8 the leftmost dot
                if (!cell.glyph_hidden && line < font_lines) {
                    const unsigned glyph = font[cell.code * font_lines + line];
                    dots = glyph << 1;
                    // Line graphics: box-drawing codes carry their eighth dot into the ninth.
                    if (cell.code >= 0xC0 && cell.code <= 0xDF) dots |= glyph & 1;
                }
                if ((cell.underline && line == screen.underline_line) || (cell.cursor && in_cursor))
                    dots = 0x1FF;
                const Rgb pair[2] = {cell.bg, cell.fg};
                if (screen.wide) {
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

void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture) {
    const Vga& vga = machine.vga;
    if (!vga.graphics_mode) {
        TextScreen screen;
        decode_text(machine, frame, screen);
        rasterise_text(machine, screen, picture);
    } else if (vga.shift_256)
        scan_256(vga, picture);
    else
        scan_16(vga, picture);
}

void scan_out(const Machine& machine, Picture& picture) {
    scan_out_at_frame(machine, machine.frame_number(), picture);
}

}  // namespace pc
