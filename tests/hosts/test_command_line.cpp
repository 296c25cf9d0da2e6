// The programs' command line: --help, --version and the options refused; newsview FILE
// shown as the news file is, the files refused before the start, the drive that gives
// the file under the news file's name and changes nothing else; the hint when no news
// file is there; the SAUCE record a file carries.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "png_read.h"
#include "hosts/files/host_disk.h"
#include "hosts/files/sauce.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using test::lines_of;
using test::read_file;

// The macro has to be a string literal, since it is joined to the rest of the path at compile
// time. The tests copy this file into a scratch folder and run on the copy, so the source tree
// stays as it is.
const fs::path shipped_news = KELWARN_SOURCE_DIR "/newsview/news1197.klw";

// Rows that print their text end with exit code 0; refused ones end with 2 and put a single line
// on standard error. The Esc in the key script is only of use if a host starts after all, which
// the last check of the loop rules out.
TEST(CommandLine, HelpVersionAndRefusedOptions) {
    const struct {
        const char* program;
        std::vector<std::string> args;
        std::vector<std::string> settings;
        int exit_code;
        std::string out;  // in standard output ("" for none at all)
        std::string err;  // the one line on standard error ("" for none)
    } cases[] = {
        {"dravint", {"--help"}, {}, 0, "Usage: dravint\n", ""},
        {"newsview", {"--help"}, {}, 0, "Usage: newsview [FILE]\n", ""},
        {"newsview", {"--version"}, {}, 0, "newsview (kelwarn pack) " KELWARN_VERSION "\n", ""},
        {"dravint", {"--version", "--bogus"}, {}, 0, "dravint (kelwarn pack) " KELWARN_VERSION "\n", ""},
        // Before the settings are checked, and before any host is chosen.
        {"dravint", {"--help"}, {"PC_TERM_COLORS=7", "PC_HOST=terminal"}, 0, "The manual: man dravint,", ""},
        {"dravint", {"--bogus"}, {}, 2, "", "dravint: unknown option --bogus (dravint --help shows the usage)"},
        {"newsview", {"-x"}, {}, 2, "", "newsview: unknown option -x (newsview --help shows the usage)"},
        {"newsview", {"-"}, {}, 2, "", "newsview: unknown option - (newsview --help shows the usage)"},
        {"newsview", {"a.ans", "b.ans"}, {}, 2, "", "newsview: one FILE at most (newsview --help shows the usage)"},
        // After "--" an argument is a file, whatever it begins with.
        {"newsview", {"--", "--help"}, {}, 2, "", "newsview: --help: no such file"},
    };
    for (const auto& c : cases) {
        // The joined string only labels a failure. The run itself gets c.args as separate
        // arguments.
        std::string args;
        for (const auto& a : c.args) args += " " + a;
        SCOPED_TRACE(c.program + args);
        // A new folder for each row keeps a dump left by one run from being taken for the next
        // one's.
        test::ScratchDir dir;
        const auto run = test::run_headless(c.program, dir.path, dir.path / "work", "{esc}", c.settings, c.args);
        EXPECT_EQ(run.exit_code, c.exit_code);
        // The empty case needs its own branch: searching for "" succeeds in any text, so find()
        // could not show that nothing was printed.
        if (c.out.empty()) {
            EXPECT_EQ(run.out, "");
        } else {
            EXPECT_NE(run.out.find(c.out), std::string::npos) << run.out;
        }
        // Standard error is compared whole, so a second line or a missing line end fails, while
        // standard output above is searched for a part.
        EXPECT_EQ(run.err, c.err.empty() ? "" : c.err + "\n");
        EXPECT_FALSE(fs::exists(run.dump)) << "no host ran";
    }
}

TEST(CommandLine, HelpNamesEverySettingItListsAndFitsEightyColumns) {
    test::ScratchDir dir;
    const auto run = test::run_headless("newsview", dir.path, dir.path / "work", "", {}, {"--help"});
    // The two spaces before and the one after pin the name to its place in the list. A mention in
    // running text, or a longer name that starts the same way, does not count.
    for (const char* setting : {"PC_HOST", "PC_TERM_COLORS", "PC_TERM_GRAPHICS", "PC_RECORD", "PC_KEYS", "PC_DUMP"})
        EXPECT_NE(run.out.find(std::string("  ") + setting + " "), std::string::npos) << setting;
    // size() counts bytes, so a character of several UTF-8 bytes would use up more than one of the
    // 80.
    for (const std::string& line : lines_of(run.out)) EXPECT_LE(line.size(), 80u) << line;
    EXPECT_NE(run.out.find("/share/doc/kelwarn-pack/"), std::string::npos) << run.out;
}

