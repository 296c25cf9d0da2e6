// Every PC_* setting is checked alike before the program starts: a value it cannot use
// ends the run with one line naming the variable, the value and what it takes.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "hosts/settings/settings.h"
#include "test_support.h"

namespace {

struct Outcome {
    int exit_code;
    std::string out, err;
};

// newsview in an empty folder: it ends by itself (no news file) once it runs.
Outcome run_newsview(const std::string& settings) {
    // The redirections below use relative names while the files are read back through dir.path, so
    // this relies on the scratch folder being the working directory; dir must also live until both
    // files have been read.
    test::ScratchDir dir;
    // The settings go unquoted into a shell line, so a value must hold no spaces or shell
    // characters. They follow PC_HOST=headless, so a PC_HOST among them would win.
    const std::string command = "env -u PC_HOST -u PC_KEYS -u PC_DUMP -u DISPLAY -u WAYLAND_DISPLAY PC_HOST=headless " +
                                settings + " " + KELWARN_BUILD_DIR "/newsview < /dev/null > out.txt 2> err.txt";
    // system() returns a wait status, not an exit code. The -1 for an abnormal end lies outside 0
    // to 255 and so matches no expected code.
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, test::read_file(dir.path / "out.txt"),
            test::read_file(dir.path / "err.txt")};
}

TEST(Settings, AValueThatCannotBeUsedStopsTheRunWithWhatItTakes) {
    const struct {
        const char* setting;
        const char* takes;
        // Null means the line names no item; an empty string means the item itself is empty, as
        // after the comma in "open:1:5,", and the line then ends with ; "" is not one.
        const char* bad_item = nullptr;  // the item of a list the line names
    } cases[] = {
        {"PC_TERM_COLORS=8", "16, 256, 24, truecolor or 24bit (the colours the terminal shows)"},
        {"PC_TIME_LIMIT=abc", "a number of seconds from 0.000001 to 86400"},
        {"PC_TIME_LIMIT=0", "a number of seconds from 0.000001 to 86400"},
        {"PC_TIME_LIMIT=90000", "a number of seconds from 0.000001 to 86400"},
        {"PC_DOS_FREE_KB=577", "a whole number from 0 to 576"},
        {"PC_DOS_FREE_KB=-1", "a whole number from 0 to 576"},
        {"PC_DISK_FREE=lots", "a whole number from 0 to"},
        {"PC_DISK_READONLY=yes", "0 or 1"},
        {"PC_WINDOW_STATS=2", "0 or 1"},
        {"PC_WINDOW_SCALE=big", "fit or integer"},
        {"PC_SCREENSHOT=16:9", "4:3 or vga"},
        {"PC_DOS_FAULT=open:x:5", "op:nth:error", "open:x:5"},
        {"PC_DOS_FAULT=delete:1:5", "op:nth:error", "delete:1:5"},
        // An error is a byte: 256 would be "Runtime error 256" and exit code 0.
        {"PC_DOS_FAULT=create:1:256", "error from 1 to 255", "create:1:256"},
        {"PC_DOS_FAULT=create:1:999999", "error from 1 to 255", "create:1:999999"},
        // Nothing is read past a number or a third field.
        {"PC_DOS_FAULT=create:1:5:6", "op:nth:error", "create:1:5:6"},
        {"PC_DOS_FAULT=create:1:5abc", "op:nth:error", "create:1:5abc"},
        {"PC_DOS_FAULT=open:1:5,read:+2:5", "op:nth:error", "read:+2:5"},
        {"PC_DOS_FAULT=open:1:5,", "op:nth:error", ""},
        {"PC_RECORD_CHROMA=422", "420 or 444"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting);
        const Outcome o = run_newsview(c.setting);
        EXPECT_EQ(o.exit_code, 2);
        EXPECT_EQ(o.out, "");  // the program never started
        const std::string name = std::string(c.setting).substr(0, std::string(c.setting).find('='));
        const std::string item = c.bad_item ? std::string("; \"") + c.bad_item + "\" is not one" : "";
        // The whole of standard error is compared, so a second message would fail too. The
        // expectation comes from the settings code itself, which is why the next check holds it
        // against wording written out here.
        EXPECT_EQ(o.err, std::string(c.setting) + ": expected " + pc::setting_expectation(name.c_str()) + item + "\n");
        EXPECT_NE(o.err.find(c.takes), std::string::npos) << o.err;
    }
}

