// The process's standard output, where DOS's goes when it is redirected and where the
// headless host prints the last screen. Written through at once, and never told done
// when it was not: what the output takes is what counts.
#pragma once

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace pc {

// The process's exit code when its output cannot be written (a full disk, a closed
// descriptor): EX_IOERR of sysexits.h, beside the programs' own codes.
inline constexpr int output_failed_exit = 74;

struct OutputResult {
    std::size_t written = 0;  // all the bytes, or the part the output took
    int error = 0;            // errno when it took less
};

// Writes `bytes`, all of them or until the output refuses more.
OutputResult write_standard_output(std::string_view bytes);

// The reader of standard output has closed its end (a pipe into `head`). The run then
// ends without a word, and the process as a closed pipe ends any program: by SIGPIPE.
bool standard_output_closed();

// DOS standard output taken by a host: the bytes the process's standard output took (a
// short write, which the program sees as a disk that took part). A closed pipe ends the
// run at once, writing nothing more (ProgramExit).
std::size_t dos_standard_output(std::string_view bytes);

// Ends the process as `signal` ends it (its default action, which the parent sees), for a
// run that the signal ended in order.
void end_by_signal(int signal);

// The signals sent to end a process, whose default action ends it, a crash's apart:
// SIGTERM, SIGHUP, SIGINT, SIGQUIT, SIGPIPE, SIGALRM, SIGUSR1, SIGUSR2, SIGVTALRM,
// SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR, SIGSTKFLT, SIGIO and the real-time signals. A host
// answers each as SIGTERM: its run ended in order (the terminal given back, a recording
// finished), then the process by that same signal.
std::span<const int> ending_signals();
// "SIGTERM", "SIGRTMIN+3" and the like.
std::string signal_name(int signal);

// Ends the process as a closed pipe does, if its standard output was closed by its
// reader; else returns.
void end_as_closed_pipe();

// Descriptors 0, 1 and 2 the process was started without are held by /dev/null, read
// only, so that no file the run opens takes their place (and writes to them still fail).
void hold_standard_descriptors();

}  // namespace pc
