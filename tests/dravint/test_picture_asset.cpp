// The packed picture block against its source PNG.
#include "assets/picture_asset.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "png_read.h"

namespace {

// Decodes the packed block pixel by pixel, from band to palette index to colour, and compares it
// with the decoded PNG; a second test checks the palette's range and first entry.
constexpr const char* picture_png = KELWARN_SOURCE_DIR "/assets/kelwarn.png";

// 640 * 400 one-byte indices plus 256 palette entries of 3 bytes: 256000 + 768.
static_assert(sizeof planar_picture_block == 256768);

constexpr std::size_t palette_offset = 4 * planar_picture_band_bytes;

TEST(PictureAsset, BlockShowsThePngWithBandsStoredLastFirst) {
    const auto picture = test::read_png(picture_png);
    ASSERT_TRUE(picture) << "cannot decode " << picture_png;
    ASSERT_EQ(picture->width, 640);
    ASSERT_EQ(picture->height, 400);
    const std::vector<std::uint8_t>& png = picture->rgb;
    int mismatches = 0;
    for (int y = 0; y < 400 && mismatches < 5; ++y) {
        // Row 0 is read from the start of band 3, row 399 from the last line of band 0.
        const std::size_t row = (3 - y / 100) * planar_picture_band_bytes + std::size_t(y % 100) * 640;
        for (int x = 0; x < 640 && mismatches < 5; ++x) {
            const unsigned index = planar_picture_block[row + x];
            for (int c = 0; c < 3; ++c) {
                const unsigned v6 = planar_picture_block[palette_offset + index * 3 + c];
                // Repeating the top bits in the low ones makes 63 become 255, not 252, and 32
                // become 130.
                const unsigned v8 = (v6 << 2) | (v6 >> 4);
                if (v8 != png[(std::size_t(y) * 640 + x) * 3 + c]) {
                    ADD_FAILURE() << "pixel (" << x << ", " << y << ") component " << c;
                    ++mismatches;
                    // One report a pixel; the loop conditions stop after five.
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
    // The OR is zero only if all three components are.
    EXPECT_EQ(palette[0] | palette[1] | palette[2], 0);
}

}  // namespace
