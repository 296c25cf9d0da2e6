// The terminal host. Output goes through one writer thread, a frame at a time, so a
// slow terminal (or link) makes frames drop instead of slowing the machine's clock; where
// the terminal answers device status reports, each frame ends with one and the next
// waits for its answer, so that a link that buffers (SSH) holds one frame, not many.
// At start the terminal is asked what pictures and colours it shows. Keys are read here
// and decoded by TerminalInput; Ctrl+C (and SIGINT) is the program's Ctrl-Break, and a
// second one that the program has not taken ends the run. The terminal is restored on
// every way out, signals included.
#include "hosts/terminal/terminal_host.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <string>

#include "hosts/output/standard_output.h"
#include "hosts/process/host.h"
#include "hosts/settings/host_env.h"
#include "hosts/pacing/pacer.h"
#include "hosts/settings/settings.h"
#include "hosts/terminal/key_feeder.h"
#include "hosts/terminal/terminal_keys.h"
#include "hosts/terminal/terminal_painter.h"
#include "hosts/terminal/terminal_probe.h"
#include "hosts/terminal/terminal_session.h"
#include "hosts/terminal/tmux_pane.h"
#include "machine/machine.h"

namespace pc {
namespace {

bool blink_phase(const Machine& machine) {
    return machine.vga.blink_enabled && machine.frame_number() % char_blink_frames >= char_blink_frames / 2;
}

// A second Ctrl+C within this time, the first not taken by the program, ends the run.
constexpr std::int64_t interrupt_again_us = 1'000'000;
constexpr const char* interrupt_notice = " Ctrl-Break waits for the program; Ctrl+C again ends it now ";

// The terminal's colours by PC_TERM_COLORS, else by what it answered and the environment.
std::optional<TerminalColours> colours_for(const char* term, const TerminalAnswers& answers = {}) {
    const std::optional<std::string> setting = setting_text("PC_TERM_COLORS");
    return terminal_colours(setting ? setting->c_str() : nullptr, std::getenv("COLORTERM"), term, answers);
}

// The pane tmux says the host runs in, if this terminal is one (a terminal started from
// a pane inherits TMUX without being that pane).
std::optional<TmuxPane> own_tmux_pane() {
    const char* tty = ttyname(STDIN_FILENO);
    const std::optional<TmuxPane> pane = ask_tmux_pane(probe_timeout_ms);
    if (!pane || !tty || pane->tty != tty) return std::nullopt;
    return pane;
}

class TerminalHost final : public Host {
public:
    TerminalHost(Machine& machine, const char* term, TerminalColours colours, int columns, int rows)
        : machine_(machine), input_(term), painter_(colours), pacer_(machine.now()) {
        painter_.resize(columns, rows);
        enter_terminal();
        probe(machine, term);
        painter_.set_colours(*colours_for(term, answers_));
        start_us_ = RealTimePacer::real_now_us();
        start_virtual_ = machine.now();
        start_frame_ = machine.frame_number();
        pacer_.restart(machine.now());
        writer_ = std::make_unique<FrameWriter>();
        // The screen as DOS left it, at once: the program may compute a while first.
        paint(machine);
    }

    ~TerminalHost() override {
        if (!finished_) leave("");
        writer_.reset();
    }

    Micros next_event(const Machine& machine) override {
        return std::min(wake_at_, feeder_.next_due(machine, painter_.too_small()).value_or(wake_at_));
    }

    void time_passed(Machine& machine) override {
        // The hot path: the program polls ports every few microseconds.
        if (machine.now() < wake_at_) return;
        service(machine);
    }

    void wait_for_key(Machine& machine) override {
        // A program waiting for a key takes the keys waiting for it at once.
        feeder_.run(machine, painter_.too_small());
        while (machine.keyboard.queue_empty()) machine.advance_to(frame_start_us(machine.frame_number() + 1));
    }

    void bell(Machine&) override { bell_pending_ = true; }

    // The terminal's title, where it can be put back: pushed on the terminal's title stack
    // and popped at the end. Not on the Linux console (no titles), nor under screen (no
    // stack).
    void set_caption(const std::string& caption) override {
        if (route_ == QueryRoute::linux_console || (route_ == QueryRoute::multiplexer && !tmux_)) return;
        title_ = "\x1b[22;0t\x1b]2;" + program_title(machine_) + " \u2014 " + caption + "\a";
        repaint_ = true;
    }

