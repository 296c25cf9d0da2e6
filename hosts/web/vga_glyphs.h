// The VGA's character generator for the web page, made from the console fonts at build
// time by pack_vga_fonts (the page reads no font files).
#pragma once

#include <cstdint>

namespace pc::web {

extern const std::uint8_t vga_glyphs_8x16[256 * 16];
extern const std::uint8_t vga_glyphs_8x8[256 * 8];

}  // namespace pc::web
