// The terminal host: its colour choice, key decoding and key timing, the painter's
// output read back through a small terminal model, and both programs run end to end
// in tmux (send-keys in, capture-pane out).
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "headless_run.h"
#include "hosts/record/recording.h"
#include "hosts/terminal/key_feeder.h"
#include "hosts/terminal/terminal_keys.h"
#include "hosts/terminal/terminal_painter.h"
#include "machine/cp437.h"
#include "machine/machine.h"
#include "sanitized_build.h"
#ifdef KELWARN_RECORDER
#include "video_decode.h"
#endif

namespace {

namespace fs = std::filesystem;
using pc::TerminalColours;
using TerminalKey = pc::KeyPress;

// ------------------------------------------------------------------ colours

TEST(TerminalColoursChoice, SettingThenColortermThenTerm) {
    // The rows pin the order of precedence: a setting that is given decides alone, then COLORTERM,
    // then TERM. A setting that is not understood gives nullopt instead of falling through, so
    // "lots" fails even beside COLORTERM=truecolor, while a COLORTERM that is not understood
    // ("yes") leaves the choice to TERM.
    const struct {
        const char *setting, *colorterm, *term;
        std::optional<TerminalColours> expected;
    } cases[] = {
        {nullptr, "truecolor", "xterm", TerminalColours::direct},
        {nullptr, "24bit", "xterm-256color", TerminalColours::direct},
        {nullptr, nullptr, "xterm-256color", TerminalColours::xterm256},
        {nullptr, "yes", "tmux-256color", TerminalColours::xterm256},
        {nullptr, nullptr, "linux", TerminalColours::ansi16},
        {nullptr, nullptr, nullptr, TerminalColours::ansi16},
        {"16", "truecolor", "xterm-256color", TerminalColours::ansi16},
        {"256", nullptr, "linux", TerminalColours::xterm256},
        {"24", nullptr, "vt100", TerminalColours::direct},
        {"", "truecolor", nullptr, TerminalColours::direct},  // empty: as if unset
        {"8", nullptr, nullptr, std::nullopt},
        {"lots", "truecolor", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        // A null entry is printed as "-", because building a std::string from a null pointer is
        // undefined.
        SCOPED_TRACE(std::string(c.setting ? c.setting : "-") + " " + (c.colorterm ? c.colorterm : "-") +
                     " " + (c.term ? c.term : "-"));
        EXPECT_EQ(pc::terminal_colours(c.setting, c.colorterm, c.term), c.expected);
    }
}

// ------------------------------------------------------------------ keys

TerminalKey key(std::uint8_t make, bool extended = false) {
    // The kind and the modifiers keep KeyPress's defaults; shifted(), with_ctrl() and with_alt()
    // take a copy and add one modifier each, so they can be nested in any order.
    TerminalKey k;
    k.make = make;
    k.extended = extended;
    return k;
}
TerminalKey shifted(TerminalKey k) {
    k.shift = true;
    return k;
}
TerminalKey with_ctrl(TerminalKey k) {
    k.ctrl = true;
    return k;
}
TerminalKey with_alt(TerminalKey k) {
    k.alt = true;
    return k;
}
// Expected value for text that the PC keyboard has no key for but CP437 has a code for, such as é,
// which is 0x82.
TerminalKey character(std::uint8_t cp437) {
    TerminalKey k;
    k.kind = TerminalKey::Kind::character;
    k.character = cp437;
    return k;
}
// Ctrl+C (byte 0x03) is expected as this kind of its own and not as the C key with Ctrl, unlike
// the other control bytes in the tables.
TerminalKey ctrl_break() {
    TerminalKey k;
    k.kind = TerminalKey::Kind::ctrl_break;
    return k;
}

namespace scan = pc::scan;

// Each row is decoded in one call with nothing to follow, so a lone ESC at the end counts as the
// key. Rows with several sequences also check that one sequence ends exactly where the next
// begins.
TEST(TerminalKeys, EveryFormTerminalsSendBecomesThePcKey) {
    // Home and End are spelled in four ways each in the table (such as ESC [H, ESC OH, ESC [1~ and
    // ESC [7~ for Home), and every spelling must give the same extended key.
    const TerminalKey home = key(scan::home, true), end = key(scan::end, true);
    // A modifier parameter is 1 plus a sum of Shift 1, Alt 2 and Ctrl 4, so "1;2P" is Shift+F1 and
    // "1;5D" is Ctrl+Left. A control byte is its letter less 0x40: 0x01 is Ctrl+A, whose scan code
    // is 0x1E, and 0x1C is Ctrl+Backslash.
    const struct {
        const char* bytes;
        std::vector<TerminalKey> keys;
    } cases[] = {
        {"\x1b", {key(scan::esc)}},  // alone: the Esc key, not the start of a sequence
        {"\x1b[A", {key(scan::up, true)}},
        {"\x1bOA", {key(scan::up, true)}},
        {"\x1b[B\x1b[D\x1b[C", {key(scan::down, true), key(scan::left, true), key(scan::right, true)}},
        {"\x1b[H", {home}},
        {"\x1bOH", {home}},
        {"\x1b[1~", {home}},
        {"\x1b[7~", {home}},
        {"\x1b[F", {end}},
        {"\x1bOF", {end}},
        {"\x1b[4~", {end}},
        {"\x1b[8~", {end}},
        {"\x1b[5~\x1b[6~", {key(scan::pgup, true), key(scan::pgdn, true)}},
        {"\x1b[2~\x1b[3~", {key(scan::ins, true), key(scan::del, true)}},
        {"\x1bOP\x1bOS", {key(scan::f1), key(scan::f1 + 3)}},
        {"\x1b[15~\x1b[21~\x1b[23~\x1b[24~", {key(scan::f1 + 4), key(scan::f10), key(scan::f11), key(scan::f12)}},
        {"\x1b[1;2P", {shifted(key(scan::f1))}},
        {"\x7f", {key(scan::backspace)}},
        {"\x08", {key(scan::backspace)}},
        {"\r", {key(scan::enter)}},
        {"\n", {key(scan::enter)}},
        {"\t", {key(scan::tab)}},
        {"\x1b[Z", {shifted(key(scan::tab))}},
        {"aA1!", {key(0x1E), shifted(key(0x1E)), key(0x02), shifted(key(0x02))}},
        {" ~\\", {key(scan::space), shifted(key(0x29)), key(0x2B)}},
        {"\x01\x1a", {with_ctrl(key(0x1E)), with_ctrl(key(0x2C))}},
        {"\x03", {ctrl_break()}},
        {"\x1c", {with_ctrl(key(0x2B))}},  // Ctrl+Backslash is an ordinary key
        {"\x1b[1;5D", {with_ctrl(key(scan::left, true))}},
        {"\x1bx", {with_alt(key(0x2D))}},
        {"\xc3\xa9\xc2\xbd\xe2\x96\x91", {character(0x82), character(0xAB), character(0xB0)}},
        {"\xe2\x82\xac", {}},  // the euro sign has no CP437 code
    };
    // Both terminal types must give the same keys for every row; the Linux console, which spells
    // F1 as ESC [[A, is checked by itself below.
    for (const char* term : {"xterm-256color", "tmux-256color"}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(term) + ": " + ::testing::PrintToString(std::string(c.bytes)));
            EXPECT_EQ(pc::decode_terminal_input(c.bytes, term), c.keys);
        }
    }
    // The Linux console's own forms.
    EXPECT_EQ(pc::decode_terminal_input("\x1b[1~\x1b[4~\x1b[[A", "linux"),
              (std::vector<TerminalKey>{home, end, key(scan::f1)}));
}

