// Form entry: the line editor's keys, limits and echo, upper-casing, and the eight
// fields taken in table order.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravint/application.h"
#include "dravint/form_entry.h"
#include "host_tap.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

// An expected cell holding this character is taken as untouched and must keep attribute 0x07, so
// no key sequence in the ReadAnswer cases may type a full stop.
constexpr char sentinel = '.';  // what the rows hold before a field is typed

void fill_row(test::Rig& rig, int row) {
    for (int x = 1; x <= 80; ++x) {
        rig.machine.text_memory[((row - 1) * 80 + (x - 1)) * 2] = sentinel;
        rig.machine.text_memory[((row - 1) * 80 + (x - 1)) * 2 + 1] = 0x07;
    }
}

// Fills up to the width with the sentinel; a longer string would be cut, not reported.
std::string padded(std::string s, std::size_t width) {
    s.resize(width, sentinel);
    return s;
}

TEST(FormFields, TableOfTheEightFields) {
    const struct {
        int row;
        int limit;
        const char* label;
    } expected[] = {
        {10, 30, "alias      : "}, {11, 4, "abbreviat  : "},  {12, 30, "real name  : "},
        {13, 10, "gender     : "}, {14, 30, "email      : "}, {15, 30, "reason[1]  : "},
        {16, 30, "reason[2]  : "}, {17, 30, "reason[3]  : "},
    };
    ApplicationRecord record;
    for (std::size_t i = 0; i < form_fields.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(form_fields[i].row, expected[i].row);
        EXPECT_EQ(form_fields[i].limit, expected[i].limit);
        EXPECT_EQ(std::string(form_fields[i].file_label), expected[i].label);
        answer_of(record, form_fields[i]) = std::to_string(i);
        // Only the alias, which names the file, refuses an answer.
        EXPECT_EQ(form_fields[i].takes, i == 0 ? alias_names_a_file : nullptr);
    }
    // Each row names its own member, in the record's order.
    EXPECT_EQ(record.alias, "0");
    EXPECT_EQ(record.abbreviation, "1");
    EXPECT_EQ(record.real_name, "2");
    EXPECT_EQ(record.gender, "3");
    EXPECT_EQ(record.email, "4");
    EXPECT_EQ(record.reason[0], "5");
    EXPECT_EQ(record.reason[1], "6");
    EXPECT_EQ(record.reason[2], "7");
}

