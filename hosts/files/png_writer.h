// PNG files of 8-bit RGB pictures: the headless dump and the window's screenshot key.
#pragma once

#include <cstdint>
#include <string>

namespace pc {

// The PNG of `w` x `h` pixels, rows top to bottom, 3 bytes each; empty on failure.
std::string encode_png_rgb(int w, int h, const std::uint8_t* rgb);

// Writes it as a new file (see safe_file.h): with `replace`, in place of what stands
// under the name, else only where nothing does. False, and nothing left behind, if it
// cannot be written.
bool write_png_rgb(const std::string& path, int w, int h, const std::uint8_t* rgb, bool replace = true);

}  // namespace pc
