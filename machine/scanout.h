// The scan-out: the picture the VGA puts on the monitor for the machine's state.
// Every mode comes out as 400 scan lines: text modes 720 dots wide (9-dot cells, or
// 18 in the 40-column modes), the 256-colour modes 640 (each pixel two dots).
#pragma once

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

// The changed part of a picture: columns [x0, x1), lines [y0, y1); empty when x0 >= x1.
struct DirtyRect {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// The picture as 32-bit pixels, kept from one scan-out to the next so that each one
// redraws only what changed. A line that repeats the one above it (each pixel row of
// the 200-line modes is scanned twice) is stored once.
class PixelPicture {
public:
    explicit PixelPicture(PixelLayout layout = {}) : layout_(layout) {}

    int width() const { return width_; }
    int height() const { return height_; }
    const PixelLayout& layout() const { return layout_; }
    // Line y's pixels; the same pointer as its first line above for a repeated line.
    const std::uint32_t* line(int y) const { return &pixels_[static_cast<std::size_t>(stored_[y]) * width_]; }
    // The line whose pixels line y shows (y itself unless it repeats one).
    int stored_line(int y) const { return stored_[y]; }
    // What the last scan-out changed.
    const DirtyRect& dirty() const { return dirty_; }
    // Forgets what is kept: the next scan-out draws, and reports, everything.
    void invalidate() { width_ = 0; }

private:
    friend class ScanOutWriter;
    PixelLayout layout_;
    int width_ = 0, height_ = 0;
    bool text_ = false;
    bool fonts_loaded_ = false;
    std::vector<std::uint32_t> pixels_;
    std::vector<std::uint16_t> stored_;
    DirtyRect dirty_;
    TextScreen screen_;  // the text screen its pixels show, in text modes
    TextScreen spare_;   // the next one, decoded beside it
    std::vector<std::uint32_t> scratch_;
};

// The picture of `frame` into `picture`, drawing only the lines and cells that differ
// from what it held; its dirty() says where.
void scan_out_pixels(const Machine& machine, std::uint64_t frame, PixelPicture& picture);

// The same dots as 8-bit RGB.
void rgb_picture(const PixelPicture& pixels, Picture& picture);

}  // namespace pc
