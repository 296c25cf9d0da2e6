// What the current directory holds cannot lead the programs elsewhere: entries planted
// under the names they open (symlinks, hard links, FIFOs, directories, read-only and huge
// files) are refused or kept to this directory, nothing outside it changes, and nothing
// hangs. The same for the key script a headless run reads.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "hosts/files/host_disk.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// A folder beside the scratch folder, with a file a planted entry may point at.
struct Outside {
    fs::path path;
    // The suffix is added to the scratch folder's own name, which makes this a sibling and not a
    // subfolder. A link from the scratch folder to here therefore really leaves it.
    explicit Outside(const fs::path& scratch) : path(scratch.string() + "-outside") {
        fs::create_directories(path);
        std::ofstream(path / "victim.txt") << "keep me\n";
    }
    // The error_code form reports a failure without throwing; an exception that left a destructor
    // would end the whole test program.
    ~Outside() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
    // Every entry with its content (or its kind): what must not change.
    std::map<std::string, std::string> listing() const {
        // The map sorts by name, so two listings compare equal whatever order the directory is
        // read in.
        std::map<std::string, std::string> entries;
        for (const auto& e : fs::directory_iterator(path))
            entries[e.path().filename()] = e.is_regular_file() ? test::read_file(e.path()) : "(not a file)";
        return entries;
    }
};

// Typed answers to dravint's questions. {idle} holds the rest back until the program waits for a
// key, so that no answer is typed too early. The alias "neo" is what makes the program open
// NEO.app, the name the planted entries use.
const std::string answers =
    "{wait 3000}{Esc}{idle}neo{Enter}n{Enter}real name{Enter}m{Enter}neo@example.org{Enter}a{Enter}b{Enter}{Enter}";

// The effective user ID is the one that file access is decided by.
bool root() { return geteuid() == 0; }

// A file of `size` bytes that takes no room on the disk.
void sparse_file(const fs::path& path, std::uintmax_t size) {
    std::ofstream(path) << "x";
    fs::resize_file(path, size);
}

// Exit code 5 stands for a refused entry and goes with runtime error 005 on standard output. The
// hard link is the one row that succeeds, because the program can give the name a new file and
// leave the other name's content alone.
TEST(HostileFiles, EntriesUnderTheApplicationFilesNameLeadNowhereElse) {
    const struct {
        const char* what;
        std::function<void(const fs::path& dir, const fs::path& outside)> plant;
        int exit_code;
        // The default lets the rows that run for everybody leave this field out.
        bool root_only = false;
    } cases[] = {
        {"a symlink to a file outside",
         [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "victim.txt", d / "NEO.app"); }, 5},
        {"a dangling symlink",
         [](const fs::path& d, const fs::path& o) { fs::create_symlink(o / "new.txt", d / "NEO.app"); }, 5},
        {"a symlink to a folder", [](const fs::path& d, const fs::path& o) { fs::create_directory_symlink(o, d / "neo.APP"); },
         5},
        {"a FIFO", [](const fs::path& d, const fs::path&) { ASSERT_EQ(mkfifo((d / "NEO.app").c_str(), 0644), 0); }, 5},
        {"a folder", [](const fs::path& d, const fs::path&) { fs::create_directory(d / "NEO.app"); }, 5},
        {"a hard link to a file outside",
         [](const fs::path& d, const fs::path& o) { fs::create_hard_link(o / "victim.txt", d / "NEO.app"); }, 0},
        {"a read-only file",
         [](const fs::path& d, const fs::path&) {
             std::ofstream(d / "NEO.app") << "mine\n";
             // Mode 0444, set after the content is written. Root could write the file in spite of
             // it, so under root the refusal must come from the program and not from the system.
             fs::permissions(d / "NEO.app", fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
         },
         5, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.root_only && !root()) continue;  // other users cannot write it anyway
        test::ScratchDir dir;
        const Outside outside(dir.path);
        c.plant(dir.path, outside.path);
        const auto before = outside.listing();
        // symlink_status looks at the entry itself, so a symlink, a FIFO or a folder gives "".
        // Reading the FIFO here would block with no writer at the other end.
        const std::string planted = fs::is_regular_file(fs::symlink_status(dir.path / "NEO.app"))
                                        ? test::read_file(dir.path / "NEO.app")
                                        : "";
        const test::HeadlessRun run = test::run_headless("dravint", dir.path, dir.path / "run", answers);
        EXPECT_EQ(run.exit_code, c.exit_code);
        EXPECT_EQ(outside.listing(), before);
        if (c.exit_code == 0) {
            // The name here got a file of its own; the other name keeps its content.
            EXPECT_EQ(fs::status(dir.path / "NEO.app").type(), fs::file_type::regular);
            // The planted entry had two names for one file. A count of 1 shows that the name was
            // given a new file and that nothing was written through the shared one.
            EXPECT_EQ(fs::hard_link_count(dir.path / "NEO.app"), 1u);
            EXPECT_NE(test::read_file(dir.path / "NEO.app").find("alias      : NEO\r\n"), std::string::npos);
            EXPECT_NE(run.screen_txt.find("NEO.app"), std::string::npos);
        } else {
            // regex_match has to cover the whole output, so nothing else may be printed. Only the
            // address is left open.
            EXPECT_TRUE(std::regex_match(run.out, std::regex("Runtime error 005 at [0-9A-F]{4}:[0-9A-F]{4}\\.\r\n")))
                << run.out;
            // Among the refused rows this applies to the read-only file, whose text must survive.
            if (!planted.empty()) {
                EXPECT_EQ(test::read_file(dir.path / "NEO.app"), planted);
            }
        }
        // Opening a dangling link for creation would make its target, which is what this rules
        // out.
        EXPECT_FALSE(fs::exists(outside.path / "new.txt"));
    }
}

