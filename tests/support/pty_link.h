// A program of the pack on the terminal host inside a pty of its own, with the far end
// of the pty read at a limited rate: a slow link (an SSH connection, say) with a
// terminal behind it that answers the host's queries as it reads them, or later, cut
// by the link after each ESC, twice, in 8-bit controls. Keys go in at given instants,
// or once the output shows something and the terminal's answers are through. Used by
// the link tests and the terminal benchmark.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace test {

struct PtyLink {
    std::string program = "dravint";  // in the build folder
    std::vector<std::string> arguments;
    std::string folder;  // where it runs (empty: the caller's folder)
    std::vector<std::string> settings;  // PC_* settings (the caller's own are dropped)
    std::string locale = "C.UTF-8";  // LC_ALL
    int columns = 80, rows = 25;
    int x_pixels = 0, y_pixels = 0;  // the size in pixels the kernel reports (0: none)
    std::int64_t bytes_per_second = 0;  // 0: read as fast as it comes
    // The terminal's answers: device attributes (empty: it answers nothing at all),
    // the kitty graphics check, device status.
    std::string device_attributes = "\x1b[?62;22c";
    bool kitty = false;
    bool palette = false;  // tells its palette colour 255 (OSC 4)
    std::string version;   // its name and version (XTVERSION), where it tells them
    // More queries the terminal answers (the query's first bytes, the answer in 7-bit form).
    std::vector<std::pair<std::string, std::string>> more_answers;
    int answer_delay_ms = 0;   // each answer this long after its query was read
    int split_gap_ms = 0;      // each answer cut after its first byte, its rest this much later
    bool eight_bit = false;    // answers in C1 controls (CSI as 0x9B, ST as 0x9C, ...)
    bool twice = false;        // each answer sent twice
    struct Key {
        int at_ms;
        std::string bytes;
        std::string after = {};  // and not before the output since the last key holds this
        // and not before this says the output so far is ready for it
        std::function<bool(std::string_view output)> ready = {};
        // and not before every answer the terminal has given so far has gone through the
        // link whole (a key typed then can come amid none of them)
        bool answers_through = false;
    };
    std::vector<Key> keys;
    int time_limit_ms = 120'000;  // then SIGTERM: a bound against a hang
};

struct PtyLinkRun {
    int exit_code = -1;          // the program's, or 128 + signal
    std::string errors;          // its standard error (the PC_TERM_STATS line lands here)
    std::uint64_t bytes = 0;     // what the link carried
    double seconds = 0;          // from start to the end of its output
    std::string output;          // what it carried (the first 64 MiB)
    double cpu_s = 0;            // the program's CPU time, all threads
    double first_output_ms = -1;  // when the host's first bytes (its queries) came through
    double first_clear_ms = -1;   // when its first paint (its clear) came through
};

PtyLinkRun run_over_pty_link(const PtyLink& link);

// The numbers of a PC_TERM_STATS line; all -1 when there is none.
struct TerminalStats {
    std::string graphics;
    double virtual_s = -1, real_s = -1;
    long long frames = -1, written = -1, bytes = -1, resyncs = -1;
};
TerminalStats terminal_stats(const std::string& errors);

}  // namespace test
