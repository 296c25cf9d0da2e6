// The keyboard controller and the BIOS queue.
#include <gtest/gtest.h>

#include "machine/keyboard.h"

namespace {

using pc::Keyboard;
namespace scan = pc::scan;

// A press that finds the queue full returns false and leaves the fifteen waiting keys as they
// were; popping an empty queue gives an empty optional.
TEST(Keyboard, QueueKeepsOrderAndHoldsFifteenKeys) {
    Keyboard kb;
    for (int i = 0; i < 15; ++i) {
        EXPECT_TRUE(kb.key_down(0x1E, false, 0));  // a
        kb.key_up(0x1E, false);
    }
    EXPECT_FALSE(kb.key_down(0x30, false, 0));  // b: the sixteenth is dropped
    EXPECT_EQ(kb.queued(), 15);
    for (int i = 0; i < 15; ++i) EXPECT_EQ(kb.pop()->character, 'a');
    EXPECT_FALSE(kb.pop().has_value());
}

TEST(Keyboard, PortShowsMakeAndBreakCodes) {
    Keyboard kb;
    kb.key_down(scan::esc, false, 0);
    EXPECT_EQ(kb.port60(), 0x01);
    // The break code is the make code with bit 7 set: 0x01 becomes 0x81.
    kb.key_up(scan::esc, false);
    EXPECT_EQ(kb.port60(), 0x81);
    const auto e = kb.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->character, 27);
    EXPECT_EQ(e->scan_code, 1);
}

// Each case gets a new keyboard, so no modifier carries over. Shift or Ctrl goes down first, and
// the first entry popped must be the key itself: modifiers put nothing in the queue. Keys without
// a character give 0 and are told apart by scan code.
TEST(Keyboard, TranslatesAsAUsKeyboard) {
    struct Case { std::uint8_t make; bool extended; bool shift; bool ctrl; std::uint8_t ch; std::uint8_t sc; };
    const Case cases[] = {
        {0x1E, false, false, false, 'a', 0x1E}, {0x1E, false, true, false, 'A', 0x1E},
        {0x02, false, true, false, '!', 0x02},  {0x03, false, true, false, '@', 0x03},
        {0x1C, false, false, false, 13, 0x1C},  {0x0E, false, false, false, 8, 0x0E},
        {0x0F, false, false, false, 9, 0x0F},   {0x2E, false, false, true, 3, 0x2E},
        {scan::up, true, false, false, 0, 0x48}, {scan::left, true, false, false, 0, 0x4B},
        {scan::del, true, false, false, 0, 0x53}, {scan::f1, false, false, false, 0, 0x3B},
        {scan::f12, false, false, false, 0, 0x86}, {scan::pgdn, true, false, false, 0, 0x51},
    };
    for (const Case& c : cases) {
        Keyboard kb;
        if (c.shift) kb.key_down(scan::lshift, false, 0);
        if (c.ctrl) kb.key_down(scan::ctrl, false, 0);
        kb.key_down(c.make, c.extended, 0);
        const auto e = kb.pop();
        ASSERT_TRUE(e) << int(c.make);
        EXPECT_EQ(e->character, c.ch) << int(c.make);
        EXPECT_EQ(e->scan_code, c.sc) << int(c.make);
    }
}

// Times are in microseconds from the press at 0. Releasing the key cancels the repeat, and the
// second press at 0 starts the delay anew.
TEST(Keyboard, HeldKeyRepeatsAfterTheTypematicDelay) {
    Keyboard kb;
    kb.key_down(scan::esc, false, 0);
    ASSERT_TRUE(kb.next_repeat());
    EXPECT_EQ(*kb.next_repeat(), Keyboard::typematic_delay_us);
    kb.key_up(scan::esc, false);  // break code in the port ...
    EXPECT_FALSE(kb.next_repeat());
    kb.key_down(scan::esc, false, 0);
    kb.repeat(*kb.next_repeat());
    EXPECT_EQ(kb.port60(), 0x01);  // ... and a repeat sends the make code again
    // Two presses and one repeat; the release adds nothing.
    EXPECT_EQ(kb.queued(), 3);
    EXPECT_EQ(*kb.next_repeat(), Keyboard::typematic_delay_us + Keyboard::typematic_period_us);
}

// The waiting 'a' is thrown away and one entry with character 0 takes its place, so the count is
// 1, not 2.
TEST(Keyboard, CtrlBreakFlushesAndFlags) {
    Keyboard kb;
    kb.key_down(0x1E, false, 0);
    kb.key_down(scan::ctrl, false, 0);
    kb.key_down(scan::scroll_lock, true, 0);
    EXPECT_TRUE(kb.break_flag);
    ASSERT_EQ(kb.queued(), 1);
    EXPECT_EQ(kb.pop()->character, 0);
}

TEST(Keyboard, TypedCharactersGoStraightIntoTheQueue) {
    Keyboard kb;
    EXPECT_TRUE(kb.type_character(0x84, 0));
    const auto e = kb.pop();
    EXPECT_EQ(e->character, 0x84);
    // No key is involved, so the entry carries scan code 0.
    EXPECT_EQ(e->scan_code, 0);
}

}  // namespace
