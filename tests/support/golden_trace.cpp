/*
 * Replays a kept key script and compares the traces, giving up early when the run failed or the
 * kept trace is empty, since a comparison would then say little.
 */
#include "golden_trace.h"

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "headless_run.h"

namespace test {

void expect_trace_as_kept(const std::string& program, const std::string& name, const std::filesystem::path& dir) {
    const std::string golden = KELWARN_SOURCE_DIR "/tests/golden/" + name;
    const HeadlessRun run = run_headless(program, dir, dir / "run", read_file(golden + ".keys"));
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const std::vector<std::string> want = lines_of(read_file(golden + ".trace.jsonl"));
    const std::vector<std::string> got = lines_of(run.trace);
    ASSERT_FALSE(want.empty()) << "no trace kept in " << golden << ".trace.jsonl";
    const auto [w, g] = std::mismatch(want.begin(), want.end(), got.begin(), got.end());
    if (w != want.end() || g != got.end()) {
        const auto line = w - want.begin() + 1;
        ADD_FAILURE() << "the trace differs from line " << line << ":\n  kept: " << (w != want.end() ? *w : "(end)")
                      << "\n  now:  " << (g != got.end() ? *g : "(end)");
    }
    EXPECT_EQ(got.size(), want.size());
}

}  // namespace test
