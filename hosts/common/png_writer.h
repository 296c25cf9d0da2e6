// PNG files of 8-bit RGB pictures: the headless dump and the window's screenshot key.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// Writes `w` x `h` pixels, rows top to bottom, 3 bytes each. False (and nothing left
// behind) if the file cannot be written.
bool write_png_rgb(const std::string& path, int w, int h, const std::uint8_t* rgb);

}  // namespace pc
