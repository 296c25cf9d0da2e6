// The scan-out: the picture the VGA puts on the monitor for the machine's state.
// Every mode comes out as 400 scan lines: text modes 720 dots wide (9-dot cells, or
// 18 in the 40-column modes; 640 with 8-dot cells), the 256-colour modes 640 (each
// pixel two dots).
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "machine/display.h"

namespace pc {

class Machine;

// What the monitor shows now; blink and the cursor follow the machine's frame count.
void scan_out(const Machine& machine, Picture& picture);

// The same picture with blink and cursor in their phase of the given frame.
void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture);

// Where the 8-bit components sit in a 32-bit pixel (the layout a window's pixels have).
struct PixelLayout {
    int red_shift = 16, green_shift = 8, blue_shift = 0;
    std::uint32_t alpha = 0;  // set in every pixel
    std::uint32_t pack(Rgb c) const {
        return alpha | (std::uint32_t{c.r} << red_shift) | (std::uint32_t{c.g} << green_shift) |
               (std::uint32_t{c.b} << blue_shift);
    }
    bool operator==(const PixelLayout&) const = default;
};

// The CRTC's registers as a graphics picture is laid out by them, and the latched start.
using GraphicsGeometry = std::array<std::uint8_t, 0x19 + 2>;

// The changed part of a picture: columns [x0, x1), lines [y0, y1); empty when x0 >= x1.
struct DirtyRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The smallest rectangle that holds both.
inline DirtyRect merge(const DirtyRect& a, const DirtyRect& b) {
    if (a.empty()) return b;
    if (b.empty()) return a;
    return DirtyRect{std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}

// The 256 colours a 256-colour picture's indices stand for, packed in a pixel layout,
// and each colour's bytes again component by component (byte k of colour i at
// bytes[k * 256 + i]), the form the vector lookup takes them in.
struct IndexColours {
    std::array<std::uint32_t, 256> packed{};
    std::array<std::uint8_t, 4 * 256> bytes{};
    void set(unsigned i, std::uint32_t colour) {
        packed[i] = colour;
        for (unsigned k = 0; k < 4; ++k) bytes[k * 256 + i] = static_cast<std::uint8_t>(colour >> (8 * k));
    }
};

// The pixels of `count` indices into `out`.
void look_up_colours(const IndexColours& colours, const std::uint8_t* indices, int count, std::uint32_t* out);

// The picture as 32-bit pixels, kept from one scan-out to the next so that each one
// redraws only what changed. Its stores what the VGA's pixels are, not dots: a pixel of
// the 256-colour modes is two dots wide and is stored once, and a line that repeats the
// one above it (each pixel row of the 200-line modes is scanned twice) is stored once.
// Made `with_indices`, it keeps a 256-colour mode's lines as the DAC's indices beside
// the frame's colours for them (indexed()), a quarter of the bytes, for a consumer that
// looks the colours up as it reads each line (line_pixels()); line() is then not there.
class PixelPicture {
public:
    explicit PixelPicture(PixelLayout layout = {}, bool with_indices = false)
        : layout_(layout), with_indices_(with_indices) {}

    int width() const { return width_; }    // in dots
    int height() const { return height_; }  // in scan lines
    int dot_width() const { return dot_width_; }
    int pixel_width() const { return width_ / dot_width_; }
    const PixelLayout& layout() const { return layout_; }
    bool with_indices() const { return with_indices_; }
    // The lines are indices (a 256-colour mode in a picture made with them).
    bool indexed() const { return indexed_; }
    // Line y's pixels (pixel_width() of them); the same pointer for a repeated line. Not
    // for an indexed picture.
    const std::uint32_t* line(int y) const { return &pixels_[slot_offset(y)]; }
    // An indexed picture's line y and the colours of its indices.
    const std::uint8_t* indices(int y) const { return &indices_[slot_offset(y)]; }
    const IndexColours& colours() const { return colours_; }
    // Line y's pixels into `out` (pixel_width() of them), whichever the form.
    void line_pixels(int y, std::uint32_t* out) const {
        if (indexed_)
            look_up_colours(colours_, indices(y), pixel_width(), out);
        else
            std::copy_n(line(y), pixel_width(), out);
    }
    std::uint32_t dot(int x, int y) const {
        return indexed_ ? colours_.packed[indices(y)[x / dot_width_]] : line(y)[x / dot_width_];
    }
    // Line y one pixel a dot: width() of them into `dots`.
    void copy_dots(int y, std::uint32_t* dots) const {
        if (dot_width_ == 1 && !indexed_) {
            std::copy_n(line(y), width_, dots);
            return;
        }
        for (int x = 0; x < pixel_width(); ++x) {
            const std::uint32_t pixel = indexed_ ? colours_.packed[indices(y)[x]] : line(y)[x];
            for (int d = 0; d < dot_width_; ++d) dots[dot_width_ * x + d] = pixel;
        }
    }
    // The line whose pixels line y shows (y itself unless it repeats one above).
    int stored_line(int y) const { return stored_[y]; }
    // What the last scan-out changed, in dots and scan lines.
    const DirtyRect& dirty() const { return dirty_; }

private:
    friend class ScanOutWriter;
    std::size_t slot_offset(int y) const { return static_cast<std::size_t>(slot_[y]) * pixel_width(); }
    PixelLayout layout_;
    bool with_indices_ = false;
    bool indexed_ = false;
    int width_ = 0, height_ = 0, dot_width_ = 1;
    int kind_ = 0;  // text, 256 colours, 16 colours
    bool fonts_loaded_ = false;
    std::vector<std::uint32_t> pixels_;  // the stored lines, top first
    std::vector<std::uint8_t> indices_;  // the same of an indexed picture
    IndexColours colours_;               // of an indexed picture's indices
    std::vector<std::uint16_t> stored_;  // per scan line: the line it shows
    std::vector<std::uint16_t> slot_;    // per scan line: that line's place in pixels_
    DirtyRect dirty_;
    GraphicsGeometry geometry_{};  // what a graphics picture was drawn with
    TextScreen screen_;  // the text screen its pixels show, in text modes
    TextScreen spare_;   // the next one, decoded beside it
};

// The picture of `frame` into `picture`, drawing only the lines and cells that differ
// from what it held; its dirty() says where.
void scan_out_pixels(const Machine& machine, std::uint64_t frame, PixelPicture& picture);

// The same dots as 8-bit RGB.
void rgb_picture(const PixelPicture& pixels, Picture& picture);

}  // namespace pc
