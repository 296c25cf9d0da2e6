#include "hosts/terminal/terminal_picture.h"

#include <sixel.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "hosts/files/png_writer.h"
#include "machine/machine.h"

namespace pc {
namespace {

// The source pixel that output pixel i of `count` shows, of `size`: the nearest.
int nearest_source(int i, int size, int count) { return static_cast<int>((2LL * i + 1) * size / (2LL * count)); }

// A small open-addressed table from RGB to palette index.
class ColourTable {
public:
    ColourTable() { keys_.fill(empty); }
    // The colour's index, added when new; -1 when the palette is full.
    int find_or_add(std::uint32_t rgb, std::vector<Rgb>& palette) {
        std::size_t slot = (rgb * 2654435761u) >> (32 - bits) & (size - 1);
        for (;;) {
            if (keys_[slot] == rgb) return values_[slot];
            if (keys_[slot] == empty) break;
            slot = (slot + 1) & (size - 1);
        }
        if (palette.size() >= 256) return -1;
        keys_[slot] = rgb;
        values_[slot] = static_cast<std::uint8_t>(palette.size());
        palette.push_back(Rgb{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                              static_cast<std::uint8_t>(rgb)});
        return values_[slot];
    }

private:
    static constexpr int bits = 10;
    static constexpr std::size_t size = std::size_t{1} << bits;
    static constexpr std::uint32_t empty = 0xFFFFFFFFu;
    std::array<std::uint32_t, size> keys_;
    std::array<std::uint8_t, size> values_{};
};

void cube_colours(const Picture& picture, IndexedPicture& out) {
    out.palette.clear();
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 7; ++g)
            for (int b = 0; b < 6; ++b)
                out.palette.push_back(Rgb{static_cast<std::uint8_t>(r * 51), static_cast<std::uint8_t>(g * 255 / 6),
                                          static_cast<std::uint8_t>(b * 51)});
    const std::uint8_t* p = picture.rgb.data();
    for (std::uint8_t& px : out.pixels) {
        const int r = (p[0] * 5 + 127) / 255, g = (p[1] * 6 + 127) / 255, b = (p[2] * 5 + 127) / 255;
        px = static_cast<std::uint8_t>((r * 7 + g) * 6 + b);
        p += 3;
    }
}

void append_base64(std::string& out, const std::string& bytes) {
    static constexpr char digits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        const auto v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16 |
                                                  static_cast<unsigned char>(bytes[i + 1]) << 8 |
                                                  static_cast<unsigned char>(bytes[i + 2]));
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += digits[(v >> 6) & 63];
        out += digits[v & 63];
    }
    if (const std::size_t rest = bytes.size() - i; rest > 0) {
        std::uint32_t v = static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i]) << 16);
        if (rest == 2) v |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += digits[v >> 18];
        out += digits[(v >> 12) & 63];
        out += rest == 2 ? digits[(v >> 6) & 63] : '=';
        out += '=';
    }
}

// The picture in at most `registers` colours, chosen by libsixel's quantiser (the
// picture's pixels weigh them); each colour of the picture becomes the nearest of them,
// undithered, so that a colour stays one colour from frame to frame.
bool reduce_colours(const IndexedPicture& picture, int registers, IndexedPicture& out) {
    std::vector<unsigned char> rgb(picture.pixels.size() * 3);
    for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
        const Rgb& c = picture.palette[picture.pixels[i]];
        rgb[3 * i] = c.r;
        rgb[3 * i + 1] = c.g;
        rgb[3 * i + 2] = c.b;
    }
    sixel_dither_t* dither = nullptr;
    if (SIXEL_FAILED(sixel_dither_new(&dither, registers, nullptr))) return false;
    const SIXELSTATUS status =
        sixel_dither_initialize(dither, rgb.data(), picture.width, picture.height, SIXEL_PIXELFORMAT_RGB888,
                                SIXEL_LARGE_AUTO, SIXEL_REP_AUTO, SIXEL_QUALITY_LOW);
    if (SIXEL_SUCCEEDED(status)) {
        const unsigned char* chosen = sixel_dither_get_palette(dither);
        const int n = std::clamp(sixel_dither_get_num_of_palette_colors(dither), 1, registers);
        out.width = picture.width;
        out.height = picture.height;
        out.palette.clear();
        for (int i = 0; i < n; ++i) out.palette.push_back(Rgb{chosen[3 * i], chosen[3 * i + 1], chosen[3 * i + 2]});
        std::array<std::uint8_t, 256> nearest{};
        for (std::size_t c = 0; c < picture.palette.size(); ++c) {
            const Rgb& p = picture.palette[c];
            int best_distance = std::numeric_limits<int>::max();
            for (int i = 0; i < n; ++i) {
                const Rgb& q = out.palette[i];
                const int dr = p.r - q.r, dg = p.g - q.g, db = p.b - q.b;
                if (const int distance = dr * dr + dg * dg + db * db; distance < best_distance) {
                    nearest[c] = static_cast<std::uint8_t>(i);
                    best_distance = distance;
                }
            }
        }
        out.pixels.resize(picture.pixels.size());
        for (std::size_t i = 0; i < picture.pixels.size(); ++i) out.pixels[i] = nearest[picture.pixels[i]];
    }
    sixel_dither_unref(dither);
    return SIXEL_SUCCEEDED(status);
}

