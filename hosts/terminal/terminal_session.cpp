#include "hosts/terminal/terminal_session.h"

#include "hosts/output/standard_output.h"
#include "hosts/terminal/terminal_picture.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace pc {

void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the terminal is gone: nothing more can be shown
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

namespace {

// What the signal handlers need: all of it set up before they are installed, and the
// bytes that restore the terminal prepared in advance (a handler may only write()).
struct TerminalState {
    termios saved{};
    termios raw{};
    std::atomic<bool> active{false};
    struct Text {
        char bytes[192];
        std::size_t size;
    };
    Text restore[2]{};
    std::atomic<int> current{0};
    std::atomic<bool> resized{false};
    std::atomic<bool> resumed{false};
    std::atomic<int> interrupts{0};
    // The writer thread's frame against a handler's restore: whichever comes second
    // sees the other (both sequentially consistent), so no frame lands after it.
    std::atomic<bool> closing{false};
    std::atomic<bool> writing{false};
    std::atomic<bool> read_answers{false};  // answers may be on their way at the end
};
TerminalState state;
thread_local bool on_writer_thread = false;
constexpr std::size_t write_piece = 4096;
constexpr int last_answers_wait_ms = 1000;

// Reads what the terminal sends up to its answer to a device attributes request
// (CSI ? ... c, in either form), for a second at most. A terminal answers in order, so the answers to
// every query before it (a frame's status report) have come by then, and none reaches
// the shell as typed text. Async-signal-safe.
void read_last_answers() {
    static constexpr char attributes[] = "\x1b[c";
    write_all(STDOUT_FILENO, attributes, sizeof attributes - 1);
    timespec start{};
    clock_gettime(CLOCK_MONOTONIC, &start);
    int matched = 0;  // how much of ESC [ ? has come
    for (;;) {
        timespec now{};
        clock_gettime(CLOCK_MONOTONIC, &now);
        const long waited_ms = (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
        if (waited_ms >= last_answers_wait_ms) return;
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(last_answers_wait_ms - waited_ms));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0 || (fd.revents & POLLIN) == 0) return;  // no answer, or no terminal
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return;
        for (const char c : std::string_view(buffer, static_cast<std::size_t>(got))) {
            if (c == '\x1b') matched = 1;
            else if (c == '\x9b') matched = 2;  // CSI as its 8-bit control (raw, or the end of its UTF-8)
            else if (matched == 1) matched = c == '[' ? 2 : 0;
            else if (matched == 2) matched = c == '?' ? 3 : 0;
            else if (matched == 3 && c == 'c') return;
            else if (matched == 3 && !(c == ';' || (c >= '0' && c <= '9'))) matched = 0;
        }
    }
}

// The one way the terminal is given back, at the host's end, from a handler and at
// exit: the last bytes, the answers still on their way, the settings as they were.
// Async-signal-safe.
void give_back(const char* last_output, std::size_t size) {
    write_all(STDOUT_FILENO, last_output, size);
    if (state.read_answers.load()) read_last_answers();
    tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
}

// Async-signal-safe.
void restore_terminal_now() {
    state.closing.store(true);
    // A frame being written goes out whole first (a terminal that reads nothing gets
    // a second, then the restore regardless).
    for (int i = 0; i < 1000 && state.writing.load() && !on_writer_thread; ++i) {
        const timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
    }
    const TerminalState::Text& t = state.restore[state.current.load()];
    give_back(t.bytes, t.size);
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    if (state.active.exchange(false)) restore_terminal_now();
    // The default action once the handler returns: the parent sees this signal.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    const bool was_active = state.active.exchange(false);
    if (was_active) restore_terminal_now();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stopped here until continued
    struct sigaction again {};
    again.sa_handler = on_stop_signal;
    sigemptyset(&again.sa_mask);
    sigaction(sig, &again, nullptr);
    if (was_active) {
        tcsetattr(STDIN_FILENO, TCSANOW, &state.raw);
        state.closing.store(false);
        state.active.store(true);
        state.resumed.store(true);
    }
    errno = saved_errno;
}

