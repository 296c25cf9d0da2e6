#include "hosts/files/png_writer.h"

#include <png.h>
#include <zlib.h>

#include <csetjmp>

#include "hosts/files/safe_file.h"

namespace pc {
namespace {

// The PNG of `w` x `h` pixels of `bytes_per_pixel` bytes, rows top to bottom, of the
// given colour type; a palette picture is unfiltered and compressed fast (frames are
// encoded as they come) or hard, an RGB one as libpng's defaults have it.
std::string encode_png(int w, int h, const std::uint8_t* pixels, int colour_type, std::size_t bytes_per_pixel,
                       const std::vector<Rgb>* palette, bool smallest = false) {
    if (w <= 0 || h <= 0 || pixels == nullptr) return {};
    std::string bytes;
    std::vector<png_color> colours;
    if (palette)
        for (const Rgb& c : *palette) colours.push_back(png_color{c.r, c.g, c.b});
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        return {};
    }
    // libpng reports errors by longjmp; nothing with a destructor is made after this point.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        return {};
    }
    png_set_write_fn(
        png, &bytes,
        [](png_structp p, png_bytep data, png_size_t size) {
            static_cast<std::string*>(png_get_io_ptr(p))->append(reinterpret_cast<const char*>(data), size);
        },
        nullptr);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8, colour_type,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (palette) {
        png_set_PLTE(png, info, colours.data(), static_cast<int>(colours.size()));
        png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE);
        png_set_compression_level(png, smallest ? Z_BEST_COMPRESSION : Z_BEST_SPEED);
    }
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(w) * bytes_per_pixel;
    for (int y = 0; y < h; ++y) png_write_row(png, const_cast<png_bytep>(pixels + static_cast<std::size_t>(y) * stride));
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return bytes;
}

}  // namespace

std::string encode_png_rgb(int w, int h, const std::uint8_t* rgb) {
    return encode_png(w, h, rgb, PNG_COLOR_TYPE_RGB, 3, nullptr);
}

std::string encode_png_indexed(int w, int h, const std::uint8_t* indices, const std::vector<Rgb>& palette,
                               bool smallest) {
    if (palette.empty() || palette.size() > 256) return {};
    return encode_png(w, h, indices, PNG_COLOR_TYPE_PALETTE, 1, &palette, smallest);
}

bool write_png_rgb(const std::string& path, int w, int h, const std::uint8_t* rgb, bool replace) {
    const std::string bytes = encode_png_rgb(w, h, rgb);
    return !bytes.empty() && write_new_file(path, bytes, replace);
}

}  // namespace pc
