// The US keyboard layout as hosts need it: which key, with or without shift, types a
// printable ASCII character. (The machine's keyboard holds the other direction, the
// BIOS translation of keys into characters.)
#pragma once

#include <cstdint>
#include <optional>

namespace pc {

struct UsKey {
    std::uint8_t make = 0;  // set-1 make code
    bool shift = false;
};

// The US key for a printable ASCII character (space to tilde); none for anything else.
std::optional<UsKey> us_key(char32_t c);

}  // namespace pc