void on_continue(int) {
    const int saved_errno = errno;
    if (state.active.load()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &state.raw);
        state.resumed.store(true);
    }
    errno = saved_errno;
}

void on_resize(int) { state.resized.store(true); }

void on_interrupt(int) { state.interrupts.fetch_add(1); }

void restore_at_exit() {
    if (state.active.exchange(false)) restore_terminal_now();
}

// A crash's signals; with every one sent to end the process (ending_signals(), SIGINT
// apart, which is Ctrl-Break), the signals that give the terminal back and then end the
// process as they would have.
constexpr int crash_signals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGSYS, SIGTRAP};

std::vector<int> fatal_signals() {
    std::vector<int> all(std::begin(crash_signals), std::end(crash_signals));
    for (const int s : ending_signals())
        if (s != SIGINT) all.push_back(s);
    return all;
}

// The signals only the main thread takes (the writer thread blocks them).
sigset_t main_thread_signals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : ending_signals()) sigaddset(&set, s);
    for (int s : {SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, s);
    return set;
}

std::array<struct sigaction, _NSIG> previous{};
std::array<bool, _NSIG> taken{};  // the signals install_signals took

void take(int s, const struct sigaction& action) {
    taken[static_cast<std::size_t>(s)] = sigaction(s, &action, &previous[static_cast<std::size_t>(s)]) == 0;
}

void install_signals() {
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    action.sa_handler = on_fatal_signal;
    taken.fill(false);
    for (int s : crash_signals) take(s, action);
    for (int s : fatal_signals()) {
        // One the process ignores (nohup's SIGHUP) does not end it.
        struct sigaction now {};
        if (!taken[static_cast<std::size_t>(s)] && sigaction(s, nullptr, &now) == 0 && now.sa_handler != SIG_IGN)
            take(s, action);
    }
    action.sa_handler = on_stop_signal;
    take(SIGTSTP, action);
    action.sa_flags = SA_RESTART;
    action.sa_handler = on_continue;
    take(SIGCONT, action);
    action.sa_handler = on_resize;
    take(SIGWINCH, action);
    action.sa_handler = on_interrupt;
    take(SIGINT, action);
    static bool at_exit_registered = false;
    if (!at_exit_registered) {
        std::atexit(restore_at_exit);
        at_exit_registered = true;
    }
    state.interrupts.store(0);
    state.read_answers.store(false);
    state.closing.store(false);
    state.active.store(true);
}

// What was there before, where the handler is still this host's: one installed over it
// since (a recording's, which may still be finishing its file) stays, and passes on to
// this host's, which then only ends the process.
void uninstall_signals() {
    for (int s = 1; s < _NSIG; ++s) {
        const auto at = static_cast<std::size_t>(s);
        if (!taken[at]) continue;
        struct sigaction now {};
        if (sigaction(s, nullptr, &now) != 0) continue;
        const auto ours = {on_fatal_signal, on_stop_signal, on_continue, on_resize, on_interrupt};
        if (!(now.sa_flags & SA_SIGINFO) && std::find(ours.begin(), ours.end(), now.sa_handler) != ours.end())
            sigaction(s, &previous[at], nullptr);
        taken[at] = false;
    }
}

}  // namespace

bool prepare_terminal(std::string& error) {
    if (state.active.load()) {
        error = "a terminal host is already running in this process";
        return false;
    }
    if (tcgetattr(STDIN_FILENO, &state.saved) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return false;
    }
    state.raw = state.saved;
    state.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    state.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    state.raw.c_cc[VMIN] = 1;
    state.raw.c_cc[VTIME] = 0;
    return true;
}

void enter_terminal() {
    install_signals();
    tcsetattr(STDIN_FILENO, TCSANOW, &state.raw);
}

