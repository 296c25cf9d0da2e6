// The window host's pieces that need no display: its key map, the characters of other
// layouts, its notices, the copy of the last screen for the terminal. (Both programs in a
// real window under Xvfb: tests/live/test_window_run.cpp.)
#include <algorithm>
#include <bit>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/keys/pc_keys.h"
#include "hosts/output/vga_fonts.h"
#include "hosts/window/window_host.h"
#include "hosts/window/window_notice.h"
#include "machine/keyboard.h"
#include "machine/machine.h"

namespace {

// ---------------------------------------------------------------- keys

// USB usages of the 104 keys of a PC keyboard (what SDL's scancodes number).
std::vector<int> usages_of_104_keys() {
    std::vector<int> keys;
    for (int u = 4; u <= 57; ++u)
        if (u != 50) keys.push_back(u);  // letters .. caps lock; 50 is the ISO key's second code
    for (int u = 58; u <= 99; ++u) keys.push_back(u);  // F1 .. keypad period
    keys.push_back(101);                                 // application
    for (int u = 224; u <= 231; ++u) keys.push_back(u);  // the eight modifiers
    return keys;
}

TEST(WindowKeys, EveryKeyOfA104KeyKeyboardSendsItsOwnSet1Code) {
    constexpr int print_screen = 70, pause = 72;
    const auto keys = usages_of_104_keys();
    ASSERT_EQ(keys.size(), 104u);
    std::set<std::pair<int, bool>> codes;
    for (int usage : keys) {
        SCOPED_TRACE(usage);
        const auto key = pc::pc_key_for_usb_usage(usage);
        // Print Screen and Pause send sequences of their own: the host handles them.
        if (usage == print_screen || usage == pause) {
            EXPECT_FALSE(key);
            continue;
        }
        ASSERT_TRUE(key);
        EXPECT_TRUE(codes.insert({key->make, key->extended}).second) << "shared by another key";
    }
    EXPECT_EQ(codes.size(), 102u);

    const struct {
        int usage;
        std::uint8_t make;
        bool extended;
    } known[] = {
        {4, 0x1E, false},    {29, 0x2C, false},   {30, 0x02, false},  {39, 0x0B, false},  // a z 1 0
        {40, 0x1C, false},   {88, 0x1C, true},    {84, 0x35, true},   {56, 0x35, false},  // enters, slashes
        {95, 0x47, false},   {74, 0x47, true},    {79, 0x4D, true},   {92, 0x4B, false},  // keypad and grey keys
        {58, 0x3B, false},   {68, 0x57, false},   {69, 0x58, false},  {71, 0x46, false},  // F1 F11 F12 scroll lock
        {224, 0x1D, false},  {228, 0x1D, true},   {226, 0x38, false}, {230, 0x38, true},  // ctrl, alt
        {100, 0x56, false},  {227, 0x5B, true},   {101, 0x5D, true},  {83, 0x45, false},  // ISO, win, menu, num
    };
    for (const auto& k : known) {
        SCOPED_TRACE(k.usage);
        const auto key = pc::pc_key_for_usb_usage(k.usage);
        ASSERT_TRUE(key);
        EXPECT_EQ(key->make, k.make);
        EXPECT_EQ(key->extended, k.extended);
    }
}

TEST(WindowKeys, ALayoutsCharacterReplacesTheUsTranslationOnlyWhereItDiffers) {
    constexpr bool none = false;
    const struct {
        const char* what;
        std::uint8_t make;
        bool extended;
        bool shift, caps, alt;  // held in the machine's keyboard
        char32_t text;
        bool chord, right_alt_only;
        bool typed;  // an entry replaces the US one
        std::uint8_t character, scan_code;
    } cases[] = {
        {"US a", 0x1E, false, false, false, false, U'a', false, false, none, 0, 0},
        {"US shift a", 0x1E, false, true, false, false, U'A', false, false, none, 0, 0},
        {"US caps a", 0x1E, false, false, true, false, U'A', false, false, none, 0, 0},
        {"German z on the US y key", 0x15, false, false, false, false, U'z', false, false, true, 'z', 0x15},
        {"a-umlaut on the quote key", 0x28, false, false, false, false, U'\u00E4', false, false, true, 0x84, 0x28},
        {"AltGr q is @", 0x10, false, false, false, true, U'@', false, true, true, '@', 0x10},
        {"right Alt on a US layout keeps Alt-Q", 0x10, false, false, false, true, U'q', false, true, none, 0, 0},
        {"euro sign: not in CP437", 0x12, false, false, false, true, U'\u20AC', false, true, none, 0, 0},
        {"Ctrl chord keeps its code", 0x1E, false, false, false, false, U'a', true, false, none, 0, 0},
        {"Num Lock keypad 7", 0x47, false, false, false, false, U'7', false, false, true, '7', 0x47},
        {"grey slash as US", 0x35, true, false, false, false, U'/', false, false, none, 0, 0},
        {"no text", 0x1E, false, false, false, false, 0, false, false, none, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        pc::Keyboard keyboard;
        if (c.shift) keyboard.key_down(pc::scan::lshift, false, 0);
        if (c.alt) keyboard.key_down(pc::scan::alt, true, 0);
        const auto entry = pc::layout_entry(keyboard, c.caps, pc::PcKey{c.make, c.extended}, c.text, c.chord,
                                            c.right_alt_only);
        ASSERT_EQ(entry.has_value(), c.typed);
        if (entry) {
            EXPECT_EQ(entry->character, c.character);
            EXPECT_EQ(entry->scan_code, c.scan_code);
        }
    }
}

// The window host is built where SDL2 is installed.
#if defined(KELWARN_WINDOW_HOST)

// ---------------------------------------------------------------- notices

TEST(WindowNotice, LinesBreakAfterASpaceOrSlashNearTheirEndElseWhereFull) {
    const struct {
        const char* text;
        int columns;
        std::vector<std::string> lines;
    } cases[] = {
        {"screenshot saved", 40, {"screenshot saved"}},
        {"screenshot saved: /home/someone/Pictures/dravint-0001.png", 24,
         {"screenshot saved: /home/", "someone/Pictures/", "dravint-0001.png"}},
        {"aaaa bbbb cccc", 6, {"aaaa", "bbbb", "cccc"}},  // the space at a break goes
        {"abcdefghij", 4, {"abcd", "efgh", "ij"}},        // nowhere to break: where full
        {"na\u00efve caf\u00e9", 6, {"na\u00efve", "caf\u00e9"}},  // characters, not bytes
        {"one\ntwo", 40, {"one", "two"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(pc::notice_lines(c.text, c.columns), c.lines);
    }
}

TEST(WindowNotice, TheVgaGlyphsMagnifiedAsThePictureGrowsInItsBottomLeftCorner) {
    pc::RomFont font;
    std::string error;
    ASSERT_TRUE(pc::load_vga_fonts(font, error)) << error;
    auto lit_dots = [&](int code) {
        int dots = 0;
        for (int row = 0; row < 16; ++row) dots += std::popcount(font.glyphs_8x16[code * 16 + row]);
        return dots;
    };
    const pc::PixelLayout layout;
    const std::uint32_t ink = layout.pack({255, 255, 255});
    const struct {
        int height, magnified;
    } sizes[] = {{400, 1}, {1199, 1}, {1200, 2}, {2160, 3}};
    for (const auto& size : sizes) {
        SCOPED_TRACE(size.height);
        const int width = size.height * 4 / 3;
        // An e-acute is CP437's 0x82; the euro sign is not in CP437 and shows as "?".
        const pc::NoticeImage n = pc::draw_notice(font, "A\u00e9\u20ac", width, size.height, layout);
        ASSERT_FALSE(n.empty());
        EXPECT_EQ(std::count(n.pixels.begin(), n.pixels.end(), ink),
                  size.magnified * size.magnified * (lit_dots('A') + lit_dots(0x82) + lit_dots('?')));
        EXPECT_GT(n.x, 0);
        EXPECT_LT(n.x + n.width, width / 4);
        EXPECT_GT(n.y, size.height * 3 / 4);
        EXPECT_LT(n.y + n.height, size.height);
    }
    EXPECT_TRUE(pc::draw_notice(font, "A", 20, 15, layout).empty());  // no room for a glyph
}

// ---------------------------------------------------------------- the terminal copy

TEST(WindowTerminalCopy, LastTextScreenInTrueColourOrPlain) {
    pc::Machine machine;  // 80 x 25 colour text, every cell a grey blank
    auto put = [&](int column, int row, std::uint8_t code, std::uint8_t attr) {
        machine.text_cell(column, row)[0] = code;
        machine.text_cell(column, row)[1] = attr;
    };
    put(0, 0, 'H', 0x1F);
    put(1, 0, 'i', 0x1F);
    put(3, 2, ' ', 0x10);  // a blue blank: seen in colour only
    put(0, 3, 0xDB, 0x07);

    EXPECT_EQ(pc::terminal_text_screen(machine, false), "Hi\n\n\n\u2588\n");
    const std::string grey = "\x1b[38;2;170;170;170;48;2;0;0;0m";
    EXPECT_EQ(pc::terminal_text_screen(machine, true),
              "\x1b[38;2;255;255;255;48;2;0;0;170mHi\x1b[0m\n"
              "\n" +
                  grey + "   \x1b[38;2;0;0;0;48;2;0;0;170m \x1b[0m\n" + grey + "\u2588\x1b[0m\n");

    machine.bios_set_mode(0x13);
    EXPECT_EQ(pc::terminal_text_screen(machine, true), "");
}

#endif  // KELWARN_WINDOW_HOST

}  // namespace
