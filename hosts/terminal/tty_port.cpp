/*
 * Joins the terminal host to the process's own standard input and output. Most calls pass straight
 * on to the session functions or to a FrameWriter that exists only from enter() on, so submitting,
 * draining and the counters need enter() first. Input is read here, on the caller's thread, while
 * frames go out on the writer's.
 */
#include "hosts/terminal/tty_port.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "hosts/output/standard_output.h"
#include "hosts/terminal/terminal_picture.h"
#include "hosts/terminal/terminal_probe.h"
#include "hosts/terminal/terminal_session.h"
#include "machine/machine.h"

namespace pc {
namespace {

class TtyPort final : public TerminalPort {
public:
    explicit TtyPort(const HostClock& clock) : clock_(clock) {}

    void enter() override {
        enter_terminal();
        writer_ = std::make_unique<FrameWriter>();
    }
    void leave(const std::string& last_output) override {
        // A frame still going out is finished first, so that its bytes cannot mix with the last
        // output.
        writer_->drain();
        leave_terminal(last_output);
    }
    // Without pc:: the name would find this member again and recurse without end.
    void set_restore_text(const std::string& leave) override { pc::set_restore_text(leave); }
    void read_answers_before_leaving() override { pc::read_answers_before_leaving(); }

    void write(std::string_view bytes) override { write_all(STDOUT_FILENO, bytes.data(), bytes.size()); }
    bool writer_idle() const override { return writer_->idle(); }
    void submit(std::string& frame, std::unique_ptr<PictureJob> picture) override {
        writer_->submit(frame, std::move(picture));
    }
    void drain() override { writer_->drain(); }
    std::uint64_t bytes_written() const override { return writer_->bytes_written(); }
    std::uint64_t frames_written() const override { return writer_->frames_written(); }

    std::string read(std::int64_t until_us) override {
        // A deadline already past gives 0: the poll does not wait, but still takes bytes that have
        // come. With 2,500,000 us left, ts is 2 s and 500,000,000 ns.
        const std::int64_t timeout_us = std::max<std::int64_t>(0, until_us - clock_.now_us());
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        timespec ts{static_cast<time_t>(timeout_us / 1'000'000), static_cast<long>(timeout_us % 1'000'000) * 1000};
        const int n = ppoll(&fd, 1, &ts, nullptr);
        // A signal ends the wait early too (-1), so empty means only that no input was read.
        if (n <= 0) return {};
        // Input is looked at before a hangup, so bytes sent just before the terminal went are
        // still read.
        if ((fd.revents & POLLIN) == 0) {
            if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) gone();
            return {};
        }
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) gone();
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return {};
            gone();
        }
        return std::string(buffer, static_cast<std::size_t>(got));
    }

    bool size(int& columns, int& rows) override { return terminal_size(columns, rows); }
    void pixels(int& width, int& height) override { terminal_pixels(width, height); }
    bool take_resized() override { return pc::take_resized(); }
    bool take_resumed() override { return pc::take_resumed(); }
    int take_interrupts() override { return pc::take_interrupts(); }

    // A terminal started from a pane inherits TMUX without being that pane.
    std::optional<TmuxPane> tmux_pane() override {
        const char* tty = ttyname(STDIN_FILENO);
        const std::optional<TmuxPane> pane = ask_tmux_pane(probe_timeout_ms);
        if (!pane || !tty || pane->tty != tty) return std::nullopt;
        return pane;
    }
    void end_as_interrupted() override { end_by_signal(SIGINT); }

private:
    // It must not return: read() would go on to turn a got of -1 into a huge length.
    [[noreturn]] static void gone() { throw ProgramExit{255, true}; }

    const HostClock& clock_;
    std::unique_ptr<FrameWriter> writer_;
};

}  // namespace

std::unique_ptr<TerminalPort> make_tty_port(const HostClock& clock) { return std::make_unique<TtyPort>(clock); }

}  // namespace pc
