#include "hosts/window/scaler.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#if KELWARN_AVX2
#include <immintrin.h>
#endif

namespace pc {

Taps make_taps(int source, int target, int dot_width) {
    Taps t;
    t.source = source / dot_width;
    t.target = target;
    t.first.resize(static_cast<std::size_t>(target));
    t.weight.resize(static_cast<std::size_t>(target));
    const int k = std::max(1, (target + source - 1) / source);
    const double step = static_cast<double>(k) * source / target;
    for (int x = 0; x < target; ++x) {
        const double u = std::max(0.0, (x + 0.5) * step - 0.5);
        const int i = static_cast<int>(u);
        const int a = std::min(i / k, source - 1), b = std::min((i + 1) / k, source - 1);
        // Dots a and b of one pixel are the same colour: that pixel alone.
        const int pixel = a / dot_width;
        const bool two = b / dot_width != pixel;
        t.first[x] = pixel;
        t.weight[x] = two ? static_cast<std::uint16_t>(std::lround((u - i) * 256)) : 0;
        // The last pixel alone is read as its left neighbour's next one at full weight:
        // every tap then has a next pixel to read, and the loops need no edge test.
        if (pixel == t.source - 1 && t.source > 1) {
            t.first[x] = pixel - 1;
            t.weight[x] = 256;
        }
    }
    return t;
}

// Each loop has a plain form, written for the vectoriser (this file is built with -O3),
// and AVX2 and AVX-512 ones, taken where the processor has them.
namespace {

std::uint32_t mix(std::uint32_t p, std::uint32_t q, std::uint32_t w) {
    const std::uint32_t v = 256 - w;
    const std::uint32_t rb = (((p & 0xFF00FFu) * v + (q & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
    const std::uint32_t ag = (((p >> 8) & 0xFF00FFu) * v + ((q >> 8) & 0xFF00FFu) * w) & 0xFF00FF00u;
    return rb | ag;
}

void across_plain(const std::uint32_t* source, const Taps& t, std::uint32_t* out, int x0, int x1,
                  std::uint32_t* out2 = nullptr) {
    for (int x = x0; x < x1; ++x) {
        out[x] = mix(source[t.first[x]], source[t.first[x] + 1], t.weight[x]);
        if (out2) out2[x] = out[x];
    }
}

void blend_row_plain(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out,
                     int pixels) {
    const auto* pa = reinterpret_cast<const std::uint8_t*>(a);
    const auto* pb = reinterpret_cast<const std::uint8_t*>(b);
    auto* po = reinterpret_cast<std::uint8_t*>(out);
    // The sum fits 16 bits (at most 255 * 256): the vectoriser keeps 16-bit lanes.
    const auto w16 = static_cast<std::uint16_t>(w), v16 = static_cast<std::uint16_t>(256 - w);
    const auto bytes = static_cast<std::size_t>(pixels) * 4;
    for (std::size_t i = 0; i < bytes; ++i)
        po[i] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(pa[i] * v16 + pb[i] * w16) >> 8);
}

#if KELWARN_AVX2
// GCC 12's AVX-512 headers start vectors undefined on purpose, which its own warning
// then takes for a fault.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

// Eight pixels of a and b mixed, each by its weight in both 16-bit halves of its lane
// (w | w << 16): red and blue in one multiply, alpha and green in the other, with no
// byte shuffles (the shuffle unit is what limits the loops here).
__attribute__((target("avx2"))) inline __m256i mix8(__m256i a, __m256i b, __m256i w) {
    const __m256i low = _mm256_set1_epi32(0x00FF00FF), high = _mm256_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m256i v = _mm256_sub_epi16(_mm256_set1_epi16(256), w);
    const __m256i rb = _mm256_srli_epi16(_mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(a, low), v),
                                                          _mm256_mullo_epi16(_mm256_and_si256(b, low), w)),
                                         8);
    const __m256i ag = _mm256_add_epi16(_mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(a, 8), low), v),
                                        _mm256_mullo_epi16(_mm256_and_si256(_mm256_srli_epi32(b, 8), low), w));
    return _mm256_or_si256(rb, _mm256_and_si256(ag, high));
}

