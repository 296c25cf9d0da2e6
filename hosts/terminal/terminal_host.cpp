// The terminal host, on the live hosts' core (hosts/live/live_host.h): its platform part
// reads the terminal's bytes while the core waits for each picture instant and paints the
// frame the core gives it. Output goes through the port's writer a frame at a time, so a
// slow terminal (or link) makes frames drop instead of slowing the machine's clock; where
// the terminal answers device status reports, each frame ends with one and the next waits
// for its answer (for a bounded time), so that a link that buffers (SSH) holds one frame,
// not many. At start the terminal is asked what pictures and colours it shows. Keys are
// decoded by TerminalInput and tapped on the core's keyboard; Ctrl+C (and SIGINT) is the
// program's Ctrl-Break, and a second one that the program has not taken ends the run. The
// terminal is restored on every way out, signals included.
#include "hosts/terminal/terminal_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "hosts/live/live_host.h"
#include "hosts/settings/host_env.h"
#include "hosts/settings/settings.h"
#include "hosts/terminal/terminal_keys.h"
#include "hosts/terminal/terminal_picture.h"
#include "hosts/terminal/terminal_probe.h"
#include "machine/machine.h"

namespace pc {

std::optional<TerminalColours> colours_for(const char* term, const TerminalAnswers& answers) {
    const std::optional<std::string> setting = setting_text("PC_TERM_COLORS");
    return terminal_colours(setting ? setting->c_str() : nullptr, std::getenv("COLORTERM"), term, answers);
}

namespace {

constexpr const char* interrupt_notice = " Ctrl-Break waits for the program; Ctrl+C again ends it now ";

// How long a frame waits for the answer to the last frame's status report: some times the
// answers' round trip as it has gone lately, two frames at least, and never longer than
// the probe waits. An answer that has not come by then is lost: the frames go on without
// waiting, and the terminal is asked again a while later.
class StatusPacing {
public:
    static constexpr std::int64_t least_wait_us = 2 * 1'000'000 / frame_hz;
    static constexpr std::int64_t most_wait_us = std::int64_t{probe_timeout_ms} * 1000;
    static constexpr std::int64_t ask_again_after_us = 1'000'000;

    // A frame with a status report at its end is handed to the writer.
    void asked(std::int64_t now) {
        awaiting_ = true;
        handed_at_ = now;
        out_at_ = -1;
    }
    // The writer has put the frame out: the wait counts from here.
    void out(std::int64_t now) {
        if (awaiting_ && out_at_ < 0) out_at_ = now;
    }
    void answered(std::int64_t now) {
        if (!awaiting_) return;
        awaiting_ = false;
        const std::int64_t round_trip = now - (out_at_ >= 0 ? out_at_ : handed_at_);
        round_trip_us_ = round_trip_us_ < 0 ? round_trip : (7 * round_trip_us_ + round_trip) / 8;
    }
    // Whether a frame may go now; false while the last one's answer may still come.
    bool frame_may_go(std::int64_t now) {
        if (!awaiting_) return true;
        out(now);
        if (now - out_at_ < wait_us()) return false;
        awaiting_ = false;
        ++lost_;
        quiet_until_ = now + ask_again_after_us;
        return true;
    }
    // Whether the frame about to go asks for a status report.
    bool ask(std::int64_t now) const { return now >= quiet_until_; }
    void forget() { awaiting_ = false; }
    std::int64_t wait_us() const {
        return std::clamp(round_trip_us_ < 0 ? most_wait_us : 4 * round_trip_us_, least_wait_us, most_wait_us);
    }
    std::uint64_t lost() const { return lost_; }

private:
    bool awaiting_ = false;
    std::int64_t handed_at_ = 0;
    std::int64_t out_at_ = -1;
    std::int64_t round_trip_us_ = -1;
    std::int64_t quiet_until_ = 0;
    std::uint64_t lost_ = 0;
};

class TerminalHost final : public LiveHost {
public:
    TerminalHost(Machine& machine, std::unique_ptr<TerminalPort> port, HostClock& clock, const char* term,
                 TerminalColours colours)
        : LiveHost(machine, clock), port_(std::move(port)), input_(term), painter_(colours) {
        int columns = 80, rows = 24;
        port_->size(columns, rows);
        painter_.resize(columns, rows);
        port_->enter();
        probe(term);
        painter_.set_colours(*colours_for(term, answers_));
        start_pacing();
        start_us_ = clock.now_us();
        start_virtual_ = machine.now();
        start_frame_ = machine.frame_number();
        // The screen as DOS left it, at once: the program may compute a while first.
        paint();
    }

