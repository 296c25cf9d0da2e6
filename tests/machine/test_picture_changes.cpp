// The kept 32-bit picture against a plain dot-by-dot scan-out of the same state, over
// varied registers and memory: the same dots, a changed part that holds every changed
// dot, and a picture stamp that stays only while the picture does.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "machine/machine.h"
#include "machine/scanout.h"
#include "machine/scanout_forms.h"

namespace {

// The scan-out written the plain way: every dot from the registers, one at a time.
std::vector<std::uint32_t> reference_picture(const pc::Machine& m, std::uint64_t frame) {
    const pc::Vga& vga = m.vga;
    // Colours are packed as 0xRRGGBB, the form the other checks rebuild or read with dot(), so
    // whole pictures can be compared as plain numbers.
    const auto rgb = [](pc::Rgb c) { return std::uint32_t{c.r} << 16 | std::uint32_t{c.g} << 8 | c.b; };
    // The index is cut to 8 bits because the table has 256 entries of three 6-bit components;
    // entry 5 starts at byte 15.
    const auto dac = [&](unsigned i) {
        const std::uint8_t* c = &vga.dac[3 * (i & 0xFF)];
        return rgb({pc::dac_to_8bit(c[0]), pc::dac_to_8bit(c[1]), pc::dac_to_8bit(c[2])});
    };
    std::vector<std::uint32_t> out;
    if (!vga.graphics_mode) {
        pc::TextScreen s;
        pc::decode_text(m, frame, s);
        // Cells higher than 8 lines draw from the 8x16 font, the others from the 8x8 one.
        const bool tall = s.cell_height > 8;
        for (int y = 0; y < 400; ++y) {
            const int row = y / s.cell_height, line = y % s.cell_height;
            // A line has 80 * cell_dots dots, 720 or 640, in 40-column modes too: there each dot
            // is drawn twice, so x = 100 is dot 50 of the narrow screen.
            for (int x = 0; x < 80 * s.cell_dots; ++x) {
                const int dot = s.wide ? x / 2 : x;
                const pc::ShownCell& cell = s.at(dot / s.cell_dots, row);
                const int d = dot % s.cell_dots;
                bool lit = false;
                // Lines of the cell below the glyph's last row stay background; the bound also
                // keeps the font index within this character's rows.
                if (!cell.glyph_hidden && line < (tall ? 16 : 8)) {
                    const std::uint8_t glyph =
                        tall ? m.font.glyphs_8x16[cell.code * 16 + line] : m.font.glyphs_8x8[cell.code * 8 + line];
                    // Bit 7 is the leftmost dot. The font has no ninth column: for codes 0xC0 to
                    // 0xDF dot 8 repeats the glyph's bit 0, so that line-drawing characters join
                    // up, and for other codes it is background.
                    lit = d < 8 ? (glyph >> (7 - d)) & 1 : cell.code >= 0xC0 && cell.code <= 0xDF && (glyph & 1);
                }
                // The underline and the cursor come after the glyph and can light a dot that the
                // glyph left dark.
                if (cell.underline && line == s.underline_line) lit = true;
                // Both ends of the cursor's range are included, so a first line greater than the
                // last lights nothing. The random shapes from new_mode() can produce that.
                if (cell.cursor && line >= s.cursor_first_line && line <= s.cursor_last_line) lit = true;
                out.push_back(rgb(lit ? cell.fg : cell.bg));
            }
        }
        return out;
    }
    // Doubleword mode is tested first and wins over byte mode when both are set. The shift turns
    // the address counter into a plane address: counter 3 reads address 12 in doubleword mode, 6
    // in word mode and 3 in byte mode.
    const int shift = vga.doubleword_mode() ? 2 : vga.byte_mode() ? 0 : 1;
    for (int y = 0; y < 400; ++y) {
        const std::uint32_t row = vga.displayed_start + static_cast<std::uint32_t>(y / (vga.max_scan_line() + 1)) *
                                                            vga.offset() * 2u;
        for (int x = 0; x < 640; ++x) {
            if (vga.shift_256) {
                // The mask comes after the shift, so an address past the end of a 64 KB plane
                // wraps to its beginning.
                const std::uint32_t a = ((row + static_cast<std::uint32_t>(x / 8)) << shift) & 0xFFFF;
                // A 256-colour pixel is two dots wide and its four neighbours lie in planes 0 to 3
                // at one address. Dot 10 is pixel 5: plane 1, one counter past the start of the
                // row.
                out.push_back(dac(vga.planes[(x / 2) % 4][a]));
            } else {
                const std::uint32_t a = ((row + static_cast<std::uint32_t>(x / 8)) << shift) & 0xFFFF;
                unsigned index = 0;
                // Each plane gives one bit of the 16-colour index, plane p giving bit p, with the
                // leftmost dot in bit 7. Dot 10 takes bit 5 of the second byte in each plane.
                for (int p = 0; p < 4; ++p) index |= ((vga.planes[p][a] >> (7 - x % 8)) & 1u) << p;
                out.push_back(dac(vga.attr_palette[index] & 0x3F));
            }
        }
    }
    return out;
}

// Reads the kept picture dot by dot, row after row, the same order as reference_picture(), so that
// the two vectors compare directly.
std::vector<std::uint32_t> pixels_of(const pc::PixelPicture& p) {
    std::vector<std::uint32_t> out;
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < p.width(); ++x) out.push_back(p.dot(x, y));
    return out;
}