// The screens after each key, and the exit code, of newsview on `args` in `dir`.
std::pair<int, std::vector<std::string>> news_screens(const fs::path& dir, const std::vector<std::string>& args) {
    // The three keys give the comparison several positions in the file, its end among them, and
    // not just the first screen.
    const auto run = test::screens_after_steps("newsview", dir, {"{pgdn}", "{pgdn}", "{end}"}, args);
    return {run.exit_code, run.screens};
}

// The expected screens come from a run without arguments in a folder where the file has the news
// file's name. Runs that name the file on the command line must then give the same list of
// screens.
TEST(NewsviewFile, ShownExactlyAsWhenItIsTheNewsFile) {
    std::vector<fs::path> files = {shipped_news};
    // The corpus file lies outside this source tree and is optional. Without it the shipped news
    // file is still tested.
    const fs::path corpus = KELWARN_SOURCE_DIR "/../shared/corpus/ansi/ansilove-ave-love.ans";
    if (fs::exists(corpus)) files.push_back(corpus);
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        test::ScratchDir as_news, given;
        fs::copy_file(file, as_news.path / "news1197.klw");
        const auto expected = news_screens(as_news.path, {});
        ASSERT_EQ(expected.first, 0);
        // Two runs that both showed nothing would compare equal below, so the reference has to
        // hold some text first.
        ASSERT_FALSE(expected.second[0].empty());
        // From another folder, by a relative and by an absolute path; a news file of the
        // folder's own is not what is shown.
        std::ofstream(given.path / "NEWS1197.KLW") << "\x1b[31mthe folder's own\r\n";
        // The copy goes into a subfolder under a name with a space, so the argument must arrive in
        // one piece and its folder part must be followed.
        fs::create_directories(given.path / "art");
        fs::copy_file(file, given.path / "art" / "some file.ans");
        // The first element is spelled out as std::string because both elements of the braced list
        // must have one type.
        for (const std::string& arg : {std::string("art/some file.ans"), (given.path / "art/some file.ans").string()}) {
            SCOPED_TRACE(arg);
            const auto shown = news_screens(given.path, {arg});
            EXPECT_EQ(shown.first, 0);
            EXPECT_EQ(shown.second, expected.second);
        }
        // The folder's own news file must come through both runs unchanged as well as unseen.
        EXPECT_EQ(read_file(given.path / "NEWS1197.KLW"), "\x1b[31mthe folder's own\r\n");
    }
}

// The limit is tested from both sides: 16u << 20 is 16777216 bytes and is taken, one byte more is
// refused. A refusal means exit code 2, one line with the name as it was given, and no dump.
TEST(NewsviewFile, FilesThatCannotBeShownAreRefusedBeforeTheStart) {
    test::ScratchDir dir;
    fs::create_directories(dir.path / "folder");
    // Nobody writes to this FIFO, so a plain blocking open for reading would wait forever. The
    // refusal has to come without such a wait.
    mkfifo((dir.path / "fifo").c_str(), 0600);
    {
        std::ofstream big(dir.path / "big.ans");
        big << "x";
    }
    // Growing the file fills it with zeros after the "x", so nothing near 16 MiB has to be
    // written.
    fs::resize_file(dir.path / "big.ans", (16u << 20) + 1);
    {
        std::ofstream just(dir.path / "just.ans");
        just << "x";
    }
    fs::resize_file(dir.path / "just.ans", 16u << 20);
    const struct {
        const char* file;
        std::string why;  // empty: taken
    } cases[] = {
        {"missing.ans", "no such file"},
        {"folder", "a folder, not a file"},
        {"fifo", "not a regular file (a FIFO, a socket or a device)"},
        {"/dev/zero", "not a regular file (a FIFO, a socket or a device)"},
        {"big.ans", "larger than 16 MiB"},
        {"just.ans", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto run = test::run_headless("newsview", dir.path, dir.path / "work", "{esc}", {}, {c.file});
        // An empty reason marks the accepted file, for which the refusal checks further down must
        // be skipped.
        if (c.why.empty()) {
            EXPECT_EQ(run.exit_code, 0) << run.err;
            EXPECT_EQ(run.err, "");
            continue;
        }
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, std::string("newsview: ") + c.file + ": " + c.why + "\n");
        EXPECT_EQ(run.out, "");
        EXPECT_FALSE(fs::exists(run.dump)) << "no host ran";
    }
    // Root may read a file whatever its permission bits say, so the refusal can be seen only under
    // another user.
    if (geteuid() != 0) {
        std::ofstream(dir.path / "locked.ans") << "x";
        fs::permissions(dir.path / "locked.ans", fs::perms::none);
        const auto run = test::run_headless("newsview", dir.path, dir.path / "work", "{esc}", {}, {"locked.ans"});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_EQ(run.err, "newsview: locked.ans: Permission denied\n");
    }
}