    ~TerminalHost() override {
        if (!finished_) leave("");
    }

    void bell(Machine&) override { bell_pending_ = true; }

    // The terminal's title, where it can be put back: pushed on the terminal's title stack
    // and popped at the end. Not on the Linux console (no titles), nor under screen (no
    // stack). The dots' shape is not the terminal's to show: its cells are its own.
    void set_caption(const std::string& caption) override {
        if (route_ == QueryRoute::linux_console || (route_ == QueryRoute::multiplexer && !tmux_)) return;
        title_ = "\x1b[22;0t\x1b]2;" + program_title(machine_) + " \u2014 " + caption + "\a";
        repaint_ = true;
    }

    int finish(int exit_code, bool abandoned) override {
        if (finished_) return exit_code;
        const std::int64_t end_us = clock().now_us();
        port_->drain();
        std::string out;
        if (!abandoned) {
            take_signals();
            painter_.set_notice("");
            painter_.paint(machine_, out);
        }
        leave(out);
        print_stats(end_us);
        // The end SIGINT would have given: the shell sees the signal, exit code 130.
        if (ended_by_interrupt()) port_->end_as_interrupted();
        return exit_code;
    }

private:
    bool takes_pixels() const override { return false; }

    // The terminal's bytes until the instant: keys to the core's keyboard, Ctrl+C to the
    // core's interrupt, answers taken.
    void wait_until(std::int64_t until_us) override {
        take_signals();
        // Before the program runs, a Ctrl+C is only the program's Ctrl-Break.
        if (!probing_)
            for (int n = port_->take_interrupts(); n > 0; --n) interrupt();
        // An unfinished sequence is taken as it stands once it has waited long enough.
        std::int64_t until = until_us;
        if (partial_since_ != 0) until = std::min(until, partial_since_ + escape_wait_us);
        const std::string bytes = port_->read(until);
        if (!bytes.empty()) input_.push(bytes);
        read_input();
    }

    bool present(const Frame& frame) override {
        const std::int64_t now = clock().now_us();
        if (!port_->writer_idle()) return false;
        // The wait for the answer counts from when the frame has left the process.
        status_.out(now);
        if (!status_.frame_may_go(now)) return false;
        const bool notice = interrupt_notice_due();
        if (!frame.picture_changed && !frame.exposed && !repaint_ && !bell_pending_ &&
            notice == !painter_.notice().empty())
            return false;
        paint();
        return true;
    }

    // The last output, then the terminal as it was.
    void leave(std::string out) {
        finished_ = true;
        port_->leave(out + leave_text());
    }

    // What puts back what the host changed: the painter's modes, and the title.
    std::string leave_text() const { return painter_.leave_sequence() + (title_shown_ ? "\x1b[23;0t" : ""); }

    void paint() {
        frame_.clear();
        if (bell_pending_) frame_ += '\a';
        bell_pending_ = false;
        if (!title_.empty() && !title_shown_) {
            frame_ += title_;
            title_shown_ = true;
        }
        painter_.set_notice(interrupt_notice_due() ? interrupt_notice : "");
        std::unique_ptr<PictureJob> picture;
        painter_.paint(machine_, frame_, &picture);
        // Keys typed while the screen cannot be shown wait until the terminal grows.
        keyboard().hold(painter_.too_small());
        if (std::string leave = leave_text(); leave != restore_leave_) {
            port_->set_restore_text(leave);
            restore_leave_ = std::move(leave);
        }
        repaint_ = false;
        if (frame_.empty() && !picture) return;
        const bool ask = answers_.status && status_.ask(clock().now_us());
        if (ask) frame_ += "\x1b[5n";
        port_->submit(frame_, std::move(picture));
        if (ask) status_.asked(clock().now_us());
    }