// A machine whose state a seeded generator changes a little or a lot at a time.
struct Shaker {
    std::unique_ptr<pc::Machine> owned = std::make_unique<pc::Machine>();
    // Bound to *owned, so it has to be declared after it: members are initialised in the order of
    // their declaration.
    pc::Machine& m = *owned;
    std::mt19937 random;
    int modes_set = 0;
    explicit Shaker(unsigned seed) : random(seed) {
        // Random glyph rows make a wrong row, column or font show up as different dots.
        for (std::size_t i = 0; i < m.font.glyphs_8x16.size(); ++i) m.font.glyphs_8x16[i] = byte();
        for (std::size_t i = 0; i < m.font.glyphs_8x8.size(); ++i) m.font.glyphs_8x8[i] = byte();
        m.font.loaded = true;
    }
    std::uint8_t byte() { return static_cast<std::uint8_t>(random()); }
    // Gives 0 to n - 1; n must be above zero. The unsigned remainder keeps the result from being
    // negative.
    int below(int n) { return static_cast<int>(random() % static_cast<unsigned>(n)); }
    // Port 0x3D4 selects the CRTC register that the write to 0x3D5 then fills.
    void crtc(int index, std::uint8_t value) {
        m.port_write(0x3D4, static_cast<std::uint8_t>(index));
        m.port_write(0x3D5, value);
    }

    // A mode as the BIOS sets it, then registers the programs and the BIOS change.
    void new_mode() {
        static constexpr std::uint8_t modes[] = {0, 1, 2, 3, 7, 0x13};
        // Every other mode set with 8-dot cells, as a resident setting makes them.
        m.install_resident_text_setting({.eight_dot_cells = ++modes_set % 2 == 0});
        // The setting is installed before this call because it is the mode set that applies it.
        // The bound 6 has to match the length of the modes table.
        m.bios_set_mode(modes[below(6)]);
        if (m.text_mode()) {
            if (below(3) == 0) m.bios_load_8x8_font();
            for (auto& b : m.text_memory) b = byte();
            m.vga.blink_enabled = below(2) == 0;
            // Half the shapes are an ordinary cursor; the rest are random and can be hidden or
            // have their first line below their last.
            m.bios_set_cursor_shape(static_cast<std::uint16_t>(below(2) ? 0x0607 : byte() << 8 | byte()));
            // Rows run to 29, so on a 25-row screen the cursor is sometimes out of sight.
            m.bios_set_cursor_position(0, static_cast<std::uint8_t>(below(30)), static_cast<std::uint8_t>(below(80)));
            // The text memory was written directly, not through the machine's own calls, so the
            // change is counted here by hand.
            ++m.text_generation;
        } else {
            m.vga.shift_256 = below(3) != 0;
            // Rows of one to four lines.
            crtc(0x09, static_cast<std::uint8_t>(0x40 | below(4)));
            crtc(0x13, static_cast<std::uint8_t>(below(3) ? 40 : 80));
            // Together with register 0x17 below, this reaches all three addressings: 0x40 here
            // gives doubleword, otherwise 0xE3 there gives byte and 0xA3 word.
            crtc(0x14, static_cast<std::uint8_t>(below(2) ? 0x40 : 0x00));
            crtc(0x17, static_cast<std::uint8_t>(below(2) ? 0xE3 : 0xA3));
            for (auto& plane : m.vga.planes)
                for (auto& b : plane) b = byte();
            // As with the text memory, planes and shift_256 were set directly, so the generation
            // is moved on by hand.
            ++m.vga.generation;
        }
        // Any 16-bit start is allowed, so many pictures run past the end of the planes and wrap.
        latch(static_cast<std::uint16_t>(random()));
    }
    // Writes the start address, high byte first, then moves the clock to the next frame's start,
    // since displayed_start takes the registers over only there. Each call therefore costs one
    // frame of machine time.
    void latch(std::uint16_t start) {
        crtc(0x0C, static_cast<std::uint8_t>(start >> 8));
        crtc(0x0D, static_cast<std::uint8_t>(start));
        m.advance_to(pc::frame_start_us(m.frame_number() + 1));
    }

