// What a terminal sends, decoded one byte at a time: keys (its escape sequences and
// UTF-8 text as PC keys with the modifiers to hold, or characters no US key types) and
// its replies to the host's queries. Every sequence ECMA-48 can frame is framed and
// taken whole, known or not, so no input can throw the decoder off or leave it in a
// state it cannot leave; what is not a key is dropped.
#pragma once

#include <cstddef>
#include <memory>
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
    // A sequence that has begun but not ended waits this long for the rest; after that,
    // what has come counts as it stands (a lone ESC is the Esc key).
    static constexpr int escape_wait_ms = 25;

    // The terminal's own key strings come from its terminfo entry (where there is one);
    // the forms every terminal of the xterm family sends are known without it.
    explicit TerminalInput(const char* term);
    ~TerminalInput();
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    void push(std::string_view bytes);
    // The keys complete so far; with `force`, an unfinished sequence is taken as it stands.
    std::vector<KeyPress> take(bool force);
    std::vector<TerminalReply> take_replies();
    // Whether bytes wait for the rest of their sequence.
    bool pending() const;
    // CSI row;column R is Shift+F3 on some terminals and a cursor report on all: it is
    // taken as a report only while the host waits for one.
    void expect_cursor_report(bool expected) { expect_cursor_report_ = expected; }

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    bool expect_cursor_report_ = false;
};

}  // namespace pc
