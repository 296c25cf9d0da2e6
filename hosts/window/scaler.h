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

// N target pixels at a time, for the vector paths: their taps relative to `base` and
// their weights.
template <int N>
struct AcrossGroup {
    std::int32_t base = 0;
    bool fits = false;    // all taps and their next pixels within 2N pixels of base, else done one by one
    bool narrow = false;  // within N
    std::int32_t index[N]{};
    std::uint32_t weight[N]{};  // w | w << 16
};
template <int N>
std::vector<AcrossGroup<N>> across_groups(const Taps& taps);

// The loops' forms: plain C++ for the vectoriser, or written for AVX2 or AVX-512.
enum class Vectors { plain, avx2, avx512 };
std::vector<Vectors> usable_vectors();  // on this processor, plain first
Vectors best_vectors();

// One component of two pixels mixed, (a * (256 - w) + b * w) / 256 rounded down, for
// every byte of a row.
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int pixels,
               Vectors vectors = best_vectors());

class Scaler {
public:
    explicit Scaler(Vectors vectors = best_vectors()) : vectors_(vectors) {}

    // Draws into `target` (rows `pitch` pixels apart; the picture's place, width x
    // height) what `changed` of `picture` reaches, or all of it with `everything` or
    // after a change of sizes. Returns the part of the target it drew. Takes indexed
    // pictures too.
    DirtyRect scale(const PixelPicture& picture, DirtyRect changed, std::uint32_t* target, std::ptrdiff_t pitch,
                    int width, int height, bool everything = false);

private:
    // Target pixels [x0, x1) of one source line, into `out` and, where given, `out2`.
    void across(const std::uint32_t* source, std::uint32_t* out, int x0, int x1, std::uint32_t* out2 = nullptr) const;
    Vectors vectors_;
    Taps columns_, rows_;
    int columns_dot_width_ = 0;
    struct Across {
        int line = -1;                     // the source line scaled across
        const std::uint32_t* at = nullptr;  // where it is: `pixels` or a target row
        std::vector<std::uint32_t> pixels;
    };
    Across across_[2];
    std::vector<std::uint32_t> looked_up_;  // an indexed picture's line, as pixels
    std::vector<AcrossGroup<8>> groups_;    // AVX2
    std::vector<AcrossGroup<16>> groups16_;  // AVX-512
};

}  // namespace pc
