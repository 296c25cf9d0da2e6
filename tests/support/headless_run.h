// Running a program of the pack as a child process on the headless host.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace test {

std::string read_file(const std::filesystem::path& path);
std::vector<std::string> lines_of(const std::string& text);

struct HeadlessRun {
    int exit_code = -1;
    std::filesystem::path dump;
    std::string out;  // standard output
    std::string screen_txt;
    std::string text_bin;
    std::string trace;
};

// Runs build/PROGRAM with `dir` as its current directory and the key script; its script,
// dump (work/dump) and standard output (work/stdout.txt, so a run-time failure report
// lands there) live in `work`. PC_* settings of the caller's environment are dropped.
HeadlessRun run_headless(const std::string& program, const std::filesystem::path& dir,
                         const std::filesystem::path& work, const std::string& keys,
                         const std::vector<std::string>& settings = {},
                         const std::vector<std::string>& args = {});

}  // namespace test