// Sixel straight from palette indices, a colour register each. A band of six output
// rows holds few distinct source rows (nearest scaling repeats them, and the 200-line
// modes scan each row twice), so the work is done per source row: each row shown
// becomes its runs of one colour once, and a run of source pixels is a run of output
// columns. The band's source rows are painted top down, each pass over the band's rows
// from its own down, so that a later pass paints over what is below it: a pass is runs
// of whole sixels in one colour after another, and it leaves out the runs that are the
// colour the pass above painted there already.
class SixelWriter {
public:
    // Rows [first, last) of the picture scaled to width x height.
    SixelWriter(const IndexedPicture& picture, int width, int height, int first, int last)
        : picture_(picture), width_(width), height_(height), first_(first), last_(last) {
        // The first output column at or right of each source column (width past the last).
        first_x_.assign(static_cast<std::size_t>(picture.width) + 1, width);
        for (int x = 0, next = 0; x < width; ++x)
            for (const int source = nearest_source(x, picture.width, width); next <= source; ++next) first_x_[next] = x;
        // A source row the same as the one above it is that row.
        same_row_.resize(static_cast<std::size_t>(picture.height));
        for (int y = 0; y < picture.height; ++y)
            same_row_[y] = y > 0 && std::memcmp(row(y), row(y - 1), static_cast<std::size_t>(picture.width)) == 0
                               ? same_row_[y - 1]
                               : y;
        runs_of_.resize(static_cast<std::size_t>(picture.height));
    }

    std::string write() {
        // Each band's source rows, top down, each with the band's rows it shows.
        std::vector<Band> bands;
        for (int top = first_; top < last_; top += 6) {
            Band& band = bands.emplace_back();
            for (int i = 0; i < std::min(6, last_ - top); ++i) {
                const int source = same_row_[nearest_source(top + i, picture_.height, height_)];
                if (band.count == 0 || band.sources[band.count - 1] != source) {
                    band.sources[band.count] = source;
                    band.bits[band.count++] = 0;
                }
                band.bits[band.count - 1] |= static_cast<std::uint8_t>(1u << i);
            }
        }
        const std::size_t runs = number_registers(bands);
        // DCS q with 1:1 pixels and the picture's size; then the colour registers. The
        // string is made about as large as a frame comes out, once.
        out_.resize(picture_.palette.size() * 18 + 32 + runs * 8 + bands.size() * 8);
        char* p = out_.data();
        p = put(p, "\x1bPq\"1;1;");
        p = number(p, width_);
        *p++ = ';';
        p = number(p, last_ - first_);
        for (std::size_t i = 0; i < picture_.palette.size() && i < used_; ++i) {
            const Rgb& c = picture_.palette[colour_of_[i]];
            *p++ = '#';
            p = number(p, static_cast<int>(i));
            p = put(p, ";2;");
            p = number(p, percent(c.r));
            *p++ = ';';
            p = number(p, percent(c.g));
            *p++ = ';';
            p = number(p, percent(c.b));
        }
        for (std::size_t i = 0; i < bands.size(); ++i) {
            if (i > 0) {
                p = room(p, 1);
                *p++ = '-';
            }
            p = band(p, bands[i]);
        }
        p = room(p, 2);
        p = put(p, "\x1b\\");
        out_.resize(static_cast<std::size_t>(p - out_.data()));
        return std::move(out_);
    }

private:
    // Source columns [begin, end) in one colour, shown as output columns [x, x_end).
    struct Run {
        int begin, end;
        int x, x_end;
        int colour;
    };

