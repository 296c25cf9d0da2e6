// The application file: its exact bytes and name for a few answer sets, and every way
// creating, writing or closing it can fail, with the report and what is left on disk.
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "dravint/application.h"
#include "dravint/application_file.h"
#include "hosts/files/host_disk.h"
#include "headless_run.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// 33 characters and a line end, then 40 dashes and a line end: 77 bytes ahead of the answers.
const std::string header = "klw_registration dravint. 0.1b + \r\n" + std::string(40, '-') + "\r\n";

// The expected text is put together here without help from the code under test; the answers go in
// byte for byte, control characters and NUL included.
std::string file_text(const ApplicationRecord& r) {
    return header + "alias      : " + r.alias + "\r\nabbreviat  : " + r.abbreviation + "\r\nreal name  : " +
           r.real_name + "\r\ngender     : " + r.gender + "\r\nemail      : " + r.email +
           "\r\nreason[1]  : " + r.reason[0] + "\r\nreason[2]  : " + r.reason[1] + "\r\nreason[3]  : " +
           r.reason[2] + "\r\n";
}

// The eight answers all differ, so two swapped fields would show in the bytes.
const ApplicationRecord three_each{"NEO", "ABC", "DEF", "GHI", "JKL", {"MNO", "PQR", "STU"}};
// The lengths are 31, 5, 31, 11, 31 and three times 31, 202 in all. The repeated fill characters
// differ from field to field, so a mix-up shows.
const ApplicationRecord longest{"ABCDEFGHIJKLMNOPQRSTUVWXYZ01234",
                                "ABCDE",
                                std::string(31, 'R'),
                                std::string(11, 'G'),
                                std::string(31, 'E'),
                                {std::string(31, '1'), std::string(31, '2'), std::string(31, '3')}};
const std::string longest_name = "ABCDEFGHIJKLMNOPQRSTUVWXYZ01234.app";

// A rig whose DOS works on a scratch directory of the host; standard output goes to the
// process's standard output, as when a test captures it.
struct FileRig : test::Rig {
    test::ScratchDir dir;
    explicit FileRig(const pc::DosConfig& config = {}) {
        machine.dos.configure(config);
        machine.dos.set_disk(pc::make_host_disk());
        machine.stdout_redirected = true;
    }

    // Writes the file; the exit code (-1 when it returned) and what went to standard output.
    int write(const ApplicationRecord& record, std::string& out) {
        // The capture surrounds the run alone and has to be ended by the matching call, since
        // gtest allows one capture of standard output at a time.
        testing::internal::CaptureStdout();
        const int code = run([&] { write_application_file(record); });
        out = testing::internal::GetCapturedStdout();
        return code;
    }

    // Every entry of the directory: its contents, or "<dir>".
    std::map<std::string, std::string> entries() const {
        // Directories are recorded too, so a comparison catches an entry that should not be there
        // and tells a directory from a file; nothing is read below the top level.
        std::map<std::string, std::string> found;
        for (const auto& e : fs::directory_iterator(dir.path)) {
            if (e.is_directory()) {
                found[e.path().filename().string()] = "<dir>";
                continue;
            }
            found[e.path().filename().string()] = test::read_file(e.path());
        }
        return found;
    }
};

using Entries = std::map<std::string, std::string>;

