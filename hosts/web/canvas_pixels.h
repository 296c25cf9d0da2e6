// The canvas's pixels as the web host keeps them: the scan-out's changed lines copied in,
// one dot a pixel in the canvas's own layout, and the lines the page is to draw again.
// Built in every build, so that the native tests hold it to the picture.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/scanout.h"

namespace pc {

// The canvas's own layout: RGBA bytes, a word a dot on little-endian WebAssembly.
inline constexpr PixelLayout canvas_layout{.red_shift = 0, .green_shift = 8, .blue_shift = 16, .alpha = 0xFF000000u};

class CanvasPixels {
public:
    // Brings the pixels to `picture`, of which `changed` is new (`exposed`: the page lost
    // what it showed, or the picture's size changed: all of it); the lines to draw again,
    // none when nothing changed.
    DirtyRect update(const PixelPicture& picture, const DirtyRect& changed, bool exposed);
    const std::vector<std::uint32_t>& pixels() const { return pixels_; }

private:
    std::vector<std::uint32_t> pixels_;
};

}  // namespace pc
