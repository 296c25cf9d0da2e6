#include "hosts/record/run_signals.h"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace pc {
namespace {

constexpr int ending_signals[] = {SIGTERM, SIGINT, SIGHUP};

// What the handler needs, all of it set up before it is installed.
struct State {
    std::mutex mutex;  // the machine's side: who installs, and the count
    bool installed = false;
    struct sigaction previous[std::size(ending_signals)]{};
    std::atomic<int> recordings{0};
    std::atomic<int> ending{0};
    char second[512]{};  // what a second signal says
    std::atomic<std::size_t> second_size{0};
};
State state;

// As the handler that was there before would have: a handler's, or the default's.
void pass_on(int sig, siginfo_t* info, void* context) {
    for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
        if (ending_signals[i] != sig) continue;
        const struct sigaction& before = state.previous[i];
        if (before.sa_flags & SA_SIGINFO) {
            before.sa_sigaction(sig, info, context);
        } else if (before.sa_handler == SIG_DFL) {
            // Blocked while this handler runs: it ends the process once the handler returns.
            signal(sig, SIG_DFL);
            raise(sig);
        } else if (before.sa_handler != SIG_IGN) {
            before.sa_handler(sig);
        }
        return;
    }
}

// Async-signal-safe.
void on_ending_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    int none = 0;
    if (state.recordings.load() > 0 && state.ending.compare_exchange_strong(none, sig)) {
        errno = saved_errno;
        return;  // the run ends at its next frame
    }
    if (state.recordings.load() > 0) {
        // The run did not come to its end: the recording cannot be finished.
        [[maybe_unused]] const ssize_t said = ::write(STDERR_FILENO, state.second, state.second_size.load());
    }
    pass_on(sig, info, context);
    errno = saved_errno;
}

}  // namespace

void recording_in_progress(const std::string& path) {
    const std::lock_guard lock(state.mutex);
    const std::string second =
        "recording not saved: " + path + ": the run was ended again before the recording was finished\n";
    const std::size_t size = std::min(second.size(), sizeof state.second);
    std::memcpy(state.second, second.data(), size);
    state.second_size.store(size);
    if (!state.installed) {
        struct sigaction action {};
        action.sa_sigaction = on_ending_signal;
        action.sa_flags = SA_SIGINFO | SA_RESTART;
        sigemptyset(&action.sa_mask);
        for (std::size_t i = 0; i < std::size(ending_signals); ++i) {
            const int signal = ending_signals[i];
            sigaction(signal, nullptr, &state.previous[i]);
            const bool handled = (state.previous[i].sa_flags & SA_SIGINFO) || state.previous[i].sa_handler != SIG_DFL;
            const bool ignored = !(state.previous[i].sa_flags & SA_SIGINFO) && state.previous[i].sa_handler == SIG_IGN;
            // An ignored signal (nohup) stays ignored; SIGINT that the host takes itself
            // (the terminal's Ctrl-Break, the window's close) means what it does without
            // a recording, and that run's end finishes the file.
            if (ignored || (signal == SIGINT && handled)) continue;
            sigaction(signal, &action, &state.previous[i]);
        }
        state.installed = true;
    }
    state.recordings.fetch_add(1);
}

void recording_over() { state.recordings.fetch_sub(1); }

int ending_signal() { return state.ending.load(); }

std::string signal_name(int signal) {
    switch (signal) {
    case SIGTERM: return "SIGTERM";
    case SIGINT: return "SIGINT";
    case SIGHUP: return "SIGHUP";
    }
    return "signal " + std::to_string(signal);
}

}  // namespace pc
