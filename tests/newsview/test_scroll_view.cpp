// The scroll view: the key table at the ends of the document, and the view loop on the
// modelled screen with scripted keys.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "newsview/news_renderer.h"
#include "newsview/scroll_view.h"
#include "test_support.h"

namespace {

constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, end = 0x4F, down = 0x50, page_down = 0x51;
constexpr std::uint8_t f1 = 0x3B, left = 0x4B, right = 0x4D, ins = 0x52;

TEST(ScrollView, KeyTable) {
    const struct {
        std::uint16_t line_count, first_line;
        std::uint8_t scan;
        std::uint16_t expected;
    } moves[] = {
        // A document of one page or less never moves.
        {25, 0, down, 0}, {25, 0, page_down, 0}, {25, 0, end, 0},
        {1, 0, down, 0}, {1, 0, page_down, 0}, {10, 0, end, 0},
        // 26 lines: one step down and no more.
        {26, 0, down, 1}, {26, 1, down, 1}, {26, 0, end, 1}, {26, 0, page_down, 1},
        // 100 lines: PgDn lands on the last full page.
        {100, 40, page_down, 65}, {100, 65, page_down, 75}, {100, 0, end, 75},
        {100, 74, down, 75}, {100, 75, down, 75}, {100, 75, page_down, 75},
        // PgUp and Up at the top.
        {100, 30, page_up, 5}, {100, 26, page_up, 1}, {100, 25, page_up, 0}, {100, 10, page_up, 0},
        {100, 0, up, 0}, {100, 5, up, 4}, {100, 60, home, 0},
        // The longest document the renderer reports.
        {1499, 0, end, 1474}, {1499, 1424, page_down, 1449}, {1499, 1449, page_down, 1474},
        // Other extended keys change nothing.
        {100, 40, f1, 40}, {100, 40, left, 40}, {100, 40, right, 40}, {100, 40, ins, 40}, {100, 40, 0, 40},
    };
    for (const auto& m : moves)
        EXPECT_EQ(scrolled_first_line(m.first_line, m.scan, m.line_count), m.expected)
            << "line_count " << m.line_count << ", from " << m.first_line << ", scan 0x" << std::hex << int{m.scan};
}

// A VirtualScreen whose line i reads "line i" in an attribute of its own.
std::vector<std::uint8_t> numbered_lines() {
    std::vector<std::uint8_t> buffer(virtual_screen_bytes);
    for (std::size_t line = 0; line < virtual_screen_lines; ++line) {
        const std::string text = "line " + std::to_string(line);
        for (std::size_t c = 0; c < 80; ++c) {
            buffer[line * 160 + c * 2] = c < text.size() ? static_cast<std::uint8_t>(text[c]) : 0x20;
            buffer[line * 160 + c * 2 + 1] = static_cast<std::uint8_t>(line % 255 + 1);
        }
    }
    return buffer;
}

bool page_shows(const test::Rig& rig, const std::vector<std::uint8_t>& buffer, std::size_t first_line) {
    return std::memcmp(rig.machine.text_memory.data(), buffer.data() + first_line * 160, 4000) == 0;
}

TEST(ScrollView, KeysMoveThePageUntilEsc) {
    const auto buffer = numbered_lines();
    const struct {
        const char* keys;
        std::uint16_t line_count;
        std::size_t first_line;  // of the page left on the screen
    } runs[] = {
        {"{Esc}", 100, 0},
        {"{Down}{Down}{Up}{Esc}", 100, 1},
        {"{PgDn}x{Enter}{F1}{Left}{Space}{Esc}", 100, 25},  // other keys keep the page
        {"{End}{Down}{PgDn}{Esc}", 100, 75},
        {"{End}{PgUp}{PgUp}{PgUp}{PgUp}{Esc}", 100, 0},
        {"{End}{Home}{Esc}", 1499, 0},
        {"{End}{Esc}{Home}", 1499, 1474},  // nothing is read after Esc
        {"{End}{PgDn}{Down}{Esc}", 3, 0},   // a short document shows blank lines under it
    };
    for (const auto& run : runs) {
        SCOPED_TRACE(run.keys);
        test::Rig rig(run.keys);
        TextAttr = 0x1E;
        EXPECT_EQ(rig.run([&] { scroll_view(buffer.data(), run.line_count); }), -1);
        EXPECT_TRUE(page_shows(rig, buffer, run.first_line));
        EXPECT_EQ(TextAttr, 0x07);
        EXPECT_EQ(where_x(), 1);
        EXPECT_EQ(where_y(), 1);
    }
}

TEST(ScrollView, CursorShapes) {
    test::Rig rig;
    set_cursor_shape(0x0E0F);
    hide_cursor();
    EXPECT_EQ(rig.machine.bios.cursor_shape, 0x2000);
    restore_cursor();
    EXPECT_EQ(rig.machine.bios.cursor_shape, 0x0607);
}

}  // namespace
