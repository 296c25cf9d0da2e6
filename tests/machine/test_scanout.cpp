// The scan-out against register and memory state set by hand: where dots land, which
// colours they take, and how the CRTC's counter walks memory in each addressing mode.

#include "machine/scanout.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <memory>

#include "machine/machine.h"

namespace {

using Rgb = std::array<std::uint8_t, 3>;

class ScanOut : public ::testing::Test {
protected:
    std::unique_ptr<pc::Machine> owned = std::make_unique<pc::Machine>();
    pc::Machine& m = *owned;
    pc::Vga& vga = m.vga;
    pc::Picture pic;

    ScanOut() {
        // Attribute entry i -> DAC 0x20 + i, so a scan-out that skips the attribute
        // palette shows the grey of DAC 0-15 instead.
        for (int i = 0; i < 16; ++i) {
            vga.attr_palette[i] = static_cast<std::uint8_t>(0x20 + i);
            set_dac(0x20 + i, i * 4, 63 - i * 4, (i * 9) & 63);
            set_dac(i, 21, 21, 21);
        }
    }

    void set_dac(int index, int r, int g, int b) {
        vga.dac[3 * index] = static_cast<std::uint8_t>(r);
        vga.dac[3 * index + 1] = static_cast<std::uint8_t>(g);
        vga.dac[3 * index + 2] = static_cast<std::uint8_t>(b);
    }
    static Rgb dac8(int r, int g, int b) {
        return {pc::dac_to_8bit(static_cast<std::uint8_t>(r)),
                pc::dac_to_8bit(static_cast<std::uint8_t>(g)),
                pc::dac_to_8bit(static_cast<std::uint8_t>(b))};
    }
    // The monitor colour of attribute colour index i under the fixture's palette.
    static Rgb colour(int i) { return dac8(i * 4, 63 - i * 4, (i * 9) & 63); }

    void text_mode(int char_height, bool forty_columns, std::uint16_t start = 0) {
        vga.graphics_mode = false;
        vga.shift_256 = false;
        vga.mono_attributes = false;
        vga.blink_enabled = true;
        vga.seq[1] = forty_columns ? 0x08 : 0x00;
        vga.crtc[0x09] = static_cast<std::uint8_t>(char_height - 1);
        vga.crtc[0x0A] = 0x20;  // cursor off unless a test wants it
        vga.crtc[0x0B] = 0x00;
        vga.crtc[0x0C] = static_cast<std::uint8_t>(start >> 8);
        vga.crtc[0x0D] = static_cast<std::uint8_t>(start);
        vga.displayed_start = start;  // as latched at the frame's start
        vga.crtc[0x14] = 0x1F;
        m.text_memory.fill(0);
        m.font.glyphs_8x16.fill(0);
        m.font.glyphs_8x8.fill(0);
    }
    // A cell by its CRTC counter value (word offset in text memory).
    void cell(std::uint32_t counter, std::uint8_t code, std::uint8_t attr) {
        m.text_memory[(counter * 2) & 0x7FFF] = code;
        m.text_memory[(counter * 2 + 1) & 0x7FFF] = attr;
    }
    void glyph16(std::uint8_t code, std::uint8_t (*line)(int)) {
        for (int y = 0; y < 16; ++y) m.font.glyphs_8x16[code * 16 + y] = line(y);
    }
    void set_cursor(std::uint16_t location, std::uint8_t start, std::uint8_t end) {
        vga.crtc[0x0E] = static_cast<std::uint8_t>(location >> 8);
        vga.crtc[0x0F] = static_cast<std::uint8_t>(location);
        vga.crtc[0x0A] = start;
        vga.crtc[0x0B] = end;
    }

    void graphics(bool doubleword, bool byte, std::uint8_t offset, int max_scan,
                  std::uint16_t start) {
        vga.graphics_mode = true;
        vga.shift_256 = false;
        vga.crtc[0x09] = static_cast<std::uint8_t>(0x40 | max_scan);
        vga.crtc[0x13] = offset;
        vga.crtc[0x14] = doubleword ? 0x40 : 0x00;
        vga.crtc[0x17] = byte ? 0xE3 : 0xA3;
        vga.displayed_start = start;
        vga.crtc[0x0C] = static_cast<std::uint8_t>(start >> 8);
        vga.crtc[0x0D] = static_cast<std::uint8_t>(start);
        for (auto& plane : vga.planes) plane.fill(0);
    }
    void graphics_256(bool doubleword, bool byte, std::uint8_t offset, int max_scan,
                      std::uint16_t start) {
        graphics(doubleword, byte, offset, max_scan, start);
        vga.shift_256 = true;
        // 256 distinct colours: red the low six bits, green the top two.
        for (int i = 0; i < 256; ++i) set_dac(i, i & 63, i >> 6, 7);
    }
    static Rgb colour256(int v) { return dac8(v & 63, v >> 6, 7); }