    struct Band {
        int count = 0;
        int sources[6];
        std::uint8_t bits[6];  // the rows each source row shows
    };

    // A colour's register is spelt out at each run of it: the colours with the most runs
    // get the shortest numbers. Says how many runs the passes hold, at most.
    std::size_t number_registers(const std::vector<Band>& bands) {
        std::array<long, 256> runs_in{};
        std::size_t total = 0;
        for (const Band& band : bands)
            for (int g = 0; g < band.count; ++g) {
                const std::vector<Run>& shown = runs(band.sources[g]);
                total += shown.size();
                for (const Run& run : shown) ++runs_in[run.colour];
            }
        const int colours = static_cast<int>(picture_.palette.size());
        colour_of_.resize(static_cast<std::size_t>(colours));
        for (int c = 0; c < colours; ++c) colour_of_[c] = c;
        std::stable_sort(colour_of_.begin(), colour_of_.end(), [&](int a, int b) { return runs_in[a] > runs_in[b]; });
        // Colours no run shows need no register (a part of a picture holds few of them).
        used_ = static_cast<std::size_t>(std::count_if(runs_in.begin(), runs_in.end(), [](long n) { return n > 0; }));
        used_ = std::max<std::size_t>(used_, 1);
        for (int i = 0; i < colours; ++i) register_of_[colour_of_[i]] = i;
        return total;
    }

    const std::uint8_t* row(int y) const { return &picture_.pixels[static_cast<std::size_t>(y) * picture_.width]; }

    const std::vector<Run>& runs(int y) {
        std::vector<Run>& runs = runs_of_[y];
        if (!runs.empty()) return runs;
        const std::uint8_t* pixels = row(y);
        const int n = picture_.width;
        for (int begin = 0; begin < n;) {
            const std::uint8_t colour = pixels[begin];
            const int end = run_end(pixels, begin, n);
            const int x = first_x_[begin], x_end = first_x_[end];
            // Runs no output column shows are left out, and their neighbours joined.
            if (x < x_end) {
                if (!runs.empty() && runs.back().colour == colour) {
                    runs.back().end = end;
                    runs.back().x_end = x_end;
                } else {
                    runs.push_back(Run{begin, end, x, x_end, colour});
                }
            }
            begin = end;
        }
        return runs;
    }

    // Sixel gives colours in percent.
    static int percent(std::uint8_t v) { return (v * 100 + 127) / 255; }

    // The bytes go straight into the string: room() makes space for `bytes` more after
    // `p` and says where they go.
    char* room(char* p, std::size_t bytes) {
        const auto used = static_cast<std::size_t>(p - out_.data());
        if (out_.size() - used < bytes) out_.resize(std::max(out_.size() * 2, used + bytes));
        return out_.data() + used;
    }
    template <std::size_t n>
    static char* put(char* p, const char (&text)[n]) {
        std::memcpy(p, text, n - 1);
        return p + n - 1;
    }
    // At most ten bytes.
    static char* number(char* p, int n) {
        if (n < 10) {
            *p++ = static_cast<char>('0' + n);
        } else if (n < 100) {
            *p++ = static_cast<char>('0' + n / 10);
            *p++ = static_cast<char>('0' + n % 10);
        } else {
            p = std::to_chars(p, p + 10, n).ptr;
        }
        return p;
    }
    // At most twelve bytes.
    static char* repeat(char* p, char sixel, int count) {
        if (count > 3) {
            *p++ = '!';
            p = number(p, count);
            *p++ = sixel;
        } else {
            for (int i = 0; i < count; ++i) *p++ = sixel;
        }
        return p;
    }