    // One small change of the kind a program makes between frames.
    void small_change() {
        switch (below(5)) {
        case 0:
            if (m.text_mode()) {
                // The cell is a pair of bytes, code then attribute, and one of the two is changed.
                m.text_cell(below(80), below(25))[below(2)] = byte();
                ++m.text_generation;
            } else {
                m.vga.window_write(static_cast<std::uint16_t>(random()), byte());
            }
            break;
        case 1:
            m.port_write(0x3C8, byte());
            for (int i = 0; i < 3; ++i) m.port_write(0x3C9, byte());
            break;
        // Moves the displayed start by 0, 80 or 160 counters; a move by 0 is a step where the
        // start address changes nothing.
        case 2: latch(static_cast<std::uint16_t>(m.vga.displayed_start + below(3) * 80)); break;
        // Written past the ports, so it needs its own count.
        case 3: m.vga.attr_palette[below(16)] = byte(), ++m.vga.generation; break;
        default: m.bios_set_cursor_position(0, static_cast<std::uint8_t>(below(25)), static_cast<std::uint8_t>(below(80)));
        }
    }
};

// As 32-bit pixels and as the indices of a 256-colour mode with their colours.
TEST(KeptPicture, EqualsThePlainScanOutAndItsChangedPartHoldsEveryChange) {
    // Seeds 1 to 4 keep 32-bit pixels, seeds 5 to 8 keep indices where the mode allows them.
    for (unsigned seed = 1; seed <= 8; ++seed) {
        const bool with_indices = seed > 4;
        Shaker s(seed);
        // One picture lives through all 30 steps of a seed: what it carries over from the step
        // before is what is under test.
        pc::PixelPicture kept({}, with_indices);
        std::vector<std::uint32_t> before;
        int before_width = 0;
        for (int step = 0; step < 30; ++step) {
            SCOPED_TRACE("seed " + std::to_string(seed) + " step " + std::to_string(step));
            // Steps 0, 10 and 20 set a new mode, the steps between make one small change each.
            if (step % 10 == 0) s.new_mode();
            else s.small_change();
            // The frame is drawn at random and not taken from the clock, so blink and cursor
            // phases jump both ways between steps.
            const std::uint64_t frame = static_cast<std::uint64_t>(s.below(64));
            pc::scan_out_pixels(s.m, frame, kept);
            const auto expected = reference_picture(s.m, frame);
            // The reference has 400 lines, so its size gives the width. This must hold before the
            // loops below index expected by kept.width().
            ASSERT_EQ(kept.width(), static_cast<int>(expected.size() / 400));
            ASSERT_EQ(pixels_of(kept), expected);
            ASSERT_EQ(kept.indexed(), with_indices && s.m.vga.graphics_mode && s.m.vga.shift_256);
            // line_pixels() gives one value per pixel, not per dot: where a pixel is two dots
            // wide, pixel 5 is compared with dot 10.
            std::vector<std::uint32_t> line(static_cast<std::size_t>(kept.pixel_width()));
            for (int y = 0; y < 400; ++y) {
                kept.line_pixels(y, line.data());
                for (int x = 0; x < kept.pixel_width(); ++x)
                    ASSERT_EQ(line[x], expected[static_cast<std::size_t>(y) * kept.width() + x * kept.dot_width()])
                        << "line " << y << " pixel " << x;
            }
            const pc::DirtyRect& d = kept.dirty();
            // After a change of width, and on the first step where before_width is 0, the old dots
            // don't line up with the new ones, so the whole picture must count as changed.
            if (before_width != kept.width()) {
                EXPECT_TRUE(d.x0 == 0 && d.y0 == 0 && d.x1 == kept.width() && d.y1 == 400);
            } else {
                // Counts the changed dots that the rectangle misses; x1 and y1 are exclusive. The
                // rectangle may be larger than the change.
                int outside = 0;
                for (int y = 0; y < 400; ++y)
                    for (int x = 0; x < kept.width(); ++x) {
                        const std::size_t i = static_cast<std::size_t>(y) * kept.width() + x;
                        const bool inside = !d.empty() && x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
                        outside += expected[i] != before[i] && !inside;
                    }
                EXPECT_EQ(outside, 0);
                // The one case where a larger rectangle is not accepted: an unchanged picture must
                // report nothing.
                if (expected == before) {
                    EXPECT_TRUE(d.empty());
                }
            }
            before = expected;
            before_width = kept.width();
        }
    }
}

