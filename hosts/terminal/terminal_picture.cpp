#include "hosts/terminal/terminal_picture.h"

#include <png.h>
#include <sixel.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

namespace pc {
namespace {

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

int append_to_string(char* data, int size, void* priv) {
    static_cast<std::string*>(priv)->append(data, static_cast<std::size_t>(size));
    return size;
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
    for (int x = 0; x < out.width; ++x) xs[x] = static_cast<int>((2LL * x + 1) * in.width / (2LL * out.width));
    for (int y = 0; y < out.height; ++y) {
        const int sy = static_cast<int>((2LL * y + 1) * in.height / (2LL * out.height));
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

std::string encode_sixel(const IndexedPicture& picture, int colour_registers) {
    std::string out;
    if (picture.width <= 0 || picture.height <= 0 || picture.palette.empty()) return out;
    const int registers = colour_registers > 0 ? std::min(colour_registers, 256) : 256;
    const int colours = static_cast<int>(picture.palette.size());
    sixel_output_t* output = nullptr;
    if (SIXEL_FAILED(sixel_output_new(&output, append_to_string, &out, nullptr))) return {};
    sixel_output_set_8bit_availability(output, 0);  // 7-bit controls (ESC P), never C1 bytes
    sixel_output_set_encode_policy(output, SIXEL_ENCODEPOLICY_SIZE);
    sixel_dither_t* dither = nullptr;
    SIXELSTATUS status = sixel_dither_new(&dither, std::min(colours, registers), nullptr);
    if (SIXEL_SUCCEEDED(status)) {
        if (colours <= registers) {
            // The picture's own palette: nothing to quantise, every colour exact.
            std::vector<unsigned char> palette;
            for (const Rgb& c : picture.palette) palette.insert(palette.end(), {c.r, c.g, c.b});
            sixel_dither_set_palette(dither, palette.data());
            sixel_dither_set_pixelformat(dither, SIXEL_PIXELFORMAT_PAL8);
            std::vector<unsigned char> pixels(picture.pixels.begin(), picture.pixels.end());
            status = sixel_encode(pixels.data(), picture.width, picture.height, 8, dither, output);
        } else {
            std::vector<unsigned char> rgb(picture.pixels.size() * 3);
            for (std::size_t i = 0; i < picture.pixels.size(); ++i) {
                const Rgb& c = picture.palette[picture.pixels[i]];
                rgb[3 * i] = c.r;
                rgb[3 * i + 1] = c.g;
                rgb[3 * i + 2] = c.b;
            }
            status = sixel_dither_initialize(dither, rgb.data(), picture.width, picture.height,
                                             SIXEL_PIXELFORMAT_RGB888, SIXEL_LARGE_AUTO, SIXEL_REP_AUTO,
                                             SIXEL_QUALITY_LOW);
            if (SIXEL_SUCCEEDED(status))
                status = sixel_encode(rgb.data(), picture.width, picture.height, 24, dither, output);
        }
        sixel_dither_unref(dither);
    }
    sixel_output_unref(output);
    if (SIXEL_FAILED(status)) return {};
    return out;
}

std::string palette_png(const IndexedPicture& picture) {
    std::string out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    if (!png) return out;
    png_infop info = png_create_info_struct(png);
    if (!info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, info ? &info : nullptr);
        return {};
    }
    png_set_write_fn(
        png, &out,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(picture.width), static_cast<png_uint_32>(picture.height), 8,
                 PNG_COLOR_TYPE_PALETTE, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> palette;
    for (const Rgb& c : picture.palette) palette.push_back(png_color{c.r, c.g, c.b});
    png_set_PLTE(png, info, palette.data(), static_cast<int>(palette.size()));
    // A palette picture compresses best unfiltered; the fastest level keeps up with frames.
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
    png_set_compression_level(png, Z_BEST_SPEED);
    png_write_info(png, info);
    for (int y = 0; y < picture.height; ++y)
        png_write_row(png, const_cast<png_bytep>(&picture.pixels[static_cast<std::size_t>(y) * picture.width]));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

std::string encode_kitty(const IndexedPicture& picture, const PictureBox& box, std::uint32_t id) {
    const std::string png = palette_png(picture);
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
            out += "a=T,f=100,q=2,C=1,i=" + std::to_string(id) + ",p=1,c=" + std::to_string(box.columns) +
                   ",r=" + std::to_string(box.rows) + ",X=" + std::to_string(box.offset_x) +
                   ",Y=" + std::to_string(box.offset_y) + ",";
        out += last ? "m=0;" : "m=1;";
        out.append(data, at, chunk);
        out += "\x1b\\";
    }
    return out;
}

std::string PictureJob::encode() const {
    IndexedPicture indexed;
    index_colours(picture, indexed);
    std::string bytes;
    // Kitty scales itself: the picture goes as the VGA puts it out.
    if (graphics == TerminalGraphics::kitty) {
        bytes = encode_kitty(indexed, box, kitty_id);
    } else {
        IndexedPicture scaled;
        scale_nearest(indexed, box.width, box.height, scaled);
        bytes = encode_sixel(scaled, colour_registers);
    }
    if (!tmux_passthrough) return bytes;
    return pc::tmux_passthrough("\x1b[" + std::to_string(terminal_row + 1) + ";" + std::to_string(terminal_column + 1) +
                                "H" + bytes);
}

std::string kitty_delete(std::uint32_t id) { return "\x1b_Ga=d,d=I,q=2,i=" + std::to_string(id) + "\x1b\\"; }

}  // namespace pc
