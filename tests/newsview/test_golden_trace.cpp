// A golden run of a short newsview: the news file looked up and read in its blocks, a few
// moves through the page, Esc.
#include <filesystem>

#include <gtest/gtest.h>

#include "golden_trace.h"
#include "test_support.h"

namespace {

TEST(GoldenTrace, ShortNewsviewRunTracesAsKept) {
    test::ScratchDir dir;
    std::filesystem::copy_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw", dir.path / "news1197.klw");
    test::expect_trace_as_kept("newsview", "newsview_short", dir.path);
}

}  // namespace
