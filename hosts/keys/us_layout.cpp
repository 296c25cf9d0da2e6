#include "hosts/keys/us_layout.h"

#include <array>

#include "machine/keyboard.h"

namespace pc {
namespace {

// Printable ASCII on a US keyboard, indexed by character - 0x20: the machine's layout
// read the other way. A character two keys type is the first key's (Shift+8 for '*', not
// the keypad's).
constexpr std::array<UsKey, 0x5F> us_keys = [] {
    std::array<UsKey, 0x5F> keys{};
    for (std::size_t make = 0; make < us_unshifted.size(); ++make) {
        for (const bool shift : {false, true}) {
            const char c = shift ? us_shifted[make] : us_unshifted[make];
            if (c < 0x20 || c > 0x7E) continue;
            UsKey& key = keys[static_cast<std::size_t>(c - 0x20)];
            if (key.make == 0) key = {static_cast<std::uint8_t>(make), shift};
        }
    }
    return keys;
}();

}  // namespace

std::optional<UsKey> us_key(char32_t c) {
    if (c < 0x20 || c > 0x7E) return std::nullopt;
    const UsKey key = us_keys[c - 0x20];
    if (key.make == 0) return std::nullopt;
    return key;
}

}  // namespace pc