TEST(NewsviewFile, WithoutANewsFileTheHostSaysWhereThePackKeepsIt) {
    test::ScratchDir dir;
    // The key script is empty, yet the exit code is 0: without the file the program ends by itself
    // and asks for no key.
    const auto run = test::run_headless("newsview", dir.path, dir.path / "work", "");
    EXPECT_EQ(run.exit_code, 0);
    EXPECT_NE(run.screen_txt.find("either that or news1197.klw file is missing"), std::string::npos);
    // A build's program names the package's folder; an installed one, its own.
    EXPECT_EQ(run.err,
              "newsview: there is no news1197.klw here; the installed pack keeps it in /usr/share/kelwarn-pack/, "
              "and any ANSI file can be given: newsview FILE\n");
    // Not when the file is there.
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    // The copied file is now shown, so this run gets an Esc to end it.
    EXPECT_EQ(test::run_headless("newsview", dir.path, dir.path / "work", "{esc}").err, "");
}

// The drive itself: the given name reads the file, is read-only, and hides the
// directory's own entry of that name; every other name is the directory's.
TEST(NewsviewFile, TheDriveGivesTheFileUnderOneNameOnly) {
    test::ScratchDir dir;
    // The three files hold different words, so the text read back tells which of them a name led
    // to.
    std::ofstream(dir.path / "given.ans") << "GIVEN";
    std::ofstream(dir.path / "news1197.klw") << "OWN";
    std::ofstream(dir.path / "other.txt") << "OTHER";
    std::string why;
    const int fd = pc::open_given_file((dir.path / "given.ans").string(), 16u << 20, why);
    ASSERT_GE(fd, 0) << why;
    auto disk = pc::make_host_disk({"news1197.klw", fd});
    // Gives the file's text, or "(refused)" when the open fails. One read of at most 64 bytes is
    // enough for these contents, and got holds the length actually read.
    auto read_all = [&](const char* name) {
        int file = -1;
        if (disk->open_read(name, file) != 0) return std::string("(refused)");
        std::uint8_t buffer[64];
        std::uint16_t got = 0;
        disk->read(file, buffer, sizeof buffer, got);
        disk->close(file);
        return std::string(reinterpret_cast<char*>(buffer), got);
    };
    EXPECT_EQ(read_all("NEWS1197.KLW"), "GIVEN");
    // The first pass read five bytes. If the position stayed there, this second open would give an
    // empty string.
    EXPECT_EQ(read_all("news1197.klw"), "GIVEN") << "opened again, from its start";
    EXPECT_EQ(read_all("OTHER.TXT"), "OTHER");
    EXPECT_EQ(read_all("given.ans"), "GIVEN") << "the file's own name is the directory's, as before";
    pc::Disk::Entry entry;
    EXPECT_EQ(disk->lookup("News1197.klw", entry), 0);
    EXPECT_TRUE(entry.found);
    EXPECT_NE(entry.attributes & pc::dos_attr::read_only, 0);
    int file = -1;
    // Creating normally empties a file, so both candidates are read back below to show that
    // neither was touched.
    EXPECT_EQ(disk->create("NEWS1197.KLW", file), pc::dos_error::access_denied);
    EXPECT_EQ(read_file(dir.path / "given.ans"), "GIVEN");
    EXPECT_EQ(read_file(dir.path / "news1197.klw"), "OWN");
    // Paths never reach the file by any other name.
    EXPECT_EQ(read_all("..\\news1197.klw"), "(refused)");
}

// An ANSI file's record (data type 1, file type 1) with these flags.
std::string sauce_record(const std::string& title, const std::string& author, const std::string& group,
                         std::uint8_t flags = 0, std::uint8_t data_type = 1, std::uint8_t file_type = 1) {
    std::string r = "SAUCE00";
    r += (title + std::string(35, ' ')).substr(0, 35);
    r += (author + std::string(20, ' ')).substr(0, 20);
    r += (group + std::string(20, ' ')).substr(0, 20);
    r += "19971101" + std::string(128 - 90, '\0');
    r[94] = static_cast<char>(data_type);
    r[95] = static_cast<char>(file_type);
    r[105] = static_cast<char>(flags);
    return r;
}