    void frame_started(Machine& machine) override {
        service(machine);
        // Behind real time: the machine catches up first; the frame is not drawn.
        if (pacer_.behind_us(machine.now()) > 1'000'000 / frame_hz) return;
        if (!writer_->idle()) return;
        if (awaiting_answer_) {
            // The wait for the answer counts from when the frame has left the process.
            const std::int64_t now = RealTimePacer::real_now_us();
            if (answer_asked_us_ == 0) answer_asked_us_ = now;
            if (now - answer_asked_us_ < answer_timeout_us) return;
        }
        if (machine.display_generation() == painted_generation_ && blink_phase(machine) == painted_blink_ &&
            !repaint_ && !bell_pending_ && interrupt_notice_due(machine) == !painter_.notice().empty())
            return;
        paint(machine);
    }

    int finish(int exit_code, bool abandoned) override {
        if (finished_) return exit_code;
        const std::int64_t end_us = RealTimePacer::real_now_us();
        writer_->drain();
        std::string out;
        if (!abandoned) {
            take_signals();
            painter_.set_notice("");
            painter_.paint(machine_, out);
        }
        leave(out);
        print_stats(end_us);
        if (interrupted_) {
            // The end SIGINT would have given: the shell sees the signal, exit code 130.
            end_by_signal(SIGINT);
        }
        return exit_code;
    }

private:
    // The last output, then the terminal as it was.
    void leave(std::string out) {
        finished_ = true;
        writer_->drain();
        leave_terminal(out + leave_text());
    }

    // What puts back what the host changed: the painter's modes, and the title.
    std::string leave_text() const { return painter_.leave_sequence() + (title_shown_ ? "\x1b[23;0t" : ""); }

    void paint(Machine& machine) {
        frame_.clear();
        if (bell_pending_) frame_ += '\a';
        bell_pending_ = false;
        if (!title_.empty() && !title_shown_) {
            frame_ += title_;
            title_shown_ = true;
        }
        painter_.set_notice(interrupt_notice_due(machine) ? interrupt_notice : "");
        const bool was_small = painter_.too_small();
        std::unique_ptr<PictureJob> picture;
        painter_.paint(machine, frame_, &picture);
        if (was_small && !painter_.too_small()) wake_at_ = 0;  // the held keys are due now
        if (std::string leave = leave_text(); leave != restore_leave_) {
            set_restore_text(leave);
            restore_leave_ = std::move(leave);
        }
        painted_generation_ = machine.display_generation();
        painted_blink_ = blink_phase(machine);
        repaint_ = false;
        if (frame_.empty() && !picture) return;
        if (answers_.status) {
            frame_ += "\x1b[5n";
            awaiting_answer_ = true;
            answer_asked_us_ = 0;
        }
        writer_->submit(frame_, std::move(picture));
    }

    // Asks the terminal what it shows and waits for the answers (the device attributes
    // come last) for at most probe_timeout_ms; keys typed meanwhile are kept.
    void probe(Machine& machine, const char* term) {
        tmux_ = own_tmux_pane();
        route_ = query_route(term, tmux_.has_value(), tmux_ && tmux_->passthrough);
        const std::string queries = start_queries(route_);
        write_all(STDOUT_FILENO, queries.data(), queries.size());
        const std::int64_t end = RealTimePacer::real_now_us() + std::int64_t{probe_timeout_ms} * 1000;
        try {
            for (std::int64_t now = RealTimePacer::real_now_us(); !answers_.complete && now < end;
                 now = RealTimePacer::real_now_us()) {
                if (!wait_input(end - now)) continue;
                for (const TerminalReply& reply : input_.take_replies()) answers_.take(reply);
                for (const KeyPress& key : input_.take(false)) feeder_.add(machine, key);
            }
        } catch (const ProgramExit&) {
            // The terminal went away: the program's first look at it ends the run.
        }
        // An Esc typed meanwhile waits for its pause like any other.
        if (input_.pending()) partial_since_ = RealTimePacer::real_now_us();
        answers_.status = answers_.status && answers_.complete;
        if (answers_.status) read_answers_before_leaving();  // the frames' status reports
        const TerminalGraphics graphics = choose_graphics(setting_text("PC_TERM_GRAPHICS"), answers_);
        if (route_ == QueryRoute::tmux_passthrough) painter_.set_tmux_passthrough(tmux_);
        set_graphics(graphics);
    }

