/*
 * Writes to descriptor 1 without buffering and turns a closed pipe from a sudden death into a
 * state that can be asked for. Each write goes through write_without_sigpipe; the first EPIPE sets
 * reader_gone, which dos_standard_output turns into a ProgramExit and end_as_closed_pipe into a
 * real SIGPIPE once the run has ended. The rest deals with the signals that end a process and with
 * standard descriptors missing at the start.
 */
#include "hosts/output/standard_output.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "machine/machine.h"

namespace pc {
namespace {

// Set on EPIPE and never cleared, so later calls see it even if they write nothing.
bool reader_gone = false;

// One write with SIGPIPE held back, so that a closed pipe is an error to look at rather
// than the end of the process in the middle of a run; the signal it raised is taken.
ssize_t write_without_sigpipe(const char* data, std::size_t size) {
    sigset_t pipe_signal, before;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
    const ssize_t n = ::write(STDOUT_FILENO, data, size);
    const int error = errno;
    // The pending signal must be taken before the old mask returns, or it would be delivered then.
    // A caller that had SIGPIPE blocked already keeps it pending.
    if (n < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
        const timespec no_wait{};
        while (sigtimedwait(&pipe_signal, nullptr, &no_wait) < 0 && errno == EINTR) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    // The calls above may change errno, and write_standard_output reads it.
    errno = error;
    return n;
}

}  // namespace

OutputResult write_standard_output(std::string_view bytes) {
    OutputResult result;
    while (result.written < bytes.size()) {
        const ssize_t n = write_without_sigpipe(bytes.data() + result.written, bytes.size() - result.written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // A write of 0 bytes sets no errno; EIO stands for it, and stopping avoids an endless
            // loop.
            result.error = n < 0 ? errno : EIO;
            if (result.error == EPIPE) reader_gone = true;
            break;
        }
        result.written += static_cast<std::size_t>(n);
    }
    return result;
}

bool standard_output_closed() { return reader_gone; }

std::size_t dos_standard_output(std::string_view bytes) {
    const OutputResult result = write_standard_output(bytes);
    if (reader_gone) throw ProgramExit{128 + SIGPIPE, true};
    return result.written;
}

// The default action is set before unblocking, so that a signal already pending does not reach the
// old handler.
void end_by_signal(int signal) {
    ::signal(signal, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, signal);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(signal);
}

std::span<const int> ending_signals() {
    // Built on first use, since SIGRTMIN and SIGRTMAX are run-time values in glibc; being static,
    // it outlives the returned span.
    static const std::vector<int> signals = [] {
        std::vector<int> all = {SIGTERM, SIGHUP,   SIGINT,  SIGQUIT, SIGPIPE, SIGALRM,   SIGUSR1, SIGUSR2,
                                SIGVTALRM, SIGPROF, SIGXCPU, SIGXFSZ, SIGPWR,  SIGSTKFLT, SIGIO};
        for (int s = SIGRTMIN; s <= SIGRTMAX; ++s) all.push_back(s);
        return all;
    }();
    return signals;
}

std::string signal_name(int signal) {
    if (signal >= SIGRTMIN && signal <= SIGRTMAX)
        return signal == SIGRTMIN ? "SIGRTMIN" : "SIGRTMIN+" + std::to_string(signal - SIGRTMIN);
    // sigabbrev_np gives "TERM" for SIGTERM, and null for a number it does not know.
    if (const char* name = sigabbrev_np(signal)) return std::string("SIG") + name;
    return "signal " + std::to_string(signal);
}

void end_as_closed_pipe() {
    if (reader_gone) end_by_signal(SIGPIPE);
}

void hold_standard_descriptors() {
    for (int fd = 0; fd <= 2; ++fd) {
        if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
        const int held = ::open("/dev/null", O_RDONLY);
        // open returns the lowest free descriptor, so going upwards it normally lands on fd
        // itself, which must then stay open.
        if (held >= 0 && held != fd) {
            dup2(held, fd);
            ::close(held);
        }
    }
}

}  // namespace pc
