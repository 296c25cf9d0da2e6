// The scan-out: text screens decoded cell by cell and drawn with the character
// generator; graphics by the CRTC's address counter walked over the planes, one
// character clock at a time, through the attribute controller or straight to the DAC.
// Everything that is fixed for a frame (addressing, colour tables, the font) is settled
// before the first dot; graphics lines are drawn over the kept picture noting what
// changes, text cells only where the decode differs, so that a caller can redraw just
// that.

#include "machine/scanout.h"

#include <algorithm>
#include <array>
#include <atomic>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
// The C library's header is C (clang's C++ does not take its _Bool).
#if __has_include(<sys/platform/x86.h>) && !defined(__clang__)
#define KELWARN_CPU_FEATURES_FROM_LIBC 1
#include <sys/platform/x86.h>
#endif
#endif

#include "machine/machine.h"
#include "machine/scanout_forms.h"

namespace pc {

namespace {

constexpr int scan_lines = 400;
constexpr int text_dots = 720;
constexpr int graphics_dots = 640;
constexpr int char_clocks = 80;  // horizontal display end of every mode we set
constexpr std::uint32_t plane_mask = Vga::plane_bytes - 1;

// The dots [first, last) of a line that a scan-out changed.
struct Span {
    int first = graphics_dots, last = 0;
    void add(int clock) {
        first = std::min(first, clock * 8);
        last = clock * 8 + 8;
    }
};

// Each address holds four pixels side by side, planes 0 to 3 (each two dots wide, stored
// once). The line is drawn over the kept one; with `compare`, noting the character
// clocks that change.
template <int shift, bool compare>  // shift: the CRTC's addressing, doubleword 2, word 1, byte 0
Span line_256(const Vga& vga, const IndexColours& colours, std::uint32_t counter, std::uint32_t* out) {
    Span span;
    for (std::uint32_t c = 0; c < char_clocks; ++c, out += 4) {
        const std::uint32_t a = ((counter + c) << shift) & plane_mask;
        std::uint32_t changed = 0;
        for (int p = 0; p < 4; ++p) {
            const std::uint32_t colour = colours.packed[vga.planes[p][a]];
            if (compare) changed |= out[p] ^ colour;
            out[p] = colour;
        }
        if (changed) span.add(static_cast<int>(c));
    }
    return span;
}

// The same line as the DAC's indices; with `compare`, a clock changes where an index
// does or where the colour of its index does (`recoloured`, one flag an index).
template <int shift, bool compare>
Span indices_256(const Vga& vga, const std::uint8_t* recoloured, std::uint32_t counter, std::uint8_t* out) {
    Span span;
    for (std::uint32_t c = 0; c < char_clocks; ++c, out += 4) {
        const std::uint32_t a = ((counter + c) << shift) & plane_mask;
        unsigned changed = 0;
        for (int p = 0; p < 4; ++p) {
            const std::uint8_t index = vga.planes[p][a];
            if (compare) changed |= (out[p] ^ index) | recoloured[index];
            out[p] = index;
        }
        if (changed) span.add(static_cast<int>(c));
    }
    return span;
}

// Bit i of a byte, bit 7 first, as byte i of a word: eight pixels' bits of one plane.
constexpr std::array<std::uint64_t, 256> bit_spread = [] {
    std::array<std::uint64_t, 256> t{};
    for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i)
            if ((b >> (7 - i)) & 1) t[b] |= std::uint64_t{1} << (8 * i);
    return t;
}();

// Each address holds eight pixels, one bit of each plane per pixel, bit 7 leftmost.
template <int shift, bool compare>
Span line_16(const Vga& vga, const IndexColours& colours, std::uint32_t counter, std::uint32_t* out) {
    Span span;
    for (std::uint32_t c = 0; c < char_clocks; ++c, out += 8) {
        const std::uint32_t a = ((counter + c) << shift) & plane_mask;
        const std::uint64_t indices = bit_spread[vga.planes[0][a]] | bit_spread[vga.planes[1][a]] << 1 |
                                      bit_spread[vga.planes[2][a]] << 2 | bit_spread[vga.planes[3][a]] << 3;
        std::uint32_t changed = 0;
        for (int i = 0; i < 8; ++i) {
            const std::uint32_t colour = colours.packed[(indices >> (8 * i)) & 0x0F];
            if (compare) changed |= out[i] ^ colour;
            out[i] = colour;
        }
        if (changed) span.add(static_cast<int>(c));
    }
    return span;
}

#if defined(__x86_64__) && defined(__GNUC__)
// GCC 12's AVX-512 headers start vectors undefined on purpose, which its own warning
// then takes for a fault.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// A table lookup where the processor permutes bytes (VBMI): sixty-four pixels at a time,
// each component looked up in its own 256-byte table by two two-register permutes, and
// the four components interleaved into pixels. The interleaving works within 128-bit
// lanes: the indices come in the order it undoes, byte j holding pixel
// 16 * (j % 16 / 4) + 4 * (j / 16) + j % 4.
#define KELWARN_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))
constexpr int interleaved_pixel(int j) { return 16 * (j % 16 / 4) + 4 * (j / 16) + j % 4; }

struct ColourTables {
    __m512i table[4][4];
    KELWARN_VBMI explicit ColourTables(const IndexColours& colours) {
        for (int k = 0; k < 4; ++k)
            for (int q = 0; q < 4; ++q) table[k][q] = _mm512_loadu_si512(colours.bytes.data() + k * 256 + q * 64);
    }
};

KELWARN_VBMI inline void store_colours(const ColourTables& t, __m512i indices, std::uint32_t* out) {
    const __mmask64 upper = _mm512_movepi8_mask(indices);  // colours 128 to 255
    __m512i component[4];
    for (int k = 0; k < 4; ++k)
        component[k] = _mm512_mask_blend_epi8(upper, _mm512_permutex2var_epi8(t.table[k][0], indices, t.table[k][1]),
                                              _mm512_permutex2var_epi8(t.table[k][2], indices, t.table[k][3]));
    const __m512i low01 = _mm512_unpacklo_epi8(component[0], component[1]);
    const __m512i high01 = _mm512_unpackhi_epi8(component[0], component[1]);
    const __m512i low23 = _mm512_unpacklo_epi8(component[2], component[3]);
    const __m512i high23 = _mm512_unpackhi_epi8(component[2], component[3]);
    _mm512_storeu_si512(out, _mm512_unpacklo_epi16(low01, low23));
    _mm512_storeu_si512(out + 16, _mm512_unpackhi_epi16(low01, low23));
    _mm512_storeu_si512(out + 32, _mm512_unpacklo_epi16(high01, high23));
    _mm512_storeu_si512(out + 48, _mm512_unpackhi_epi16(high01, high23));
}

// Sixteen clocks' bytes of each plane, a plane a lane.
KELWARN_VBMI inline __m512i plane_bytes_16(const Vga& vga, std::uint32_t at) {
    __m512i planes = _mm512_castsi128_si512(_mm_loadu_si128(reinterpret_cast<const __m128i*>(&vga.planes[0][at])));
    planes = _mm512_inserti32x4(planes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&vga.planes[1][at])), 1);
    planes = _mm512_inserti32x4(planes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&vga.planes[2][at])), 2);
    return _mm512_inserti32x4(planes, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&vga.planes[3][at])), 3);
}

