#include "hosts/output/unicode.h"

#include <algorithm>
#include <array>
#include <cstdint>

#include "machine/cp437.h"

namespace pc {
namespace {

struct Reverse {
    char32_t code_point;
    std::uint8_t cp437;
};
// Plain comparisons rather than range projections: the web build's library lacks those.
constexpr bool by_code_point(const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; }

constexpr std::array<Reverse, 256> reverse_table = [] {
    std::array<Reverse, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = {cp437_to_unicode[i], static_cast<std::uint8_t>(i)};
    }
    std::sort(table.begin(), table.end(), by_code_point);
    return table;
}();

// Each code point has one code, or the inverse would be ambiguous.
static_assert(std::adjacent_find(reverse_table.begin(), reverse_table.end(), [](const Reverse& a, const Reverse& b) {
                  return a.code_point == b.code_point;
              }) == reverse_table.end());

}  // namespace

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::vector<char32_t> utf8_code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        const int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= utf8.size()) {
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(utf8[i + k]);
            if ((t >> 6) != 2) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
        if (ok) out.push_back(c);
    }
    return out;
}

std::string cp437_to_utf8(std::string_view cp437_bytes) {
    std::string out;
    out.reserve(cp437_bytes.size() * 3);
    for (char byte : cp437_bytes) {
        const char32_t c = cp437_to_unicode[static_cast<unsigned char>(byte)];
        append_utf8(out, c == 0 ? U' ' : c);
    }
    return out;
}

int unicode_to_cp437(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
    auto it = std::lower_bound(reverse_table.begin(), reverse_table.end(), Reverse{c, 0}, by_code_point);
    if (it == reverse_table.end() || it->code_point != c) return -1;
    return it->cp437;
}

}  // namespace pc
