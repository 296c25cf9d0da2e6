#include "hosts/keys/us_layout.h"

#include <array>

#include "machine/keyboard.h"

namespace pc {
namespace {

// Printable ASCII on a US keyboard, indexed by character - 0x20.
constexpr std::array<UsKey, 0x5F> us_keys = [] {
    std::array<UsKey, 0x5F> keys{};
    auto put = [&keys](char c, std::uint8_t make, bool shift) {
        keys[static_cast<unsigned char>(c) - 0x20] = {make, shift};
    };
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
    const char* shifted_rows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
    const std::uint8_t first_make[] = {0x02, 0x10, 0x1E, 0x2C};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i] != 0; ++i) {
            put(rows[r][i], static_cast<std::uint8_t>(first_make[r] + i), false);
            put(shifted_rows[r][i], static_cast<std::uint8_t>(first_make[r] + i), true);
        }
    }
    put('`', 0x29, false);
    put('~', 0x29, true);
    put('\\', 0x2B, false);
    put('|', 0x2B, true);
    put(' ', scan::space, false);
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
