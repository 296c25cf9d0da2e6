// Keys from what a terminal sends: its escape sequences and UTF-8 text decoded into PC
// keys (make codes with the modifiers to hold, or characters no US key types).
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "hosts/common/key_presser.h"

namespace pc {

// The keys in the bytes a terminal of type `term` sends; an escape sequence left open
// at the end counts as what has arrived (a lone ESC is the Esc key).
std::vector<KeyPress> decode_terminal_input(std::string_view bytes, const char* term);

// The decoder of a running terminal: bytes in as they are read, keys out. A sequence
// that has begun but not ended waits escape_wait_ms for the rest; after that, what has
// come counts as it stands (a lone ESC is the Esc key).
class TerminalInput {
public:
    static constexpr int escape_wait_ms = 25;

    explicit TerminalInput(const char* term);
    ~TerminalInput();
    TerminalInput(const TerminalInput&) = delete;
    TerminalInput& operator=(const TerminalInput&) = delete;

    bool ok() const;
    void push(std::string_view bytes);
    // The keys complete so far; with `force`, an unfinished sequence is taken as it stands.
    std::vector<KeyPress> take(bool force);
    // Whether bytes wait for the rest of their sequence.
    bool pending() const { return pending_; }

private:
    struct Decoder;
    std::unique_ptr<Decoder> decoder_;
    bool pending_ = false;
};

}  // namespace pc