// Whatever arrives is framed and passed over whole: sequences no key sends (intermediate
// bytes, private markers, control strings, malformed UTF-8, endless parameters) leave no
// key and no trace in the keys that follow them.
TEST(TerminalKeys, SequencesThatAreNoKeyAreDroppedWholeAndDecodingGoesOn) {
    // Each number has 5000 digits, far past any integer type, and the final byte is that of the Up
    // arrow. A decoder that gave up on the parameters halfway would leave digits behind as typed
    // keys.
    const std::string long_csi = "\x1b[" + std::string(5000, '1') + ";" + std::string(5000, '2') + "A";
    // A control string runs until BEL or ESC Backslash, whatever its length, so none of its
    // 100,000 letters may come out as a key.
    const std::string long_osc = "\x1b]" + std::string(100'000, 'x') + "\x07";
    // Several rows end in a byte that would mean a key without what stands before it: ESC [+B ends
    // like the Down arrow, and the "+" is what makes it something else. The malformed UTF-8 row
    // ends in 0xC3, a lead byte that still waits for a second byte.
    const struct {
        std::string bytes;
        std::vector<TerminalKey> keys;
    } cases[] = {
        {"\x1b[+B", {}},
        {"\x1b[\"Q", {}},
        {"\x1b[ B", {}},
        {"\x1b[1+B", {}},
        {"\x1b[?25h", {}},
        {"\x1b[>0;1c", {}},
        {"\x1b[200~", {}},
        {"\x1b[M", {}},
        {"\x1b]0;title\x07", {}},
        {"\x1b]11;rgb:0/0/0\x1b\\", {}},
        {"\x1bP1$r0m\x1b\\", {}},
        {"\x1b_Gi=1;OK\x1b\\", {}},
        {"\x1b^pm\x1b\\\x1bXsos\x1b\\", {}},
        {"\xff\xfe\x80\xc3", {}},
        {long_csi, {}},
        {long_osc, {}},
        {"\x1b[1;2\x18", {}},  // CAN cancels the sequence
    };
    const TerminalKey a = key(0x1E);
    for (const auto& c : cases) {
        // Cut to 40 bytes so that a failure in the long rows does not print thousands of
        // characters.
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)));
        EXPECT_EQ(pc::decode_terminal_input(c.bytes, "xterm-256color"), c.keys);
        // The next key is read as itself.
        EXPECT_EQ(pc::decode_terminal_input(c.bytes + "a\x1b[A", "xterm-256color"),
                  (std::vector<TerminalKey>{a, key(scan::up, true)}));
    }
}

TEST(TerminalKeys, KeypadAndUnicodeFormsAndModifiers) {
    // In the ESC O forms the last byte is the character plus 0x40: "p" (0x70) is "0" and "k"
    // (0x6B) is "+", given as the main-row keys, "+" with Shift. In the forms ending in "u" the
    // first number is the character code, so 97;5 is "a" with Ctrl. The modifier 6 in "1;6C" is 1
    // + Shift 1 + Ctrl 4.
    const struct {
        const char* bytes;
        std::vector<TerminalKey> keys;
    } cases[] = {
        {"\x1bOp\x1bOy\x1bOk", {key(0x0B), key(0x0A), shifted(key(0x0D))}},  // keypad 0, 9, +
        {"\x1bOM", {key(scan::enter, true)}},
        {"\x1b[E", {key(0x4C)}},  // keypad 5
        {"\x1b[97;5u", {with_ctrl(key(0x1E))}},
        {"\x1b[27u\x1b[13;2u", {key(scan::esc), shifted(key(scan::enter))}},
        {"\x1b[5;3~", {with_alt(key(scan::pgup, true))}},
        {"\x1b[1;6C", {with_ctrl(shifted(key(scan::right, true)))}},
        {"\x1b\x1b", {key(scan::esc), key(scan::esc)}},
        {"\x1b[", {with_alt(key(0x1A))}},  // Alt+[ alone, told by the pause
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(pc::decode_terminal_input(c.bytes, "xterm-256color"), c.keys);
    }
}

// Keys and replies come in on one stream but are taken out by separate calls, so that an answer
// from the terminal does not reach the program as typing.
TEST(TerminalKeys, RepliesToQueriesAreToldApartFromKeys) {
    pc::TerminalInput input("xterm-256color");
    using Reply = pc::TerminalReply;
    // Five sequences in one push. The replies keep their order and their numbers, the leading 4 or
    // 6 of the size reports included; the "?" of the first and the "G" of the graphics reply are
    // not part of what is handed on.
    input.push("\x1b[?62;4;22c\x1b[4;800;1280t\x1b[6;16;8t\x1b_Gi=31;OK\x1b\\\x1b[3;7R");
    EXPECT_EQ(input.take_replies(), (std::vector<Reply>{{Reply::Kind::device_attributes, {62, 4, 22}, {}},
                                                       {Reply::Kind::window_pixels, {4, 800, 1280}, {}},
                                                       {Reply::Kind::cell_pixels, {6, 16, 8}, {}},
                                                       {Reply::Kind::graphics, {}, "i=31;OK"}}));
    // Not expected, CSI 3;7R is a key: F3 with Alt and Ctrl.
    EXPECT_EQ(input.take(false), (std::vector<TerminalKey>{with_ctrl(with_alt(key(scan::f1 + 2)))}));
    // A cursor report and a modified F3 have the same form, so the bytes alone cannot tell them
    // apart; the caller must announce that it has asked. From here on the same form is a reply and
    // leaves no key.
    input.expect_cursor_report(true);
    input.push("\x1b[12;40R");
    EXPECT_EQ(input.take_replies(), (std::vector<Reply>{{Reply::Kind::cursor_position, {12, 40}, {}}}));
    EXPECT_TRUE(input.take(false).empty());
}

// A sequence split over reads waits for its rest; only the pause makes it a key.
TEST(TerminalKeys, SplitSequencesWaitForTheirRest) {
    // One input object over several pushes, as bytes arrive from several reads. take(false) means
    // that more may follow at once, take(true) that the pause has passed and what is left must be
    // settled.
    pc::TerminalInput input("xterm-256color");
    input.push("\x1b");
    EXPECT_TRUE(input.take(false).empty());
    EXPECT_TRUE(input.pending());
    input.push("[1;");
    EXPECT_TRUE(input.take(false).empty());
    // Completes ESC [1;5D, which is Ctrl+Left, and begins something new with a bare ESC. The
    // finished key comes out at once while the ESC stays pending until take(true).
    input.push("5D\x1b");
    EXPECT_EQ(input.take(false), (std::vector<TerminalKey>{with_ctrl(key(scan::left, true))}));
    EXPECT_EQ(input.take(true), (std::vector<TerminalKey>{key(scan::esc)}));
    EXPECT_FALSE(input.pending());
}

// A machine with no host: the test moves its clock.
struct KeyRig {
    pc::Machine machine;
    pc::KeyFeeder presser;