TEST(ReadAnswer, KeysLimitsAndEcho) {
    const std::string alphabet32 = "abcdefghijklmnopqrstuvwxyz012345";
    const struct {
        const char* what;
        // A field takes one character more than its limit: 31 for 30, 5 for 4 and 11 for 10.
        int limit;
        std::string keys;    // {Enter} follows
        std::string stored;  // what read_answer returns
        // Typing starts at column 24, so the leading full stop is the cell to its left, which
        // Backspace must not reach even when nothing has been typed.
        std::string row10;   // cells from column 23 on; the rest keeps the sentinel
        // Given only when the text moves down a row; it then also shifts the expected final cursor
        // row.
        std::string row11 = "";
        int bells = 0;
    } cases[] = {
        {"Enter first: empty", 30, "", "", "."},
        {"31st character taken, 32nd dropped", 30, alphabet32, alphabet32.substr(0, 31),
         "." + alphabet32.substr(0, 31)},
        {"Backspace frees the last place", 30, alphabet32 + "{Backspace}ZY",
         "abcdefghijklmnopqrstuvwxyz0123Z", ".abcdefghijklmnopqrstuvwxyz0123Z"},
        {"abbreviation takes 5", 4, "abcdefg", "abcde", ".abcde"},
        {"gender takes 11", 10, "abcdefghijklm", "abcdefghijk", ".abcdefghijk"},
        {"Backspace with nothing typed", 30, "{Backspace}{Backspace}ab", "ab", ".ab"},
        {"Backspace blanks the cell", 30, "abc{Backspace}{Backspace}", "a", ".a  "},
        {"Up arrow: 0 and H", 30, "{Up}", "\0H"s, ".\0H"s},
        {"one Backspace removes the scan code", 30, "{Up}{Backspace}", "\0"s, ".\0 "s},
        {"a second removes the 0", 30, "{Up}{Backspace}{Backspace}", "", ".  "},
        {"other extended keys", 30, "{Left}{Right}{Down}{F1}{Del}", "\0K\0M\0P\0;\0S"s,
         ".\0K\0M\0P\0;\0S"s},
        {"both halves count: scan code is the 5th", 4, "abc{Up}d", "abc\0H"s, ".abc\0H"s},
        {"both halves count: scan code dropped", 4, "abcd{Up}", "abcd\0"s, ".abcd\0"s},
        {"Esc, Tab and character 3 stored", 30, "{Esc}{Tab}{x03}", "\x1b\t\x03", ".\x1b\t\x03"},
        {"7 rings, shows nothing", 30, "a{x07}b", "a\x07" "b", ".ab", "", 1},
        {"10 moves down a row", 30, "a{x0A}b", "a\nb", ".a", "..b"},
        {"lower case and CP437 kept as typed", 30, "neo{x84}", "neo\x84", ".neo\x84"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Rig rig(c.keys + "{Enter}");
        // Stands between the machine and the rig's host to count the bells, since character 7
        // leaves no mark on the screen.
        test::HostTap bells(*rig.host);
        rig.machine.attach({&bells, &rig.guard});
        fill_row(rig, 10);
        fill_row(rig, 11);
        set_text_color(12);
        goto_xy(24, 10);
        // A value that no case expects, so an answer that was never assigned cannot pass for an
        // empty one.
        ShortString answer = "unset";
        // -1 means that the call returned by itself and the program was not ended from within it.
        EXPECT_EQ(rig.run([&] { answer = read_answer(static_cast<std::int16_t>(c.limit)); }), -1);
        EXPECT_EQ(answer, c.stored);
        // Columns 23 to 58 are 36 cells. The longest answer ends at column 54, which leaves four
        // sentinels to show an echo that runs on too far.
        EXPECT_EQ(rig.row_text(10, 23, 58), padded(c.row10, 36));
        EXPECT_EQ(rig.row_text(11, 23, 58), padded(c.row11, 36));
        for (int row : {10, 11})
            for (int x = 23; x <= 58; ++x)
                EXPECT_EQ(rig.attr(x, row), rig.ch(x, row) == sentinel ? 0x07 : 0x0C) << x << "," << row;
        EXPECT_EQ(bells.bells, c.bells);
        // Enter's line end: column 1 of the row below the one the cursor was on.
        EXPECT_EQ(where_x(), 1);
        // Character 10 has already moved the cursor to row 11, so Enter then ends on row 12
        // instead of 11.
        EXPECT_EQ(where_y(), c.row11.empty() ? 11 : 12);
    }
}

// What DOS takes as the application file's name (ALIAS.app, cut at 79 characters and at
// a NUL): a plain name here, or none at all (the lines go to standard output).
TEST(AliasNamesAFile, AsDosWouldTakeItsName) {
    const struct {
        std::string alias;
        bool takes;
    } cases[] = {
        {"NEO", true}, {"A B", true}, {"CON", true}, {"\x84T\x82", true}, {std::string(31, 'X'), true},
        {"NE\0HO"s, true},      // the name ends at the NUL: "NE"
        {"NE\0\x1b"s, true},   // what follows the NUL is no part of it
        {"\0HNEO"s, true},      // no name: standard output
        {"", false},            // ".app": no base name
        {".HIDDEN", false},     {"..", false},
        {"A/B", false},         {"A\\B", false},     {"C:X", false},
        {"\x1b\x1bNEO", false}, {"NEO\x07", false}, {"A\x7f", false},
        {"A*", false},          {"A?", false},       {"A|B", false},    {"<A>", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.alias));
        EXPECT_EQ(alias_names_a_file(c.alias), c.takes);
    }
}

TEST(ToUpperCase, OnlyAsciiLettersChange) {
    std::string all;
    // Holds each byte value once, with 0 first, so a conversion that stopped at a zero byte would
    // fail the size check.
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    const std::string upper = to_upper_case(all);
    ASSERT_EQ(upper.size(), all.size());
    for (int b = 0; b < 256; ++b) {
        const int want = (b >= 'a' && b <= 'z') ? b - 0x20 : b;
        // The cast keeps bytes from 0x80 up positive where char is signed; otherwise they would
        // never equal b.
        EXPECT_EQ(static_cast<unsigned char>(upper[b]), want) << b;
    }
    EXPECT_EQ(to_upper_case("neo@example.org"), "NEO@EXAMPLE.ORG");
    EXPECT_EQ(to_upper_case(""), "");
}

