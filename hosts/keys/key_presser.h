// Pressing keys for a host whose platform gives no releases (a terminal) or that types
// from a script (headless): modifiers go down first, then the key; all go up together
// at a later instant, the key first.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/clock.h"

namespace pc {

class Machine;

// A key as such a host hands it to the machine.
struct KeyPress {
    enum class Kind { key, character, ctrl_break };
    Kind kind = Kind::key;
    std::uint8_t make = 0;  // key: set-1 make code
    bool extended = false;  // key: behind E0
    bool shift = false, ctrl = false, alt = false;
    std::uint8_t character = 0;  // character: a CP437 code queued as is, scan code 0
    bool operator==(const KeyPress&) const = default;
};

class KeyPresser {
public:
    // Presses `key` now; it stays down until `release_at`. A character goes into the
    // BIOS queue with nothing held; Ctrl-Break holds Ctrl. The key that is still down,
    // pressed again, repeats: its make code again with no break between, as the
    // keyboard's own typematic does, and its hold is extended. A full queue beeps.
    void press(Machine& machine, const KeyPress& key, Micros release_at);
    // Lets go of the keys whose time has come.
    void release_due(Machine& machine);
    void release_all(Machine& machine);
    // When the keys that are down go up.
    std::optional<Micros> release_at() const;

private:
    struct Down {
        std::uint8_t make;
        bool extended;
    };
    std::vector<Down> down_;  // modifiers first, the key last
    KeyPress key_;            // what down_ holds
    Micros release_at_ = 0;
};

}  // namespace pc