    void scan(std::uint64_t frame, int expected_width) {
        pc::scan_out_at_frame(m, frame, pic);
        ASSERT_EQ(pic.width, expected_width);
        ASSERT_EQ(pic.height, 400);
        ASSERT_EQ(pic.rgb.size(), static_cast<std::size_t>(expected_width) * 400 * 3);
    }
    Rgb at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * pic.width + x) * 3;
        return {pic.rgb[i], pic.rgb[i + 1], pic.rgb[i + 2]};
    }
};

// A glyph with distinct lines, its eighth dot (bit 0) set on every line.
std::uint8_t test_glyph(int y) { return static_cast<std::uint8_t>(0x81 | ((y << 2) & 0x7E)); }

TEST(DacTo8Bit, SpansFullRange) {
    EXPECT_EQ(pc::dac_to_8bit(0), 0);
    EXPECT_EQ(pc::dac_to_8bit(63), 255);
    EXPECT_EQ(pc::dac_to_8bit(0x2A), 0xAA);
}

TEST_F(ScanOut, TextGlyphDotsInAttributeColoursFromStartAddress) {
    text_mode(16, false, /*start=*/80);
    glyph16('A', test_glyph);
    // Screen row 2, column 5 is memory row 3 because the screen starts one row in.
    cell(80 + 2 * 80 + 5, 'A', 0x1E);
    cell(2 * 80 + 5, 'A', 0x4C);  // memory row 2: screen row 1
    scan(0, 720);
    for (int y = 0; y < 16; ++y) {
        for (int d = 0; d < 9; ++d) {
            const bool on = d < 8 && (test_glyph(y) >> (7 - d)) & 1;
            EXPECT_EQ(at(5 * 9 + d, 2 * 16 + y), on ? colour(0xE) : colour(0x1)) << d << "," << y;
            EXPECT_EQ(at(5 * 9 + d, 1 * 16 + y), on ? colour(0xC) : colour(0x4)) << d << "," << y;
        }
    }
    EXPECT_EQ(at(4 * 9 + 8, 2 * 16), colour(0));  // empty neighbour
}

TEST_F(ScanOut, NinthDotRepeatsEighthOnlyForLineGraphics) {
    text_mode(16, false);
    const struct {
        std::uint8_t code;
        bool ninth_lit;
    } cases[] = {{'A', false}, {0xBF, false}, {0xC0, true}, {0xC4, true}, {0xDF, true}, {0xE0, false}};
    int col = 0;
    for (const auto& c : cases) {
        glyph16(c.code, [](int) -> std::uint8_t { return 0x01; });
        cell(static_cast<std::uint32_t>(col++), c.code, 0x07);
    }
    scan(0, 720);
    col = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        EXPECT_EQ(at(col * 9 + 7, 5), colour(7));
        EXPECT_EQ(at(col * 9 + 8, 5), c.ninth_lit ? colour(7) : colour(0));
        EXPECT_EQ(at(col * 9 + 6, 5), colour(0));
        ++col;
    }
}

TEST_F(ScanOut, FortyColumnsDoubleEveryDotAndUseFortyCellRows) {
    text_mode(16, true);
    glyph16(0xC4, test_glyph);
    cell(40 + 1, 0xC4, 0x2F);  // row 1, column 1: forty cells per row in memory
    cell(39, 0xC4, 0x2F);      // last column of row 0
    scan(0, 720);
    for (int y = 0; y < 16; ++y) {
        for (int d = 0; d < 9; ++d) {
            const int bit = d < 8 ? 7 - d : 0;  // line graphics: ninth dot = eighth
            const Rgb expected = (test_glyph(y) >> bit) & 1 ? colour(0xF) : colour(0x2);
            EXPECT_EQ(at(18 + 2 * d, 16 + y), expected) << d << "," << y;
            EXPECT_EQ(at(18 + 2 * d + 1, 16 + y), expected) << d << "," << y;
        }
    }
    EXPECT_EQ(at(719, 0), colour(0xF));  // ninth dot of column 39, doubled
    EXPECT_EQ(at(702, 0), colour(0xF));  // its first dot (bit 7)
    EXPECT_EQ(at(701, 0), colour(0));    // column 38
}

