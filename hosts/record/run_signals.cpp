#include "hosts/record/run_signals.h"

#include <signal.h>

#include <atomic>
#include <cerrno>
#include <mutex>
#include <vector>

#include "hosts/output/standard_output.h"

namespace pc {
namespace {

// What the handler needs, all of it set up before it is installed.
struct State {
    std::mutex mutex;  // who installs, and the count's last step
    bool installed = false;
    struct sigaction previous[_NSIG]{};
    std::atomic<int> unfinished{0};  // recordings whose files are not yet finished
    std::atomic<int> ending{0};
    std::atomic<bool> taken{false};  // a run ends by it, and the runtime ends the process
};
State state;

// As the handler that was there before would have: a handler's, or the default's.
void pass_on(int sig, siginfo_t* info, void* context) {
    const struct sigaction& before = state.previous[sig];
    if (before.sa_flags & SA_SIGINFO) {
        before.sa_sigaction(sig, info, context);
    } else if (before.sa_handler == SIG_DFL) {
        // Blocked while this handler runs: it ends the process once the handler returns.
        signal(sig, SIG_DFL);
        raise(sig);
    } else if (before.sa_handler != SIG_IGN) {
        before.sa_handler(sig);
    }
}

// Async-signal-safe. The first signal ends the run at its next frame; every one waits
// while a file is unfinished, for a process ended then would lose it.
void on_ending_signal(int sig, siginfo_t* info, void* context) {
    const int saved_errno = errno;
    if (state.unfinished.load() > 0) {
        int none = 0;
        state.ending.compare_exchange_strong(none, sig);
    } else {
        pass_on(sig, info, context);
    }
    errno = saved_errno;
}

void install() {
    struct sigaction action {};
    action.sa_sigaction = on_ending_signal;
    action.sa_flags = SA_SIGINFO | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : ending_signals()) sigaddset(&action.sa_mask, signal);
    for (const int signal : ending_signals()) {
        struct sigaction& before = state.previous[signal];
        sigaction(signal, nullptr, &before);
        const bool handled = (before.sa_flags & SA_SIGINFO) || before.sa_handler != SIG_DFL;
        const bool ignored = !(before.sa_flags & SA_SIGINFO) && before.sa_handler == SIG_IGN;
        // An ignored signal (nohup) stays ignored; SIGINT that the host takes itself
        // (the terminal's Ctrl-Break, the window's close) means what it does without
        // a recording, and that run's end finishes the file.
        if (ignored || (signal == SIGINT && handled)) continue;
        sigaction(signal, &action, nullptr);
    }
}

}  // namespace

void recording_in_progress() {
    const std::lock_guard lock(state.mutex);
    if (!state.installed) {
        install();
        state.installed = true;
    }
    state.unfinished.fetch_add(1);
}

void recording_finished() {
    int held = 0;
    {
        const std::lock_guard lock(state.mutex);
        if (state.unfinished.fetch_sub(1) == 1 && !state.taken.load()) held = state.ending.load();
    }
    // Given on as it came, now that no file would be lost: where it has ended the run
    // already, it ends the process (or the runtime does, once the host is gone).
    if (held) raise(held);
}

int ending_signal() { return state.ending.load(); }

int take_ending_signal() {
    const int signal = state.ending.load();
    if (signal) state.taken.store(true);
    return signal;
}

bool ending_signal_taken() { return state.taken.load(); }

}  // namespace pc