    // Asks the terminal what it shows and waits for the answers (the device attributes
    // come last) for at most probe_timeout_ms; keys typed meanwhile are kept.
    void probe(const char* term) {
        tmux_ = port_->tmux_pane();
        route_ = query_route(term, tmux_.has_value(), tmux_ && tmux_->passthrough);
        port_->write(start_queries(route_));
        probing_ = true;
        try {
            wait_for([this] { return answers_.complete; }, std::int64_t{probe_timeout_ms} * 1000);
        } catch (const ProgramExit&) {
            // The terminal went away: the program's first look at it ends the run.
        }
        probing_ = false;
        answers_.status = answers_.status && answers_.complete;
        if (answers_.status) port_->read_answers_before_leaving();  // the frames' status reports
        const TerminalGraphics graphics = choose_graphics(setting_text("PC_TERM_GRAPHICS"), answers_);
        if (route_ == QueryRoute::tmux_passthrough) painter_.set_tmux_passthrough(tmux_);
        set_graphics(graphics);
    }

    void set_graphics(TerminalGraphics graphics) {
        int columns = 80, rows = 24, width = 0, height = 0;
        port_->size(columns, rows);
        port_->pixels(width, height);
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
        const auto shown = port_->frames_written();
        const auto bytes = port_->bytes_written();
        const double per_s = real_s > 0 ? 1.0 / real_s : 0.0;
        std::fprintf(stderr,
                     "terminal: %s, %.3f s virtual in %.3f s real, %llu frames, %llu written (%.1f a second), "
                     "%llu bytes (%.0f a second), %llu resyncs, %llu status answers lost\n",
                     graphics_name(painter_.graphics()), virtual_s, real_s, static_cast<unsigned long long>(frames),
                     static_cast<unsigned long long>(shown), static_cast<double>(shown) * per_s,
                     static_cast<unsigned long long>(bytes), static_cast<double>(bytes) * per_s,
                     static_cast<unsigned long long>(pacer().resyncs()),
                     static_cast<unsigned long long>(status_.lost()));
    }

    void take_signals() {
        if (port_->take_resized()) {
            int columns = 0, rows = 0;
            if (port_->size(columns, rows)) painter_.resize(columns, rows);
            // The pane may have moved on the terminal outside tmux.
            if (route_ == QueryRoute::tmux_passthrough && painter_.graphics() != TerminalGraphics::blocks)
                if (const auto pane = port_->tmux_pane()) painter_.set_tmux_passthrough(pane);
            set_graphics(painter_.graphics());  // the cells may have other pixels now
            repaint_ = true;
        }
        if (port_->take_resumed()) {
            // The frame being written when the process stopped may have been cut short.
            status_.forget();
            painter_.invalidate();
            repaint_ = true;
        }
    }

    // What has been decoded: keys tapped on the core's keyboard, Ctrl+C as the core's
    // interrupt, answers taken (those of the probe while it waits, and the status reports).
    void read_input() {
        const std::int64_t now = clock().now_us();
        const bool force = partial_since_ != 0 && now - partial_since_ >= escape_wait_us;
        for (const KeyPress& key : input_.take(force)) {
            if (key.kind == KeyPress::Kind::ctrl_break && !probing_) interrupt();
            else keyboard().on_event(KeyEvent::tapped(key));
        }
        for (const TerminalReply& reply : input_.take_replies()) {
            if (probing_) answers_.take(reply);
            else if (reply.kind == TerminalReply::Kind::status) status_.answered(now);
        }
        if (!input_.pending()) partial_since_ = 0;
        else if (partial_since_ == 0) partial_since_ = now;
    }

    static constexpr std::int64_t escape_wait_us = std::int64_t{TerminalInput::escape_wait_ms} * 1000;

    std::unique_ptr<TerminalPort> port_;
    TerminalInput input_;
    TerminalPainter painter_;
    std::string frame_;
    std::int64_t partial_since_ = 0;  // the clock's instant an unfinished sequence began
    bool repaint_ = true;
    bool bell_pending_ = false;
    std::string restore_leave_;  // what the signal handlers' restore text ends with
    TerminalAnswers answers_;
    bool probing_ = false;
    QueryRoute route_ = QueryRoute::direct;
    std::optional<TmuxPane> tmux_;  // the pane the host runs in, where it is in tmux
    std::string title_;  // what sets the title, where the host sets one
    bool title_shown_ = false;
    StatusPacing status_;
    std::int64_t start_us_ = 0;
    Micros start_virtual_ = 0;
    std::uint64_t start_frame_ = 0;
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Host> make_terminal_host_on(Machine& machine, std::unique_ptr<TerminalPort> port, HostClock& clock,
                                            const char* term, TerminalColours colours) {
    return std::make_unique<TerminalHost>(machine, std::move(port), clock, term, colours);
}

}  // namespace pc