// Eight target pixels whose taps all lie within 16 source pixels from `base` (8 where
// the source is magnified, as the 320 pixels of a 256-colour line mostly are): both taps
// picked out of one or two loads by permutes, then mixed.
__attribute__((target("avx2"))) void across_avx2(const std::uint32_t* source, const AcrossGroup<8>* groups, int g0,
                                                 int g1, std::uint32_t* out, std::uint32_t* out2) {
    const __m256i seven = _mm256_set1_epi32(7), one = _mm256_set1_epi32(1);
    for (int g = g0; g < g1; ++g) {
        const AcrossGroup<8>& group = groups[g];
        const __m256i lo = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + group.base));
        const __m256i ip = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.index));
        const __m256i iq = _mm256_add_epi32(ip, one);
        __m256i p = _mm256_permutevar8x32_epi32(lo, ip), q = _mm256_permutevar8x32_epi32(lo, iq);
        if (!group.narrow) {
            const __m256i hi = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + group.base + 8));
            p = _mm256_blendv_epi8(p, _mm256_permutevar8x32_epi32(hi, ip), _mm256_cmpgt_epi32(ip, seven));
            q = _mm256_blendv_epi8(q, _mm256_permutevar8x32_epi32(hi, iq), _mm256_cmpgt_epi32(iq, seven));
        }
        const __m256i w = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(group.weight));
        const __m256i mixed = mix8(p, q, w);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + 8 * g), mixed);
        if (out2) _mm256_storeu_si256(reinterpret_cast<__m256i*>(out2 + 8 * g), mixed);
    }
}

__attribute__((target("avx2"))) void blend_row_avx2(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w,
                                                    std::uint32_t* out, int pixels) {
    const __m256i weights = _mm256_set1_epi32(static_cast<int>(w | w << 16));
    int x = 0;
    for (; x + 8 <= pixels; x += 8) {
        const __m256i pa = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(a + x));
        const __m256i pb = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(b + x));
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + x), mix8(pa, pb, weights));
    }
    for (; x < pixels; ++x) out[x] = mix(a[x], b[x], w);
}

// The same sixteen pixels at a time, the taps of a group picked out of 32 source pixels
// by one permute each.
#define KELWARN_AVX512 __attribute__((target("avx512f,avx512bw")))
KELWARN_AVX512 inline __m512i mix16(__m512i a, __m512i b, __m512i w) {
    const __m512i low = _mm512_set1_epi32(0x00FF00FF), high = _mm512_set1_epi32(static_cast<int>(0xFF00FF00u));
    const __m512i v = _mm512_sub_epi16(_mm512_set1_epi16(256), w);
    const __m512i rb = _mm512_srli_epi16(_mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(a, low), v),
                                                          _mm512_mullo_epi16(_mm512_and_si512(b, low), w)),
                                         8);
    const __m512i ag = _mm512_add_epi16(_mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(a, 8), low), v),
                                        _mm512_mullo_epi16(_mm512_and_si512(_mm512_srli_epi32(b, 8), low), w));
    return _mm512_or_si512(rb, _mm512_and_si512(ag, high));
}

// `out2`, where given, takes the same pixels (a line shown on two rows). Rows on 64-byte
// boundaries are written past the cache: the display reads them, this process does not.
template <bool two, bool stream>
KELWARN_AVX512 void across_avx512_into(const std::uint32_t* source, const AcrossGroup<16>* groups, int g0, int g1,
                                       std::uint32_t* out, std::uint32_t* out2) {
    const __m512i one = _mm512_set1_epi32(1);
    for (int g = g0; g < g1; ++g) {
        const AcrossGroup<16>& group = groups[g];
        const __m512i lo = _mm512_loadu_si512(source + group.base);
        const __m512i ip = _mm512_loadu_si512(group.index);
        const __m512i iq = _mm512_add_epi32(ip, one);
        __m512i p, q;
        if (group.narrow) {
            p = _mm512_permutexvar_epi32(ip, lo);
            q = _mm512_permutexvar_epi32(iq, lo);
        } else {
            const __m512i hi = _mm512_loadu_si512(source + group.base + 16);
            p = _mm512_permutex2var_epi32(lo, ip, hi);
            q = _mm512_permutex2var_epi32(lo, iq, hi);
        }
        const __m512i mixed = mix16(p, q, _mm512_loadu_si512(group.weight));
        if constexpr (stream) {
            _mm512_stream_si512(reinterpret_cast<__m512i*>(out + 16 * g), mixed);
            if constexpr (two) _mm512_stream_si512(reinterpret_cast<__m512i*>(out2 + 16 * g), mixed);
        } else {
            _mm512_storeu_si512(out + 16 * g, mixed);
            if constexpr (two) _mm512_storeu_si512(out2 + 16 * g, mixed);
        }
    }
}