TEST(KeptPicture, TheRgbPictureIsTheSameDots) {
    Shaker s(9);
    for (int i = 0; i < 6; ++i) {
        s.new_mode();
        pc::Picture rgb;
        pc::scan_out_at_frame(s.m, 20, rgb);
        const auto expected = reference_picture(s.m, 20);
        ASSERT_EQ(rgb.rgb.size(), expected.size() * 3);
        // The bytes are in the order red, green, blue, three to a dot.
        for (std::size_t k = 0; k < expected.size(); ++k)
            ASSERT_EQ((std::uint32_t{rgb.rgb[3 * k]} << 16) | (rgb.rgb[3 * k + 1] << 8) | rgb.rgb[3 * k + 2], expected[k])
                << "dot " << k;
    }
}

// The byte permutes, forced, against the plain form, whatever form the processor would
// pick: a scan-out's pixels, its indices and the colours looked up from them, byte for
// byte, over the registers that steer the forms (256 colours or 16, the addressing, the
// start, the offset, lines that end at or past the end of the planes).
class ScanOutForms : public ::testing::Test {
protected:
    // The forced form outlasts the picture it was forced for, so it is put back after each test,
    // also when an assertion ended the test early.
    void TearDown() override { pc::force_scan_out_form(pc::ScanOutForm::best); }

    // Every line's pixels (looked up, for indices) and, in the picture made with them, its indices.
    static std::vector<std::uint32_t> scan(pc::ScanOutForm form, const pc::Machine& m, bool with_indices) {
        // EXPECT and not ASSERT, because a fatal assertion can't be used in a function that
        // returns a value.
        EXPECT_TRUE(pc::force_scan_out_form(form));
        pc::PixelPicture picture(pc::PixelLayout{0, 8, 16, 0xFF000000}, with_indices);
        pc::scan_out_pixels(m, 0, picture);
        std::vector<std::uint32_t> out(static_cast<std::size_t>(picture.pixel_width()) * picture.height());
        for (int y = 0; y < picture.height(); ++y) {
            std::uint32_t* line = &out[static_cast<std::size_t>(y) * picture.pixel_width()];
            picture.line_pixels(y, line);
            if (picture.indexed())
                for (int x = 0; x < picture.pixel_width(); ++x) line[x] ^= std::uint32_t{picture.indices(y)[x]} << 24;
        }
        return out;
    }
};

