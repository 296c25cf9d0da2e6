// The intro picture, built into dravint: four bands of 100 rows x 640 pixel bytes in the
// order band 3, 2, 1, 0 (band 0 = rows 0-99), then its palette, 256 x (red, green, blue)
// in 6-bit DAC units. Generated from assets/kelwarn.png by pack_picture.
#pragma once
#include <cstddef>
inline constexpr std::size_t planar_picture_band_bytes = 64000;
inline constexpr std::size_t planar_picture_block_bytes = 256768;
extern const unsigned char planar_picture_block[planar_picture_block_bytes];