    char* band(char* p, const Band& band) {
        std::uint8_t bits[6];
        std::uint8_t below = 0;
        for (int g = band.count - 1; g >= 0; --g) bits[g] = below |= band.bits[g];
        const int count = band.count;
        const int* sources = band.sources;
        int selected = selected_;
        for (int g = 0; g < count; ++g) {
            const std::uint8_t* pixels = row(sources[g]);
            const std::uint8_t* above = g > 0 ? row(sources[g - 1]) : nullptr;
            const std::vector<Run>& shown = runs(sources[g]);
            // At most '$' and, each run, a skip, a register and a run.
            p = room(p, 1 + shown.size() * (12 + 4 + 12));
            const char sixel = static_cast<char>('?' + bits[g]);
            int at = 0;  // the output column this pass stands at
            bool begun = false;
            for (const Run& run : shown) {
                if (above && same(above + run.begin, pixels + run.begin, run.end - run.begin)) continue;
                if (!begun && g > 0) *p++ = '$';
                begun = true;
                if (run.x > at) p = repeat(p, '?', run.x - at);
                if (const int reg = register_of_[run.colour]; reg != selected) {
                    *p++ = '#';
                    p = number(p, reg);
                    selected = reg;
                }
                p = repeat(p, sixel, run.x_end - run.x);
                at = run.x_end;
            }
        }
        selected_ = selected;
        return p;
    }

    // Where the run of one colour that begins at `begin` ends, eight pixels a step.
    static int run_end(const std::uint8_t* pixels, int begin, int n) {
        const std::uint64_t colour = pixels[begin] * 0x0101010101010101u;
        int end = begin + 1;
        for (; end + 8 <= n; end += 8) {
            std::uint64_t eight;
            std::memcpy(&eight, pixels + end, 8);
            if (const std::uint64_t differ = eight ^ colour; differ != 0) {
                const int first = std::endian::native == std::endian::little ? std::countr_zero(differ)
                                                                             : std::countl_zero(differ);
                return end + first / 8;
            }
        }
        while (end < n && pixels[end] == pixels[begin]) ++end;
        return end;
    }

    static bool same(const std::uint8_t* a, const std::uint8_t* b, int n) {
        if (n > 16) return std::memcmp(a, b, static_cast<std::size_t>(n)) == 0;
        for (int i = 0; i < n; ++i)
            if (a[i] != b[i]) return false;
        return true;
    }

    const IndexedPicture& picture_;
    const int width_, height_, first_, last_;
    std::size_t used_ = 0;  // the colours with runs, the first registers
    std::vector<int> first_x_;
    std::vector<int> same_row_;
    std::vector<std::vector<Run>> runs_of_;
    std::vector<int> colour_of_;  // by register
    std::array<int, 256> register_of_{};
    int selected_ = -1;
    std::string out_;
};

}  // namespace

void index_colours(const Picture& picture, IndexedPicture& out) {
    out.width = picture.width;
    out.height = picture.height;
    out.pixels.resize(static_cast<std::size_t>(picture.width) * picture.height);
    out.palette.clear();
    ColourTable table;
    const std::uint8_t* p = picture.rgb.data();
    std::uint32_t last = 0xFFFFFFFFu;
    int last_index = 0;
    for (std::uint8_t& px : out.pixels) {
        const std::uint32_t rgb = std::uint32_t{p[0]} << 16 | std::uint32_t{p[1]} << 8 | p[2];
        p += 3;
        if (rgb != last) {
            last_index = table.find_or_add(rgb, out.palette);
            if (last_index < 0) return cube_colours(picture, out);
            last = rgb;
        }
        px = static_cast<std::uint8_t>(last_index);
    }
}

