// Files the hosts write for the user appear whole under their name, never through a link.
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "hosts/files/safe_file.h"
#include "test_support.h"

namespace {

namespace fs = std::filesystem;

// The write lands under the name only at commit(): until then the name is still the link, and
// afterwards it is a regular file holding "new" while the link's target keeps its old text.
TEST(NewFile, AppearsWholeAndReplacesALinkWithoutWritingThroughIt) {
    test::ScratchDir scratch;
    const fs::path victim = scratch.path / "victim.txt", name = scratch.path / "video.mkv";
    std::ofstream(victim) << "keep";
    fs::create_symlink(victim, name);

    pc::NewFile file;
    std::string error;
    ASSERT_TRUE(file.create(name.string(), error)) << error;
    ASSERT_EQ(::write(file.fd(), "new", 3), 3);
    EXPECT_TRUE(fs::is_symlink(name)) << "the name changed before the file was complete";
    ASSERT_TRUE(file.commit(error)) << error;

    EXPECT_FALSE(fs::is_symlink(name));
    EXPECT_EQ(test::read_file(name), "new");
    EXPECT_EQ(test::read_file(victim), "keep");
    std::size_t entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(scratch.path)) ++entries;
    // The two are victim.txt and video.mkv, so a temporary file that outlived commit() would make
    // it three.
    EXPECT_EQ(entries, 2u);  // no part left beside them
}

TEST(NewFile, ADiscardedFileLeavesNothing) {
    test::ScratchDir scratch;
    {
        // The inner scope ends without commit(), so the destructor has to remove whatever create()
        // put in the folder.
        pc::NewFile file;
        std::string error;
        ASSERT_TRUE(file.create((scratch.path / "shot.png").string(), error)) << error;
    }
    EXPECT_TRUE(fs::is_empty(scratch.path));
    pc::NewFile file;
    std::string error;
    // A folder that does not exist fails at create(), before anything is written, and the error
    // text has to contain the path's missing part.
    EXPECT_FALSE(file.create((scratch.path / "missing/shot.png").string(), error));
    EXPECT_NE(error.find("missing"), std::string::npos) << error;
}

}  // namespace