void leave_terminal(const std::string& last_output) {
    // A signal that would end or stop the process while the terminal is given back
    // waits until it is, and then does what it did before the host.
    sigset_t ending, previous_mask;
    sigemptyset(&ending);
    for (int s : ending_signals())
        if (s != SIGINT) sigaddset(&ending, s);
    sigaddset(&ending, SIGTSTP);
    pthread_sigmask(SIG_BLOCK, &ending, &previous_mask);
    state.active.store(false);
    give_back(last_output.data(), last_output.size());
    uninstall_signals();
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

void read_answers_before_leaving() { state.read_answers.store(true); }

// CAN ends an escape sequence a frame write may have left half sent. Then the painter's
// leave sequence, and the keypad back in its normal mode.
void set_restore_text(const std::string& leave) {
    const std::string text = "\x18" + leave + "\x1b[?1l\x1b>";
    const int next = 1 - state.current.load();
    TerminalState::Text& t = state.restore[next];
    t.size = std::min(text.size(), sizeof t.bytes);
    std::memcpy(t.bytes, text.data(), t.size);
    state.current.store(next);
}

bool terminal_size(int& columns, int& rows) {
    winsize ws{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

void terminal_pixels(int& width, int& height) {
    winsize ws{};
    width = height = 0;
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0) return;
    width = ws.ws_xpixel;
    height = ws.ws_ypixel;
}

bool take_resized() { return state.resized.exchange(false); }
bool take_resumed() { return state.resumed.exchange(false); }
int take_interrupts() { return state.interrupts.exchange(0); }
bool signal_pending() { return state.resized.load() || state.resumed.load() || state.interrupts.load() > 0; }

FrameWriter::FrameWriter() {
    // Signals go to the main thread, whose handlers know the machine.
    const sigset_t set = main_thread_signals();
    sigset_t previous_mask;
    pthread_sigmask(SIG_BLOCK, &set, &previous_mask);
    thread_ = std::thread([this] {
        on_writer_thread = true;
        run();
    });
    pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

FrameWriter::~FrameWriter() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
}

void FrameWriter::submit(std::string& bytes, std::unique_ptr<PictureJob> picture) {
    {
        std::lock_guard lock(mutex_);
        pending_.swap(bytes);
        picture_ = std::move(picture);
        busy_.store(true, std::memory_order_release);
    }
    changed_.notify_all();
    bytes.clear();
}

void FrameWriter::drain() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return !busy_.load(); });
}

// In pieces, so that a handler restoring the terminal waits for one piece at most;
// false when a handler has begun.
bool FrameWriter::write_in_pieces(std::string_view bytes) {
    for (std::size_t at = 0; at < bytes.size(); at += write_piece) {
        state.writing.store(true);
        if (state.closing.load()) {
            state.writing.store(false);
            return false;
        }
        const std::size_t n = std::min(write_piece, bytes.size() - at);
        write_all(STDOUT_FILENO, bytes.data() + at, n);
        state.writing.store(false);
        bytes_.fetch_add(n, std::memory_order_relaxed);
    }
    return true;
}

void FrameWriter::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        changed_.wait(lock, [this] { return busy_.load() || stop_; });
        if (!busy_.load()) return;
        std::string frame;
        frame.swap(pending_);
        const std::unique_ptr<PictureJob> picture = std::move(picture_);
        lock.unlock();
        // The picture goes out between the frame's bytes before and after its place.
        const std::string encoded = picture ? picture->encode() : std::string();
        const std::size_t split = picture ? picture->insert_at : frame.size();
        const std::string_view parts[] = {std::string_view(frame).substr(0, split), encoded,
                                          std::string_view(frame).substr(split)};
        bool whole = true;
        for (const std::string_view part : parts)
            whole = whole && write_in_pieces(part);
        if (whole) frames_.fetch_add(1, std::memory_order_relaxed);
        lock.lock();
        busy_.store(false, std::memory_order_release);
        changed_.notify_all();
    }
}

}  // namespace pc