TEST(TakeAnswers, EightFieldsInOrderWithKeysTypedAhead) {
    // The first two fields' keys are queued before the form asks for them.
    test::Rig rig("ab{Enter}c{Enter}{idle}Real{Enter}m{Enter}{Enter}x{Enter}{x84}{Enter}{Up}{Enter}");
    rig.machine.advance_by(2'000'000);
    // The five keys are a, b, Enter, c and Enter; the rest wait behind {idle}. The time has to be
    // advanced first, or the queue would not yet hold them when the form starts.
    ASSERT_EQ(rig.machine.keyboard.queued(), 5);
    // The answers go to a global record, so it is emptied of whatever an earlier test left there.
    application = ApplicationRecord{};
    TextAttr = 0x17;  // blue background: set_text_color keeps it
    EXPECT_EQ(rig.run(take_answers), -1);

    EXPECT_EQ(application.alias, "AB");
    EXPECT_EQ(application.abbreviation, "C");
    EXPECT_EQ(application.real_name, "REAL");
    EXPECT_EQ(application.gender, "M");
    // Enter alone gives an empty answer, and the form still goes on to the next field.
    EXPECT_EQ(application.email, "");
    EXPECT_EQ(application.reason[0], "X");
    EXPECT_EQ(application.reason[1], "\x84");
    // The Up arrow is stored as two characters, 0 and its scan code H; the 0 does not end the
    // string.
    EXPECT_EQ(application.reason[2], "\0H"s);

    // Echoed as typed, at column 24 of each field's row, light red on the old background.
    const std::string echoed[] = {"ab", "c", "Real", "m", "", "x", "\x84", "\0H"s};
    for (int i = 0; i < 8; ++i) {
        const int row = 10 + i;
        SCOPED_TRACE(row);
        std::string cells = " " + echoed[i];
        // Six cells cover columns 23 to 28: a blank before the field, the answer, and blanks after
        // it to show that nothing else was written.
        cells.resize(6, ' ');
        EXPECT_EQ(rig.row_text(row, 23, 28), cells);
        // Background 1 from 0x17 with foreground 12 gives 0x1C.
        for (std::size_t k = 0; k < echoed[i].size(); ++k) EXPECT_EQ(rig.attr(24 + static_cast<int>(k), row), 0x1C);
    }
    EXPECT_EQ(where_x(), 1);
    // The last field is on row 17, and its Enter moves the cursor one row down.
    EXPECT_EQ(where_y(), 18);
    EXPECT_EQ(TextAttr, 0x1C);
}

// An alias that names no file: Enter rings the bell and leaves the field as it is (the
// cursor after the last character, nothing stored), the typing goes on; every other
// field takes Enter, an empty answer too.
TEST(TakeAnswers, AnAliasThatNamesNoFileIsRefusedWhereItIsTyped) {
    const std::string refused = "{Enter}n/{Enter}";
    for (const bool corrected : {false, true}) {
        SCOPED_TRACE(corrected ? "corrected" : "refused");
        test::Rig rig(refused + (corrected ? "{Backspace}eo{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}{Enter}" : ""));
        test::HostTap bells(*rig.host);
        rig.machine.attach({&bells, &rig.guard});
        application = ApplicationRecord{};
        TextAttr = 0x07;
        const int code = rig.run(take_answers);
        EXPECT_EQ(bells.bells, 2);
        if (!corrected) {
            EXPECT_NE(code, -1) << "the run waits for a key in the alias";
            EXPECT_EQ(rig.row_text(10, 24, 27), "n/  ");
            EXPECT_EQ(rig.row_text(11, 24, 27), "    ");
            EXPECT_EQ(where_x(), 26);
            EXPECT_EQ(where_y(), 10);
            EXPECT_EQ(application.alias, "");
        } else {
            EXPECT_EQ(code, -1);
            EXPECT_EQ(rig.row_text(10, 24, 27), "neo ");
            EXPECT_EQ(application.alias, "NEO");
            EXPECT_EQ(application.abbreviation, "");
            EXPECT_EQ(where_y(), 18);
        }
    }
}

}  // namespace
