// The text console's rules: writing, wrapping, scrolling, colours, keys and the ends.
#include <gtest/gtest.h>

#include "console/console.h"
#include "host_tap.h"
#include "test_support.h"

namespace {

TEST(Console, StartUpTakesTheAttributeUnderTheCursorWithoutBlink) {
    pc::Machine m;
    m.text_memory[1] = 0x9E;  // blinking yellow on blue at (1, 1)
    console_attach(m);
    console_start_up();
    // The attribute is the second byte of the first cell. Start-up clears bit 7, so 0x9E gives
    // 0x1E.
    EXPECT_EQ(TextAttr, 0x1E);
    set_text_color(4);
    // The colour change makes TextAttr 0x14, so finding 0x1E again shows that the mode set brings
    // back the start-up attribute.
    set_text_mode(3);
    EXPECT_EQ(TextAttr, 0x1E);
}

TEST(Console, StartUpReplacesAGraphicsMode) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    console_attach(m);
    console_start_up();
    EXPECT_EQ(m.bios.video_mode, 3);
    EXPECT_EQ(screen_columns(), 80);
}

TEST(Console, ColourOperationsFollowTheBitRules) {
    test::Rig rig;
    struct Case { std::uint8_t before; bool background; std::uint8_t colour; std::uint8_t after; };
    // A text colour keeps bits 4 to 6, fills the low four and sets bit 7 only for colours above
    // 15: 17 on 0x07 gives 0x81, 3 on 0x8F gives 0x03. A background takes three bits of the colour
    // and keeps bit 7: 9 on 0x8F gives 0x9F.
    const Case cases[] = {
        {0x07, false, 12, 0x0C}, {0x1E, false, 15, 0x1F}, {0x07, false, 17, 0x81},
        {0x8F, false, 3, 0x03},  {0x07, true, 4, 0x47},   {0x8F, true, 9, 0x9F},
        {0xFF, true, 0, 0x8F},
    };
    for (const Case& c : cases) {
        TextAttr = c.before;
        c.background ? set_text_background(c.colour) : set_text_color(c.colour);
        EXPECT_EQ(TextAttr, c.after) << int(c.before) << " " << int(c.colour);
    }
}

TEST(Console, WritesWrapAtTheLastColumnAndScrollAtTheBottom) {
    test::Rig rig;
    TextAttr = 0x1F;
    goto_xy(79, 1);
    write_text("abc");
    EXPECT_EQ(rig.ch(79, 1), 'a');
    EXPECT_EQ(rig.ch(80, 1), 'b');
    EXPECT_EQ(rig.ch(1, 2), 'c');
    EXPECT_EQ(where_x(), 2);
    EXPECT_EQ(where_y(), 2);

    goto_xy(1, 25);
    write_text("bottom");
    // Changed between the text and the line end, so the blank row brought in by the scroll can be
    // told from the one that was written.
    TextAttr = 0x4E;
    write_line();
    EXPECT_EQ(rig.row_text(24, 1, 6), "bottom");
    EXPECT_EQ(rig.ch(1, 25), ' ');
    EXPECT_EQ(rig.attr(1, 25), 0x4E);  // the new row in the current attribute
    EXPECT_EQ(where_y(), 25);
    EXPECT_EQ(rig.ch(1, 1), 'c');  // the screen moved up one row

    goto_xy(80, 25);
    write_char('z');  // writing the last cell scrolls at once
    EXPECT_EQ(rig.ch(80, 24), 'z');
    EXPECT_EQ(where_x(), 1);
    EXPECT_EQ(where_y(), 25);
}

TEST(Console, ControlCharactersMoveTheCursor) {
    test::Rig rig;
    goto_xy(5, 3);
    write_text("ab\x08");
    EXPECT_EQ(where_x(), 6);
    EXPECT_EQ(rig.ch(6, 3), 'b');  // backspace erases nothing
    write_text("\n");
    EXPECT_EQ(where_x(), 6);
    EXPECT_EQ(where_y(), 4);
    write_text("\r");
    EXPECT_EQ(where_x(), 1);
    goto_xy(1, 1);
    write_text("\x08");
    EXPECT_EQ(where_x(), 1);
}

