// The terminal host's keys: every form terminals send decoded to the PC's key, the bytes
// no key sends dropped whole, replies told apart from keys, and the feeder that presses
// them as fast as the machine takes them, a BIOS queue's worth waiting at most.
#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

// The terminal host is built where its libraries are installed.
#if defined(KELWARN_TERMINAL_HOST)

#include "host_tap.h"
#include "hosts/terminal/terminal_keys.h"
#include "machine/machine.h"

namespace {

using TerminalKey = pc::KeyPress;

TerminalKey key(std::uint8_t make, bool extended = false) {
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
TerminalKey character(std::uint8_t cp437) {
    TerminalKey k;
    k.kind = TerminalKey::Kind::character;
    k.character = cp437;
    return k;
}
TerminalKey ctrl_break() {
    TerminalKey k;
    k.kind = TerminalKey::Kind::ctrl_break;
    return k;
}

namespace scan = pc::scan;

TEST(TerminalKeys, EveryFormTerminalsSendBecomesThePcKey) {
    const TerminalKey home = key(scan::home, true), end = key(scan::end, true);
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
        {"\x1b[17~\x1b[18~\x1b[19~\x1b[20~", {key(scan::f1 + 5), key(scan::f1 + 6), key(scan::f1 + 7), key(scan::f1 + 8)}},
        // F13 to F20: Shift+F1 to Shift+F8, with the gaps of the VT220's numbering.
        {"\x1b[25~\x1b[26~\x1b[28~\x1b[29~",
         {shifted(key(scan::f1)), shifted(key(scan::f1 + 1)), shifted(key(scan::f1 + 2)), shifted(key(scan::f1 + 3))}},
        {"\x1b[31~\x1b[32~\x1b[33~\x1b[34~",
         {shifted(key(scan::f1 + 4)), shifted(key(scan::f1 + 5)), shifted(key(scan::f1 + 6)), shifted(key(scan::f1 + 7))}},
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
    // dumb's entry names no keys: there every form is read by its standard meaning alone.
    for (const char* term : {"xterm-256color", "tmux-256color", "dumb"}) {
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
    const std::string long_csi = "\x1b[" + std::string(5000, '1') + ";" + std::string(5000, '2') + "A";
    const std::string long_osc = "\x1b]" + std::string(100'000, 'x') + "\x07";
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
        SCOPED_TRACE(::testing::PrintToString(c.bytes.substr(0, 40)));
        EXPECT_EQ(pc::decode_terminal_input(c.bytes, "xterm-256color"), c.keys);
        // The next key is read as itself.
        EXPECT_EQ(pc::decode_terminal_input(c.bytes + "a\x1b[A", "xterm-256color"),
                  (std::vector<TerminalKey>{a, key(scan::up, true)}));
    }
}

TEST(TerminalKeys, KeypadAndUnicodeFormsAndModifiers) {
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
        {"\x1b[1;9A", {with_alt(key(scan::up, true))}},  // meta, which the PC has not: Alt
        {"\x1b[1;6C", {with_ctrl(shifted(key(scan::right, true)))}},
        {"\x1b\x1b", {key(scan::esc), key(scan::esc)}},
        {"\x1b[", {with_alt(key(0x1A))}},  // Alt+[ alone, told by the pause
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::string(c.bytes)));
        EXPECT_EQ(pc::decode_terminal_input(c.bytes, "xterm-256color"), c.keys);
    }
}

TEST(TerminalKeys, RepliesToQueriesAreToldApartFromKeys) {
    pc::TerminalInput input("xterm-256color");
    using Reply = pc::TerminalReply;
    input.push("\x1b[?62;4;22c\x1b[4;800;1280t\x1b[6;16;8t\x1b_Gi=31;OK\x1b\\\x1b[3;7R");
    EXPECT_EQ(input.take_replies(), (std::vector<Reply>{{Reply::Kind::device_attributes, {62, 4, 22}, {}},
                                                       {Reply::Kind::window_pixels, {4, 800, 1280}, {}},
                                                       {Reply::Kind::cell_pixels, {6, 16, 8}, {}},
                                                       {Reply::Kind::graphics, {}, "i=31;OK"}}));
    // Not expected, CSI 3;7R is a key: F3 with Alt and Ctrl.
    EXPECT_EQ(input.take(false), (std::vector<TerminalKey>{with_ctrl(with_alt(key(scan::f1 + 2)))}));
    input.expect_cursor_report(true);
    input.push("\x1b[12;40R");
    EXPECT_EQ(input.take_replies(), (std::vector<Reply>{{Reply::Kind::cursor_position, {12, 40}, {}}}));
    EXPECT_TRUE(input.take(false).empty());
}

// A sequence split over reads waits for its rest; only the pause makes it a key.
TEST(TerminalKeys, SplitSequencesWaitForTheirRest) {
    pc::TerminalInput input("xterm-256color");
    input.push("\x1b");
    EXPECT_TRUE(input.take(false).empty());
    EXPECT_TRUE(input.pending());
    input.push("[1;");
    EXPECT_TRUE(input.take(false).empty());
    input.push("5D\x1b");
    EXPECT_EQ(input.take(false), (std::vector<TerminalKey>{with_ctrl(key(scan::left, true))}));
    EXPECT_EQ(input.take(true), (std::vector<TerminalKey>{key(scan::esc)}));
    EXPECT_FALSE(input.pending());
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