// Pixel i of sixteen clocks is plane i % 4's byte at clock i / 4: its place in plane_bytes_16.
constexpr std::uint8_t plane_byte_of(int pixel) { return static_cast<std::uint8_t>(16 * (pixel % 4) + pixel / 4); }

template <typename Pick>
constexpr std::array<std::uint8_t, 64> byte_picks(Pick pick) {
    std::array<std::uint8_t, 64> o{};
    for (int j = 0; j < 64; ++j) o[j] = pick(j);
    return o;
}

// Byte addressing without the line wrapping at 64 KiB.
KELWARN_VBMI Span line_256_permuted(const Vga& vga, const IndexColours& colours, std::uint32_t counter,
                                    std::uint32_t* out) {
    if (counter + char_clocks > Vga::plane_bytes) return line_256<0, false>(vga, colours, counter, out);
    static constexpr auto picks = byte_picks([](int j) { return plane_byte_of(interleaved_pixel(j)); });
    const __m512i order = _mm512_loadu_si512(picks.data());
    const ColourTables tables(colours);
    for (std::uint32_t c = 0; c < char_clocks; c += 16, out += 64)
        store_colours(tables, _mm512_permutexvar_epi8(order, plane_bytes_16(vga, counter + c)), out);
    return {};
}

// The indices alone, in pixel order.
KELWARN_VBMI Span indices_256_permuted(const Vga& vga, const std::uint8_t*, std::uint32_t counter, std::uint8_t* out) {
    if (counter + char_clocks > Vga::plane_bytes) return indices_256<0, false>(vga, nullptr, counter, out);
    static constexpr auto picks = byte_picks([](int j) { return plane_byte_of(j); });
    const __m512i order = _mm512_loadu_si512(picks.data());
    for (std::uint32_t c = 0; c < char_clocks; c += 16, out += 64)
        _mm512_storeu_si512(out, _mm512_permutexvar_epi8(order, plane_bytes_16(vga, counter + c)));
    return {};
}