TEST(Console, GotoIgnoresPositionsOffTheScreen) {
    test::Rig rig;
    goto_xy(10, 5);
    // Each pair has one coordinate that is on the screen, so checking both shows that the good
    // half is not taken either.
    for (auto [x, y] : {std::pair{0, 3}, {3, 0}, {81, 3}, {3, 26}, {-1, 1}}) {
        goto_xy(x, y);
        EXPECT_EQ(where_x(), 10);
        EXPECT_EQ(where_y(), 5);
    }
    goto_xy(80, 25);
    EXPECT_EQ(where_x(), 80);
}

TEST(Console, ClearScreenFillsWithTheCurrentAttribute) {
    test::Rig rig;
    write_text("text");
    TextAttr = 0x1E;
    clear_screen();
    EXPECT_EQ(rig.ch(1, 1), ' ');
    EXPECT_EQ(rig.attr(80, 25), 0x1E);
    EXPECT_EQ(where_x(), 1);
}

TEST(Console, ReadKeyGivesExtendedKeysInTwoCalls) {
    test::Rig rig("a{Up}{F1}Z");
    EXPECT_EQ(read_key(), 'a');
    // An extended key gives 0 and then its scan code, read here as a character: 0x48 for Up is
    // 'H', 0x3B for F1 is ';'.
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), 'H');
    EXPECT_EQ(read_key(), 0);
    EXPECT_EQ(read_key(), ';');
    EXPECT_EQ(read_key(), 'Z');
}

TEST(Console, BellSoundsAndLeavesTheCursor) {
    test::Rig rig;
    test::HostTap host(*rig.host);
    // The tap goes in the place of the rig's own host before the write, or the bell would not be
    // counted.
    rig.machine.attach({&host, &rig.guard});
    write_text("x\x07y");
    EXPECT_EQ(host.bells, 1);
    EXPECT_EQ(where_x(), 3);
}

TEST(Console, CtrlBreakEndsAtTheNextReadOrWrite) {
    {
        test::Rig rig("{Ctrl-Break}x");
        goto_xy(1, 5);
        EXPECT_EQ(rig.run([] { read_key(); }), 255);
        EXPECT_EQ(rig.row_text(5, 1, 2), "^C");
        EXPECT_EQ(where_y(), 6);
        EXPECT_TRUE(rig.machine.keyboard.queue_empty());
    }
    {
        test::Rig rig;
        // Here the break is already waiting when the program writes, so ^C stands where hello
        // would have begun.
        rig.machine.keyboard.ctrl_break();
        EXPECT_EQ(rig.run([] { write_text("hello"); }), 255);
        EXPECT_EQ(rig.row_text(1, 1, 2), "^C");
    }
}

TEST(Console, RunTimeFailureReportsCodeAndCallSite) {
    test::Rig rig;
    const int code = rig.run([] { run_time_failure(2); });
    EXPECT_EQ(code, 2);
    // The fixed text fills indexes 0 to 20, the segment 21 to 24, the colon 25, the offset 26 to
    // 29 and the full stop 30.
    const std::string line = rig.row_text(1, 1, 31);
    EXPECT_EQ(line.substr(0, 21), "Runtime error 002 at ");
    EXPECT_EQ(line[25], ':');
    EXPECT_EQ(line[30], '.');
    // Another call site, another location.
    goto_xy(1, 3);
    rig.run([] { run_time_failure(101); });
    EXPECT_EQ(rig.row_text(3, 1, 17), "Runtime error 101");
    // Columns count from 1 and string indexes from 0, so columns 22 to 30 hold the same nine
    // characters as substr(21, 9).
    EXPECT_NE(rig.row_text(3, 22, 30), line.substr(21, 9));
}

TEST(Console, DelayLetsVirtualTimePass) {
    test::Rig rig;
    const pc::Micros before = rig.machine.now();
    delay_ms(50);
    EXPECT_EQ(rig.machine.now() - before, 50'000u);
}

}  // namespace
