// The scan-out: text screens decoded cell by cell and drawn with the character
// generator; graphics by the CRTC's address counter walked over the planes, one
// character clock at a time, through the attribute controller or straight to the DAC.
// Everything that is fixed for a frame (addressing, colour tables, the font) is settled
// before the first dot; a scan line is drawn aside and only the dots that differ from
// the kept picture are stored, so that a caller can redraw just those.

#include "machine/scanout.h"

#include <algorithm>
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

std::uint32_t dac_pixel(const Vga& vga, unsigned index, const PixelLayout& layout) {
    const std::uint8_t* c = &vga.dac[3 * (index & 0xFF)];
    return layout.pack({dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])});
}

// Each address holds four pixels side by side, planes 0 to 3, each two dots wide.
template <int shift>  // the CRTC's addressing: doubleword 2, word 1, byte 0
void line_256(const Vga& vga, const std::uint32_t* colours, std::uint32_t counter, std::uint32_t* out) {
    for (std::uint32_t c = 0; c < char_clocks; ++c, out += 8) {
        const std::uint32_t a = ((counter + c) << shift) & plane_mask;
        for (int p = 0; p < 4; ++p) out[2 * p] = out[2 * p + 1] = colours[vga.planes[p][a]];
    }
}

// Bit i of a byte, bit 7 first, as byte i of a word: eight pixels' bits of one plane.
constexpr std::array<std::uint64_t, 256> bit_spread = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            if ((b >> (7 - i)) & 1) t[b] |= std::uint64_t{1} << (8 * i);
    return t;
}();

// Each address holds eight pixels, one bit of each plane per pixel, bit 7 leftmost.
template <int shift>
void line_16(const Vga& vga, const std::uint32_t* colours, std::uint32_t counter, std::uint32_t* out) {
    for (std::uint32_t c = 0; c < char_clocks; ++c, out += 8) {
        const std::uint32_t a = ((counter + c) << shift) & plane_mask;
        const std::uint64_t indices = bit_spread[vga.planes[0][a]] | bit_spread[vga.planes[1][a]] << 1 |
                                      bit_spread[vga.planes[2][a]] << 2 | bit_spread[vga.planes[3][a]] << 3;
        for (int i = 0; i < 8; ++i) out[i] = colours[(indices >> (8 * i)) & 0x0F];
    }
}

using LineDrawer = void (*)(const Vga&, const std::uint32_t*, std::uint32_t, std::uint32_t*);

LineDrawer line_drawer(const Vga& vga) {
    const int shift = vga.doubleword_mode() ? 2 : vga.byte_mode() ? 0 : 1;
    if (vga.shift_256) return shift == 2 ? line_256<2> : shift == 1 ? line_256<1> : line_256<0>;
    return shift == 2 ? line_16<2> : shift == 1 ? line_16<1> : line_16<0>;
}

// Stores `fresh` over `kept` where they differ; widens `dirty` by the columns it changed.
bool store_line(const std::uint32_t* fresh, std::uint32_t* kept, int width, DirtyRect& dirty) {
    int first = 0, last = width;
    while (first < width && fresh[first] == kept[first]) ++first;
    if (first == width) return false;
    while (fresh[last - 1] == kept[last - 1]) --last;
    std::memcpy(kept + first, fresh + first, static_cast<std::size_t>(last - first) * 4);
    dirty.x0 = std::min(dirty.x0, first);
    dirty.x1 = std::max(dirty.x1, last);
    return true;
}

bool same_geometry(const TextScreen& a, const TextScreen& b) {
    return a.columns == b.columns && a.rows == b.rows && a.cell_height == b.cell_height && a.wide == b.wide &&
           a.underline_line == b.underline_line && a.cursor_first_line == b.cursor_first_line &&
           a.cursor_last_line == b.cursor_last_line && a.cells.size() == b.cells.size();
}

}  // namespace

