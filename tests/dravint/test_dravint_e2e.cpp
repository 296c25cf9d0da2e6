// dravint end to end: build/dravint run headless in a scratch directory with typed
// answers, checked by the application file, the end screen, standard output, the keys
// the program read and the exit code.

#include <cstdio>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravint_run.h"
#include "test_support.h"

namespace {

using namespace std::string_literals;

using test::DravintRun;
using test::run_dravint;

// Through the intro: Esc, the fade-out, and the pause that takes the queued Esc.
const std::string intro = "{wait 3000}{Esc}{idle}";
const std::string other_answers = "n{Enter}real name{Enter}m{Enter}neo@example.org{Enter}a{Enter}b{Enter}{Enter}";

std::string application_file(const std::string& alias) {
    return "klw_registration dravint. 0.1b + \r\n"
           "----------------------------------------\r\n"
           "alias      : " + alias + "\r\n"
           "abbreviat  : N\r\n"
           "real name  : REAL NAME\r\n"
           "gender     : M\r\n"
           "email      : NEO@EXAMPLE.ORG\r\n"
           "reason[1]  : A\r\n"
           "reason[2]  : B\r\n"
           "reason[3]  : \r\n";
}

TEST(DravintRun, TypedAnswersGiveTheFileAndTheEndScreen) {
    test::ScratchDir dir;
    const DravintRun run = run_dravint(dir.path, intro + "neo{Enter}" + other_answers);
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_EQ(run.files, (std::map<std::string, std::string>{{"NEO.app", application_file("NEO")}}));
    EXPECT_EQ(run.out, "");
    ASSERT_GE(run.screen.size(), 4u);
    EXPECT_EQ(run.text_at(4, 59, 7), U"NEO.app");
    EXPECT_EQ(run.cells(4, 59, 65), "NEO.app");
    for (int x = 59; x <= 65; ++x) EXPECT_EQ(run.attr(x, 4) & 0x0F, 8) << x;
    // The pause took the Esc; then the alias's letters and Enter.
    ASSERT_GE(run.keys_read.size(), 5u);
    EXPECT_EQ(std::vector<int>(run.keys_read.begin(), run.keys_read.begin() + 5), (std::vector<int>{27, 'n', 'e', 'o', 13}));
}

TEST(DravintRun, AliasEdgeCases) {
    const struct {
        const char* what;
        std::string start;
        std::string alias_keys;
        std::string file_name;  // "" when the lines go to standard output
        std::string stored;     // the alias as stored
        std::vector<int> first_keys;
    } cases[] = {
        // The pause takes the Up arrow's 0; its scan code begins the alias, then the Esc.
        {"Up queued before the Esc", "{wait 3000}{Up}{Esc}{idle}", "{Backspace}neo", "HNEO.app", "HNEO", {0, 'H', 27, 8, 'n'}},
        {"an extended key inside the alias", intro, "ne{Up}o", "NE", "NE\0HO"s, {27, 'n', 'e', 0, 'H', 'o'}},
        {"an extended key first", intro, "{Up}neo", "", "\0HNEO"s, {27, 0, 'H', 'n'}},
        {"19 characters", intro, "abcdefghijklmnopqrs", "ABCDEFGHIJKLMNOPQRS.app", "ABCDEFGHIJKLMNOPQRS", {27, 'a'}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const DravintRun run = run_dravint(dir.path, c.start + c.alias_keys + "{Enter}" + other_answers);
        EXPECT_EQ(run.exit_code, 0);
        ASSERT_GE(run.keys_read.size(), c.first_keys.size());
        EXPECT_EQ(std::vector<int>(run.keys_read.begin(), run.keys_read.begin() + static_cast<long>(c.first_keys.size())),
                  c.first_keys);
        std::map<std::string, std::string> files;
        if (!c.file_name.empty()) files[c.file_name] = application_file(c.stored);
        EXPECT_EQ(run.files, files);
        EXPECT_EQ(run.out, c.file_name.empty() ? application_file(c.stored) : "");
        // The end screen shows the whole alias and ".app", wrapping past column 80.
        const std::string shown = c.stored + ".app";
        const std::size_t on_row_4 = std::min<std::size_t>(shown.size(), 22);
        EXPECT_EQ(run.cells(4, 59, 58 + static_cast<int>(on_row_4)), shown.substr(0, on_row_4));
        if (shown.size() > on_row_4) {
            EXPECT_EQ(run.cells(5, 1, static_cast<int>(shown.size() - on_row_4)), shown.substr(on_row_4));
        }
    }
}

// An alias that cannot name the file is refused where it is typed (the bell, the field
// as it was) and corrected there: the run goes on to its end and writes ALIAS.app.
TEST(DravintRun, AnAliasThatNamesNoFileIsCorrectedWhereItIsTyped) {
    std::string backspaces;
    for (int i = 0; i < 40; ++i) backspaces += "{Backspace}";
    const struct {
        const char* what;
        std::string start, alias_keys;
    } cases[] = {
        {"an empty alias, then one", intro, "{Enter}neo"},
        {"an Esc in the alias", intro, "{Esc}neo{Enter}" + backspaces + "neo"},
        {"a path", intro, "../neo{Enter}" + backspaces + "neo"},
        // Esc held through the fade-out: its repeats stay queued and begin the alias.
        {"Esc repeats in the alias", "{wait 3000}{hold Esc 100}{idle}", "neo{Enter}" + backspaces + "neo"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const DravintRun run = run_dravint(dir.path, c.start + c.alias_keys + "{Enter}" + other_answers);
        EXPECT_EQ(run.exit_code, 0) << run.out;
        EXPECT_EQ(run.files, (std::map<std::string, std::string>{{"NEO.app", application_file("NEO")}}));
        EXPECT_EQ(run.out, "");
        EXPECT_EQ(run.cells(4, 59, 65), "NEO.app");
    }
}

TEST(DravintRun, FileFailureLeavesTheForm) {
    const struct {
        const char* what;
        std::string alias_keys;
        char first_cell;  // at column 24 of the alias row
        std::vector<std::string> settings;
        int code;
        std::string left = "";  // the file left on disk, if any
        std::string start = intro;
    } cases[] = {
        {"create refused", "neo", 'n', {"PC_DOS_FAULT=create:1:5"}, 5, ""},
        {"a write-protected disk", "neo", 'n', {"PC_DISK_READONLY=1"}, 150, ""},
        {"a full disk", "neo", 'n', {"PC_DISK_FREE=150"}, 101, "NEO.app"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        // A snapshot of the form with every answer typed, just before the last Enter.
        const std::string answers = c.alias_keys + "{Enter}" + other_answers;
        const std::string keys = c.start + answers.substr(0, answers.size() - 7) + "{idle}{snap form}{Enter}";
        const DravintRun run = run_dravint(dir.path, keys, c.settings);
        EXPECT_EQ(run.exit_code, c.code);
        char report[32];
        std::snprintf(report, sizeof report, "Runtime error %03d at ", c.code);
        EXPECT_TRUE(std::regex_match(run.out, std::regex(std::string(report) + "[0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
            << run.out;
        // The screen is the form as it was when the last answer was typed: no wipe, no end screen.
        EXPECT_EQ(run.screen_txt, test::read_file(run.dump / "form.txt"));
        EXPECT_EQ(run.ch(24, 10), static_cast<std::uint8_t>(c.first_cell));
        EXPECT_EQ(run.cells(12, 24, 32), "real name");
        EXPECT_EQ(run.cells(14, 24, 38), "neo@example.org");
        if (c.left.empty()) {
            EXPECT_TRUE(run.files.empty());
        } else {
            ASSERT_EQ(run.files.size(), 1u);
            EXPECT_EQ(run.files.begin()->first, c.left);
            EXPECT_EQ(run.files.begin()->second, application_file("NEO").substr(0, 150));
        }
    }
}

}  // namespace