    // The bytes are decoded as one complete input. With nothing held, the first key is pressed
    // inside add(), at the machine's present time, so a test can look at port 0x60 before
    // run_until().
    void add(std::string_view bytes) {
        for (const TerminalKey& k : pc::decode_terminal_input(bytes, "xterm")) presser.add(machine, k);
    }
    // Runs the presser at every instant it asks for, up to t; calls `each` after every step.
    void run_until(pc::Micros t, const std::function<void()>& each = {}) {
        // The due time is asked for again on each round, since a step can set the next one. The
        // loop therefore relies on run() moving the due time on or clearing it.
        for (;;) {
            const auto due = presser.next_due();
            if (!due || *due > t) break;
            // An instant that has already passed is run at the present time, so the clock is not
            // asked to go back.
            machine.advance_to(std::max(*due, machine.now()));
            presser.run(machine);
            if (each) each();
        }
        // Reaches t even when nothing was due, so that a following add() happens at the time the
        // test means.
        machine.advance_to(t);
    }
    // Takes the keys out of the BIOS queue, as a reading program does, which also makes room for
    // keys that wait. A second call returns just what came in since.
    std::string queued_characters() {
        std::string s;
        while (const auto k = machine.keyboard.pop()) s += static_cast<char>(k->character);
        return s;
    }
};

TEST(TerminalKeyPresser, EscIsDownOnPort60ForTheHoldThenGoesUp) {
    KeyRig rig;
    rig.add("\x1b");
    EXPECT_EQ(rig.machine.keyboard.port60(), 0x01);
    // One microsecond before the hold ends the make code must still stand; at exactly hold_us it
    // must be the break code, which is the make code with bit 7 set (0x01 becomes 0x81).
    rig.run_until(pc::KeyFeeder::hold_us - 1);
    EXPECT_EQ(rig.machine.keyboard.port60(), 0x01);  // seen by a once-a-frame poll
    rig.run_until(pc::KeyFeeder::hold_us);
    EXPECT_EQ(rig.machine.keyboard.port60(), 0x81);
    // The queue is separate from the port: the entry made at the press is still there after the
    // key has gone up.
    const auto entry = rig.machine.keyboard.pop();
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->character, 27);
    EXPECT_EQ(entry->scan_code, 0x01);
}

TEST(TerminalKeyPresser, BurstIsPressedOneKeyAtATimeInOrder) {
    KeyRig rig;
    rig.add("Hello");
    std::vector<std::uint8_t> port;
    // Notes the port after each step, leaving out repeats of the same value. H is missing from the
    // list because add() has already pressed it, and no break code shows between letters because
    // one key goes up and the next goes down within one step.
    rig.run_until(1'000'000, [&] {
        if (port.empty() || port.back() != rig.machine.keyboard.port60()) port.push_back(rig.machine.keyboard.port60());
    });
    EXPECT_EQ(rig.queued_characters(), "Hello");
    EXPECT_FALSE(rig.machine.keyboard.shift());
    // H, e, l, o; the second l comes as a repeat (make again, no break), o goes up last.
    EXPECT_EQ(port, (std::vector<std::uint8_t>{0x12, 0x26, 0x18, 0x98}));
}

