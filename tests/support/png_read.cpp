/*
 * Decodes a PNG from a file or from memory with libpng's simplified API; both entry points begin
 * the read and leave the rest to finish.
 */
#include "png_read.h"

#include <png.h>

namespace test {
namespace {

std::optional<PngPicture> finish(png_image& image, bool begun) {
    if (!begun) return std::nullopt;
    // Set before PNG_IMAGE_SIZE, which depends on it: at three bytes a pixel, 4 by 2 pixels need
    // 24 bytes.
    image.format = PNG_FORMAT_RGB;
    PngPicture picture;
    picture.width = static_cast<int>(image.width);
    picture.height = static_cast<int>(image.height);
    picture.rgb.resize(PNG_IMAGE_SIZE(image));
    if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return std::nullopt;
    }
    return picture;
}

}  // namespace

std::optional<PngPicture> read_png(const std::filesystem::path& path) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    return finish(image, png_image_begin_read_from_file(&image, path.c_str()) != 0);
}

std::optional<PngPicture> decode_png(std::string_view bytes) {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    return finish(image, png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()) != 0);
}

}  // namespace test
