// PNG pictures: of 8-bit RGB for the headless dump and the window's screenshot key, of
// a palette for the terminal's kitty frames.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "machine/display.h"

namespace pc {

// The PNG of `w` x `h` pixels, rows top to bottom, 3 bytes each; empty on failure.
std::string encode_png_rgb(int w, int h, const std::uint8_t* rgb);
// The same of one byte each, an index into `palette` (1 to 256 colours), compressed fast,
// or as hard as zlib can (`smallest`: a picture sent once, over a slow link).
std::string encode_png_indexed(int w, int h, const std::uint8_t* indices, const std::vector<Rgb>& palette,
                               bool smallest = false);

// Writes it as a new file (see safe_file.h): with `replace`, in place of what stands
// under the name, else only where nothing does. False, and nothing left behind, if it
// cannot be written.
bool write_png_rgb(const std::string& path, int w, int h, const std::uint8_t* rgb, bool replace = true);

}  // namespace pc
