/*
 * Writes an RGB image to an 8-bit PNG through libpng and returns whether it was fully stored. Once
 * the file is open, a failure on the way closes and removes it, so no partial image stays behind.
 */
#include "hosts/common/png_writer.h"

#include <png.h>

#include <csetjmp>
#include <cstdio>

namespace pc {

bool write_png_rgb(const std::string& path, int w, int h, const std::uint8_t* rgb) {
    // Checked before fopen, which would empty an existing file at that path.
    if (w <= 0 || h <= 0 || rgb == nullptr) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;

    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        std::fclose(file);
        std::remove(path.c_str());
        return false;
    }
    // libpng reports errors by longjmp; nothing with a destructor lives in this frame.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        std::remove(path.c_str());
        return false;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(w), static_cast<png_uint_32>(h), 8,
                 PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    // Rows are packed without padding: a width of 640 gives 1920 bytes a row.
    const std::size_t stride = static_cast<std::size_t>(w) * 3;
    for (int y = 0; y < h; ++y) {
        png_write_row(png, rgb + static_cast<std::size_t>(y) * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    // Closing flushes the last buffered bytes, so a write error may first show here.
    if (std::fclose(file) != 0) {
        std::remove(path.c_str());
        return false;
    }
    return true;
}

}  // namespace pc