KELWARN_AVX512 void across_avx512(const std::uint32_t* source, const AcrossGroup<16>* groups, int g0, int g1,
                                  std::uint32_t* out, std::uint32_t* out2) {
    const auto aligned = [](const std::uint32_t* p) { return (reinterpret_cast<std::uintptr_t>(p) & 63) == 0; };
    if (out2 == nullptr) {
        if (aligned(out)) return across_avx512_into<false, true>(source, groups, g0, g1, out, nullptr);
        return across_avx512_into<false, false>(source, groups, g0, g1, out, nullptr);
    }
    if (aligned(out) && aligned(out2)) return across_avx512_into<true, true>(source, groups, g0, g1, out, out2);
    across_avx512_into<true, false>(source, groups, g0, g1, out, out2);
}

KELWARN_AVX512 void blend_row_avx512(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w,
                                     std::uint32_t* out, int pixels) {
    const __m512i weights = _mm512_set1_epi32(static_cast<int>(w | w << 16));
    int x = 0;
    for (; x + 16 <= pixels; x += 16)
        _mm512_storeu_si512(out + x, mix16(_mm512_loadu_si512(a + x), _mm512_loadu_si512(b + x), weights));
    for (; x < pixels; ++x) out[x] = mix(a[x], b[x], w);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

// The target range whose taps read source range [s0, s1).
void reach(const Taps& t, int s0, int s1, int& t0, int& t1) {
    t0 = 0;
    while (t0 < t.target && t.first[t0] + (t.weight[t0] ? 1 : 0) < s0) ++t0;
    t1 = t.target;
    while (t1 > t0 && t.first[t1 - 1] >= s1) --t1;
}

}  // namespace

std::vector<Vectors> usable_vectors() {
    std::vector<Vectors> usable = {Vectors::plain};
#if KELWARN_AVX2
    if (__builtin_cpu_supports("avx2")) usable.push_back(Vectors::avx2);
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw")) usable.push_back(Vectors::avx512);
#endif
    return usable;
}

Vectors best_vectors() {
    static const Vectors best = usable_vectors().back();
    return best;
}

void blend_row(const std::uint32_t* a, const std::uint32_t* b, std::uint32_t w, std::uint32_t* out, int pixels,
               Vectors vectors) {
#if KELWARN_AVX2
    if (vectors == Vectors::avx512) return blend_row_avx512(a, b, w, out, pixels);
    if (vectors == Vectors::avx2) return blend_row_avx2(a, b, w, out, pixels);
#endif
    (void)vectors;
    blend_row_plain(a, b, w, out, pixels);
}

template <int N>
std::vector<AcrossGroup<N>> across_groups(const Taps& t) {
    std::vector<AcrossGroup<N>> groups(static_cast<std::size_t>(t.target / N));
    for (std::size_t g = 0; g < groups.size(); ++g) {
        AcrossGroup<N>& group = groups[g];
        const int x = static_cast<int>(g) * N;
        // Two loads of N from `base` must hold every tap and the pixel after it, inside
        // the source line.
        group.base = std::min(t.first[x], t.source - 2 * N);
        group.fits = group.base >= 0 && t.first[x + N - 1] + 1 - group.base < 2 * N;
        group.narrow = t.first[x] + N <= t.source && t.first[x + N - 1] + 1 - t.first[x] < N;
        if (group.narrow) group.base = t.first[x];
        for (int i = 0; i < N; ++i) {
            group.index[i] = t.first[x + i] - group.base;
            group.weight[i] = t.weight[x + i] | std::uint32_t{t.weight[x + i]} << 16;
        }
    }
    return groups;
}
template std::vector<AcrossGroup<8>> across_groups(const Taps&);
template std::vector<AcrossGroup<16>> across_groups(const Taps&);

void Scaler::across(const std::uint32_t* source, std::uint32_t* out, int x0, int x1, std::uint32_t* out2) const {
#if KELWARN_AVX2
    // Runs of groups the vector path can take, the others pixel by pixel.
    const auto by_groups = [&](const auto& groups, int n, auto kernel) {
        const int g0 = x0 / n, g1 = std::min(static_cast<int>(groups.size()), (x1 + n - 1) / n);
        for (int g = g0; g < g1;) {
            int run = g;
            while (run < g1 && groups[run].fits) ++run;
            kernel(source, groups.data(), g, run, out, out2);
            if (run < g1) across_plain(source, columns_, out, run * n, run * n + n, out2);
            g = run + 1;
        }
        across_plain(source, columns_, out, std::max(x0, g1 * n), x1, out2);
    };
    if (vectors_ == Vectors::avx512) {
        by_groups(groups16_, 16, across_avx512);
        _mm_sfence();  // the streamed rows are in memory before the display is told of them
        return;
    }
    if (vectors_ == Vectors::avx2) return by_groups(groups_, 8, across_avx2);
#endif
    across_plain(source, columns_, out, x0, x1, out2);
}

