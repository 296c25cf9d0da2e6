/*
 * Rewrites text in one pass from left to right, keeping nothing between calls. Bytes below 0x80
 * take the same path in every charset; higher ones are decoded as UTF-8 or looked up singly, and
 * what cannot be shown becomes an escape.
 */
#include "hosts/output/printable.h"

#include <cstdio>

#include "hosts/output/unicode.h"

namespace pc {
namespace {

void append_hex(std::string& out, unsigned value, const char* form) {
    char digits[12];
    std::snprintf(digits, sizeof digits, form, value);
    out += digits;
}

void append_ascii(std::string& out, unsigned char b) {
    switch (b) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\t': out += "\\t"; return;
    case '\n': out += "\\n"; return;
    case '\v': out += "\\v"; return;
    case '\f': out += "\\f"; return;
    case '\r': out += "\\r"; return;
    case 0x1B: out += "\\e"; return;
    // Doubling keeps escapes unambiguous: a backslash followed by n comes out as \\n, a real line
    // feed as \n.
    case '\\': out += "\\\\"; return;
    default: break;
    }
    if (b < 0x20 || b == 0x7F) append_hex(out, b, "\\x%02x");
    else out += static_cast<char>(b);
}

// Unicode's controls of direction and lines: they reorder or break what is shown around them.
bool format_control(char32_t c) {
    return c == 0x200E || c == 0x200F || c == 0x2028 || c == 0x2029 || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

}  // namespace

std::string printable(std::string_view text, const Charset& charset) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const auto b = static_cast<unsigned char>(text[at]);
        if (b < 0x80) {
            append_ascii(out, b);
            ++at;
        } else if (charset.is_utf8()) {
            const std::size_t start = at;
            // next_utf8 moves `at` itself, and the loop relies on it doing so for malformed bytes
            // too.
            const std::optional<char32_t> c = next_utf8(text, at);
            if (!c) append_hex(out, b, "\\x%02x");
            else if (*c < 0xA0) append_hex(out, static_cast<unsigned>(*c), "\\x%02x");
            else if (format_control(*c)) append_hex(out, static_cast<unsigned>(*c), "\\u%04x");
            else out.append(text.substr(start, at - start));
        } else {
            // shown_by gives 0 below 0xA0 and throughout a 7-bit set, so neither needs a case
            // here.
            if (charset.shown_by(b) != 0) out += static_cast<char>(b);
            else append_hex(out, b, "\\x%02x");
            ++at;
        }
    }
    return out;
}

}  // namespace pc
