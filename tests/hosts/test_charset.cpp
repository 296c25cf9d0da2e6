// The terminal's character set from a codeset's name, what each CP437 character becomes
// in it (never a byte of 0x80-0x9F outside UTF-8), titles, and text from outside made
// printable by the one helper.
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/output/charset.h"
#include "hosts/output/printable.h"
#include "hosts/output/unicode.h"
#include "machine/cp437.h"

namespace {

using pc::Charset;

// Checks the path a character takes from Unicode to the terminal's bytes. A codeset's name is
// turned into a Charset, and drawn text, titles and outside strings are then each written against
// that set. Drawn text may switch to DEC line graphics and falls back to the nearest ASCII, titles
// put a question mark for what they cannot hold, and printable writes visible backslash escapes.
// Callers of append_shown carry one graphics flag from character to character and finish with
// end_graphics.
TEST(Charset, FromTheCodesetAsTerminalProgramsTakeIt) {
    const struct {
        const char* codeset;
        Charset::Kind kind;
    } cases[] = {
        {"UTF-8", Charset::Kind::utf8},           {"utf8", Charset::Kind::utf8},
        {"ANSI_X3.4-1968", Charset::Kind::seven_bit}, {"ISO-8859-1", Charset::Kind::eight_bit},
        {"KOI8-R", Charset::Kind::eight_bit},     {"EUC-JP", Charset::Kind::seven_bit},  // multibyte
        {"no such set", Charset::Kind::seven_bit}, {"", Charset::Kind::seven_bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.codeset);
        EXPECT_EQ(Charset::of_codeset(c.codeset).kind(), c.kind);
    }
    const Charset latin1 = Charset::of_codeset("ISO-8859-1");
    EXPECT_EQ(latin1.byte_for(U'\u00e9'), 0xE9);
    EXPECT_EQ(latin1.shown_by(0xB0), U'\u00b0');
    // Zero is the answer for a character without a usable byte.
    EXPECT_EQ(latin1.byte_for(U'\u2550'), 0) << "no box drawing in Latin-1";
    EXPECT_TRUE(latin1.holds(U'\u00e9'));
    EXPECT_FALSE(latin1.holds(U'\u0085')) << "a C1 control is never held";
    // KOI8-R's lines at 0x80-0x9F are never used; those from 0xA0 are.
    const Charset koi8 = Charset::of_codeset("KOI8-R");
    // KOI8-R puts U+2500 at 0x80, inside the C1 range, so the lookup answers 0; U+2550 sits at
    // 0xA0, the first byte past it.
    EXPECT_EQ(koi8.byte_for(U'\u2500'), 0);
    EXPECT_EQ(koi8.byte_for(U'\u2550'), 0xA0);
}

// Every CP437 character, in each kind of set: what goes out.
TEST(Charset, EveryCp437CharacterGoesOutWithoutAC1Byte) {
    const Charset sets[] = {Charset::seven_bit(), Charset::of_codeset("ISO-8859-1"), Charset::of_codeset("KOI8-R"),
                            Charset::of_codeset("CP1252")};
    for (const Charset& set : sets) {
        std::string out;
        bool graphics = false;
        for (int code = 0; code < 256; ++code) pc::append_shown(out, pc::cp437_to_unicode[code], set, graphics);
        pc::end_graphics(out, graphics);
        for (std::size_t i = 0; i < out.size(); ++i) {
            // Where char is signed, a byte such as 0x9B would be negative and slip past the range
            // check below.
            const auto b = static_cast<unsigned char>(out[i]);
            EXPECT_FALSE(b >= 0x80 && b < 0xA0) << "a C1 byte at " << i;
            if (set.kind() == Charset::Kind::seven_bit) {
                EXPECT_LT(b, 0x80);
            }
            // ESC is let through because ESC ( 0 and ESC ( B switch the graphics on and off.
            EXPECT_FALSE(b < 0x20 && b != 0x1B) << "a control at " << i;
        }
        EXPECT_FALSE(graphics);
    }
    const struct {
        const char* what;
        Charset set;
        std::u32string text;
        std::string out;
    } cases[] = {
        {"7-bit: lines by the DEC graphics, once switched", Charset::seven_bit(), U"\u2554\u2550\u2557 \u2502x",
         "\x1b(0lqk\x1b(B \x1b(0x\x1b(Bx"},
        {"7-bit: the nearest ASCII", Charset::seven_bit(), U"caf\u00e9 \u263a \u2014", "cafe o -"},
        {"Latin-1: its own characters before the graphics", Charset::of_codeset("ISO-8859-1"),
         U"\u00e9\u00b0\u00b1\u2591", "\xe9\xb0\xb1\x1b(0a\x1b(B"},
        {"UTF-8: as ever", Charset::utf8(), U"\u2554\u00e9\u2580", "\u2554\u00e9\u2580"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string out;
        bool graphics = false;
        // In the first case the line U+2502 and the letter x both go out as byte x; only the ESC (
        // B between them keeps the letter from being drawn as a line.
        for (const char32_t ch : c.text) pc::append_shown(out, ch, c.set, graphics);
        pc::end_graphics(out, graphics);
        EXPECT_EQ(out, c.out);
    }
}

TEST(Charset, TitlesHoldOnlyTheSetsPrintableCharacters) {
    // The low bytes of U+255D and U+255C are ] and \, so cutting characters down to one byte would
    // yield ]0;INJECTED\, the body of a title sequence. The expected result is a plus sign for
    // each.
    const std::string caption = "newsview \u2014 \u255d0;INJECTED\u255c caf\u00e9";
    EXPECT_EQ(pc::title_text(caption, Charset::seven_bit()), "newsview - +0;INJECTED+ cafe");
    EXPECT_EQ(pc::title_text(caption, Charset::of_codeset("ISO-8859-1")), "newsview - +0;INJECTED+ caf\xe9");
    EXPECT_EQ(pc::title_text(caption, Charset::utf8()), caption);
    // ESC, BEL, the two-byte U+009B and the stray 0xFF give one question mark each.
    EXPECT_EQ(pc::title_text("a\x1b]2;b\x07\xc2\x9b\xff", Charset::utf8()), "a?]2;b???");
}

TEST(Printable, ControlsAndWhatIsNoCharacterOfTheSetBecomeVisible) {
    const Charset latin1 = Charset::of_codeset("ISO-8859-1");
    // Backslashes are doubled so that a literal one cannot be mistaken for an escape. Some
    // literals are split because a hex escape would swallow the letters after it, as in \x01de.
    const struct {
        std::string text;
        Charset set;
        std::string shown;
    } cases[] = {
        {"x\x1b]2;PWN\a.ans", Charset::utf8(), "x\\e]2;PWN\\a.ans"},
        {"tab\there\nnul\x01" "del\x7f", Charset::utf8(), "tab\\there\\nnul\\x01del\\x7f"},
        {"back\\slash", Charset::utf8(), "back\\\\slash"},
        {"caf\u00e9 \u2554\u2557", Charset::utf8(), "caf\u00e9 \u2554\u2557"},
        {"c1 \xc2\x9b" "2J raw \x9b", Charset::utf8(), "c1 \\x9b2J raw \\x9b"},
        {"bad \xff\xc0\xaf \xe2\x82", Charset::utf8(), "bad \\xff\\xc0\\xaf \\xe2\\x82"},  // overlong, cut short
        {"bidi \u202e" "txt.exe", Charset::utf8(), "bidi \\u202etxt.exe"},
        {"caf\u00e9", Charset::seven_bit(), "caf\\xc3\\xa9"},
        {"caf\xe9 \x9b", latin1, "caf\xe9 \\x9b"},
    };
    for (const auto& c : cases) {
        // PrintToString escapes the control bytes, so a failure message does not send them raw to
        // the terminal.
        SCOPED_TRACE(::testing::PrintToString(c.text));
        EXPECT_EQ(pc::printable(c.text, c.set), c.shown);
    }
}

}  // namespace