TEST(TerminalKeyPresser, RepeatsWhileHeldSendNoBreakAndExtendTheHold) {
    KeyRig rig;
    rig.add("j");
    // A further "j" arrives every 60 ms while the first is still held. Each must renew the hold
    // without a break code, so the key goes up hold_us after the last one, at 300 ms, and not
    // after the first.
    for (int i = 1; i <= 5; ++i) {
        rig.run_until(static_cast<pc::Micros>(i) * 60'000);  // a terminal's auto-repeat
        EXPECT_EQ(rig.machine.keyboard.port60(), 0x24) << i;
        rig.add("j");
    }
    rig.run_until(300'000 + pc::KeyFeeder::hold_us);
    EXPECT_EQ(rig.machine.keyboard.port60(), 0xA4);
    // One press and five repeats, each of which queues its character.
    EXPECT_EQ(rig.queued_characters(), "jjjjjj");
}

TEST(TerminalKeyPresser, FullQueueWaitsForTheProgramThenBeepsLikeAPc) {
    {
        SCOPED_TRACE("a program that reads keys gets them all");
        KeyRig rig;
        // 25 characters. Those that find the queue full must wait with the presser and go in as
        // room is made, none lost and none out of order.
        const std::string text = "the quick brown fox jumps";  // more than the queue holds
        rig.add(text);
        std::string got;
        // Time moves in steps of 40 ms but the queue is read at multiples of 400 ms, eight times
        // in the 3 seconds. The read after the loop collects what came in since the last of them.
        for (pc::Micros t = 0; t < 3'000'000; t += 40'000) {
            rig.run_until(t);
            if (t % 400'000 == 0) got += rig.queued_characters();  // a slow reader
        }
        got += rig.queued_characters();
        EXPECT_EQ(got, text);
    }
    {
        SCOPED_TRACE("a program that only polls port 0x60 still sees the Esc");
        KeyRig rig;
        // Nothing reads the queue here, so the letters fill it and the Esc comes behind them. Keys
        // must not wait for room without end: they are pressed all the same, which shows on the
        // port, and what does not fit is dropped.
        rig.add("aaaaabbbbbcccccddddd\x1b");
        bool esc_seen = false;
        // The flag is kept once set, because the port goes on to the break code 0x81 when the Esc
        // is let go.
        rig.run_until(10'000'000, [&] { esc_seen = esc_seen || rig.machine.keyboard.port60() == 0x01; });
        EXPECT_TRUE(esc_seen);
        EXPECT_EQ(rig.machine.keyboard.queued(), pc::Keyboard::queue_capacity);
        EXPECT_EQ(rig.presser.waiting(), 0u);
    }
}

TEST(TerminalKeyPresser, CtrlCIsCtrlBreakAndDropsWaitingKeys) {
    KeyRig rig;
    // "a" is down at once and the others wait. The Ctrl+C must not queue behind them: it takes
    // effect inside add(), empties the waiting keys and holds Ctrl down for the usual time.
    rig.add("abcdef\x03");
    EXPECT_TRUE(rig.machine.keyboard.break_flag);
    EXPECT_EQ(rig.presser.waiting(), 0u);
    EXPECT_TRUE(rig.machine.keyboard.ctrl_down());
    rig.run_until(pc::KeyFeeder::hold_us);
    EXPECT_FALSE(rig.machine.keyboard.ctrl_down());
}

TEST(TerminalKeyPresser, TextWithNoKeyIsQueuedAsItsCp437Code) {
    KeyRig rig;
    rig.add("\xc3\xa9t\xc3\xa9");  // été
    rig.run_until(1'000'000);
    std::vector<std::pair<int, int>> entries;
    while (const auto k = rig.machine.keyboard.pop()) entries.emplace_back(k->character, k->scan_code);
    // Characters without a key carry scan code 0, while "t" between them keeps its real one, 0x14.
    // The order of typing holds across the two kinds.
    EXPECT_EQ(entries, (std::vector<std::pair<int, int>>{{0x82, 0}, {'t', 0x14}, {0x82, 0}}));
}

// ------------------------------------------------------------------ painting

// Enough of a terminal to read the painter's output back: cursor moves, clears, SGR
// colours (24-bit), the cursor's visibility and UTF-8 text.
struct ModelTerminal {
    struct Cell {
        char32_t glyph = U' ';
        std::string fg = "default", bg = "default";
    };
    // The position, the colours and the cells last from one feed() to the next, as in a real
    // terminal. That is what lets a test paint again, feed just the changes and look at the whole
    // screen.
    int columns, rows;
    std::vector<Cell> cells;
    int row = 0, col = 0;
    bool cursor_visible = true;
    std::string fg = "default", bg = "default";

    ModelTerminal(int c, int r) : columns(c), rows(r), cells(static_cast<std::size_t>(c) * r) {}

    // Does no range check of its own: the row and column must lie inside the model. feed() tests
    // them before it writes.
    Cell& at(int r, int c) { return cells[static_cast<std::size_t>(r) * columns + c]; }
    std::u32string line(int r) {
        std::u32string s;
        for (int c = 0; c < columns; ++c) s += at(r, c).glyph;
        // Trailing blanks are cut. On a blank line find_last_not_of gives npos, and npos + 1 wraps
        // to 0, so the result is an empty string.
        return s.substr(0, s.find_last_not_of(U' ') + 1);
    }

    // Understands the reset, the default colours and the 24-bit form. The 256-colour form is not
    // read, which is why the painting tests set the painter to TerminalColours::direct.
    void sgr(const std::vector<int>& p) {
        for (std::size_t i = 0; i < p.size(); ++i) {
            // Called with i on the 38 or 48, it reads the three numbers after the 2 and steps i
            // over them: 38;2;255;255;85 gives "255,255,85", and the loop's own step then reaches
            // the next code. It relies on all five numbers being there.
            auto rgb = [&] {
                std::string s = std::to_string(p[i + 2]) + "," + std::to_string(p[i + 3]) + "," +
                                std::to_string(p[i + 4]);
                i += 4;
                return s;
            };
            if (p[i] == 0) fg = bg = "default";
            else if (p[i] == 39) fg = "default";
            else if (p[i] == 49) bg = "default";
            else if (p[i] == 38 && p[i + 1] == 2) fg = rgb();
            else if (p[i] == 48 && p[i + 1] == 2) bg = rgb();
        }
    }

    // Each call must hold whole sequences and whole UTF-8 characters, since nothing unfinished is
    // carried over to the next call.
    void feed(const std::string& bytes) {
        for (std::size_t i = 0; i < bytes.size();) {
            const auto b = static_cast<unsigned char>(bytes[i]);
            if (b == 0x1b && i + 1 < bytes.size() && bytes[i + 1] == '[') {
                std::size_t j = i + 2;
                std::string params;
                while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) || bytes[j] == ';' ||
                                            bytes[j] == '?' || bytes[j] == ' '))
                    params += bytes[j++];
                const char final = bytes[j];
                i = j + 1;
                std::vector<int> p;
                std::stringstream ss(params[0] == '?' ? params.substr(1) : params);
                // An empty field counts as 0, and no parameters at all leave the list empty; the
                // branches below give each case its default.
                for (std::string n; std::getline(ss, n, ';');) p.push_back(n.empty() ? 0 : std::atoi(n.c_str()));
                if (final == 'H') {
                    // The terminal counts rows and columns from 1, the model from 0; without
                    // parameters the cursor goes to the top left corner.
                    row = p.size() > 0 ? p[0] - 1 : 0;
                    col = p.size() > 1 ? p[1] - 1 : 0;
                } else if (final == 'C') {
                    // A move to the right by 0, or with no number, is a move by 1.
                    col += p.empty() || p[0] == 0 ? 1 : p[0];
                } else if (final == 'J') {
                    for (Cell& c : cells) {
                        c = Cell{};
                        c.bg = bg;  // cleared cells take the current background
                    }
                } else if (final == 'm') {
                    sgr(p.empty() ? std::vector<int>{0} : p);
                } else if (final == 'l' && params == "?25") {
                    cursor_visible = false;
                } else if (final == 'h' && params == "?25") {
                    cursor_visible = true;
                }
                continue;
            }
            if (b == '\r') { col = 0; ++i; continue; }
            if (b == '\n') { ++row; ++i; continue; }
            if (b < 0x20) { ++i; continue; }
            char32_t c = b;
            // The lead byte gives the length, and the mask below keeps its payload bits. For E2 96
            // 80, n is 3 and the mask 0xFF >> 4 is 0x0F, leaving 2; the two bytes after it add six
            // bits each, which gives U+2580.
            int n = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
            if (n > 1) c = b & (0xFF >> (n + 1));
            for (int k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
            i += static_cast<std::size_t>(n);
            // Text beyond the edge is dropped and does not wrap, but the column still counts on,
            // so output that is too long cannot turn up at the start of the next row.
            if (row >= 0 && row < rows && col >= 0 && col < columns) {
                Cell& cell = at(row, col);
                cell.glyph = c;
                cell.fg = fg;
                cell.bg = bg;
            }
            ++col;
        }
    }
};

void put(pc::Machine& m, int row, int col, std::uint8_t code, std::uint8_t attr) {
    // A cell is two bytes, the character and then its attribute. In 80 columns, row 20 and column
    // 70 start at (20 * 80 + 70) * 2 = 3340. The width comes from the current mode, so a test must
    // set the mode before it calls this.
    const std::size_t at = (static_cast<std::size_t>(row) * m.bios.columns + col) * 2;
    m.text_memory[at] = code;
    m.text_memory[at + 1] = attr;
    // The memory is written directly, so the count that marks a change of the text is raised by
    // hand.
    ++m.text_generation;
}

std::u32string u32(std::string_view cp437) {
    std::u32string s;
    // The loop variable is unsigned so that codes from 0x80 up index the table and do not turn
    // negative.
    for (unsigned char c : cp437) s += pc::cp437_to_unicode[c];
    return s;
}

TEST(TerminalPainterOutput, SendsOnlyWhatChangedAndReadsBackCellForCell) {
    pc::Machine m;
    pc::TerminalPainter painter(TerminalColours::direct);
    // 90 x 30 leaves space beside and below the 80 x 25 screen, so the test can tell the black of
    // the PC screen from terminal cells that must stay untouched.
    painter.resize(90, 30);
    ModelTerminal term(90, 30);
    std::string out;
    painter.paint(m, out);
    term.feed(out);
    EXPECT_NE(out.find("\x1b[2J"), std::string::npos);

    // Emptied before each paint, so that the checks and the model see the bytes of that paint
    // alone.
    out.clear();
    painter.paint(m, out);
    EXPECT_EQ(out, "") << "an unchanged screen sends nothing";

    // A line of CP437 art and one changed cell further down.
    const std::string art("\xC9\xCD\xCD\xBB \xB0\xB1\xB2\xDB k\x01\x00!", 14);
    for (std::size_t i = 0; i < art.size(); ++i) put(m, 0, static_cast<int>(i), static_cast<std::uint8_t>(art[i]), 0x1E);
    out.clear();
    painter.paint(m, out);
    term.feed(out);
    std::u32string expected = u32(art);
    // Index 12 of the 14 characters. Code 1 just before it does have a glyph and must be shown as
    // one, not sent as a control byte.
    expected[art.size() - 2] = U' ';  // code 0 shows blank
    EXPECT_EQ(term.line(0), expected);
    // Attribute 0x1E is colour 14, yellow, on colour 1, blue. The model spells colours as
    // "red,green,blue" on a scale of 0 to 255.
    EXPECT_EQ(term.at(0, 0).fg, "255,255,85");
    EXPECT_EQ(term.at(0, 0).bg, "0,0,170");
    EXPECT_EQ(term.at(1, 0).bg, "0,0,0");  // the rest of the PC screen is black
    EXPECT_EQ(term.at(0, 85).bg, "default") << "the terminal outside the 80 x 25 is left alone";

    put(m, 20, 70, 'Z', 0x4F);
    out.clear();
    painter.paint(m, out);
    // One changed cell needs a cursor move, its colours and a character. The limit of 100 bytes
    // fails if the painter sends the row or the screen again.
    EXPECT_LT(out.size(), 100u) << ::testing::PrintToString(out);
    term.feed(out);
    EXPECT_EQ(term.at(20, 70).glyph, U'Z');
    EXPECT_EQ(term.at(20, 70).bg, "170,0,0");

    // A palette change reaches every cell that uses the entry.
    m.vga.dac[3 * 1 + 2] = 20;  // blue, darker
    // The entry is changed behind the VGA's back, so its change count is raised by hand, as put()
    // does for the text.
    ++m.vga.generation;
    out.clear();
    painter.paint(m, out);
    term.feed(out);
    // The palette holds 6-bit values: 20 of 63 is 80.95 on the scale to 255, hence 81. No text was
    // written since the last paint, so the cells must be sent again for their colour alone.
    EXPECT_EQ(term.at(0, 3).bg, "0,0,81");
}

TEST(TerminalPainterOutput, FortyColumnCellsAreTwoColumnsWide) {
    pc::Machine m;
    // Mode 1 has 40 columns. It is set first because put() works out its offsets from the mode's
    // width.
    m.bios_set_mode(1);
    const std::string row = "A\xC4\xC9\xBF\xDB\xDD\xDE";
    for (std::size_t i = 0; i < row.size(); ++i) put(m, 0, static_cast<int>(i), static_cast<std::uint8_t>(row[i]), 0x07);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(80, 25);
    ModelTerminal term(80, 25);
    std::string out;
    painter.paint(m, out);
    term.feed(out);
    // A letter and a blank; lines and blocks carried on into the right half.
    EXPECT_EQ(term.line(0), U"A ──╔═┐ ███  █");
}

TEST(TerminalPainterOutput, TooNarrowATerminalIsToldSoUntilItGrows) {
    pc::Machine m;
    put(m, 0, 0, 'Q', 0x07);
    pc::TerminalPainter painter(TerminalColours::direct);
    // The second size has rows to spare and lacks one column, so it is the width that brings up
    // the message; a terminal that is merely short is treated differently, as the next test shows.
    for (const auto& [cols, rows, needs] : {std::tuple{70, 20, "80x25"}, std::tuple{79, 40, "80x25"}}) {
        painter.resize(cols, rows);
        // A fresh, blank model for each size: the message reads back complete only if the painter
        // sends everything again after a resize.
        ModelTerminal term(cols, rows);
        std::string out;
        painter.paint(m, out);
        term.feed(out);
        const std::string size = "terminal is " + std::to_string(cols) + "x" + std::to_string(rows) +
                                 "; this screen needs " + needs;
        // The text up to here is ASCII, so it can be widened character by character; the dash is
        // not and is added as a code point.
        const std::u32string wanted = std::u32string(size.begin(), size.end()) + U" \u2014 enlarge the window";
        EXPECT_NE(term.line(0).find(wanted), std::u32string::npos);
        EXPECT_EQ(term.line(1), U"");
        EXPECT_TRUE(painter.too_small());
    }
    // The same painter goes on from the message to a screen that fits exactly, so this also checks
    // that it recovers.
    m.bios_load_8x8_font();  // 50 rows
    painter.resize(80, 50);
    ModelTerminal term(80, 50);
    std::string out;
    painter.paint(m, out);
    term.feed(out);
    EXPECT_EQ(term.line(0), U"Q");
    EXPECT_EQ(painter.rows_used(), 50);
}

// Fewer rows than the screen: the rows that hold the cursor, following it, and a mark.
TEST(TerminalPainterOutput, AShortTerminalShowsTheRowsAroundTheCursor) {
    pc::Machine m;
    // Rows are marked A to Y in column 0, so the first character on the terminal tells which PC
    // row is at the top.
    for (int row = 0; row < 25; ++row) put(m, row, 0, static_cast<std::uint8_t>('A' + row), 0x07);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(80, 24);
    ModelTerminal term(80, 24);
    // Of 24 rows, 23 show the screen and the last holds the mark. The steps run in order on one
    // painter, because the view depends on where it was: it moves just far enough to bring the
    // cursor back in, so row 24 puts C on top and row 1 then puts B there.
    const struct {
        int cursor_row;  // 0-based
        char first_shown;
        const char* mark;
    } steps[] = {
        {0, 'A', " rows 1-23 of 25: 0 above, 2 below (25 rows show all)"},
        {22, 'A', " rows 1-23 of 25: 0 above, 2 below"},
        {24, 'C', " rows 3-25 of 25: 2 above, 0 below"},  // follows the cursor down
        {10, 'C', " rows 3-25 of 25"},                    // and stays while it is in view
        {1, 'B', " rows 2-24 of 25: 1 above, 1 below"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.cursor_row);
        m.bios_set_cursor_position(0, static_cast<std::uint8_t>(step.cursor_row), 5);
        std::string out;
        painter.paint(m, out);
        term.feed(out);
        EXPECT_FALSE(painter.too_small());
        EXPECT_EQ(term.at(0, 0).glyph, static_cast<char32_t>(step.first_shown));
        // The terminal's cursor lies as far below the top as the PC's lies below the first shown
        // row: with C on top, row 24 becomes 24 - 2 = 22.
        EXPECT_EQ(term.row, step.cursor_row - (step.first_shown - 'A'));
        // Compares the beginning of the last row, since some of the expected marks give just the
        // first part of the text.
        EXPECT_EQ(term.line(23).find(std::u32string(step.mark, step.mark + std::strlen(step.mark))), 0u)
            << std::string(term.line(23).begin(), term.line(23).end());
    }
    // Room for all of it again: no mark.
    painter.resize(80, 25);
    ModelTerminal tall(80, 25);
    std::string out;
    painter.paint(m, out);
    tall.feed(out);
    EXPECT_EQ(tall.line(24), U"Y");
    EXPECT_EQ(tall.at(0, 0).glyph, U'A');
}

TEST(TerminalPainterOutput, BlinkFollowsTheFrameCountAndTheCursorItsCell) {
    pc::Machine m;
    // Bit 7 of attribute 0x8E asks for blinking; the rest is yellow on black.
    put(m, 3, 4, 'B', 0x8E);
    m.bios_set_cursor_position(0, 5, 9);
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(80, 25);
    ModelTerminal term(80, 25);
    std::string out;
    painter.paint(m, out);
    term.feed(out);
    EXPECT_EQ(term.at(3, 4).glyph, U'B');
    EXPECT_TRUE(term.cursor_visible);
    EXPECT_EQ(term.row, 5);
    EXPECT_EQ(term.col, 9);

    // Frame 16 is the first of the off phase here. Nothing was written to the screen, so the
    // painter must notice the change of phase by the machine's clock alone.
    m.advance_to(pc::frame_start_us(16));  // the off phase
    out.clear();
    painter.paint(m, out);
    term.feed(out);
    EXPECT_EQ(term.at(3, 4).glyph, U' ');

    m.bios_set_cursor_shape(0x2000);  // bit 5: no cursor
    out.clear();
    painter.paint(m, out);
    term.feed(out);
    EXPECT_FALSE(term.cursor_visible);
}

TEST(TerminalPainterOutput, GraphicsAreHalfBlocksAtFourToThree) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    // Upper half of the picture colour 1, lower half colour 2 (DAC 0x13 defaults).
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), y < 100 ? 1 : 2);
    m.advance_to(pc::frame_start_us(1));  // the frame latches the start address
    pc::TerminalPainter painter(TerminalColours::direct);
    painter.resize(100, 30);  // 100 x 60 half-block pixels: 80 x 60 fit at 4:3
    ModelTerminal term(100, 30);
    std::string out;
    painter.paint(m, out);
    term.feed(out);
    // The 80 columns of picture stand in the middle of 100, which leaves (100 - 80) / 2 = 10 on
    // each side: columns 10 to 89 are picture, 9 and 90 are not.
    EXPECT_EQ(term.at(0, 9).glyph, U' ');  // letterbox
    EXPECT_EQ(term.at(0, 10).glyph, U'\u2580');
    EXPECT_EQ(term.at(29, 89).glyph, U'\u2580');
    EXPECT_EQ(term.at(0, 90).glyph, U' ');
    // An upper half block shows two pixels, the upper in the foreground colour and the lower in
    // the background. The top row's foreground is therefore the picture's first colour and the
    // bottom row's background its second.
    EXPECT_EQ(term.at(0, 10).fg, "0,0,170");
    EXPECT_EQ(term.at(29, 50).bg, "0,170,0");
    EXPECT_EQ(painter.rows_used(), 30);
}

