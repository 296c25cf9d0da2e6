// The window's picture scaled on the CPU: magnified by whole factors with nearest
// neighbour, then one linear step to the size on the screen, done as a single pair of
// tap tables over whole rows of 32-bit pixels. Only the part of the target that a
// change of the picture reaches is drawn again.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/scanout.h"

namespace pc {

// For each target pixel along one axis: the source pixel it starts from and the weight
// (0-256) of the next one. `source` counts dots, each pixel `dot_width` of them: the taps
// are those of the dots, read from the pixels.
struct Taps {
    int source = 0, target = 0;  // pixels, target pixels
    std::vector<std::int32_t> first;
    std::vector<std::uint16_t> weight;
};
Taps make_taps(int source, int target, int dot_width = 1);

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define KELWARN_AVX2 1
#else
#define KELWARN_AVX2 0
#endif

// Eight target pixels at a time, for the vector path: their taps relative to `base`
// and their weights.
struct AcrossGroup {
    std::int32_t base = 0;
    bool fits = false;  // all taps within 16 pixels of base, else done one by one
    std::int32_t index[8]{};
    std::uint32_t weight[8]{};  // w | w << 16
};
std::vector<AcrossGroup> across_groups(const Taps& taps);

// One component of two pixels mixed, (a * (256 - w) + b * w) / 256 rounded down, for
// every byte of a row.
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int pixels);

class Scaler {
public:
    // Draws into `target` (rows `pitch` pixels apart; the picture's place, width x
    // height) what `changed` of `picture` reaches, or all of it with `everything` or
    // after a change of sizes. Returns the part of the target it drew.
    DirtyRect scale(const PixelPicture& picture, DirtyRect changed, std::uint32_t* target, std::ptrdiff_t pitch,
                    int width, int height, bool everything = false);

private:
    // Target pixels [x0, x1) of one source line.
    void across(const std::uint32_t* source, std::uint32_t* out, int x0, int x1) const;
    Taps columns_, rows_;
    int columns_dot_width_ = 0;
    struct Across {
        int line = -1;  // the source line in `pixels`, scaled across
        std::vector<std::uint32_t> pixels;
    };
    Across across_[2];
    std::vector<AcrossGroup> groups_;
};

}  // namespace pc