TEST(Sauce, TitleAuthorAndGroupFromTheRecord) {
    const auto record = [](const std::string& title, const std::string& author, const std::string& group) {
        return sauce_record(title, author, group);
    };
    // Each field full to its last byte, none like its neighbours' edges: a field read a
    // byte early, late, short or long shows.
    const std::string full_title = "T123456789abcdefghijklmnopqrstuvwxZ", full_author = "A0123456789ABCDEFGHY",
                      full_group = "G9876543210zyxwvutsX";
    const struct {
        const char* what;
        std::string end;
        std::optional<pc::SauceRecord> expected;
        std::string caption;
    } cases[] = {
        {"padded with spaces", "art\x1a" + record("the title", "someone", "a group"),
         pc::SauceRecord{"the title", "someone", "a group"}, "the title by someone (a group)"},
        {"padded with NULs", record(std::string("nul title") + '\0' + "junk", "", ""),
         pc::SauceRecord{"nul title", "", ""}, "nul title"},
        {"CP437 and control codes", record("caf\x82 \x1b]2;x\x07 end", " spaced ", "grp"),
         pc::SauceRecord{"caf\u00e9 ]2;x end", "spaced", "grp"}, "caf\u00e9 ]2;x end by spaced (grp)"},
        {"author only", record("", "someone", ""), pc::SauceRecord{"", "someone", ""}, "by someone"},
        {"every field full", record(full_title, full_author, full_group),
         pc::SauceRecord{full_title, full_author, full_group}, full_title + " by " + full_author + " (" + full_group + ")"},
        {"no record", std::string(200, 'x'), std::nullopt, ""},
        {"too short", "SAUCE00", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto sauce = pc::parse_sauce(c.end);
        EXPECT_EQ(sauce, c.expected);
        if (sauce) {
            EXPECT_EQ(pc::sauce_caption(*sauce), c.caption);
        }
    }
    ASSERT_EQ(full_title.size(), 35u);
    ASSERT_EQ(full_author.size(), 20u);
    ASSERT_EQ(full_group.size(), 20u);
    // The shipped news file's record, read through the drive.
    test::ScratchDir dir;
    fs::copy_file(shipped_news, dir.path / "news1197.klw");
    auto disk = pc::make_host_disk();
    const auto shipped = pc::read_sauce(*disk, "NEWS1197.KLW");
    ASSERT_TRUE(shipped);
    EXPECT_EQ(pc::sauce_caption(*shipped), "kelwarn news november 1997 by qpx/wx (kelwarn)");
    EXPECT_FALSE(pc::read_sauce(*disk, "missing.ans"));
    EXPECT_EQ(*shipped, (pc::SauceRecord{shipped->title, shipped->author, shipped->group}));  // no flags: shown as ever
}

// The flags byte of a text file: iCE colours, letter spacing, aspect; values the record
// leaves undefined, and kinds without the byte's meaning, say nothing.
TEST(Sauce, TheFlagsOfTextFilesOnly) {
    using A = pc::SauceAspect;
    const struct {
        std::uint8_t flags, data_type, file_type;
        bool ice;
        int spacing;
        A aspect;
    } cases[] = {
        {0x00, 1, 1, false, 0, A::unsaid},    {0x01, 1, 1, true, 0, A::unsaid},
        {0x02, 1, 1, false, 8, A::unsaid},    {0x04, 1, 1, false, 9, A::unsaid},
        {0x06, 1, 1, false, 0, A::unsaid},    {0x08, 1, 1, false, 0, A::stretched},
        {0x10, 1, 1, false, 0, A::square},    {0x18, 1, 1, false, 0, A::unsaid},
        {0x13, 1, 1, true, 8, A::square},     {0x13, 1, 0, true, 8, A::square},  // ASCII
        {0x13, 5, 40, true, 8, A::square},    // binary text, whatever its width
        {0x13, 1, 3, false, 0, A::unsaid},    // RIP script: a picture, not cells
        {0x13, 2, 1, false, 0, A::unsaid},    // a bitmap
        {0x13, 0, 0, false, 0, A::unsaid},    // no type at all
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << int(c.flags) << " type " << int(c.data_type) << "/"
                                        << int(c.file_type));
        const auto sauce = pc::parse_sauce(sauce_record("t", "a", "g", c.flags, c.data_type, c.file_type));
        ASSERT_TRUE(sauce);
        EXPECT_EQ(sauce->ice_colours, c.ice);
        EXPECT_EQ(sauce->letter_spacing, c.spacing);
        EXPECT_EQ(sauce->aspect, c.aspect);
        EXPECT_EQ(pc::text_mode_setting(*sauce), (pc::TextModeSetting{c.ice, c.spacing == 8}));
        EXPECT_EQ(pc::sauce_caption(*sauce), "t by a (g)");
    }
}