    void set_graphics(TerminalGraphics graphics) {
        int columns = 80, rows = 24, width = 0, height = 0;
        terminal_size(columns, rows);
        terminal_pixels(width, height);
        painter_.set_graphics(graphics, cell_pixels(answers_, columns, rows, width, height),
                              answers_.colour_registers, answers_.sixel_width, answers_.sixel_height);
        painter_.set_settable_palette(answers_.palette_256 && route_ == QueryRoute::direct);
        painter_.set_sixel_keeps_rows(sixel_keeps_rows(answers_) && route_ == QueryRoute::direct);
        painter_.set_kitty_holds_images(kitty_holds_images(answers_) && route_ == QueryRoute::direct);
    }

    // PC_TERM_STATS=1: what the run showed and what it cost the link, on standard error.
    void print_stats(std::int64_t end_us) const {
        if (!setting_flag("PC_TERM_STATS")) return;
        const double real_s = static_cast<double>(end_us - start_us_) / 1e6;
        const double virtual_s = static_cast<double>(machine_.now() - start_virtual_) / 1e6;
        const auto frames = machine_.frame_number() - start_frame_;
        const auto shown = writer_->frames_written();
        const auto bytes = writer_->bytes_written();
        const double per_s = real_s > 0 ? 1.0 / real_s : 0.0;
        std::fprintf(stderr,
                     "terminal: %s, %.3f s virtual in %.3f s real, %llu frames, %llu written (%.1f a second), "
                     "%llu bytes (%.0f a second), %llu resyncs\n",
                     graphics_name(painter_.graphics()), virtual_s, real_s, static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(shown), static_cast<double>(shown) * per_s,
                     static_cast<unsigned long long>(bytes), static_cast<double>(bytes) * per_s,
                     static_cast<unsigned long long>(pacer_.resyncs()));
    }

    void take_signals() {
        if (take_resized()) {
            int columns = 0, rows = 0;
            if (terminal_size(columns, rows)) painter_.resize(columns, rows);
            // The pane may have moved on the terminal outside tmux.
            if (route_ == QueryRoute::tmux_passthrough && painter_.graphics() != TerminalGraphics::blocks)
                if (const auto pane = own_tmux_pane()) painter_.set_tmux_passthrough(pane);
            set_graphics(painter_.graphics());  // the cells may have other pixels now
            repaint_ = true;
        }
        if (take_resumed()) {
            // The frame being written when the process stopped may have been cut short.
            awaiting_answer_ = false;
            painter_.invalidate();
            repaint_ = true;
        }
    }

    // Feeds the keys that have arrived; true if one was pressed.
    bool read_keys(Machine& machine) {
        const std::int64_t now = RealTimePacer::real_now_us();
        const bool force =
            partial_since_ != 0 && now - partial_since_ >= std::int64_t{TerminalInput::escape_wait_ms} * 1000;
        bool pressed = false;
        for (const KeyPress& key : input_.take(force)) {
            if (key.kind == KeyPress::Kind::ctrl_break) interrupt(machine);
            else feeder_.add(machine, key, painter_.too_small());
            pressed = true;
        }
        for (const TerminalReply& reply : input_.take_replies())
            if (reply.kind == TerminalReply::Kind::status) awaiting_answer_ = false;
        if (!input_.pending()) partial_since_ = 0;
        else if (partial_since_ == 0) partial_since_ = now;
        return pressed;
    }

    // Waits up to timeout_us for input; true if some was read.
    bool wait_input(std::int64_t timeout_us) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        timespec ts{static_cast<time_t>(timeout_us / 1'000'000), static_cast<long>(timeout_us % 1'000'000) * 1000};
        const int n = ppoll(&fd, 1, &ts, nullptr);
        if (n <= 0) return false;
        if ((fd.revents & POLLIN) == 0) {
            if ((fd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) terminal_gone();
            return false;
        }
        char buffer[4096];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got == 0) terminal_gone();
        if (got < 0) {
            if (errno == EINTR || errno == EAGAIN) return false;
            terminal_gone();
        }
        input_.push(std::string_view(buffer, static_cast<std::size_t>(got)));
        return true;
    }

    [[noreturn]] void terminal_gone() { throw ProgramExit{255, true}; }