KELWARN_VBMI void look_up_colours_permuted(const IndexColours& colours, const std::uint8_t* indices, int count,
                                           std::uint32_t* out) {
    static constexpr auto picks = byte_picks([](int j) { return static_cast<std::uint8_t>(interleaved_pixel(j)); });
    const __m512i order = _mm512_loadu_si512(picks.data());
    const ColourTables tables(colours);
    int i = 0;
    for (; i + 64 <= count; i += 64)
        store_colours(tables, _mm512_permutexvar_epi8(order, _mm512_loadu_si512(indices + i)), out + i);
    for (; i < count; ++i) out[i] = colours.packed[indices[i]];
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#endif

std::atomic<ScanOutForm> forced_form{ScanOutForm::best};

#if defined(__x86_64__) && defined(__GNUC__)
// Asked of the C library, which found it out at start-up: the compiler's own check would
// probe the processor at the start of every program, graphics or not, and on a virtual
// machine every probe is a trip to the hypervisor.
bool cpu_permutes_bytes() {
#if defined(KELWARN_CPU_FEATURES_FROM_LIBC)
    return CPU_FEATURE_ACTIVE(AVX512F) && CPU_FEATURE_ACTIVE(AVX512BW) && CPU_FEATURE_ACTIVE(AVX512_VBMI);
#else
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vbmi");
#endif
}

ScanOutForm form_in_use() {
    static const ScanOutForm best = cpu_permutes_bytes() ? ScanOutForm::permute : ScanOutForm::plain;
    const ScanOutForm forced = forced_form.load(std::memory_order_relaxed);
    return forced == ScanOutForm::best ? best : forced;
}
#endif

using LineDrawer = Span (*)(const Vga&, const IndexColours&, std::uint32_t, std::uint32_t*);
using IndexDrawer = Span (*)(const Vga&, const std::uint8_t*, std::uint32_t, std::uint8_t*);

int address_shift(const Vga& vga) { return vga.doubleword_mode() ? 2 : vga.byte_mode() ? 0 : 1; }

template <bool compare>
LineDrawer line_drawer(const Vga& vga) {
    const int shift = address_shift(vga);
#if defined(__x86_64__) && defined(__GNUC__)
    if (!compare && vga.shift_256 && shift == 0 && form_in_use() == ScanOutForm::permute) return line_256_permuted;
#endif
    if (vga.shift_256)
        return shift == 2 ? line_256<2, compare> : shift == 1 ? line_256<1, compare> : line_256<0, compare>;
    return shift == 2 ? line_16<2, compare> : shift == 1 ? line_16<1, compare> : line_16<0, compare>;
}

template <bool compare>
IndexDrawer index_drawer(const Vga& vga) {
    const int shift = address_shift(vga);
#if defined(__x86_64__) && defined(__GNUC__)
    if (!compare && shift == 0 && form_in_use() == ScanOutForm::permute) return indices_256_permuted;
#endif
    return shift == 2 ? indices_256<2, compare> : shift == 1 ? indices_256<1, compare> : indices_256<0, compare>;
}

// Where a graphics picture comes from in memory and how it is laid out (the CRTC, the
// latched start): when any of it moves, every line is drawn again without looking for
// changes. Colours stay out of it: a new palette entry may change few dots.
GraphicsGeometry graphics_geometry(const Vga& vga) {
    GraphicsGeometry g{};
    std::copy(vga.crtc.begin(), vga.crtc.end(), g.begin());
    for (int cursor_or_start : {0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F}) g[cursor_or_start] = 0;
    g[vga.crtc.size()] = static_cast<std::uint8_t>(vga.displayed_start);
    g[vga.crtc.size() + 1] = static_cast<std::uint8_t>(vga.displayed_start >> 8);
    return g;
}

bool same_geometry(const TextScreen& a, const TextScreen& b) {
    return a.columns == b.columns && a.rows == b.rows && a.cell_height == b.cell_height && a.wide == b.wide &&
           a.cell_dots == b.cell_dots &&
           a.underline_line == b.underline_line && a.cursor_first_line == b.cursor_first_line &&
           a.cursor_last_line == b.cursor_last_line && a.cells.size() == b.cells.size();
}

}  // namespace