TEST_F(ScanOut, EightLineCellsUseThe8x8FontForFiftyRows) {
    text_mode(8, false);
    for (int y = 0; y < 8; ++y) m.font.glyphs_8x8['B' * 8 + y] = static_cast<std::uint8_t>(0x80 >> y);
    for (int y = 0; y < 16; ++y) m.font.glyphs_8x16['B' * 16 + y] = 0xFF;
    cell(49 * 80 + 79, 'B', 0x03);
    scan(0, 720);
    for (int y = 0; y < 8; ++y)
        for (int d = 0; d < 9; ++d)
            EXPECT_EQ(at(79 * 9 + d, 49 * 8 + y), d == y ? colour(3) : colour(0)) << d << "," << y;
}

TEST_F(ScanOut, BlinkBitHidesForegroundInOffPhaseOrBrightensBackground) {
    const struct {
        bool blink_enabled;
        std::uint64_t frame;
        bool fg_shown;
        int background;
    } cases[] = {
        {true, 0, true, 1},   {true, 15, true, 1},  {true, 16, false, 1},
        {true, 31, false, 1}, {true, 32, true, 1},  {false, 16, true, 9},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.blink_enabled << " frame " << c.frame);
        text_mode(16, false);
        vga.blink_enabled = c.blink_enabled;
        glyph16('X', [](int) -> std::uint8_t { return 0xF0; });
        cell(0, 'X', 0x9E);
        cell(1, 'X', 0x1E);  // no blink bit: steady in every phase
        scan(c.frame, 720);
        EXPECT_EQ(at(0, 3), c.fg_shown ? colour(0xE) : colour(c.background));
        EXPECT_EQ(at(5, 3), colour(c.background));
        EXPECT_EQ(at(9, 3), colour(0xE));
    }
}

TEST_F(ScanOut, CursorLinesInForegroundWhileShownAndOn) {
    const struct {
        std::uint8_t start, end;
        std::uint64_t frame;
        bool drawn;
    } cases[] = {
        {14, 15, 0, true}, {14, 15, 7, true},  {14, 15, 8, false}, {14, 15, 16, true},
        {0x2E, 15, 0, false},  // bit 5: cursor off
        {15, 14, 0, false},    // start after end
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.start) << "-" << int(c.end) << " frame " << c.frame);
        text_mode(16, false, /*start=*/80);
        const std::uint16_t location = 80 + 3 * 80 + 10;  // screen row 3, column 10
        cell(location, ' ', 0x4A);
        cell(location + 1, ' ', 0x4A);
        set_cursor(location, c.start, c.end);
        scan(c.frame, 720);
        for (int d = 0; d < 9; ++d) {
            EXPECT_EQ(at(90 + d, 48 + 14), c.drawn ? colour(0xA) : colour(4));
            EXPECT_EQ(at(90 + d, 48 + 15), c.drawn ? colour(0xA) : colour(4));
            EXPECT_EQ(at(90 + d, 48 + 13), colour(4));
            EXPECT_EQ(at(99 + d, 48 + 14), colour(4));  // next cell
        }
    }
}

TEST_F(ScanOut, MonoAttributesShowAsNormalBrightReverseUnderlineInvisible) {
    const Rgb black = colour(0), normal = colour(7), bright = colour(0xF);
    const struct {
        std::uint8_t attr;
        std::uint64_t frame;
        Rgb glyph, background;
        bool underline;
    } cases[] = {
        {0x07, 0, normal, black, false}, {0x0F, 0, bright, black, false},
        {0x70, 0, black, normal, false}, {0x00, 0, black, black, false},
        {0x08, 0, black, black, false},  {0x88, 0, black, black, false},
        {0x01, 0, normal, black, true},  {0x09, 0, bright, black, true},
        {0x17, 0, normal, black, false},  // only background 7 with foreground 0 is reverse
        {0x87, 16, black, black, false},  // blinking, off phase
        {0xF0, 16, normal, normal, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.attr) << " frame " << c.frame);
        text_mode(16, false);
        vga.mono_attributes = true;
        vga.crtc[0x14] = 13;  // underline location
        glyph16('M', [](int) -> std::uint8_t { return 0x80; });
        cell(0, 'M', c.attr);
        scan(c.frame, 720);
        EXPECT_EQ(at(0, 0), c.glyph);
        EXPECT_EQ(at(1, 0), c.background);
        EXPECT_EQ(at(4, 13), c.underline ? c.glyph : c.background);
        EXPECT_EQ(at(4, 12), c.background);
    }
}

TEST_F(ScanOut, ScanOutFollowsTheMachineFrameCount) {
    text_mode(16, false);
    glyph16('X', [](int) -> std::uint8_t { return 0xFF; });
    cell(0, 'X', 0x9E);
    // Mid-frame instants: the phase, not the frame boundary, is what this is about.
    m.advance_to(pc::frame_start_us(16) + 5000);
    pc::scan_out(m, pic);
    EXPECT_EQ(at(0, 0), colour(1));
    m.advance_to(pc::frame_start_us(32) + 5000);
    pc::scan_out(m, pic);
    EXPECT_EQ(at(0, 0), colour(0xE));
}