TEST_F(ScanOutForms, BytePermutesDrawWhatThePlainFormDraws) {
    const pc::ScanOutForm form = pc::ScanOutForm::permute;
    // Without the instructions there is nothing to compare, so the test is skipped and not failed.
    if (!pc::scan_out_form_runs(form)) GTEST_SKIP() << "this processor lacks AVX-512 VBMI's byte permutes";
    Shaker s(11);
    s.m.bios_set_mode(0x13);
    for (auto& plane : s.m.vga.planes)
        for (auto& b : plane) b = s.byte();
    // Written directly and not through the port, so the components are cut to their 6 bits here.
    for (auto& c : s.m.vga.dac) c = static_cast<std::uint8_t>(s.byte() & 0x3F);
    ++s.m.vga.generation;
    // A line covers 80 counters, 640 dots at 8 each. In byte addressing a start of 0xFFB0 ends at
    // 0xFFFF, and 0xFFB1 reaches 0x10000, which is address 0. From 0xF000 with offset 40, rows are
    // 80 counters apart: row 50 ends at 65 519, row 51 starts at 65 520 and is the first to wrap.
    const struct {
        bool shift_256;
        std::uint8_t underline, mode_control;  // CRTC 0x14 and 0x17: doubleword, byte or word addressing
        std::uint8_t offset, max_scan_line;
        std::uint16_t start;
    } cases[] = {
        {true, 0x00, 0xE3, 80, 1, 0},       // the planar display
        {true, 0x00, 0xE3, 80, 1, 1},       // odd counters
        {true, 0x00, 0xE3, 80, 1, 3},
        {true, 0x00, 0xE3, 41, 0, 0x1235},  // every other line's counter odd
        {true, 0x00, 0xE3, 80, 0, 0xFFB0},  // the first line ends at the planes' end exactly
        {true, 0x00, 0xE3, 80, 0, 0xFFB1},  // one past: it wraps
        {true, 0x00, 0xE3, 40, 3, 0xF000},  // lines past the end after some within
        {true, 0x00, 0xE3, 255, 0, 0x8000},
        {true, 0x40, 0xA3, 40, 1, 0x0123},  // mode 0x13's doubleword addressing
        {true, 0x00, 0xA3, 40, 1, 0x0123},  // word addressing
        {false, 0x00, 0xE3, 40, 0, 0x0005},  // 16 colours
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("start " + std::to_string(c.start) + " offset " + std::to_string(c.offset));
        s.m.vga.shift_256 = c.shift_256;
        s.crtc(0x14, c.underline);
        s.crtc(0x17, c.mode_control);
        s.crtc(0x13, c.offset);
        s.crtc(0x09, static_cast<std::uint8_t>(0x40 | c.max_scan_line));
        // Comes last: it runs the clock into the next frame, where the new start becomes the
        // displayed one.
        s.latch(c.start);
        for (const bool with_indices : {false, true}) {
            const std::vector<std::uint32_t> plain = scan(pc::ScanOutForm::plain, s.m, with_indices);
            const std::vector<std::uint32_t> formed = scan(form, s.m, with_indices);
            ASSERT_EQ(formed.size(), plain.size());
            // Equal sizes, asserted just above, keep this from reading past the end of plain.
            const auto at = std::mismatch(formed.begin(), formed.end(), plain.begin());
            EXPECT_TRUE(at.first == formed.end()) << (with_indices ? "indices" : "pixels") << ": pixel "
                                                  << at.first - formed.begin() << " of the lines";
        }
    }
    // Lines of every length up to two blocks of the permutes and more.
    pc::IndexColours colours;
    for (unsigned i = 0; i < 256; ++i) colours.set(i, static_cast<std::uint32_t>(s.random()));
    std::vector<std::uint8_t> indices(140);
    for (auto& i : indices) i = s.byte();
    for (int count = 0; count <= 140; ++count) {
        // One element more than count, filled with 7 in both vectors: a form that writes past the
        // end of its line shows up as a difference there. With count 0 this is the sole element.
        std::vector<std::uint32_t> plain(static_cast<std::size_t>(count) + 1, 7), formed = plain;
        pc::force_scan_out_form(pc::ScanOutForm::plain);
        pc::look_up_colours(colours, indices.data(), count, plain.data());
        pc::force_scan_out_form(form);
        pc::look_up_colours(colours, indices.data(), count, formed.data());
        EXPECT_EQ(formed, plain) << count << " indices";
    }
}