// ------------------------------------------------------------------ end to end in tmux

bool have_tmux() { return std::system("command -v tmux >/dev/null 2>&1") == 0; }

// Single quotes keep everything literal for the shell except a quote itself, which is written by
// closing, escaping and opening again: it's becomes 'it'\''s'. Quoting may be nested, as
// run_program() does when its quoted command goes through type().
std::string shell_quote(const std::string& s) {
    std::string out = "'";
    for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

using test::lines_of;
using test::read_file;

// A scratch folder and a tmux server of its own with a shell in one pane.
class TmuxRun {
public:
    TmuxRun(int columns, int rows) {
        const std::string test = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        // The test's name and the process id make the server and the folder its own, so tests that
        // run at the same time do not meet.
        socket_ = "pc-" + test + "-" + std::to_string(getpid());
        dir_ = fs::temp_directory_path() / socket_;
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The shell in the pane starts in the scratch folder, with a prompt to wait for.
        tmux("-f /dev/null new-session -d -x " + std::to_string(columns) + " -y " + std::to_string(rows) +
             " -c " + shell_quote(dir_.string()) + " " +
             shell_quote("env PS1='pc$ ' PC_HOST=terminal bash --norc --noprofile"));
        // Without the status line the pane has every row of the window, which the row counts in
        // these tests depend on.
        tmux("set-option -g status off");
        // Keys sent before the shell is ready could be lost or echoed in the wrong place.
        wait_for("pc$");
    }
    ~TmuxRun() {
        // The server goes first, as programs in the pane may still be using the folder. The
        // removals take an error code because a destructor must not throw.
        tmux("kill-server");
        std::error_code ec;
        fs::remove_all(dir_, ec);
        // kill-server leaves the socket behind.
        const char* tmpdir = std::getenv("TMUX_TMPDIR");
        fs::remove(fs::path(tmpdir && *tmpdir ? tmpdir : "/tmp") / ("tmux-" + std::to_string(getuid())) / socket_, ec);
    }
    // A copy would end the server and delete the folder while the other object still uses them.
    TmuxRun(const TmuxRun&) = delete;
    TmuxRun& operator=(const TmuxRun&) = delete;

    const fs::path& dir() const { return dir_; }

    std::string tmux(const std::string& args) const {
        // TMUX is unset so that the tests also work from within a tmux session, and the UTF-8
        // settings keep block characters whole in captures. The arguments go to the shell as they
        // are, so callers must quote text themselves. Error messages are returned along with the
        // output.
        const std::string command = "env -u TMUX LC_ALL=C.UTF-8 tmux -u -L " + socket_ + " " + args + " 2>&1";
        std::string out;
        if (FILE* p = popen(command.c_str(), "r")) {
            char buffer[4096];
            std::size_t n;
            while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) out.append(buffer, n);
            pclose(p);
        }
        return out;
    }
    // With -l the text is sent letter by letter; keys() leaves it out, so that there "Enter" is
    // the key and not five letters.
    void type(const std::string& text) const { tmux("send-keys -l " + shell_quote(text)); }
    void keys(const std::string& names) const { tmux("send-keys " + names); }
    void run(const std::string& command) const {
        type(command);
        keys("Enter");
    }
    // A program, then its exit status on the line below it. (Under a non-interactive
    // shell: an interactive one drops the rest of the line when SIGINT ended the child.)
    void run_program(const std::string& command) const {
        // The typed line shows "EXIT=$?" on the pane, which does not match a wait for "EXIT=0";
        // that text appears only when the program has ended.
        run("bash -c " + shell_quote(command + "; echo EXIT=$?"));
    }
    std::string pane() const { return tmux("capture-pane -p"); }
    // The answer ends in a newline, which comparisons with it must include.
    std::string format(const std::string& f) const { return tmux("display-message -p " + shell_quote(f)); }

    // Polls the pane until the test holds; false after the timeout.
    bool wait_until(const std::function<bool(const std::string&)>& holds, int timeout_ms = 20'000) const {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
        while (std::chrono::steady_clock::now() < end) {
            if (holds(pane())) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(40));
        }
        // One more look after the deadline, for a change that came during the last sleep.
        return holds(pane());
    }
    // Finds text that was on the pane already, too; a test that runs several programs must clear
    // the pane between them.
    bool wait_for(const std::string& text, int timeout_ms = 20'000) const {
        return wait_until([&](const std::string& p) { return p.find(text) != std::string::npos; }, timeout_ms);
    }

    // The process of that name running under the pane's shell.
    pid_t program_pid(const std::string& name) const {
        std::vector<pid_t> family = {std::atoi(format("#{pane_pid}").c_str())};
        // A child may be listed before its parent, so /proc is read again until a pass adds
        // nobody. Each pass adds the processes whose parent is already in the family.
        for (bool grew = true; grew;) {
            grew = false;
            for (const auto& entry : fs::directory_iterator("/proc")) {
                const pid_t pid = std::atoi(entry.path().filename().c_str());
                if (pid <= 0 || std::find(family.begin(), family.end(), pid) != family.end()) continue;
                const std::string stat = read_file(entry.path() / "stat");
                // The name stands in parentheses and may itself hold spaces or parentheses, so the
                // fields are counted from the last one. After "123 (bash) S 99" is cut there, the
                // state is S and the parent 99.
                const auto close = stat.rfind(')');
                if (close == std::string::npos) continue;
                std::istringstream fields(stat.substr(close + 2));
                std::string state;
                pid_t parent = 0;
                fields >> state >> parent;
                if (std::find(family.begin(), family.end(), parent) == family.end()) continue;
                family.push_back(pid);
                grew = true;
                const std::string comm = read_file(entry.path() / "comm");
                if (comm == name + "\n") return pid;
            }
        }
        // 0 means not found. Callers must check it before they send a signal, since kill() with 0
        // signals the caller's whole process group.
        return 0;
    }

