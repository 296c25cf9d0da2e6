// A golden run of a short dravint: intro, form, file, closing effects.
#include <gtest/gtest.h>

#include "golden_trace.h"
#include "test_support.h"

namespace {

TEST(GoldenTrace, ShortDravintRunTracesAsKept) {
    test::ScratchDir dir;
    test::expect_trace_as_kept("dravint", "dravint_short", dir.path);
}

}  // namespace