TEST(ApplicationFile, ExactBytesAndName) {
    ApplicationRecord empty_reasons = three_each;
    empty_reasons.reason[1] = empty_reasons.reason[2] = "";
    ApplicationRecord only_alias{"A", "", "", "", "", {"", "", ""}};
    ApplicationRecord controls = three_each;
    // The literal is split because C is a hex digit and would otherwise be read as part of the
    // escape before it.
    controls.real_name = "A\nB\x1a" "C";
    controls.reason[0] = "\x1b\t\x07";
    ApplicationRecord nul_inside = three_each;
    // The s suffix keeps all five characters; a plain literal would stop at the NUL. The file name
    // is cut there, extension and all, giving NE, while the alias line in the file still holds the
    // five.
    nul_inside.alias = "NE\0HO"s;
    ApplicationRecord nul_first = three_each;
    // Nothing stands before the NUL, so the name is empty: the text goes to standard output and
    // the directory stays empty.
    nul_first.alias = "\0HNEO"s;
    ApplicationRecord cp437 = three_each;
    cp437.alias = "\x84";

    const struct {
        const char* what;
        const ApplicationRecord& record;
        Entries before;
        Entries after;  // file name (UTF-8 on the host) -> bytes
        std::string out = "";
    } cases[] = {
        {"three characters each", three_each, {}, {{"NEO.app", file_text(three_each)}}},
        {"the two last reasons empty", empty_reasons, {}, {{"NEO.app", file_text(empty_reasons)}}},
        {"only the alias", only_alias, {}, {{"A.app", file_text(only_alias)}}},
        {"the longest answers", longest, {}, {{longest_name, file_text(longest)}}},
        {"10, 26 and other control characters unchanged", controls, {}, {{"NEO.app", file_text(controls)}}},
        {"an existing file is replaced, whatever its case", three_each,
         {{"neo.APP", std::string(500, 'x')}}, {{"neo.APP", file_text(three_each)}}},
        {"NUL in the alias ends the name", nul_inside, {}, {{"NE", file_text(nul_inside)}}},
        {"NUL first: standard output", nul_first, {}, {}, file_text(nul_first)},
        {"CP437 in the name becomes UTF-8", cp437, {}, {{"\xc3\xa4.app", file_text(cp437)}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileRig rig;
        // The old file has 500 bytes and the new text 221, so a file written over without being
        // cut would show a tail of x. Binary mode keeps the host from changing line ends.
        for (const auto& [name, bytes] : c.before) std::ofstream(rig.dir.path / name, std::ios::binary) << bytes;
        std::string out;
        EXPECT_EQ(rig.write(c.record, out), -1);
        EXPECT_EQ(rig.entries(), c.after);
        EXPECT_EQ(out, c.out);
    }

    // The expected texts themselves: 197 bytes and the answers.
    EXPECT_EQ(file_text(three_each),
              "klw_registration dravint. 0.1b + \r\n"
              "----------------------------------------\r\n"
              "alias      : NEO\r\n"
              "abbreviat  : ABC\r\n"
              "real name  : DEF\r\n"
              "gender     : GHI\r\n"
              "email      : JKL\r\n"
              "reason[1]  : MNO\r\n"
              "reason[2]  : PQR\r\n"
              "reason[3]  : STU\r\n");
    // The fixed part is 77 bytes of header and eight lines of 15, a label of 13 and a line end:
    // 197. Eight answers of three add 24, the longest ones 202.
    EXPECT_EQ(file_text(three_each).size(), 221u);
    EXPECT_EQ(file_text(longest).size(), 399u);
    EXPECT_EQ(file_text(ApplicationRecord{}).size(), 197u);
    // An empty answer still leaves its label, the space after the colon and the line end.
    EXPECT_TRUE(file_text(empty_reasons).ends_with("\r\nreason[2]  : \r\nreason[3]  : \r\n"));
}

TEST(ApplicationFile, FailuresEndTheProgramWhereTheyHappen) {
    // The lines pass through a 128-byte buffer: with the longest answers DOS is handed
    // 128 bytes at lines 4, 7 and 10 and the last 15 at the close; with three characters
    // each, 128 at line 5 and 93 at the close.
    enum Site { none, create, line, close };
    const std::string full = file_text(longest);
    const std::string full3 = file_text(three_each);
    auto config = [](auto change) {
        pc::DosConfig c;
        change(c);
        return c;
    };
    // Makes the nth call of one DOS operation fail with the given error: with the longest answers,
    // fault("write", 2, 5) lets 128 bytes through and refuses the next write with 5.
    auto fault = [&](const char* op, int nth, int error) {
        return config([&](pc::DosConfig& c) { c.faults.push_back({op, nth, error}); });
    };
    auto disk_free = [&](std::int64_t bytes) {
        return config([&](pc::DosConfig& c) { c.disk_free_bytes = bytes; });
    };
    // Only the alias is spoiled, as the file name is made from it.
    ApplicationRecord slash = longest, empty_alias = longest, escape = longest;
    slash.alias = "A/B";
    empty_alias.alias = "";
    escape.alias = "\x1bNEO";

    const struct {
        const char* what;
        pc::DosConfig config;
        const ApplicationRecord& record;
        int code;
        Site site;
        Entries left;
        bool directory_first = false;
    } cases[] = {
        {"create refused", fault("create", 1, 5), longest, 5, create, {}},
        {"a path in the name", {}, slash, 3, create, {}},
        {"an empty base name", {}, empty_alias, 3, create, {}},
        {"a control character in the name", {}, escape, 3, create, {}},
        {"no free handle", config([](pc::DosConfig& c) { c.file_handles = 5; }), longest, 4, create, {}},
        {"a directory of that name", {}, longest, 5, create, {{longest_name, "<dir>"}}, true},
        {"write-protected disk", config([](pc::DosConfig& c) { c.write_protected = true; }), longest, 150,
         create, {}},
        {"disk full at once", disk_free(0), longest, 101, line, {{longest_name, ""}}},
        {"disk full in the first block", disk_free(100), longest, 101, line, {{longest_name, full.substr(0, 100)}}},
        {"disk full in the second block", disk_free(150), longest, 101, line, {{longest_name, full.substr(0, 150)}}},
        {"disk full at the close", disk_free(150), three_each, 101, close, {{"NEO.app", full3.substr(0, 150)}}},
        {"just enough room", disk_free(399), longest, -1, none, {{longest_name, full}}},
        {"second write refused", fault("write", 2, 5), longest, 5, line, {{longest_name, full.substr(0, 128)}}},
        {"critical error on the first write", fault("write", 1, 152), longest, 152, line, {{longest_name, ""}}},
        {"write at the close refused", fault("write", 2, 5), three_each, 5, close, {{"NEO.app", full3.substr(0, 128)}}},
        {"close refused", fault("close", 1, 5), longest, 5, close, {{longest_name, full}}},
    };
    // Kept outside the loop, since locations are compared across cases, each of which has a rig of
    // its own.
    std::map<Site, std::string> location_of;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        FileRig rig(c.config);
        if (c.directory_first) fs::create_directory(rig.dir.path / longest_name);
        std::string out;
        EXPECT_EQ(rig.write(c.record, out), c.code);
        EXPECT_EQ(rig.entries(), c.left);
        if (c.site == none) {
            EXPECT_EQ(out, "");
            // A successful write has no report to take apart, and none must not become an entry of
            // location_of, whose size is checked below.
            continue;
        }
        std::smatch m;
        // The whole output must be this one line, so a second report or stray text fails. The
        // match results point into out, which has to stay alive and unchanged while m is read.
        ASSERT_TRUE(std::regex_match(out, m, std::regex("Runtime error (\\d{3}) at ([0-9A-F]{4}:[0-9A-F]{4})\\.\r\n")))
            << out;
        EXPECT_EQ(std::stoi(m[1]), c.code);
        // One location per call site: the create, the line writes, the close.
        auto [it, fresh] = location_of.emplace(c.site, m[2]);
        // The first case of a site stores its location; emplace leaves that in place for later
        // ones, which are then held to it.
        EXPECT_EQ(m[2], it->second);
    }
    // Stops the test if a site was never reached: the [] below would otherwise add an empty entry
    // and compare that.
    ASSERT_EQ(location_of.size(), 3u);
    EXPECT_NE(location_of[create], location_of[line]);
    EXPECT_NE(location_of[line], location_of[close]);
    EXPECT_NE(location_of[create], location_of[close]);
}

}  // namespace
