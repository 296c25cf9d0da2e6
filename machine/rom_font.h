// The character generator a VGA BIOS keeps in ROM: 256 glyphs in CP437 order.
// The host fills it from the system's console fonts before the machine starts.
#pragma once

#include <array>
#include <cstdint>

namespace pc {

struct RomFont {
    // Glyph g, scan line y: one byte, bit 7 the leftmost dot.
    std::array<std::uint8_t, 256 * 16> glyphs_8x16{};
    std::array<std::uint8_t, 256 * 8> glyphs_8x8{};
    bool loaded = false;
};

}  // namespace pc
