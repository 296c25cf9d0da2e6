/*
 * Converts text both ways between CP437 and Unicode. The forward direction indexes
 * cp437_to_unicode by byte and encodes each result as UTF-8; the way back searches an inverse of
 * the same table, sorted by code point at compile time. Since both rest on one table, a change
 * there carries over to the inverse.
 */
#include "console/machine/cp437.h"

#include <algorithm>
#include <cstdint>

namespace pc {
namespace {

struct Reverse {
    char32_t code_point;
    std::uint8_t cp437;
};

constexpr std::array<Reverse, 256> reverse_table = [] {
    std::array<Reverse, 256> table{};
    for (int i = 0; i < 256; ++i) {
        table[i] = {cp437_to_unicode[i], static_cast<std::uint8_t>(i)};
    }
    std::ranges::sort(table, {}, &Reverse::code_point);
    return table;
}();

// Each code point has one code, or the inverse would be ambiguous.
static_assert(std::ranges::adjacent_find(reverse_table, {}, &Reverse::code_point) ==
              reverse_table.end());

// Three bytes are the longest form made here: U+2588 becomes E2 96 88.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        // The table holds nothing beyond the Basic Multilingual Plane.
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
}

}  // namespace

std::string cp437_to_utf8(std::string_view cp437_bytes) {
    std::string out;
    out.reserve(cp437_bytes.size() * 3);
    for (char byte : cp437_bytes) {
        // Where char is signed, bytes from 0x80 up would give a negative index without the cast.
        char32_t c = cp437_to_unicode[static_cast<unsigned char>(byte)];
        append_utf8(out, c == 0 ? U' ' : c);
    }
    return out;
}

int unicode_to_cp437(char32_t c) {
    // Printable ASCII skips the search; control codes and 0x7F still go through the table.
    if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
    auto it = std::ranges::lower_bound(reverse_table, c, {}, &Reverse::code_point);
    if (it == reverse_table.end() || it->code_point != c) return -1;
    return it->cp437;
}

}  // namespace pc