class ScanOutWriter {
public:
    ScanOutWriter(const Machine& machine, PixelPicture& picture) : machine_(machine), p_(picture) {}

    void scan(std::uint64_t frame) {
        const Vga& vga = machine_.vga;
        const bool text = !vga.graphics_mode;
        const int kind = text ? 0 : vga.shift_256 ? 1 : 2;
        const int width = text ? (vga.eight_dot_clocks() ? char_clocks * 8 : text_dots) : graphics_dots;
        const int repeat = text ? 1 : vga.max_scan_line() + 1;
        // A new shape, a new way of storing lines, or glyphs that came since: all anew.
        full_ = p_.width_ != width || p_.kind_ != kind || p_.stored_.size() != scan_lines ||
                p_.fonts_loaded_ != machine_.font.loaded;
        if (!full_) {
            for (int y = 0; y < scan_lines && !full_; ++y) full_ = p_.stored_[y] != y - y % repeat;
        }
        if (full_) {
            p_.width_ = width;
            p_.height_ = scan_lines;
            p_.kind_ = kind;
            p_.dot_width_ = kind == 1 ? 2 : 1;
            p_.fonts_loaded_ = machine_.font.loaded;
            p_.indexed_ = p_.with_indices_ && kind == 1;
            const std::size_t stored = static_cast<std::size_t>(p_.pixel_width()) * ((scan_lines + repeat - 1) / repeat);
            p_.pixels_.assign(p_.indexed_ ? 0 : stored, 0);
            p_.indices_.assign(p_.indexed_ ? stored : 0, 0);
            p_.stored_.resize(scan_lines);
            p_.slot_.resize(scan_lines);
            for (int y = 0; y < scan_lines; ++y) {
                p_.stored_[y] = static_cast<std::uint16_t>(y - y % repeat);
                p_.slot_[y] = static_cast<std::uint16_t>(y / repeat);
            }
            p_.screen_.cells.clear();
        }
        p_.dirty_ = DirtyRect{width, scan_lines, 0, 0};
        if (text)
            scan_text(frame);
        else
            scan_graphics(repeat);
        if (full_) p_.dirty_ = DirtyRect{0, 0, width, scan_lines};
        if (p_.dirty_.empty()) p_.dirty_ = DirtyRect{};
    }

private:
    void mark_lines(int y0, int y1) {
        p_.dirty_.y0 = std::min(p_.dirty_.y0, y0);
        p_.dirty_.y1 = std::max(p_.dirty_.y1, y1);
    }