class ScanOutWriter {
public:
    ScanOutWriter(const Machine& machine, PixelPicture& picture) : machine_(machine), p_(picture) {}

    void scan(std::uint64_t frame) {
        const Vga& vga = machine_.vga;
        const bool text = !vga.graphics_mode;
        const int width = text ? text_dots : graphics_dots;
        const int repeat = text ? 1 : vga.max_scan_line() + 1;
        // A new shape, a new way of storing lines, or glyphs that came since: all anew.
        full_ = p_.width_ != width || p_.text_ != text || p_.stored_.size() != scan_lines ||
                p_.fonts_loaded_ != machine_.font.loaded;
        if (!full_) {
            for (int y = 0; y < scan_lines && !full_; ++y) full_ = p_.stored_[y] != y - y % repeat;
        }
        if (full_) {
            p_.width_ = width;
            p_.height_ = scan_lines;
            p_.text_ = text;
            p_.fonts_loaded_ = machine_.font.loaded;
            p_.pixels_.assign(static_cast<std::size_t>(width) * scan_lines, 0);
            p_.stored_.resize(scan_lines);
            for (int y = 0; y < scan_lines; ++y) p_.stored_[y] = static_cast<std::uint16_t>(y - y % repeat);
            p_.screen_.cells.clear();
        }
        p_.dirty_ = DirtyRect{width, scan_lines, 0, 0};
        if (text)
            scan_text(frame);
        else
            scan_graphics(repeat);
        if (full_) p_.dirty_ = DirtyRect{0, 0, width, scan_lines};
        if (p_.dirty_.empty()) p_.dirty_ = DirtyRect{};
    }

private:
    void mark_lines(int y0, int y1) {
        p_.dirty_.y0 = std::min(p_.dirty_.y0, y0);
        p_.dirty_.y1 = std::max(p_.dirty_.y1, y1);
    }

    void scan_graphics(int repeat) {
        const Vga& vga = machine_.vga;
        std::uint32_t colours[256];
        if (vga.shift_256) {
            for (unsigned i = 0; i < 256; ++i) colours[i] = dac_pixel(vga, i, p_.layout_);
        } else {
            // Colour select is 0 in every mode we set, so the 6-bit entry is the DAC index.
            for (unsigned i = 0; i < 16; ++i) colours[i] = dac_pixel(vga, vga.attr_palette[i] & 0x3F, p_.layout_);
        }
        const LineDrawer draw = line_drawer(vga);
        const std::uint32_t row_stride = vga.offset() * 2u;
        p_.scratch_.resize(graphics_dots);
        for (int y = 0; y < scan_lines; y += repeat) {
            std::uint32_t* kept = &p_.pixels_[static_cast<std::size_t>(y) * graphics_dots];
            const std::uint32_t counter = vga.displayed_start + static_cast<std::uint32_t>(y / repeat) * row_stride;
            if (full_) {
                draw(vga, colours, counter, kept);
                continue;
            }
            draw(vga, colours, counter, p_.scratch_.data());
            if (store_line(p_.scratch_.data(), kept, graphics_dots, p_.dirty_))
                mark_lines(y, std::min(y + repeat, scan_lines));
        }
    }

    void scan_text(std::uint64_t frame) {
        TextScreen& screen_ = p_.spare_;
        decode_text(machine_, frame, screen_);
        const TextScreen& old = p_.screen_;
        if (!full_ && !same_geometry(old, screen_)) full_ = true;
        const int height = screen_.cell_height;
        const int cell_dots = screen_.wide ? 18 : 9;
        for (int row = 0, y = 0; y < scan_lines; ++row, y += height) {
            const std::size_t first_cell = static_cast<std::size_t>(row) * screen_.columns;
            int c0 = 0, c1 = screen_.columns;
            if (!full_) {
                while (c0 < c1 && screen_.cells[first_cell + c0] == old.cells[first_cell + c0]) ++c0;
                if (c0 == c1) continue;
                while (screen_.cells[first_cell + c1 - 1] == old.cells[first_cell + c1 - 1]) --c1;
            }
            draw_cells(screen_, row, y, c0, c1);
            p_.dirty_.x0 = std::min(p_.dirty_.x0, c0 * cell_dots);
            p_.dirty_.x1 = std::max(p_.dirty_.x1, c1 * cell_dots);
            mark_lines(y, std::min(y + height, scan_lines));
        }
        std::swap(p_.screen_, screen_);
    }

