// The one decode of what the monitor shows, on its own: cells, colours, blink, underline
// and cursor as every host and dump receives them.
#include "machine/display.h"

#include <gtest/gtest.h>

#include <memory>

#include "machine/machine.h"
#include "machine/scanout.h"

namespace {

struct Display : ::testing::Test {
    std::unique_ptr<pc::Machine> owned = std::make_unique<pc::Machine>();
    pc::Machine& m = *owned;

    void put(int counter, std::uint8_t code, std::uint8_t attr) {
        m.text_memory[(counter * 2) & 0x7FFF] = code;
        m.text_memory[(counter * 2 + 1) & 0x7FFF] = attr;
    }
    pc::Rgb colour(int attribute_entry) const {
        const std::uint8_t* c = &m.vga.dac[3 * (m.vga.attr_palette[attribute_entry] & 0x3F)];
        return {pc::dac_to_8bit(c[0]), pc::dac_to_8bit(c[1]), pc::dac_to_8bit(c[2])};
    }
};

// Mode 7 knows normal, bright, underline, reverse and invisible, and blink.
TEST_F(Display, MonochromeAttributesAsTheMonitorShowsThem) {
    m.bios_set_mode(7);
    const pc::Rgb black = colour(0), normal = colour(7), bright = colour(15);
    ASSERT_NE(normal, bright);
    ASSERT_NE(black, normal);
    const struct {
        std::uint8_t attr;
        std::uint64_t frame;
        bool blink_enabled;
        pc::Rgb fg, bg;
        bool underline, hidden;
    } cases[] = {
        {0x07, 0, true, normal, black, false, false},   {0x0F, 0, true, bright, black, false, false},
        {0x01, 0, true, normal, black, true, false},    {0x09, 0, true, bright, black, true, false},
        {0x70, 0, true, black, normal, false, false},   {0x00, 0, true, black, black, false, false},
        {0x88, 0, true, black, black, false, false},    {0x17, 0, true, normal, black, false, false},
        {0x81, 0, true, normal, black, true, false},    {0x81, 16, true, normal, black, false, true},
        {0xF0, 0, false, black, bright, false, false},  // blink off: bit 7 is a bright background
        {0xF0, 16, true, black, normal, false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.attr) << " frame " << std::dec << c.frame);
        m.vga.blink_enabled = c.blink_enabled;
        put(3, 'M', c.attr);
        pc::TextScreen s;
        pc::decode_text(m, c.frame, s);
        const pc::ShownCell& cell = s.at(3, 0);
        EXPECT_EQ(cell.code, 'M');
        EXPECT_EQ(cell.attribute, c.attr);
        EXPECT_EQ(cell.fg, c.fg);
        EXPECT_EQ(cell.bg, c.bg);
        EXPECT_EQ(cell.underline, c.underline);
        EXPECT_EQ(cell.glyph_hidden, c.hidden);
    }
}

// The CRTC walks from the start address latched at the frame's start; the cursor is
// counted from it too.
TEST_F(Display, CellsComeFromTheLatchedStartAddress) {
    put(80 + 5, 'A', 0x1E);  // memory row 1: screen row 0 once the screen starts there
    put(5, 'Z', 0x07);
    m.bios_set_cursor_position(0, 3, 7);  // location 3 * 80 + 7
    m.port_write(0x3D4, 0x0C);
    m.port_write(0x3D5, 0x00);
    m.port_write(0x3D4, 0x0D);
    m.port_write(0x3D5, 80);
    pc::TextScreen s;
    pc::decode_text(m, 0, s);
    EXPECT_EQ(s.at(5, 0).code, 'Z');  // not latched yet
    m.advance_to(pc::frame_start_us(1));
    pc::decode_text(m, 0, s);
    EXPECT_EQ(s.columns, 80);
    EXPECT_EQ(s.rows, 25);
    EXPECT_EQ(s.at(5, 0).code, 'A');
    EXPECT_EQ(s.at(5, 0).fg, colour(0xE));
    EXPECT_EQ(s.at(5, 0).bg, colour(0x1));
    EXPECT_EQ(s.cursor_location, 2 * 80 + 7);
    EXPECT_EQ(s.cursor_index, 2 * 80 + 7);
    EXPECT_TRUE(s.at(7, 2).cursor);  // frame 0: the cursor's on phase
    pc::decode_text(m, 8, s);
    EXPECT_FALSE(s.at(7, 2).cursor);
    EXPECT_EQ(s.cursor_index, 2 * 80 + 7);  // its place stays known in the off phase

    m.bios_set_cursor_shape(0x2000);  // hidden: no cursor, but where the program writes
    pc::decode_text(m, 0, s);
    EXPECT_EQ(s.cursor_index, -1);
    EXPECT_EQ(s.cursor_location, 2 * 80 + 7);
}

// In a graphics mode the text memory is what the last text mode would show.
TEST_F(Display, AHiddenTextScreenKeepsTheLastTextModesSize) {
    m.bios_set_mode(1);  // 40 x 25
    put(39, 'E', 0x07);
    m.bios_set_mode(0x13);
    put(39, 'E', 0x07);  // the mode set cleared video memory, not text memory's meaning
    pc::TextScreen s;
    pc::decode_text(m, 0, s);
    EXPECT_EQ(s.columns, 40);
    EXPECT_EQ(s.rows, 25);
    EXPECT_EQ(s.at(39, 0).code, 'E');
    EXPECT_EQ(s.cursor_index, -1);
}

// A resident setting (a viewer's for the art it shows) outlives every mode set the
// program makes: the blink bit a bright background, cells of 8 dots; without it the BIOS
// sets blink and 9 dots again.
TEST_F(Display, AResidentSettingHoldsForEveryTextModeSet) {
    const struct {
        pc::TextModeSetting setting;
        std::uint8_t bright_bg_entry;  // what attribute 0x9F's background shows
        bool hidden_in_off_phase;
        int cell_dots;
    } cases[] = {
        {{}, 0x1, true, 9},
        {{.blink_off = true}, 0x9, false, 9},
        {{.eight_dot_cells = true}, 0x1, true, 8},
        {{.blink_off = true, .eight_dot_cells = true}, 0x9, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.setting.blink_off << c.setting.eight_dot_cells);
        m.install_resident_text_setting(c.setting);
        for (std::uint8_t mode : {std::uint8_t{3}, std::uint8_t{0x13}, std::uint8_t{3}}) m.bios_set_mode(mode);
        put(0, 'A', 0x9F);
        pc::TextScreen s;
        pc::decode_text(m, 16, s);
        EXPECT_EQ(s.at(0, 0).bg, colour(c.bright_bg_entry));
        EXPECT_EQ(s.at(0, 0).glyph_hidden, c.hidden_in_off_phase);
        EXPECT_EQ(s.cell_dots, c.cell_dots);
        pc::Picture picture;
        pc::scan_out_at_frame(m, 0, picture);
        EXPECT_EQ(picture.width, 80 * c.cell_dots);
        m.bios_set_mode(0x13);  // graphics as the BIOS sets them
        EXPECT_FALSE(m.vga.blink_enabled);
        pc::scan_out_at_frame(m, 0, picture);
        EXPECT_EQ(picture.width, 640);
    }
}

}  // namespace