namespace {

// The palette entry of each colour a picture's pixel holds, in the order met: the
// indices of an indexed picture looked up once each.
class PixelColours {
public:
    explicit PixelColours(const PixelPicture& picture) : picture_(picture) { slot_.fill(-1); }
    // -1 when the picture has more than 256 colours.
    int index(std::uint32_t pixel, std::vector<Rgb>& palette) {
        const PixelLayout& layout = picture_.layout();
        return table_.find_or_add((pixel >> layout.red_shift & 0xFF) << 16 | (pixel >> layout.green_shift & 0xFF) << 8 |
                                      (pixel >> layout.blue_shift & 0xFF),
                                  palette);
    }
    int index_of(std::uint8_t dac_index, std::vector<Rgb>& palette) {
        int& slot = slot_[dac_index];
        if (slot < 0) slot = index(picture_.colours().packed[dac_index], palette);
        return slot;
    }
    // Line y's `count` pixels as palette entries into `to`, each `dots` times; false when
    // the colours overflow the palette.
    bool line(int y, std::uint8_t* to, int dots, std::vector<Rgb>& palette) {
        const int n = picture_.pixel_width();
        if (picture_.indexed()) {
            const std::uint8_t* from = picture_.indices(y);
            for (int x = 0; x < n; ++x) {
                const int i = index_of(from[x], palette);
                if (i < 0) return false;
                for (int d = 0; d < dots; ++d) *to++ = static_cast<std::uint8_t>(i);
            }
            return true;
        }
        const std::uint32_t* from = picture_.line(y);
        std::uint32_t last = 0;
        int i = -1;
        for (int x = 0; x < n; ++x) {
            if (i < 0 || from[x] != last) {
                last = from[x];
                if ((i = index(last, palette)) < 0) return false;
            }
            for (int d = 0; d < dots; ++d) *to++ = static_cast<std::uint8_t>(i);
        }
        return true;
    }

private:
    const PixelPicture& picture_;
    ColourTable table_;
    std::array<int, 256> slot_;
};

// How many scan lines each line of the picture takes, where every line repeats alike
// (2 in the 200-line modes); 1 where they do not.
int line_repeat(const PixelPicture& picture) {
    int repeat = 1;
    while (repeat < picture.height() && picture.stored_line(repeat) == 0) ++repeat;
    for (int y = 0; y < picture.height(); ++y)
        if (picture.stored_line(y) != y - y % repeat) return 1;
    return repeat;
}

// A picture of more than 256 colours, as the colour cube.
void index_too_many(const PixelPicture& picture, int width, int height, IndexedPicture& out) {
    Picture dots_rgb;
    rgb_picture(picture, dots_rgb);
    IndexedPicture dots;
    index_colours(dots_rgb, dots);
    scale_nearest(dots, width, height, out);
}

}  // namespace

void index_colours(const PixelPicture& picture, IndexedPicture& out) {
    const int width = picture.width(), height = picture.height(), dots = picture.dot_width();
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    out.palette.clear();
    PixelColours colours(picture);
    for (int y = 0; y < height; ++y) {
        std::uint8_t* to = &out.pixels[static_cast<std::size_t>(y) * width];
        if (const int from = picture.stored_line(y); from != y) {
            std::memcpy(to, &out.pixels[static_cast<std::size_t>(from) * width], static_cast<std::size_t>(width));
            continue;
        }
        if (!colours.line(y, to, dots, out.palette)) return index_too_many(picture, width, height, out);
    }
}

void index_pixels(const PixelPicture& picture, IndexedPicture& out) {
    const int repeat = line_repeat(picture);
    const int width = picture.pixel_width(), height = (picture.height() + repeat - 1) / repeat;
    out.width = width;
    out.height = height;
    out.pixels.resize(static_cast<std::size_t>(width) * height);
    out.palette.clear();
    PixelColours colours(picture);
    for (int y = 0; y < height; ++y)
        if (!colours.line(y * repeat, &out.pixels[static_cast<std::size_t>(y) * width], 1, out.palette))
            return index_too_many(picture, width, height, out);
}

bool graphics_canvas(const Machine& machine, const PixelPicture& frame, GraphicsCanvas& out) {
    const Vga& vga = machine.vga;
    if (!vga.graphics_mode || !vga.shift_256 || !frame.indexed() || frame.pixel_width() % 4 != 0) return false;
    const int repeat = line_repeat(frame);
    const int shift = vga.doubleword_mode() ? 2 : vga.byte_mode() ? 0 : 1;
    const std::uint32_t stride = vga.offset() * 2u;
    const std::uint32_t counters = static_cast<std::uint32_t>(Vga::plane_bytes) >> shift;
    const auto clocks = static_cast<std::uint32_t>(frame.pixel_width() / 4);  // four pixels an address
    if (stride == 0 || clocks > stride) return false;
    const std::uint32_t start = vga.displayed_start % counters;
    const int rows = static_cast<int>((counters + stride - 1) / stride);
    out.frame = PictureRect{static_cast<int>(start % stride) * 4, static_cast<int>(start / stride),
                            frame.pixel_width(), (frame.height() + repeat - 1) / repeat};
    if (start % stride + clocks > stride || out.frame.y + out.frame.height > rows) return false;
    IndexedPicture& canvas = out.picture;
    canvas.width = static_cast<int>(stride) * 4;
    canvas.height = rows;
    canvas.pixels.resize(static_cast<std::size_t>(canvas.width) * rows);
    std::uint8_t* to = canvas.pixels.data();
    for (std::uint32_t counter = 0; counter < stride * static_cast<std::uint32_t>(rows); ++counter, to += 4) {
        const std::uint32_t a = (counter << shift) & (Vga::plane_bytes - 1);
        for (int p = 0; p < 4; ++p) to[p] = vga.planes[p][a];
    }
    const PixelLayout& layout = frame.layout();
    canvas.palette.resize(256);
    for (std::size_t i = 0; i < 256; ++i) {
        const std::uint32_t c = frame.colours().packed[i];
        canvas.palette[i] = Rgb{static_cast<std::uint8_t>(c >> layout.red_shift), static_cast<std::uint8_t>(c >> layout.green_shift),
                                static_cast<std::uint8_t>(c >> layout.blue_shift)};
    }
    // The frame as the scan-out drew it, line for line: what the terminal shows of the
    // canvas is exactly the frame, or the canvas is not used.
    for (int y = 0; y < out.frame.height; ++y)
        if (std::memcmp(frame.indices(y * repeat),
                        &canvas.pixels[static_cast<std::size_t>(out.frame.y + y) * canvas.width + out.frame.x],
                        static_cast<std::size_t>(out.frame.width)) != 0)
            return false;
    return true;
}

