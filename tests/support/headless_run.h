// Running a program of the pack as a child process on the headless host.
#pragma once

#include <cstdint>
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
    std::string err;  // standard error
    std::string screen_txt;
    std::string text_bin;
    std::string trace;

    // text.bin's cells, columns and rows from 1.
    std::uint8_t ch(int column, int row) const;
    std::uint8_t attr(int column, int row) const;
    std::string cells(int row, int from, int to) const;
    // screen.txt row by row, without the blank rows below the last that shows something.
    std::vector<std::string> rows() const;
};

// Runs build/PROGRAM with `dir` as its current directory and the key script; its script,
// dump (work/dump), standard output (work/stdout.txt, so a run-time failure report lands
// there) and standard error (work/stderr.txt) live in `work`. PC_* settings of the
// caller's environment are dropped. A `file_bytes_limit` makes every file the program
// writes end there, as on a full disk.
HeadlessRun run_headless(const std::string& program, const std::filesystem::path& dir,
                         const std::filesystem::path& work, const std::string& keys,
                         const std::vector<std::string>& settings = {},
                         const std::vector<std::string>& args = {}, std::uint64_t file_bytes_limit = 0);

}  // namespace test