TEST(HostileFiles, EntriesUnderTheNewsFilesNameCountAsMissing) {
    // The symlink row gets real news at its target, so a link that was followed would show the
    // news and not the message about a missing file.
    const std::string news = test::read_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw");
    const struct {
        const char* what;
        // The big sizes sit where 32 bits go wrong: 2 GiB is 2147483648, one above the signed
        // maximum; 4 GiB - 1 would read as -1, and 4 GiB as 0. The ull suffix is needed because
        // these shifts do not fit in an int.
        std::function<void(const fs::path& dir, const fs::path& outside)> plant;
    } cases[] = {
        {"a symlink to a news file outside",
         [&](const fs::path& d, const fs::path& o) {
             std::ofstream(o / "news.klw") << news;
             fs::create_symlink(o / "news.klw", d / "news1197.klw");
         }},
        {"a FIFO", [](const fs::path& d, const fs::path&) { ASSERT_EQ(mkfifo((d / "news1197.klw").c_str(), 0644), 0); }},
        {"a folder", [](const fs::path& d, const fs::path&) { fs::create_directory(d / "NEWS1197.KLW"); }},
        // The runtime's file positions are signed 32-bit: DOS has no file of 2 GiB or more.
        {"a file of 2 GiB", [](const fs::path& d, const fs::path&) { sparse_file(d / "news1197.klw", 2ull << 30); }},
        {"a file of 4 GiB - 1", [](const fs::path& d, const fs::path&) { sparse_file(d / "news1197.klw", (4ull << 30) - 1); }},
        {"a file of 4 GiB", [](const fs::path& d, const fs::path&) { sparse_file(d / "news1197.klw", 4ull << 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        const Outside outside(dir.path);
        c.plant(dir.path, outside.path);
        // Taken after planting, since the symlink row adds a file to the outside folder itself.
        const auto before = outside.listing();
        const test::HeadlessRun run = test::run_headless("newsview", dir.path, dir.path / "run", "{Esc}");
        EXPECT_EQ(run.exit_code, 0);
        EXPECT_NE(run.screen_txt.find("either that or news1197.klw file is missing"), std::string::npos)
            << run.screen_txt;
        EXPECT_EQ(outside.listing(), before);
    }
}

TEST(HostileFiles, ARewrittenApplicationFileIsAPlainFile) {
    const struct {
        const char* what;
        // The result is the old mode without its special and execute bits, less the umask. For
        // example 02775 leaves 0664, and 022 takes that to 0644; 0600 has nothing to lose.
        fs::perms before, after;  // with the umask 022
    } cases[] = {
        {"set-user-ID and executable", fs::perms(04755), fs::perms(0644)},
        {"set-group-ID and executable by the group", fs::perms(02775), fs::perms(0644)},
        {"sticky and open to all", fs::perms(01777), fs::perms(0644)},
        {"kept to its owner", fs::perms(0600), fs::perms(0600)},
    };
    // The umask belongs to the process and is inherited by the programs it starts. It is put back
    // after the loop for the tests that follow.
    const mode_t umask_before = ::umask(022);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::ScratchDir dir;
        std::ofstream(dir.path / "NEO.app") << "old";
        // The mode is set after the text is written, because writing to a file can clear its
        // set-ID bits.
        fs::permissions(dir.path / "NEO.app", c.before);
        ASSERT_EQ(fs::status(dir.path / "NEO.app").permissions(), c.before);
        const test::HeadlessRun run = test::run_headless("dravint", dir.path, dir.path / "run", answers);
        EXPECT_EQ(run.exit_code, 0) << run.err;
        // rfind with position 0 tries the very start only, so this checks that the file begins
        // with the word and the old text is gone.
        EXPECT_EQ(test::read_file(dir.path / "NEO.app").rfind("klw_registration", 0), 0u);
        EXPECT_EQ(fs::status(dir.path / "NEO.app").permissions(), c.after);
    }
    ::umask(umask_before);
}

// One byte past the limit makes a file invisible: lookup still returns 0 but finds nothing, and
// opening reports file not found. The names are asked for in lower case although they are stored
// in upper case.
TEST(HostileFiles, TheDriveHoldsFilesUpToTheLargestDosHas) {
    test::ScratchDir dir;
    sparse_file(dir.path / "LARGEST.DAT", pc::max_file_bytes);
    sparse_file(dir.path / "BEYOND.DAT", pc::max_file_bytes + 1);
    const std::unique_ptr<pc::Disk> disk = pc::make_host_disk();
    pc::Disk::Entry entry;
    ASSERT_EQ(disk->lookup("largest.dat", entry), 0);
    EXPECT_TRUE(entry.found);
    ASSERT_EQ(disk->lookup("beyond.dat", entry), 0);
    EXPECT_FALSE(entry.found);
    int file = -1;
    EXPECT_EQ(disk->open_read("beyond.dat", file), pc::dos_error::file_not_found);
    ASSERT_EQ(disk->open_read("largest.dat", file), 0);
    std::uint32_t end = 0, back = 0;
    // Origin 2 counts from the end and origin 0 from the start, so the first seek gives the size.
    EXPECT_EQ(disk->seek(file, 2, 0, end), 0);
    EXPECT_EQ(end, static_cast<std::uint32_t>(pc::max_file_bytes));
    // The offset is signed, so the position at the end must fit in 31 bits to survive the cast.
    EXPECT_EQ(disk->seek(file, 0, static_cast<std::int32_t>(end), back), 0);  // the runtime's way back
    EXPECT_EQ(back, end);
    disk->close(file);
}

// A key script that is not a file of reasonable size ends the run before it starts.
TEST(HostileFiles, KeyScriptsAreRegularFilesOfAtMost16MiB) {
    test::ScratchDir dir;
    ASSERT_EQ(mkfifo((dir.path / "fifo").c_str(), 0644), 0);
    // 17 MiB of real data, 1 MiB above the limit.
    std::ofstream(dir.path / "huge") << std::string(17u << 20, 'a');
    const struct {
        std::string setting;  // PC_KEYS=..., or empty: standard input from `input`
        std::string input;
        std::string says;
    } cases[] = {
        {"PC_KEYS=fifo", "/dev/null", "not a regular file"},
        {"PC_KEYS=/dev/zero", "/dev/null", "not a regular file"},
        {"PC_KEYS=.", "/dev/null", "not a regular file"},
        {"PC_KEYS=huge", "/dev/null", "larger than 16 MiB"},
        {"", "/dev/zero", "larger than 16 MiB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setting + " < " + c.input);
        // env removes settings inherited from the caller. A hang is cut off by timeout after 30
        // seconds with status 124, which then fails the check for 2. Standard input from /dev/zero
        // has no end, so the program must stop reading once it is past the limit.
        const std::string command = "env -u PC_KEYS -u PC_DUMP PC_HOST=headless " + c.setting + " timeout 30 " +
                                    KELWARN_BUILD_DIR "/newsview < " + c.input + " > out.txt 2> err.txt";
        const int status = std::system(command.c_str());
        // The exit status means something only after a normal exit, so this comes first.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 2);
        EXPECT_NE(test::read_file(dir.path / "err.txt").find(c.says), std::string::npos)
            << test::read_file(dir.path / "err.txt");
    }
}

}  // namespace