private:
    std::string socket_;
    fs::path dir_;
};

const std::string build_dir = KELWARN_BUILD_DIR;

// The first n rows of the pane.
std::vector<std::string> top_rows(const std::string& pane, std::size_t n) {
    std::vector<std::string> rows = lines_of(pane);
    // Pads with empty rows or cuts, so the result has exactly n rows and can be compared whole
    // with a reference.
    rows.resize(n);
    return rows;
}

TEST(TerminalHostTmux, DravintIntroFormFileAndEndScreen) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << "the intro in half blocks\n" << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    // The Esc that ended the intro waits in the BIOS queue and answers the pause.
    const char* answers[] = {"zed", "zd", "zed smith", "male", "zed@example.org", "art", "music", "code"};
    for (const char* answer : answers) {
        t.type(answer);
        // Each answer must be on the screen before Enter is sent, which keeps the typing in step
        // with the form.
        ASSERT_TRUE(t.wait_for(answer)) << answer << "\n" << t.pane();
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_for("EXIT=0", 30'000)) << t.pane();
    const std::string pane = t.pane();
    EXPECT_NE(pane.find("{ your application has"), std::string::npos) << pane;
    EXPECT_NE(pane.find("ZED.app"), std::string::npos) << pane;
    EXPECT_NE(pane.find("{ kelwarn dravint }"), std::string::npos) << pane;
    // The last screen stays; what follows it starts on the line below.
    const auto rows = lines_of(pane);
    // Checked before rows[25] is read: the PC's 25 rows are 0 to 24, and the status must be on the
    // next one.
    ASSERT_GT(rows.size(), 26u);
    EXPECT_EQ(rows[25], "EXIT=0") << pane;

    const std::string file = read_file(t.dir() / "ZED.app");
    EXPECT_NE(file.find("alias      : ZED\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("email      : ZED@EXAMPLE.ORG\r\n"), std::string::npos) << file;
    EXPECT_NE(file.find("reason[3]  : CODE\r\n"), std::string::npos) << file;
}

// The screens the headless host shows after each key, as references for the pane.
std::vector<std::vector<std::string>> headless_screens(const fs::path& dir, const std::vector<std::string>& steps) {
    std::string script;
    // Steps {down} and {up} become "{down}{snap s0}{up}{snap s1}{esc}", so the keys add up and
    // each picture shows the result of all steps so far.
    for (std::size_t i = 0; i < steps.size(); ++i) script += steps[i] + "{snap s" + std::to_string(i) + "}";
    script += "{esc}";
    const fs::path work = dir / "headless";
    const auto run = test::run_headless("newsview", dir, work, script);
    // An EXPECT, because the ASSERT forms return nothing and cannot be used in a function with a
    // result.
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::vector<std::string>> screens;
    for (std::size_t i = 0; i < steps.size(); ++i) {
        auto rows = lines_of(read_file(run.dump / ("s" + std::to_string(i) + ".txt")));
        rows.resize(25);
        screens.push_back(rows);
    }
    fs::remove_all(work);
    return screens;
}

TEST(TerminalHostTmux, NewsviewScrollsWithEveryKeyCellForCell) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", t.dir() / "news1197.klw");
    // tmux key names, and the other forms of Home and End that terminals send.
    const struct {
        const char* tmux_keys;
        const char* script;
    } steps[] = {
        {"Down", "{down}"},          {"Down", "{down}"},     {"Up", "{up}"},
        {"PageDown", "{pgdn}"},      {"PageDown", "{pgdn}"}, {"PageUp", "{pgup}"},
        {"End", "{end}"},            {"Home", "{home}"},     {"-H 1b 5b 34 7e", "{end}"},
        {"-H 1b 4f 48", "{home}"},   {"-H 1b 5b 38 7e", "{end}"}, {"-H 1b 5b 31 7e", "{home}"},
    };
    std::vector<std::string> script;
    for (const auto& s : steps) script.push_back(s.script);
    const auto screens = headless_screens(t.dir(), script);
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for("kelwarn \u00b7 ansi")) << t.pane();
    for (std::size_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(std::string("after ") + steps[i].tmux_keys);
        // Keys with -H are raw bytes in hex: 1b 5b 34 7e is ESC [4~, another spelling of End.
        t.keys(steps[i].tmux_keys);
        const bool same = t.wait_until([&](const std::string& p) { return top_rows(p, 25) == screens[i]; }, 5000);
        EXPECT_TRUE(same) << "pane:\n" << t.pane();
        // Every later reference builds on this position, so once one differs the others would fail
        // for the same reason.
        if (!same) break;
    }
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=0")) << t.pane();
}

TEST(TerminalHostTmux, ResizeBelowTheScreenIsToldAndRecovers) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", t.dir() / "news1197.klw");
    const auto screens = headless_screens(t.dir(), {"{down}"});
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for("kelwarn \u00b7 ansi")) << t.pane();
    // Both sizes are below what the screen needs, so the message replaces the text while the
    // program runs on.
    t.tmux("resize-window -x 70 -y 20");
    EXPECT_TRUE(t.wait_for("terminal is 70x20; this screen needs 80x25 \u2014 enlarge the window", 5000)) << t.pane();
    t.keys("Down");  // held while the message shows, taken once the screen is back
    t.tmux("resize-window -x 90 -y 26");
    EXPECT_TRUE(t.wait_until([&](const std::string& p) { return top_rows(p, 25) == screens[0]; }, 5000)) << t.pane();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=0")) << t.pane();
}

