// A golden run: a short dravint, its keys in tests/golden, its trace compared line for
// line with the one kept beside them. Any change in what the program does, when it does
// it, or how the trace says it shows here as a readable difference. When a change is
// meant, run the keys again (PC_HOST=headless PC_KEYS=... PC_DUMP=...) and keep the new trace.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "headless_run.h"
#include "test_support.h"

namespace {

TEST(GoldenTrace, ShortDravintRunTracesAsKept) {
    const std::string golden = KELWARN_SOURCE_DIR "/tests/golden/dravint_short";
    test::ScratchDir dir;
    const test::HeadlessRun run =
        test::run_headless("dravint", dir.path, dir.path / "run", test::read_file(golden + ".keys"));
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const std::vector<std::string> want = test::lines_of(test::read_file(golden + ".trace.jsonl"));
    const std::vector<std::string> got = test::lines_of(run.trace);
    ASSERT_FALSE(want.empty());
    const auto [w, g] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
    if (w != want.end() || g != got.end()) {
        const auto line = w - want.begin() + 1;
        ADD_FAILURE() << "the trace differs from line " << line << ":\n  kept: " << (w != want.end() ? *w : "(end)")
                      << "\n  now:  " << (g != got.end() ? *g : "(end)");
    }
    EXPECT_EQ(got.size(), want.size());
}

}  // namespace