// newsview FILE headless: its cells, and its pictures at two instants half a blink apart.
struct ShownArt {
    std::string cells;
    test::PngPicture on, off;
};
ShownArt show_art(const std::string& bytes) {
    test::ScratchDir dir;
    { std::ofstream(dir.path / "art.ans", std::ios::binary) << bytes; }
    const auto run = test::run_headless("newsview", dir.path, dir.path / "work",
                                        "{idle}{snap on}{wait 230}{snap off}{Esc}", {}, {"art.ans"});
    EXPECT_EQ(run.exit_code, 0) << run.err;
    const auto on = test::read_png(run.dump / "on.png"), off = test::read_png(run.dump / "off.png");
    EXPECT_TRUE(on && off);
    return {read_file(run.dump / "on.bin"), on.value_or(test::PngPicture{}), off.value_or(test::PngPicture{})};
}

bool same(const test::PngPicture& a, const test::PngPicture& b) {
    return a.width == b.width && a.height == b.height && a.rgb == b.rgb;
}

// Art that asks for iCE colours shows its blink bit as a bright background, steady;
// 8-dot cells make a picture 640 dots wide. The program draws the same cells either way,
// and a record without flags (or none at all) shows the file as it always was.
TEST(NewsviewFile, ShownAsItsSauceFlagsAsk) {
    const std::string art = "\x1b[5;44;33mblinking\x1b[0m plain \x1b[1;5;41m\xdb\xc4\xc4\x1b[0m\r\n\x1a";
    const ShownArt plain = show_art(art);
    ASSERT_EQ(plain.on.width, 720);
    EXPECT_FALSE(same(plain.on, plain.off)) << "it blinks";
    const struct {
        const char* what;
        std::uint8_t flags;
        bool steady;
        int width;
    } cases[] = {
        {"no flags", 0x00, false, 720},      {"iCE colours", 0x01, true, 720},
        {"8-dot cells", 0x02, false, 640},   {"9-dot cells", 0x04, false, 720},
        {"square dots", 0x10, false, 720},   {"all of them", 0x13, true, 640},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const ShownArt shown = show_art(art + sauce_record("flags", "", "", c.flags));
        EXPECT_EQ(shown.cells, plain.cells);
        EXPECT_EQ(shown.on.width, c.width);
        EXPECT_EQ(same(shown.on, shown.off), c.steady);
        // What changes is what the flags ask for, and nothing else.
        EXPECT_EQ(same(shown.on, plain.on), !c.steady && c.width == 720);
    }
}

// The corpus's files with a SAUCE record: their cells as with the record's flags cleared,
// the picture different only where they ask for something the screen shows (iCE colours
// with a blink-bit cell on the first page, 8-dot cells).
TEST(NewsviewFile, TheCorpusFilesFlagsChangeOnlyHowTheirCellsLook) {
    const fs::path corpus = KELWARN_SOURCE_DIR "/../shared/corpus/ansi";
    if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int flagged = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        const std::string bytes = read_file(entry.path());
        const auto sauce = pc::parse_sauce(bytes);
        if (!sauce || (!sauce->ice_colours && sauce->letter_spacing == 0 && sauce->aspect == pc::SauceAspect::unsaid))
            continue;
        SCOPED_TRACE(entry.path().filename().string());
        ++flagged;
        std::string cleared = bytes;
        cleared[cleared.size() - 128 + 105] = 0;
        const ShownArt shown = show_art(bytes), as_ever = show_art(cleared);
        ASSERT_EQ(shown.cells, as_ever.cells);
        bool blink_bit = false;
        for (std::size_t i = 1; i < shown.cells.size(); i += 2) blink_bit |= (shown.cells[i] & 0x80) != 0;
        const bool eight = sauce->letter_spacing == 8;
        EXPECT_EQ(shown.on.width, eight ? 640 : 720);
        EXPECT_EQ(same(shown.on, as_ever.on), !eight && !(sauce->ice_colours && blink_bit));
        if (sauce->ice_colours) {
            EXPECT_TRUE(same(shown.on, shown.off)) << "nothing blinks";
        }
    }
    EXPECT_GT(flagged, 0);
}

}  // namespace