    void scan_graphics(int repeat) {
        const Vga& vga = machine_.vga;
        IndexColours colours;
        if (vga.shift_256) {
            for (unsigned i = 0; i < 256; ++i) colours.set(i, p_.layout_.pack(dac_colour(vga, i)));
        } else {
            Rgb attribute[16];
            attribute_colours(vga, attribute);
            for (unsigned i = 0; i < 16; ++i) colours.packed[i] = p_.layout_.pack(attribute[i]);
        }
        const GraphicsGeometry geometry = graphics_geometry(vga);
        if (geometry != p_.geometry_) full_ = true;
        p_.geometry_ = geometry;
        const std::uint32_t row_stride = vga.offset() * 2u;
        const auto counter_of = [&](int y) {
            return vga.displayed_start + static_cast<std::uint32_t>(y / repeat) * row_stride;
        };
        if (p_.indexed_) {
            // A line is drawn again where its indices changed or the colours of its indices did.
            std::uint8_t recoloured[256];
            for (unsigned i = 0; i < 256; ++i) recoloured[i] = colours.packed[i] != p_.colours_.packed[i];
            p_.colours_ = colours;
            const IndexDrawer draw = full_ ? index_drawer<false>(vga) : index_drawer<true>(vga);
            for (int y = 0; y < scan_lines; y += repeat)
                note(y, repeat, draw(vga, recoloured, counter_of(y), const_cast<std::uint8_t*>(p_.indices(y))));
            return;
        }
        const LineDrawer draw = full_ ? line_drawer<false>(vga) : line_drawer<true>(vga);
        for (int y = 0; y < scan_lines; y += repeat)
            note(y, repeat, draw(vga, colours, counter_of(y), const_cast<std::uint32_t*>(p_.line(y))));
    }

    // What a graphics line's drawing changed.
    void note(int y, int repeat, const Span& span) {
        if (span.first >= span.last) return;
        p_.dirty_.x0 = std::min(p_.dirty_.x0, span.first);
        p_.dirty_.x1 = std::max(p_.dirty_.x1, span.last);
        mark_lines(y, std::min(y + repeat, scan_lines));
    }

    void scan_text(std::uint64_t frame) {
        TextScreen& screen_ = p_.spare_;
        decode_text(machine_, frame, screen_);
        const TextScreen& old = p_.screen_;
        if (!full_ && !same_geometry(old, screen_)) full_ = true;
        const int height = screen_.cell_height;
        const int cell_dots = screen_.cell_dots * (screen_.wide ? 2 : 1);
        for (int row = 0, y = 0; y < scan_lines; ++row, y += height) {
            const std::size_t first_cell = static_cast<std::size_t>(row) * screen_.columns;
            int c0 = 0, c1 = screen_.columns;
            if (!full_) {
                while (c0 < c1 && screen_.cells[first_cell + c0] == old.cells[first_cell + c0]) ++c0;
                if (c0 == c1) continue;
                while (screen_.cells[first_cell + c1 - 1] == old.cells[first_cell + c1 - 1]) --c1;
            }
            draw_cells(screen_, row, y, c0, c1);
            p_.dirty_.x0 = std::min(p_.dirty_.x0, c0 * cell_dots);
            p_.dirty_.x1 = std::max(p_.dirty_.x1, c1 * cell_dots);
            mark_lines(y, std::min(y + height, scan_lines));
        }
        std::swap(p_.screen_, screen_);
    }