    // Ctrl+C, or SIGINT: Ctrl-Break for the program, which takes it at its next key read
    // or screen write. Another within a second while the program has not taken the first
    // ends the run at once, as SIGINT would.
    void interrupt(Machine& machine) {
        const std::int64_t now = RealTimePacer::real_now_us();
        if (interrupted_at_us_ != 0 && now - interrupted_at_us_ < interrupt_again_us && machine.keyboard.break_flag) {
            interrupted_ = true;
            throw ProgramExit{128 + SIGINT};
        }
        interrupted_at_us_ = now;
        interrupted_frame_ = machine.frame_number();
        KeyPress ctrl_break;
        ctrl_break.kind = KeyPress::Kind::ctrl_break;
        feeder_.add(machine, ctrl_break);
    }

    // The first Ctrl+C's notice: from the frame after it, while the program has not taken
    // it, for the second in which another ends the run.
    bool interrupt_notice_due(const Machine& machine) const {
        return interrupted_at_us_ != 0 && machine.keyboard.break_flag && machine.frame_number() > interrupted_frame_ &&
               RealTimePacer::real_now_us() - interrupted_at_us_ < interrupt_again_us;
    }

    void service(Machine& machine) {
        take_signals();
        for (int n = take_interrupts(); n > 0; --n) interrupt(machine);
        // Keys typed while the screen cannot be shown wait until the terminal grows.
        feeder_.run(machine, painter_.too_small());
        if (wait_input(0) || partial_since_ != 0) read_keys(machine);

        // Virtual time follows real time: sleep (watching the keyboard) while ahead.
        const std::int64_t target = pacer_.due(machine.now());
        std::int64_t real = RealTimePacer::real_now_us();
        while (target - real > 200) {
            std::int64_t timeout = target - real;
            if (partial_since_ != 0)
                timeout = std::clamp<std::int64_t>(
                    partial_since_ + std::int64_t{TerminalInput::escape_wait_ms} * 1000 - real, 0, timeout);
            const bool input = wait_input(timeout);
            if ((input || partial_since_ != 0) && read_keys(machine)) break;
            if (signal_pending()) break;
            real = RealTimePacer::real_now_us();
        }
        take_signals();
        const Micros now = machine.now();
        wake_at_ = now + service_interval_us;
        wake_at_ = std::min(wake_at_, feeder_.next_due(machine, painter_.too_small()).value_or(wake_at_));
    }

    static constexpr Micros service_interval_us = 1000;
    // A lost answer holds the screen this long at most.
    static constexpr std::int64_t answer_timeout_us = 5'000'000;

    Machine& machine_;
    TerminalInput input_;
    TerminalPainter painter_;
    KeyFeeder feeder_;
    RealTimePacer pacer_;
    std::unique_ptr<FrameWriter> writer_;
    std::string frame_;
    Micros wake_at_ = 0;
    std::int64_t partial_since_ = 0;  // real time an unfinished sequence began
    std::uint64_t painted_generation_ = ~std::uint64_t{0};
    bool painted_blink_ = false;
    bool repaint_ = true;
    bool bell_pending_ = false;
    std::string restore_leave_;  // what the signal handlers' restore text ends with
    TerminalAnswers answers_;
    QueryRoute route_ = QueryRoute::direct;
    std::optional<TmuxPane> tmux_;  // the pane the host runs in, where it is in tmux
    std::string title_;  // what sets the title, where the host sets one
    bool title_shown_ = false;
    std::int64_t interrupted_at_us_ = 0;  // real time of the last Ctrl+C
    std::uint64_t interrupted_frame_ = 0;
    bool interrupted_ = false;  // a second Ctrl+C ended the run
    bool awaiting_answer_ = false;  // the last frame's status report is not answered yet
    std::int64_t answer_asked_us_ = 0;  // when the frame was out (0: still being written)
    std::int64_t start_us_ = 0;
    Micros start_virtual_ = 0;
    std::uint64_t start_frame_ = 0;
    bool finished_ = false;
};

Host* make_terminal_host(Machine& machine, std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the terminal host needs a terminal on standard input and output; run the program in a terminal, or use PC_HOST=headless with a key script";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0) {
        error = "the terminal host needs a terminal that can move its cursor (TERM is \"" +
                std::string(term ? term : "") + "\")";
        return nullptr;
    }
    const auto colours = colours_for(term);
    if (!colours) {
        check_setting("PC_TERM_COLORS", error);
        return nullptr;
    }
    if (!prepare_terminal(error)) return nullptr;
    int columns = 80, rows = 24;
    terminal_size(columns, rows);
    auto host = std::make_unique<TerminalHost>(machine, term, *colours, columns, rows);
    return host.release();
}

}  // namespace
}  // namespace pc

KELWARN_HOST_MODULE(pc::make_terminal_host)