// A write that changes nothing on the screen leaves the stamp; each that does changes it.
TEST(PictureStamp, ChangesExactlyWithWhatTheScanOutReads) {
    auto m = std::make_unique<pc::Machine>();
    m->bios_set_mode(0x13);
    // Taken at the machine's current frame, so the cases that advance the clock also test that
    // time alone leaves the stamp of a graphics mode as it was.
    auto stamp = [&] { return pc::picture_stamp(*m, m->frame_number()); };
    auto port = [&](std::uint16_t p, std::uint8_t v) { m->port_write(p, v); };
    // The cases share one machine and depend on their order: the start address written in one is
    // latched by the next, and the last repeats the cursor position of the one before. Entry 7's
    // red is dac[21]; flipping its lowest bit keeps it within 6 bits and is sure to change it.
    // Each DAC case selects the entry again, which starts over at red.
    const struct {
        const char* what;
        std::function<void()> act;
        bool changes;
    } cases[] = {
        {"index registers", [&] { port(0x3C4, 2), port(0x3D4, 0x13), port(0x3C8, 5), port(0x3CE, 4); }, false},
        {"map mask and memory mode", [&] { port(0x3C4, 2), port(0x3C5, 0x03), port(0x3C4, 4), port(0x3C5, 0x06); }, false},
        {"read map", [&] { port(0x3CE, 4), port(0x3CF, 2); }, false},
        {"a DAC entry written as it was", [&] { port(0x3C8, 7), port(0x3C9, m->vga.dac[21]); }, false},
        {"a DAC entry changed", [&] { port(0x3C8, 7), port(0x3C9, static_cast<std::uint8_t>(m->vga.dac[21] ^ 1)); }, true},
        {"a start address not yet latched", [&] { port(0x3D4, 0x0D), port(0x3D5, 0x50); }, false},
        {"the frame that latches it", [&] { m->advance_to(pc::frame_start_us(m->frame_number() + 1)); }, true},
        {"the next frame, nothing new", [&] { m->advance_to(pc::frame_start_us(m->frame_number() + 1)); }, false},
        {"the offset", [&] { port(0x3D4, 0x13), port(0x3D5, 0x50); }, true},
        {"memory written as it was", [&] { m->vga.window_write(100, m->vga.window_read(100)); }, false},
        {"memory changed", [&] { m->vga.window_write(100, static_cast<std::uint8_t>(m->vga.window_read(100) + 1)); }, true},
        {"a mode set", [&] { m->bios_set_mode(3); }, true},
        {"the cursor moved", [&] { m->bios_set_cursor_position(0, 5, 5); }, true},
        {"the cursor put where it is", [&] { m->bios_set_cursor_position(0, 5, 5); }, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const pc::PictureStamp before = stamp();
        c.act();
        EXPECT_EQ(stamp() != before, c.changes);
    }
}

// In text modes time alone changes the picture where something blinks, and only there.
TEST(PictureStamp, BlinkAndCursorPhasesCountWhereTheyShow) {
    // Frames 0 and 16 lie in opposite blink phases, 0 and 15 in the same one; the cursor turns
    // over sooner, between 7 and 8. Shape 0x2000 hides the cursor, so the first four cases depend
    // on the attribute alone.
    const struct {
        const char* what;
        std::uint8_t attribute;
        bool blink_enabled;
        std::uint16_t cursor_shape;
        std::uint64_t frame_a, frame_b;
        bool differ;
    } cases[] = {
        {"steady text, cursor off", 0x07, true, 0x2000, 0, 16, false},
        {"a blinking cell", 0x87, true, 0x2000, 0, 16, true},
        {"a blinking cell, same phase", 0x87, true, 0x2000, 0, 15, false},
        {"bit 7 as bright background", 0x87, false, 0x2000, 0, 16, false},
        {"the cursor's two phases", 0x07, true, 0x0607, 0, 8, true},
        {"the cursor, same phase", 0x07, true, 0x0607, 0, 7, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto m = std::make_unique<pc::Machine>();
        // Solid glyphs give each cell ink to lose: a blank character would blink without changing
        // a dot, and the pictures could not differ.
        m->font.glyphs_8x16.fill(0xFF);
        m->text_cell(40, 12)[1] = c.attribute;
        m->vga.blink_enabled = c.blink_enabled;
        m->bios_set_cursor_shape(c.cursor_shape);
        EXPECT_EQ(pc::picture_stamp(*m, c.frame_a) != pc::picture_stamp(*m, c.frame_b), c.differ);
        pc::Picture a, b;
        pc::scan_out_at_frame(*m, c.frame_a, a);
        pc::scan_out_at_frame(*m, c.frame_b, b);
        // The pictures must agree with the stamp in both directions, so a stamp that changes
        // without need fails as well as one that misses a change.
        EXPECT_EQ(a.rgb != b.rgb, c.differ);
    }
    auto m = std::make_unique<pc::Machine>();
    m->bios_set_cursor_position(0, 30, 0);  // below the 25 rows: not on the screen
    // Frames 0 and 8 are the cursor's two phases, which must not count while it is out of sight.
    EXPECT_EQ(pc::picture_stamp(*m, 0), pc::picture_stamp(*m, 8));
}

}  // namespace