// Mode 0x13: chain-4 puts linear byte A at plane A & 3, offset A & ~3; doubleword
// addressing with offset 40 reads them back as a 320 x 200 picture, each pixel 2 x 2 dots.
TEST_F(ScanOut, ChainedPictureComesOutLinearFromDisplayedStart) {
    auto value = [](std::uint32_t a) { return static_cast<std::uint8_t>(a * 7 + a / 320); };
    for (const std::uint16_t start : {std::uint16_t{0}, std::uint16_t{240}}) {
        SCOPED_TRACE(start);
        graphics_256(true, false, 40, 1, start);
        vga.crtc[0x0C] = vga.crtc[0x0D] = 0x55;  // what the program set since: not shown yet
        for (std::uint32_t a = 0; a < 65536; ++a) vga.planes[a & 3][a & 0xFFFC] = value(a);
        scan(0, 640);
        int wrong = 0;
        for (int y = 0; y < 400; ++y)
            for (int x = 0; x < 640; ++x)
                wrong += at(x, y) != colour256(value(start * 4u + (y / 2) * 320u + x / 2));
        EXPECT_EQ(wrong, 0);
    }
}

// The planar display: byte addressing, offset 80, a 640-wide virtual screen with pixel
// (x, y) at plane x % 4, byte y * 160 + x / 4; the start address picks the window.
TEST_F(ScanOut, PlanarDisplayWindowStartsAtPixelOfStartAddress) {
    auto value = [](int x, int y) { return static_cast<std::uint8_t>(x * 3 + y * 5 + (x >> 6)); };
    const std::uint16_t start = 160 * 9 + 10;  // pixel (40, 9)
    graphics_256(false, true, 80, 1, start);
    for (int y = 0; y < 409; ++y)
        for (int x = 0; x < 640; ++x) vga.planes[x % 4][y * 160 + x / 4] = value(x, y);
    scan(0, 640);
    EXPECT_EQ(at(0, 0), colour256(value(40, 9)));
    int wrong = 0;
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 640; ++x) wrong += at(x, y) != colour256(value(40 + x / 2, 9 + y / 2));
    EXPECT_EQ(wrong, 0);
}

TEST_F(ScanOut, CrtcAddressingModesAndRowHeight) {
    const struct {
        bool doubleword, byte;
        std::uint8_t offset;
        int max_scan;
        std::uint16_t start;
        int row, clock;
        std::uint32_t address;
    } cases[] = {
        {false, false, 40, 1, 5, 3, 7, (5 + 3 * 80 + 7) << 1},  // word mode
        {false, true, 40, 0, 5, 3, 7, 5 + 3 * 80 + 7},
        {true, false, 40, 3, 5, 3, 7, (5 + 3 * 80 + 7) << 2},
        {true, false, 40, 1, 0x3FF0, 0, 20, 0x0010},  // the address wraps at 64 KiB
        {false, true, 10, 1, 0, 2, 0, 40},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.doubleword << c.byte << " -> " << c.address);
        graphics_256(c.doubleword, c.byte, c.offset, c.max_scan, c.start);
        vga.planes[2][c.address] = 0xAB;
        scan(0, 640);
        const int x = (c.clock * 4 + 2) * 2, height = c.max_scan + 1;
        for (int line = 0; line < height; ++line) {
            EXPECT_EQ(at(x, c.row * height + line), colour256(0xAB));
            EXPECT_EQ(at(x + 1, c.row * height + line), colour256(0xAB));
        }
        EXPECT_EQ(at(x - 1, c.row * height), colour256(0));  // plane 1's pixel
        EXPECT_EQ(at(x, c.row * height + height), colour256(0));
    }
}

TEST_F(ScanOut, SixteenColourGraphicsTakesOneBitFromEachPlane) {
    graphics(false, true, 40, 0, 0);
    vga.planes[0][1] = 0x80;
    vga.planes[1][1] = 0x80;  // pixel 8: index 3
    vga.planes[3][1] = 0x01;  // pixel 15: index 8
    vga.planes[2][80] = 0x80;  // row 1 starts at counter 80: pixel (0, 1) index 4
    scan(0, 640);
    EXPECT_EQ(at(8, 0), colour(3));
    EXPECT_EQ(at(9, 0), colour(0));
    EXPECT_EQ(at(15, 0), colour(8));
    EXPECT_EQ(at(0, 1), colour(4));
    EXPECT_EQ(at(0, 0), colour(0));
}

}  // namespace
