/*
 * Encodes code points as UTF-8 and decodes them again. CP437 bytes go through the machine's table
 * to a code point first, then through the same encoder.
 */
#include "hosts/output/unicode.h"

#include "machine/cp437.h"

namespace pc {

void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // U+2551, the double vertical line, becomes E2 95 91: its top 4 bits, then 6 and 6.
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

std::u32string utf8_code_points(std::string_view utf8) {
    std::u32string out;
    // The loop has no step of its own: next_utf8 must move `at` on, even when it yields no
    // character.
    for (std::size_t at = 0; at < utf8.size();)
        if (const auto c = next_utf8(utf8, at)) out.push_back(*c);
    return out;
}

std::string cp437_to_utf8(std::string_view cp437_bytes) {
    std::string out;
    // CP437's characters all lie below U+10000, so three bytes each is the most needed.
    out.reserve(cp437_bytes.size() * 3);
    for (char byte : cp437_bytes) {
        const char32_t c = cp437_to_unicode[static_cast<unsigned char>(byte)];
        append_utf8(out, c == 0 ? U' ' : c);
    }
    return out;
}

}  // namespace pc
