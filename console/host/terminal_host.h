// The terminal host: the machine shown in a text terminal (locally or over SSH), text
// modes cell for cell, graphics as half blocks, keys decoded from what the terminal
// sends. make_terminal_host (host.h) builds it; the pieces below work without a
// terminal, so tests drive them directly.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/machine/clock.h"
#include "console/machine/scanout.h"

namespace pc {

class Machine;

// The colours a terminal can show. Chosen by PC_TERM_COLORS (16, 256 or 24), else
// COLORTERM=truecolor or 24bit, else a TERM naming 256color, else the 16 ANSI colours.
// Null when the setting is none of those.
enum class TerminalColours { ansi16, xterm256, direct };
std::optional<TerminalColours> terminal_colours(const char* setting, const char* colorterm,
                                                const char* term);

// One key of the terminal as the PC keyboard would make it.
struct TerminalKey {
    enum class Kind { key, character, ctrl_break };
    Kind kind = Kind::key;
    std::uint8_t make = 0;  // key: set-1 make code
    bool extended = false;  // key: behind E0
    bool shift = false, ctrl = false, alt = false;
    std::uint8_t character = 0;  // character: a CP437 code no US key types
    bool operator==(const TerminalKey&) const = default;
};

// The keys in the bytes a terminal of type `term` sends; an escape sequence left open
// at the end counts as what has arrived (a lone ESC is the Esc key).
std::vector<TerminalKey> decode_terminal_input(std::string_view bytes, const char* term);

// A terminal reports presses only, and a paste or a fast typist's keys arrive in one
// read. Keys are pressed one at a time, spacing_us apart, so that a program polling
// port 0x60 once a frame sees each of them; a full BIOS queue holds the next key back
// for a while (a program that reads keys soon takes it) before it is pressed anyway and
// beeps, as on a PC. The make codes go out at the press, the break codes hold_us later.
// A press of the key that is still down is a repeat: its make code again with no break
// between, as the keyboard's own typematic does.
class KeyPresser {
public:
    static constexpr Micros hold_us = 100'000;
    static constexpr Micros spacing_us = 20'000;
    static constexpr Micros full_queue_wait_us = 250'000;
    static constexpr std::size_t backlog_limit = 4096;

    // Ctrl-Break is pressed at once and drops the keys still waiting, as it empties the
    // BIOS queue.
    // With `holding`, the key only joins the keys waiting (the screen cannot be shown).
    void add(Machine& machine, const TerminalKey& key, bool holding = false);
    // The presses and releases that are due; while holding, only the releases.
    void run(Machine& machine, bool holding = false);
    // When run() next has something to do.
    std::optional<Micros> next_due(bool holding = false) const;
    void release_all(Machine& machine);
    std::size_t waiting() const { return backlog_.size(); }

private:
    struct Down {
        std::uint8_t make;
        bool extended;
    };
    void press(Machine& machine, const TerminalKey& key);

    std::deque<TerminalKey> backlog_;
    Micros next_press_at_ = 0;
    std::optional<Micros> blocked_since_;  // the BIOS queue was full from then on
    std::vector<Down> down_;               // modifiers first, the key last
    TerminalKey key_;                      // what down_ holds
    Micros release_at_ = 0;
};

// Brings a terminal of a given size to the machine's picture with escape sequences.
// It remembers what it sent, so that each frame sends only the cells that changed.
// Text modes are drawn from the top left, a cell a column (two in 40-column modes);
// graphics as half blocks scaled to the terminal at 4:3; a terminal too small for a
// text mode gets a plain message instead.
class TerminalPainter {
public:
    explicit TerminalPainter(TerminalColours colours);

    void resize(int columns, int rows);
    // The terminal's contents are unknown (resumed, resized): repaint everything.
    void invalidate();
    // Appends what brings the terminal to the machine's picture at its frame count.
    void paint(const Machine& machine, std::string& out);
    // What leaves the terminal plain: colours reset, cursor visible on the line below
    // the last one drawn.
    std::string leave_sequence() const;
    // The terminal rows the last paint covered.
    int rows_used() const { return rows_used_; }
    // The last paint asked for a larger terminal instead of showing the screen.
    bool too_small() const { return layout_ == Layout::message; }

private:
    struct Cell {
        char32_t glyph = U' ';
        std::uint32_t fg = default_colour;
        std::uint32_t bg = default_colour;
        bool underline = false;
        bool operator==(const Cell&) const = default;
    };
    static constexpr std::uint32_t default_colour = 0xFFFFFFFFu;
    enum class Layout { none, text, graphics, message };

    std::uint32_t colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
    void compose_text(const Machine& machine);
    void compose_graphics(const Machine& machine);
    void compose_message(const std::u32string& text);
    void emit(std::string& out);
    void move_to(int row, int column, std::string& out);
    void set_pen(const Cell& cell, std::string& out);

    TerminalColours colours_;
    int columns_ = 80, rows_ = 24;
    std::vector<Cell> shown_, next_;  // columns_ x rows_
    bool shown_valid_ = false;
    Layout layout_ = Layout::none;
    int layout_key_ = 0;  // the layout's size: a change clears the terminal
    int rows_used_ = 0;
    // The terminal's cursor and pen as the last output left them (-1: unknown).
    int cursor_row_ = -1, cursor_column_ = -1;
    bool pen_known_ = false;
    Cell pen_;
    int cursor_visible_ = -1;
    int cursor_style_ = -1;
    // The hardware cursor for this frame: cell, visibility and DECSCUSR style.
    int want_cursor_row_ = 0, want_cursor_column_ = 0;
    bool want_cursor_visible_ = false;
    int want_cursor_style_ = 0;
    Picture picture_;
};

}  // namespace pc
