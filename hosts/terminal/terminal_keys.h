// What a terminal sends, decoded one byte at a time: keys (its escape sequences and
// UTF-8 text as PC keys with the modifiers to hold, or characters no US key types) and
// its replies to the host's queries. Every sequence ECMA-48 can frame is framed and
// taken whole, known or not, in its 7-bit or 8-bit form, so no input can throw the
// decoder off or leave it in a state it cannot leave; what is not a key is dropped.
// An answer is told by its form whenever it comes: a sequence cut short waits for its
// rest, and a lone ESC becomes the Esc key only once nothing has followed it in time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/keys/key_presser.h"

namespace pc {

// A terminal's answer to a query.
struct TerminalReply {
    enum class Kind {
        device_attributes,  // CSI ? Ps ; ... c (primary device attributes)
        cursor_position,    // CSI row ; column R (only while one is expected)
        window_pixels,      // CSI 4 ; height ; width t
        cell_pixels,        // CSI 6 ; height ; width t
        window_cells,       // CSI 8 ; rows ; columns t
        graphics,           // APC G ... ST (the kitty graphics protocol's answer)
        graphics_attributes,  // CSI ? item ; status ; value... S (XTSMGRAPHICS)
        status,             // CSI 0 n (device status: ready)
        palette_colour,     // OSC 4 ; index ; colour ST (params: the index; data: the colour)
        setting,            // DCS valid $ r setting ST (DECRPSS; params: 1 valid, 0 not; data: the setting)
        capability,         // DCS valid + r name[=value] ST (XTGETTCAP; params: valid; data: name and value, in hex)
        secondary_attributes,  // CSI > type ; version ; ... c
        version,            // DCS > | name and version ST (XTVERSION; data: the text)
    };
    Kind kind;
    std::vector<int> params;
    std::string data;  // graphics: what follows the G; the others as told above
    bool operator==(const TerminalReply&) const = default;
};

// The keys in the bytes a terminal of type `term` sends; an escape sequence left open
// at the end counts as what has arrived (a lone ESC is the Esc key).
std::vector<KeyPress> decode_terminal_input(std::string_view bytes, const char* term);

class TerminalInput {
public:
    // How long what has begun waits for its rest before it counts as it stands. A lone
    // ESC (or ESC [, ESC O: Alt with [ or O) the time terminal key libraries give it
    // (libtermkey's, and Neovim's ttimeoutlen); a sequence further in, or anything while
    // an answer the host asked for may still be on its way, curses' ESCDELAY: an answer
    // cut by the link is then its rest, not an Esc and typed text.
    static constexpr int escape_wait_ms = 50;
    static constexpr int sequence_wait_ms = 1000;

    // The terminal's own key strings come from its terminfo entry (where there is one);
    // the forms every terminal of the xterm family sends are known without it.
    explicit TerminalInput(const char* term);
    ~TerminalInput();
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    void push(std::string_view bytes);
    // The keys complete so far; with `force`, an unfinished sequence is taken as it stands.
    std::vector<KeyPress> take(bool force);
    // The same on the host's clock (microseconds, real or virtual): an unfinished
    // sequence, from when it was first seen, is taken as it stands once its wait has
    // passed; what comes after a lone ESC's short wait continues it only as an answer.
    void push_at(std::string_view bytes, std::int64_t now_us);
    std::vector<KeyPress> take_at(std::int64_t now_us);
    // When take_at will take what is unfinished as it stands (at once where no take has
    // seen it yet); none while nothing waits.
    std::optional<std::int64_t> decided_at_us() const;
    std::vector<TerminalReply> take_replies();
    // Whether bytes wait for the rest of their sequence.
    bool pending() const;
    // The host has asked (at `now_us`) what a reply of `kind` answers: until that reply
    // comes, or `until_us`, what begins afterwards may be its start and waits the longer
    // time. (The start's queries end with the device attributes, whose answer comes last.)
    void expect_reply(TerminalReply::Kind kind, std::int64_t now_us, std::int64_t until_us);
    // CSI row;column R is Shift+F3 on some terminals and a cursor report on all: it is
    // taken as a report only while the host waits for one.
    void expect_cursor_report(bool expected) { expect_cursor_report_ = expected; }

private:
    struct Expected {
        TerminalReply::Kind kind;
        std::int64_t asked_us, until_us;
    };
    struct Decoder;
    void note_time(std::int64_t now_us);
    std::unique_ptr<Decoder> decoder_;
    bool expect_cursor_report_ = false;
    std::vector<Expected> expected_;
    std::optional<std::int64_t> pending_since_us_;  // when a take first saw the unfinished sequence
};

}  // namespace pc
