// Golden runs: a program run headless with the keys kept in tests/golden/NAME.keys, its
// trace compared line for line with tests/golden/NAME.trace.jsonl. Any change in what the
// program does, when it does it, or how the trace says it shows as a readable difference.
// When a change is meant, run the keys again (PC_HOST=headless PC_KEYS=... PC_DUMP=...)
// and keep the new trace.
#pragma once

#include <filesystem>
#include <string>

namespace test {

// Runs build/PROGRAM in dir (which holds what the program reads) and checks its exit
// code (0) and its trace against the kept one, naming the first line that differs.
void expect_trace_as_kept(const std::string& program, const std::string& name, const std::filesystem::path& dir);

}  // namespace test