    // Cells [c0, c1) of a row of cells, every scan line of it.
    void draw_cells(const TextScreen& s, int row, int top, int c0, int c1) {
        const bool tall_font = s.cell_height > 8;
        const std::uint8_t* font = tall_font ? machine_.font.glyphs_8x16.data() : machine_.font.glyphs_8x8.data();
        const int font_lines = tall_font ? 16 : 8;
        const ShownCell* cells = &s.cells[static_cast<std::size_t>(row) * s.columns];
        std::uint32_t fg[char_clocks], bg[char_clocks];
        for (int col = c0; col < c1; ++col) {
            fg[col] = p_.layout_.pack(cells[col].fg);
            bg[col] = p_.layout_.pack(cells[col].bg);
        }
        const int cell_dots = s.cell_dots * (s.wide ? 2 : 1);
        // An 8-dot cell puts out the glyph's eight dots without the ninth.
        const int last_dot = s.cell_dots == 9 ? 0 : 1;
        for (int line = 0, y = top; line < s.cell_height && y < scan_lines; ++line, ++y) {
            const bool in_cursor = line >= s.cursor_first_line && line <= s.cursor_last_line;
            std::uint32_t* out = const_cast<std::uint32_t*>(p_.line(y)) + c0 * cell_dots;
            for (int col = c0; col < c1; ++col) {
                const ShownCell& cell = cells[col];
                unsigned dots = 0;  // 9 bits, bit 8 the leftmost dot
                if (!cell.glyph_hidden && line < font_lines) {
                    const unsigned glyph = font[cell.code * font_lines + line];
                    dots = glyph << 1;
                    // Line graphics: box-drawing codes carry their eighth dot into the ninth.
                    if (cell.code >= 0xC0 && cell.code <= 0xDF) dots |= glyph & 1;
                }
                if ((cell.underline && line == s.underline_line) || (cell.cursor && in_cursor)) dots = 0x1FF;
                const std::uint32_t on = fg[col], off = bg[col];
                if (s.wide) {
                    for (int d = 8; d >= last_dot; --d, out += 2) out[0] = out[1] = (dots >> d) & 1 ? on : off;
                } else {
                    for (int d = 8; d >= last_dot; --d) *out++ = (dots >> d) & 1 ? on : off;
                }
            }
        }
    }

    const Machine& machine_;
    PixelPicture& p_;
    bool full_ = false;
};

void look_up_colours(const IndexColours& colours, const std::uint8_t* indices, int count, std::uint32_t* out) {
#if defined(__x86_64__) && defined(__GNUC__)
    if (form_in_use() == ScanOutForm::permute) return look_up_colours_permuted(colours, indices, count, out);
#endif
    for (int i = 0; i < count; ++i) out[i] = colours.packed[indices[i]];
}

bool scan_out_form_runs(ScanOutForm form) {
    switch (form) {
    case ScanOutForm::best:
    case ScanOutForm::plain: return true;
#if defined(__x86_64__) && defined(__GNUC__)
    case ScanOutForm::permute: return cpu_permutes_bytes();
#else
    case ScanOutForm::permute: return false;
#endif
    }
    return false;
}

bool force_scan_out_form(ScanOutForm form) {
    if (!scan_out_form_runs(form)) return false;
    forced_form.store(form, std::memory_order_relaxed);
    return true;
}

void scan_out_pixels(const Machine& machine, std::uint64_t frame, PixelPicture& picture) {
    ScanOutWriter(machine, picture).scan(frame);
}

void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture) {
    PixelPicture pixels;
    scan_out_pixels(machine, frame, pixels);
    rgb_picture(pixels, picture);
}

void rgb_picture(const PixelPicture& pixels, Picture& picture) {
    const PixelLayout& layout = pixels.layout();
    picture.width = pixels.width();
    picture.height = pixels.height();
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    std::uint8_t* out = picture.rgb.data();
    for (int y = 0; y < picture.height; ++y) {
        for (int x = 0; x < picture.width; ++x, out += 3) {
            const std::uint32_t dot = pixels.dot(x, y);
            out[0] = static_cast<std::uint8_t>(dot >> layout.red_shift);
            out[1] = static_cast<std::uint8_t>(dot >> layout.green_shift);
            out[2] = static_cast<std::uint8_t>(dot >> layout.blue_shift);
        }
    }
}

void scan_out(const Machine& machine, Picture& picture) {
    scan_out_at_frame(machine, machine.frame_number(), picture);
}

}  // namespace pc