void scale_nearest(const IndexedPicture& in, int width, int height, IndexedPicture& out) {
    out.width = std::max(width, 0);
    out.height = std::max(height, 0);
    out.palette = in.palette;
    out.pixels.resize(static_cast<std::size_t>(out.width) * out.height);
    if (in.width <= 0 || in.height <= 0) {
        std::fill(out.pixels.begin(), out.pixels.end(), 0);
        return;
    }
    std::vector<int> xs(static_cast<std::size_t>(out.width));
    for (int x = 0; x < out.width; ++x) xs[x] = nearest_source(x, in.width, out.width);
    for (int y = 0; y < out.height; ++y) {
        const int sy = nearest_source(y, in.height, out.height);
        const std::uint8_t* src = &in.pixels[static_cast<std::size_t>(sy) * in.width];
        std::uint8_t* dst = &out.pixels[static_cast<std::size_t>(y) * out.width];
        for (int x = 0; x < out.width; ++x) dst[x] = src[xs[x]];
    }
}

PictureBox sixel_box(int columns, int rows, CellPixels cell, int max_width, int max_height) {
    const int area_w = std::max(columns, 1) * cell.width;
    const int area_h = std::max(rows - 1, 1) * cell.height;
    int limit_w = area_w, limit_h = area_h;
    if (max_width > 0) limit_w = std::min(limit_w, max_width);
    if (max_height > 0) limit_h = std::min(limit_h, max_height);
    PictureBox box;
    box.width = std::max(1, std::min(limit_w, limit_h * 4 / 3));
    box.height = std::max(1, box.width * 3 / 4);
    box.column = static_cast<int>(std::lround((area_w - box.width) / 2.0 / cell.width));
    box.row = static_cast<int>(std::lround((area_h - box.height) / 2.0 / cell.height));
    box.columns = (box.width + cell.width - 1) / cell.width;
    box.rows = (box.height + cell.height - 1) / cell.height;
    return box;
}

PictureBox kitty_box(int columns, int rows, CellPixels cell) {
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    PictureBox box;
    box.rows = rows;
    box.columns = static_cast<int>(std::lround(rows * cell.height * 4.0 / (3.0 * cell.width)));
    if (box.columns > columns) {
        box.columns = columns;
        box.rows = std::clamp(static_cast<int>(std::lround(columns * cell.width * 3.0 / (4.0 * cell.height))), 1, rows);
    }
    box.columns = std::max(box.columns, 1);
    box.width = box.columns * cell.width;
    box.height = box.rows * cell.height;
    const int x = (columns * cell.width - box.width) / 2, y = (rows * cell.height - box.height) / 2;
    box.column = x / cell.width;
    box.offset_x = x % cell.width;
    box.row = y / cell.height;
    box.offset_y = y % cell.height;
    return box;
}

std::string encode_sixel(const IndexedPicture& picture, int width, int height, int colour_registers, int first_row,
                         int last_row) {
    if (picture.width <= 0 || picture.height <= 0 || picture.palette.empty() || width <= 0 || height <= 0) return {};
    if (last_row < 0 || last_row > height) last_row = height;
    first_row = std::clamp(first_row, 0, last_row);
    if (first_row == last_row) return {};
    const int registers = colour_registers > 0 ? std::min(colour_registers, 256) : 256;
    // The picture's own palette: nothing to quantise, every colour exact.
    if (static_cast<int>(picture.palette.size()) <= registers)
        return SixelWriter(picture, width, height, first_row, last_row).write();
    IndexedPicture reduced;
    if (!reduce_colours(picture, registers, reduced)) return {};
    return SixelWriter(reduced, width, height, first_row, last_row).write();
}

