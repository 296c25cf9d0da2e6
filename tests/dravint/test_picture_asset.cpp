// The packed picture block against its source PNG.
#include "assets/picture_asset.h"

#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <vector>

namespace {

constexpr const char* picture_png = KELWARN_SOURCE_DIR "/assets/kelwarn.png";

static_assert(sizeof planar_picture_block == 256768);

constexpr std::size_t palette_offset = 4 * planar_picture_band_bytes;

// What the PNG shows, as 8-bit RGB, rows top to bottom.
std::vector<png_byte> decode_png_rgb() {
    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, picture_png)) return {};
    image.format = PNG_FORMAT_RGB;
    std::vector<png_byte> rgb(PNG_IMAGE_SIZE(image));
    if (image.width != 640 || image.height != 400 ||
        !png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) {
        png_image_free(&image);
        return {};
    }
    return rgb;
}

TEST(PictureAsset, BlockShowsThePngWithBandsStoredLastFirst) {
    const std::vector<png_byte> png = decode_png_rgb();
    ASSERT_EQ(png.size(), 640u * 400u * 3u) << "cannot decode " << picture_png;
    int mismatches = 0;
    for (int y = 0; y < 400 && mismatches < 5; ++y) {
        const std::size_t row = (3 - y / 100) * planar_picture_band_bytes + std::size_t(y % 100) * 640;
        for (int x = 0; x < 640 && mismatches < 5; ++x) {
            const unsigned index = planar_picture_block[row + x];
            for (int c = 0; c < 3; ++c) {
                const unsigned v6 = planar_picture_block[palette_offset + index * 3 + c];
                const unsigned v8 = (v6 << 2) | (v6 >> 4);
                if (v8 != png[(std::size_t(y) * 640 + x) * 3 + c]) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") component " << c;
                    ++mismatches;
                    break;
                }
            }
        }
    }
}

TEST(PictureAsset, PaletteIsSixBitReachesFullIntensityAndStartsBlack) {
    const unsigned char* palette = planar_picture_block + palette_offset;
    const unsigned char largest = *std::max_element(palette, palette + 768);
    EXPECT_EQ(largest, 63);  // the fade-in's length depends on it
    EXPECT_EQ(palette[0] | palette[1] | palette[2], 0);
}

}  // namespace