// Every number and seconds setting of the table, at both ends of its range and one past each.
TEST(Settings, NumbersAreTakenFromTheirLeastToTheirMostAndNoFurther) {
    // Ranges of seconds are held in microseconds: 2500000 becomes "2.500000" and 1 becomes
    // "0.000001". Integer division keeps every digit exact.
    const auto text = [](const pc::SettingRange& r, std::uint64_t n) {
        if (!r.seconds) return std::to_string(n);
        char seconds[48];
        std::snprintf(seconds, sizeof seconds, "%llu.%06llu", static_cast<unsigned long long>(n / 1'000'000),
                      static_cast<unsigned long long>(n % 1'000'000));
        return std::string(seconds);
    };
    const std::vector<pc::SettingRange> ranges = pc::setting_ranges();
    // With an empty table the loop would check nothing and still pass.
    ASSERT_FALSE(ranges.empty());
    for (const pc::SettingRange& r : ranges) {
        const char* old = std::getenv(r.name);
        // Copied because setenv below may invalidate the pointer from getenv; the optional keeps
        // an unset variable apart from an empty one.
        const std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
        // An empty taken means the value must be refused. A least value of 0 is tried with a
        // literal "-1", since 0 - 1 would wrap to 18446744073709551615 in the unsigned type.
        const struct {
            std::string value;
            std::optional<std::uint64_t> taken;
        } cases[] = {
            {text(r, r.min), r.min},
            {text(r, r.max), r.max},
            {r.min == 0 ? "-1" : text(r, r.min - 1), std::nullopt},
            {text(r, r.max + 1), std::nullopt},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(r.name) + "=" + c.value);
            ::setenv(r.name, c.value.c_str(), 1);
            std::string error;
            EXPECT_EQ(pc::check_setting(r.name, error), c.taken.has_value()) << error;
            // The getters are asked only for values that should be accepted.
            if (!c.taken) continue;
            if (r.seconds)
                EXPECT_EQ(pc::setting_seconds(r.name), static_cast<double>(*c.taken) / 1e6);
            else
                EXPECT_EQ(pc::setting_number(r.name), *c.taken);
        }
        // The checks above are EXPECTs, which do not leave the test, so a failed one still reaches
        // this restore.
        if (saved) ::setenv(r.name, saved->c_str(), 1);
        else ::unsetenv(r.name);
    }
}

TEST(Settings, UsableValuesRunAndUnknownNamesAreToldAndLeft) {
    // The last entry is an empty value, which must be let through like a usable one.
    for (const char* good : {"PC_TERM_COLORS=256", "PC_TIME_LIMIT=2.5", "PC_DOS_FREE_KB=0", "PC_DISK_READONLY=1",
                             "PC_WINDOW_SCALE=integer", "PC_DOS_FAULT=open:2:5,read:1:30", "PC_TERM_COLORS="}) {
        SCOPED_TRACE(good);
        const Outcome o = run_newsview(good);
        EXPECT_EQ(o.exit_code, 0) << o.err;
        // The scratch folder holds no news, so this message shows that the program itself ran.
        EXPECT_NE(o.out.find("news1197.klw file is missing"), std::string::npos);
    }
    const Outcome typo = run_newsview("PC_HOTS=window");
    EXPECT_EQ(typo.exit_code, 0);
    EXPECT_NE(typo.err.find("PC_HOTS is not a setting of these programs; it is ignored"), std::string::npos)
        << typo.err;
}

TEST(Settings, AFaultListIsTakenWholeOrNotAtAll) {
    std::vector<pc::DosFault> faults;
    std::string bad;
    EXPECT_TRUE(pc::parse_dos_faults("open:1:5,read:3:162,write:2147483647:255", faults, bad));
    // An ASSERT, because the lines below index into the list.
    ASSERT_EQ(faults.size(), 3u);
    EXPECT_EQ(faults[1].op, "read");
    EXPECT_EQ(faults[1].nth, 3);
    EXPECT_EQ(faults[1].error, 162);
    EXPECT_EQ(faults[2].nth, 2147483647);
    // In turn: an unknown operation after a good item, a count below 1, a missing error, an error
    // of 0, a count one past 2147483647, and a space before the number.
    for (const char* list : {"open:1:5,opne:1:5", "open:0:5", "open:1", "open:1:0", "open:2147483648:5", "open: 1:5"}) {
        EXPECT_FALSE(pc::parse_dos_faults(list, faults, bad)) << list;
        // On the first pass faults still holds the three items parsed above, so a failed parse has
        // to clear them as well as drop the good item it began with.
        EXPECT_TRUE(faults.empty()) << list;
    }
    // Holds the item from the last list only, since each failure replaces the one before; the
    // space is kept as written.
    EXPECT_EQ(bad, "open: 1:5");
}

}  // namespace
