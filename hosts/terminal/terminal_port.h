// The terminal as the terminal host meets it: the bytes it is sent (the queries at once,
// frames through a writer that takes one only when the last is out), the bytes it sends,
// its size, and what the signals said. The process's own terminal is tty_port.h's; a test
// gives one of its own, on a virtual clock, so that the host's rules about time are fast
// tests.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/terminal/tmux_pane.h"

namespace pc {

struct PictureJob;

class TerminalPort {
public:
    virtual ~TerminalPort() = default;

    // Raw mode on, and the terminal restored on every way out from then on.
    virtual void enter() = 0;
    // The last output, then the terminal as it was.
    virtual void leave(const std::string& last_output) = 0;
    // What a signal's handler writes before it gives the terminal back.
    virtual void set_restore_text(const std::string& leave) = 0;
    // The host asks the terminal as it runs: at the end, what it still has to answer is
    // read before the terminal is given back.
    virtual void read_answers_before_leaving() = 0;

    // Written at once, whole.
    virtual void write(std::string_view bytes) = 0;
    // Frames: taken only when the last one is out (the bytes, and a picture to encode
    // into them before they go); what went out.
    virtual bool writer_idle() const = 0;
    virtual void submit(std::string& frame, std::unique_ptr<PictureJob> picture) = 0;
    virtual void drain() = 0;
    virtual std::uint64_t bytes_written() const = 0;
    virtual std::uint64_t frames_written() const = 0;

    // What the terminal has sent, once some has come or the clock reads `until_us` (empty
    // then, or when a signal came). Throws ProgramExit (255, abandoned) when the terminal
    // is gone.
    virtual std::string read(std::int64_t until_us) = 0;

    // The size in cells, and in pixels where the terminal tells (0 if not).
    virtual bool size(int& columns, int& rows) = 0;
    virtual void pixels(int& width, int& height) = 0;
    // What the signals said since the last call: resized, resumed after a stop, and the
    // SIGINTs, which the host takes as it takes Ctrl+C.
    virtual bool take_resized() = 0;
    virtual bool take_resumed() = 0;
    virtual int take_interrupts() = 0;

    // The tmux pane the host runs in, where it runs in one.
    virtual std::optional<TmuxPane> tmux_pane() = 0;
    // A second Ctrl+C ended the run: the process ends as SIGINT would end it.
    virtual void end_as_interrupted() = 0;
};

}  // namespace pc