    // Cells [c0, c1) of a row of cells, every scan line of it.
    void draw_cells(const TextScreen& s, int row, int top, int c0, int c1) {
        const bool tall_font = s.cell_height > 8;
        const std::uint8_t* font = tall_font ? machine_.font.glyphs_8x16.data() : machine_.font.glyphs_8x8.data();
        const int font_lines = tall_font ? 16 : 8;
        const ShownCell* cells = &s.cells[static_cast<std::size_t>(row) * s.columns];
        std::uint32_t fg[char_clocks], bg[char_clocks];
        for (int col = c0; col < c1; ++col) {
            fg[col] = p_.layout_.pack(cells[col].fg);
            bg[col] = p_.layout_.pack(cells[col].bg);
        }
        const int cell_dots = s.wide ? 18 : 9;
        for (int line = 0, y = top; line < s.cell_height && y < scan_lines; ++line, ++y) {
            const bool in_cursor = line >= s.cursor_first_line && line <= s.cursor_last_line;
            std::uint32_t* out = &p_.pixels_[static_cast<std::size_t>(y) * text_dots + c0 * cell_dots];
            for (int col = c0; col < c1; ++col) {
                const ShownCell& cell = cells[col];
                unsigned dots = 0;  // 9 bits, bit 8 the leftmost dot
                if (!cell.glyph_hidden && line < font_lines) {
                    const unsigned glyph = font[cell.code * font_lines + line];
                    dots = glyph << 1;
                    // Line graphics: box-drawing codes carry their eighth dot into the ninth.
                    if (cell.code >= 0xC0 && cell.code <= 0xDF) dots |= glyph & 1;
                }
                if ((cell.underline && line == s.underline_line) || (cell.cursor && in_cursor)) dots = 0x1FF;
                const std::uint32_t on = fg[col], off = bg[col];
                if (s.wide) {
                    for (int d = 8; d >= 0; --d, out += 2) out[0] = out[1] = (dots >> d) & 1 ? on : off;
                } else {
                    for (int d = 8; d >= 0; --d) *out++ = (dots >> d) & 1 ? on : off;
                }
            }
        }
    }

    const Machine& machine_;
    PixelPicture& p_;
    bool full_ = false;
};

void scan_out_pixels(const Machine& machine, std::uint64_t frame, PixelPicture& picture) {
    ScanOutWriter(machine, picture).scan(frame);
}

void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture) {
    PixelPicture pixels;
    scan_out_pixels(machine, frame, pixels);
    rgb_picture(pixels, picture);
}

void rgb_picture(const PixelPicture& pixels, Picture& picture) {
    const PixelLayout& layout = pixels.layout();
    picture.width = pixels.width();
    picture.height = pixels.height();
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    std::uint8_t* out = picture.rgb.data();
    for (int y = 0; y < picture.height; ++y) {
        const std::uint32_t* in = pixels.line(y);
        for (int x = 0; x < picture.width; ++x, out += 3) {
            out[0] = static_cast<std::uint8_t>(in[x] >> layout.red_shift);
            out[1] = static_cast<std::uint8_t>(in[x] >> layout.green_shift);
            out[2] = static_cast<std::uint8_t>(in[x] >> layout.blue_shift);
        }
    }
}

void scan_out(const Machine& machine, Picture& picture) {
    scan_out_at_frame(machine, machine.frame_number(), picture);
}

}  // namespace pc
