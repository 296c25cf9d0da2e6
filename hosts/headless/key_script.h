// The headless host's key script: keys typed as on a US keyboard, named keys in braces,
// waits, held keys, snapshots (the grammar is in the README).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

// One step of a key script.
struct ScriptStep {
    enum class Kind { key, character, wait, hold, idle, snap, ctrl_break };
    Kind kind = Kind::key;
    std::uint8_t make = 0;       // key, hold: set-1 make code
    bool extended = false;       // key, hold: sent behind E0
    bool shift = false;          // key, hold: typed with shift down
    std::uint8_t character = 0;  // character: queued as is, scan code 0
    std::uint32_t frames = 5;    // key, hold, character, ctrl_break: frames the step takes
    std::uint32_t ms = 0;        // wait
    std::string name;            // snap
};

// Parses the script; on a malformed step returns false with a message naming it.
bool parse_key_script(std::string_view text, std::vector<ScriptStep>& steps, std::string& error);

}  // namespace pc