DirtyRect Scaler::scale(const PixelPicture& picture, DirtyRect changed, std::uint32_t* target, std::ptrdiff_t pitch,
                        int width, int height, bool everything) {
    const int sw = picture.width(), sh = picture.height(), dot = picture.dot_width();
    if (picture.pixel_width() < 16 || sh < 2 || width <= 0 || height <= 0) return {};
    if (columns_.source != picture.pixel_width() || columns_.target != width || columns_dot_width_ != dot) {
        columns_ = make_taps(sw, width, dot);
        columns_dot_width_ = dot;
        groups_ = across_groups<8>(columns_);
        groups16_ = across_groups<16>(columns_);
        everything = true;
    }
    if (rows_.source != sh || rows_.target != height) {
        rows_ = make_taps(sh, height);
        everything = true;
    }
    if (everything) changed = DirtyRect{0, 0, sw, sh};
    if (changed.empty()) return {};
    int x0 = 0, x1 = 0, y0 = 0, y1 = 0;
    reach(columns_, changed.x0 / dot, (changed.x1 + dot - 1) / dot, x0, x1);
    reach(rows_, changed.y0, changed.y1, y0, y1);
    if (x0 >= x1 || y0 >= y1) return {};

    // Each target row mixes two source lines scaled across; those come in order, so two
    // lines of a width are all the memory the pass needs, and it stays in the cache. A
    // row that is one line alone gets it scaled straight into its place, and a later row
    // reads it from there.
    for (Across& a : across_) {
        a.line = -1;
        a.pixels.resize(static_cast<std::size_t>(width));
    }
    // An indexed picture's line is looked up into a line of pixels as it is read, so that
    // its pixels stay in the cache between the lookup and the scaling.
    looked_up_.resize(static_cast<std::size_t>(picture.pixel_width()));
    const auto source_line = [&](int line) {
        if (!picture.indexed()) return picture.line(line);
        picture.line_pixels(line, looked_up_.data());
        return static_cast<const std::uint32_t*>(looked_up_.data());
    };
    const auto across_line = [&](int line, int keep, std::uint32_t* into) -> const std::uint32_t* {
        for (Across& a : across_)
            if (a.line == line) return a.at;
        Across& a = across_[0].line == keep ? across_[1] : across_[0];
        a.line = line;
        a.at = into ? into : a.pixels.data();
        across(source_line(line), into ? into : a.pixels.data(), x0, x1);
        return a.at;
    };
    // The lines a target row mixes; the same line twice for a row that is one line alone.
    const auto lines_of = [&](int y) {
        const int r = picture.stored_line(rows_.first[y]);
        return std::pair{r, rows_.weight[y] ? picture.stored_line(rows_.first[y] + 1) : r};
    };
    for (int y = y0; y < y1; ++y) {
        const auto [r, next] = lines_of(y);
        std::uint32_t* row = target + y * pitch;
        if (next == r) {
            // A line on this row and the next alone (the 200 lines of a 256-colour mode on
            // 400 rows) is scaled onto both at once.
            if (y + 1 < y1 && lines_of(y + 1) == std::pair{r, r} && across_[0].line != r && across_[1].line != r) {
                across(source_line(r), row, x0, x1, row + pitch);
                ++y;
                continue;
            }
            const std::uint32_t* a = across_line(r, -1, row);
            if (a != row) std::memcpy(row + x0, a + x0, static_cast<std::size_t>(x1 - x0) * 4);
            continue;
        }
        // The second line goes straight into the row below when that row is it alone.
        std::uint32_t* below = y + 1 < y1 && lines_of(y + 1) == std::pair{next, next} ? row + pitch : nullptr;
        const std::uint32_t* a = across_line(r, -1, nullptr);
        const std::uint32_t* b = across_line(next, r, below);
        blend_row(a + x0, b + x0, rows_.weight[y], row + x0, x1 - x0, vectors_);
    }
    return DirtyRect{x0, y0, x1, y1};
}

}  // namespace pc