namespace {

// Where the placement goes and what of the image it shows.
std::string placement_keys(const PictureBox& box, std::uint32_t id, const PictureRect* source) {
    std::string keys = "i=" + std::to_string(id) + ",p=1,c=" + std::to_string(box.columns) + ",r=" +
                       std::to_string(box.rows) + ",X=" + std::to_string(box.offset_x) + ",Y=" + std::to_string(box.offset_y);
    if (source)
        keys += ",x=" + std::to_string(source->x) + ",y=" + std::to_string(source->y) + ",w=" +
                std::to_string(source->width) + ",h=" + std::to_string(source->height);
    return keys;
}

}  // namespace

std::string kitty_place(const PictureBox& box, std::uint32_t id, const PictureRect& source) {
    return "\x1b_Ga=p,q=2,C=1," + placement_keys(box, id, &source) + "\x1b\\";
}

std::string encode_kitty(const IndexedPicture& picture, const PictureBox& box, std::uint32_t id,
                         const PictureRect* source, bool smallest) {
    const std::string png =
        encode_png_indexed(picture.width, picture.height, picture.pixels.data(), picture.palette, smallest);
    if (png.empty()) return {};
    std::string data;
    append_base64(data, png);
    // The protocol takes the data in chunks of at most 4096 bytes, each its own command.
    constexpr std::size_t chunk = 4096;
    std::string out;
    for (std::size_t at = 0; at < data.size(); at += chunk) {
        const bool last = at + chunk >= data.size();
        out += "\x1b_G";
        if (at == 0)
            out += "a=T,f=100,q=2,C=1," + placement_keys(box, id, source) + ",";
        out += last ? "m=0;" : "m=1;";
        out.append(data, at, chunk);
        out += "\x1b\\";
    }
    return out;
}

std::string PictureJob::encode() const {
    std::string bytes;
    if (graphics == TerminalGraphics::kitty) {
        // Kitty scales by the nearest pixel itself: the VGA's pixels go, not its dots.
        if (kitty == Kitty::place) {
            bytes = kitty_place(box, kitty_id, source);
        } else if (kitty == Kitty::canvas) {
            // Colours alike as one (a dark palette has many): the PNG's indices repeat more.
            IndexedPicture merged;
            merged.width = canvas.width;
            merged.height = canvas.height;
            ColourTable table;
            std::array<std::uint8_t, 256> entry{};
            for (std::size_t i = 0; i < canvas.palette.size(); ++i) {
                const Rgb& c = canvas.palette[i];
                entry[i] = static_cast<std::uint8_t>(table.find_or_add(std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b, merged.palette));
            }
            merged.pixels.resize(canvas.pixels.size());
            for (std::size_t i = 0; i < canvas.pixels.size(); ++i) merged.pixels[i] = entry[canvas.pixels[i]];
            bytes = encode_kitty(merged, box, kitty_id, &source, true);
        } else {
            IndexedPicture indexed;
            if (kitty == Kitty::pixels) index_pixels(pixels, indexed);
            else index_colours(pixels, indexed);
            bytes = encode_kitty(indexed, box, kitty_id);
        }
    } else {
        IndexedPicture indexed;
        index_pixels(pixels, indexed);
        if (!sixel_rows.empty()) {
            // Each part at its own cell, each a picture of its own.
            std::string parts;
            for (const auto& [first, last] : sixel_rows) {
                const std::string part = "\x1b[" + std::to_string(terminal_row + first / cell_height + 1) + ";" +
                                         std::to_string(terminal_column + 1) + "H" +
                                         encode_sixel(indexed, box.width, box.height, colour_registers, first, last);
                parts += tmux_passthrough ? pc::tmux_passthrough(part) : part;
            }
            return parts;
        }
        bytes = encode_sixel(indexed, box.width, box.height, colour_registers);
    }
    if (!tmux_passthrough) return bytes;
    return pc::tmux_passthrough("\x1b[" + std::to_string(terminal_row + 1) + ";" + std::to_string(terminal_column + 1) +
                                "H" + bytes);
}

std::string kitty_delete(std::uint32_t id) { return "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(id) + "\x1b\\"; }

}  // namespace pc