// The usual size of a new terminal window: the screens show, minus a row, and work.
TEST(TerminalHostTmux, EightyByTwentyFourShowsBothPrograms) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(80, 24);
    fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", t.dir() / "news1197.klw");
    const auto screens = headless_screens(t.dir(), {"{down}"});
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for("kelwarn \u00b7 ansi")) << t.pane();
    EXPECT_TRUE(t.wait_for(" rows 1-23 of 25: 0 above, 2 below")) << t.pane();
    t.keys("Down");
    // The 24th row holds the mark, so the first 23 rows are compared.
    const std::vector<std::string> scrolled(screens[0].begin(), screens[0].begin() + 23);
    EXPECT_TRUE(t.wait_until([&](const std::string& p) { return top_rows(p, 23) == scrolled; }, 5000)) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("EXIT=0")) << t.pane();

    // Clears the pane, so that the waits below cannot be met by the first program's screen or its
    // "EXIT=0".
    t.keys("C-l");
    t.run_program(build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    t.type("zed");
    EXPECT_TRUE(t.wait_for("zed")) << t.pane();
    EXPECT_NE(t.pane().find("alias"), std::string::npos) << t.pane();
    t.keys("Enter");
    for (const char* answer : {"zd", "zed smith", "male", "zed@example.org", "art", "music", "code"}) {
        t.type(answer);
        ASSERT_TRUE(t.wait_for(answer)) << answer << "\n" << t.pane();
        t.keys("Enter");
    }
    ASSERT_TRUE(t.wait_for("EXIT=0", 30'000)) << t.pane();
    EXPECT_NE(read_file(t.dir() / "ZED.app").find("alias      : ZED\r\n"), std::string::npos);
}

// Bytes no key sends, as a hostile terminal or a paste might deliver them: the host takes
// them without harm and the next key is the program's as usual.
TEST(TerminalHostTmux, HostileInputLeavesTheHostRunning) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", t.dir() / "news1197.klw");
    // The reference is one Down from the start: any of the bytes below that came through as a
    // scrolling key would leave the pane on another position.
    const auto screens = headless_screens(t.dir(), {"{down}"});
    t.run_program(build_dir + "/newsview");
    ASSERT_TRUE(t.wait_for("kelwarn \u00b7 ansi")) << t.pane();
    for (const char* bytes : {"1b 5b 2b 42", "1b 5b 22 51", "1b 5b 20 42", "1b 5b 31 2b 42", "1b 5d 30 3b 78 07",
                              "1b 5f 47 78 1b 5c", "ff fe c3", "1b 5b 3f 31 3b 32 63"})
        t.keys(std::string("-H ") + bytes);
    t.keys("Down");
    EXPECT_TRUE(t.wait_until([&](const std::string& p) { return top_rows(p, 25) == screens[0]; }, 5000)) << t.pane();
    t.keys("Escape");
    EXPECT_TRUE(t.wait_for("EXIT=0")) << t.pane();
}

// Every way the program is ended from outside leaves the terminal as it was.
TEST(TerminalHostTmux, SignalsAndCtrlBreakLeaveTheTerminalSane) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    fs::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", t.dir() / "news1197.klw");
    t.run("ulimit -c 0");  // no core file from the crash signal
    // The shell reports a program ended by a signal as 128 plus its number, so SIGTERM (15) gives
    // 143. Ctrl+C typed at the terminal is a key to the host, and the program's own exit code 255
    // is expected.
    const struct {
        int signal;  // 0: Ctrl+C typed
        int exit_code;
    } ends[] = {{SIGTERM, 128 + SIGTERM}, {SIGHUP, 128 + SIGHUP}, {SIGINT, 128 + SIGINT},
                {SIGSEGV, 128 + SIGSEGV}, {0, 255}};
    for (const auto& end : ends) {
        SCOPED_TRACE(end.signal == 0 ? std::string("Ctrl+C") : std::string(strsignal(end.signal)));
        // The waits in this round must not find the title or the exit status that the round before
        // left on the pane.
        t.keys("C-l");
        t.tmux("clear-history");
        t.run_program(build_dir + "/newsview");
        ASSERT_TRUE(t.wait_for("kelwarn \u00b7 ansi")) << t.pane();
        // The hidden cursor shows that the host has changed the terminal's state; ended earlier,
        // there would be nothing to restore and the test would prove nothing.
        ASSERT_TRUE(t.wait_until([&](const std::string&) { return t.format("#{cursor_flag}") == "0\n"; }, 5000));
        if (end.signal == 0) {
            t.keys("C-c");
        } else {
            const pid_t pid = t.program_pid("newsview");
            ASSERT_GT(pid, 0);
            kill(pid, end.signal);
        }
        const std::string exit = "EXIT=" + std::to_string(end.exit_code);
        ASSERT_TRUE(t.wait_for(exit)) << t.pane();
        // The last screen is still there above the prompt.
        EXPECT_NE(t.pane().find("kelwarn \u00b7 ansi"), std::string::npos) << t.pane();
        // The cursor shows again, and the cursor keys and the keypad are back in their normal
        // modes.
        EXPECT_EQ(t.format("#{cursor_flag} #{keypad_cursor_flag} #{keypad_flag}"), "1 0 0\n");
        // Line editing, echo, signal keys and CR translation are back on.
        t.run("echo STTY=$(stty -a | tr ' ;' '\\n\\n' | grep -cxE 'icanon|echo|isig|icrnl|ixon')");
        EXPECT_TRUE(t.wait_for("STTY=5")) << t.pane();
        // And the shell reads lines as before.
        t.run("echo typed-$((6*7))");
        // The typed line holds the sum, not its result, so "typed-42" can come only from a shell
        // that has read and run the line.
        EXPECT_TRUE(t.wait_for("typed-42")) << t.pane();
    }
}

