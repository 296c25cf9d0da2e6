// dravint run end to end on the headless host in a scratch folder, and what it left
// read back: the trace, the last text screen, the keys it read, the files it wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "headless_run.h"
#include "trace.h"

namespace test {

struct DravintRun : HeadlessRun {
    std::vector<TraceEvent> events;
    std::vector<std::u32string> screen;  // screen.txt, row by row, as code points
    std::vector<int> keys_read;
    std::map<std::string, std::string> files;  // the folder's files, without the run's own

    // Code points of screen.txt's row from a column (both from 1).
    std::u32string text_at(int row, int column, std::size_t length) const;
};

// Runs build/dravint in `dir` with the key script and these PC_* settings; its own
// files (the script, the dump, its output) stay in dir/run.
DravintRun run_dravint(const std::filesystem::path& dir, const std::string& keys,
                       const std::vector<std::string>& settings = {});

}  // namespace test
