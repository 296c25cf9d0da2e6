#include "hosts/window/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace pc {

Taps make_taps(int source, int target) {
    Taps t;
    t.source = source;
    t.target = target;
    t.first.resize(static_cast<std::size_t>(target));
    t.weight.resize(static_cast<std::size_t>(target));
    const int k = std::max(1, (target + source - 1) / source);
    const double step = static_cast<double>(k) * source / target;
    for (int x = 0; x < target; ++x) {
        const double u = std::max(0.0, (x + 0.5) * step - 0.5);
        const int i = static_cast<int>(u);
        const int a = std::min(i / k, source - 1), b = std::min((i + 1) / k, source - 1);
        t.first[x] = a;
        t.weight[x] = a == b ? 0 : static_cast<std::uint16_t>(std::lround((u - i) * 256));
        // The last pixel as all of its left neighbour's right one: every tap then has a
        // next pixel to read, and the loops need no test for the edge.
        if (a == source - 1 && source > 1) {
            t.first[x] = a - 1;
            t.weight[x] = 256;
        }
    }
    return t;
}

// The two loops below are written for the vectoriser (this file is built with -O3);
// each also has a clone for AVX2, taken where the processor has it.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define KELWARN_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define KELWARN_CLONES
#endif

KELWARN_CLONES
void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int pixels) {
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* po = reinterpret_cast<std::uint8_t*>(out);
    const std::uint32_t v = 256 - w;
    const auto bytes = static_cast<std::size_t>(pixels) * 4;
    for (std::size_t i = 0; i < bytes; ++i) po[i] = static_cast<std::uint8_t>((pa[i] * v + pb[i] * w) >> 8);
}

namespace {

// Target pixels [x0, x1) of one line across: each the mix of its tap and the next.
KELWARN_CLONES
void scale_across(const std::uint32_t* __restrict source, const std::int32_t* __restrict first,
                  const std::uint16_t* __restrict weight, std::uint32_t* __restrict out, int x0, int x1) {
    for (int x = x0; x < x1; ++x) {
        const std::int32_t i = first[x];
        const std::uint32_t p = source[i], q = source[i + 1];
        const std::uint32_t w = weight[x], v = 256 - w;
        const std::uint32_t rb = (((p & 0xFF00FFu) * v + (q & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
        const std::uint32_t ag = (((p >> 8) & 0xFF00FFu) * v + ((q >> 8) & 0xFF00FFu) * w) & 0xFF00FF00u;
        out[x] = rb | ag;
    }
}

// The target range whose taps read source range [s0, s1).
void reach(const Taps& t, int s0, int s1, int& t0, int& t1) {
    t0 = 0;
    while (t0 < t.target && t.first[t0] + (t.weight[t0] ? 1 : 0) < s0) ++t0;
    t1 = t.target;
    while (t1 > t0 && t.first[t1 - 1] >= s1) --t1;
}

}  // namespace

DirtyRect Scaler::scale(const PixelPicture& picture, DirtyRect changed, std::uint32_t* target, std::ptrdiff_t pitch,
                        int width, int height) {
    const int sw = picture.width(), sh = picture.height();
    if (sw <= 0 || sh <= 0 || width <= 0 || height <= 0) return {};
    if (columns_.source != sw || columns_.target != width) {
        columns_ = make_taps(sw, width);
        across_valid_ = false;
    }
    if (rows_.source != sh || rows_.target != height) {
        rows_ = make_taps(sh, height);
        across_valid_ = false;
    }
    if (!across_valid_) {
        across_.resize(static_cast<std::size_t>(width) * sh);
        changed = DirtyRect{0, 0, sw, sh};
        across_valid_ = true;
    }
    if (changed.empty()) return {};
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    reach(columns_, changed.x0, changed.x1, x0, x1);
    reach(rows_, changed.y0, changed.y1, y0, y1);
    if (x0 >= x1 || y0 >= y1) return {};

    const auto line_across = [&](int y) { return &across_[static_cast<std::size_t>(picture.stored_line(y)) * width]; };
    for (int y = changed.y0; y < changed.y1; ++y)
        if (picture.stored_line(y) == y)
            scale_across(picture.line(y), columns_.first.data(), columns_.weight.data(), line_across(y), x0, x1);
    for (int y = y0; y < y1; ++y) {
        const int r = rows_.first[y];
        const std::uint32_t w = rows_.weight[y];
        const std::uint32_t* a = line_across(r) + x0;
        std::uint32_t* out = target + y * pitch + x0;
        const std::uint32_t* b = w ? line_across(r + 1) + x0 : a;
        if (a == b)
            std::memcpy(out, a, static_cast<std::size_t>(x1 - x0) * 4);
        else
            blend_row(a, b, w, out, x1 - x0);
    }
    return DirtyRect{x0, y0, x1, y1};
}

}  // namespace pc