#ifdef KELWARN_RECORDER
// PC_RECORD keeps the VGA's picture, not the terminal's: the intro's first second frame
// for frame as the headless host records it.
TEST(TerminalHostTmux, RecordsTheVgaPictureAsTheHeadlessHostDoes) {
    if (!have_tmux()) GTEST_SKIP() << "tmux is not installed";
    TmuxRun t(100, 30);
    const auto headless = test::run_headless("dravint", t.dir() / "headless", t.dir() / "headless",
                                             "{wait 3000}{Esc}{idle}{Ctrl-Break}",
                                             {"PC_RECORD=" + (t.dir() / "headless.mkv").string()});
    ASSERT_EQ(headless.exit_code, 255) << headless.err;
    t.run_program("PC_RECORD=terminal.mkv " + build_dir + "/dravint");
    ASSERT_TRUE(t.wait_for("\u2580\u2580\u2580\u2580")) << t.pane();
    // Esc must come after the frames compared, in virtual time: the machine may run slower
    // than real time while it waits for the recorder, the sanitizer build much slower.
    const std::size_t compared = test::sanitized_build ? 35 : 70;
    std::this_thread::sleep_for(std::chrono::milliseconds(test::sanitized_build ? 8000 : 2500));
    t.keys("Escape");
    ASSERT_TRUE(t.wait_for("kelwarn enrollment")) << t.pane();
    t.keys("C-c");
    ASSERT_TRUE(t.wait_for("EXIT=255")) << t.pane();

    test::VideoReader in_terminal(t.dir() / "terminal.mkv"), reference(t.dir() / "headless.mkv");
    EXPECT_EQ(in_terminal.width(), pc::recording_width);
    std::vector<std::uint8_t> a, b;
    double ta = 0, tb = 0;
    std::size_t frames = 0;
    for (; in_terminal.next(a, ta); ++frames) {
        // Past the compared part the frames are still read and counted, for the checks on the
        // length and on the last frame's time.
        if (frames >= compared) continue;
        ASSERT_TRUE(reference.next(b, tb));
        ASSERT_TRUE(a == b) << "frame " << frames << " differs";
    }
    // next() returning false may mean the end or a failure; an empty error tells that it was the
    // end.
    EXPECT_EQ(in_terminal.error(), "");
    // The recording went on past the frames compared, through the fade-out and the form.
    EXPECT_GT(frames, compared + 40);
    // The first frame is at 0, so the last of 141 would be at 140 / 70 = 2 seconds. The tolerance
    // allows for times rounded to a millisecond, and a dropped or doubled frame would miss it by
    // 1/70 second.
    EXPECT_NEAR(ta, static_cast<double>(frames - 1) / 70, 0.0006);
}
#endif  // KELWARN_RECORDER

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
