// Code page 437, the PC's character set: the shape the character generator shows for
// each byte, named by its Unicode code point, and the way back. Text memory, files and
// keys all carry CP437 bytes; hosts show them as Unicode (hosts/output/unicode.h), and a
// program's art written in Unicode is read back at compile time.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace pc {

// The glyph each byte shows on an IBM PC display, as a Unicode code point. The control
// range 0x01-0x1F and 0x7F are the graphic shapes (smileys, arrows, house) a VGA draws
// for them; 0x00 is the empty NUL glyph.
inline constexpr std::array<char32_t, 256> cp437_to_unicode = {
    // 0x00
    0x0000, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,
    // 0x10
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
    // 0x20
    0x0020, 0x0021, 0x0022, 0x0023, 0x0024, 0x0025, 0x0026, 0x0027,
    0x0028, 0x0029, 0x002A, 0x002B, 0x002C, 0x002D, 0x002E, 0x002F,
    // 0x30
    0x0030, 0x0031, 0x0032, 0x0033, 0x0034, 0x0035, 0x0036, 0x0037,
    0x0038, 0x0039, 0x003A, 0x003B, 0x003C, 0x003D, 0x003E, 0x003F,
    // 0x40
    0x0040, 0x0041, 0x0042, 0x0043, 0x0044, 0x0045, 0x0046, 0x0047,
    0x0048, 0x0049, 0x004A, 0x004B, 0x004C, 0x004D, 0x004E, 0x004F,
    // 0x50
    0x0050, 0x0051, 0x0052, 0x0053, 0x0054, 0x0055, 0x0056, 0x0057,
    0x0058, 0x0059, 0x005A, 0x005B, 0x005C, 0x005D, 0x005E, 0x005F,
    // 0x60
    0x0060, 0x0061, 0x0062, 0x0063, 0x0064, 0x0065, 0x0066, 0x0067,
    0x0068, 0x0069, 0x006A, 0x006B, 0x006C, 0x006D, 0x006E, 0x006F,
    // 0x70
    0x0070, 0x0071, 0x0072, 0x0073, 0x0074, 0x0075, 0x0076, 0x0077,
    0x0078, 0x0079, 0x007A, 0x007B, 0x007C, 0x007D, 0x007E, 0x2302,
    // 0x80
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    // 0x90
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    // 0xA0
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    // 0xB0
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    // 0xC0
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    // 0xD0
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    // 0xE0
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    // 0xF0
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

namespace cp437_detail {
struct Reverse {
    char32_t code_point;
    std::uint8_t cp437;
};
// Plain comparisons rather than range projections: the web build's library lacks those.
constexpr bool by_code_point(const Reverse& a, const Reverse& b) { return a.code_point < b.code_point; }

inline constexpr std::array<Reverse, 256> reverse_table = [] {
    std::array<Reverse, 256> table{};
    for (int i = 0; i < 256; ++i) table[i] = {cp437_to_unicode[i], static_cast<std::uint8_t>(i)};
    std::sort(table.begin(), table.end(), by_code_point);
    return table;
}();

// Each code point has one code, or the inverse would be ambiguous.
static_assert(std::adjacent_find(reverse_table.begin(), reverse_table.end(), [](const Reverse& a, const Reverse& b) {
                  return a.code_point == b.code_point;
              }) == reverse_table.end());
}  // namespace cp437_detail

// The CP437 code that shows `c`, or -1 if there is none. The exact inverse of the
// table: U+0000 gives 0, and C0 controls and DEL give -1 since CP437 shows them as
// other shapes.
constexpr int unicode_to_cp437(char32_t c) {
    using namespace cp437_detail;
    if (c >= 0x20 && c < 0x7F) return static_cast<int>(c);
    const auto it = std::lower_bound(reverse_table.begin(), reverse_table.end(), Reverse{c, 0}, by_code_point);
    if (it == reverse_table.end() || it->code_point != c) return -1;
    return it->cp437;
}

// The UTF-8 code point that starts at `at`, and `at` past it; none for a byte that
// starts no well-formed one (an overlong form, a surrogate and a code point past
// U+10FFFF are none), and `at` past that byte alone.
constexpr std::optional<char32_t> next_utf8(std::string_view text, std::size_t& at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    const int extra = lead < 0x80 ? 0 : (lead >> 5) == 6 ? 1 : (lead >> 4) == 14 ? 2 : (lead >> 3) == 30 ? 3 : -1;
    if (extra < 0 || at + static_cast<std::size_t>(extra) >= text.size()) {
        ++at;
        return std::nullopt;
    }
    char32_t c = extra == 0 ? lead : lead & (0x3Fu >> extra);
    for (int k = 1; k <= extra; ++k) {
        const auto trail = static_cast<unsigned char>(text[at + static_cast<std::size_t>(k)]);
        if ((trail >> 6) != 2) {
            ++at;
            return std::nullopt;
        }
        c = (c << 6) | (trail & 0x3Fu);
    }
    // Otherwise one text could hide another ("/" as C0 AF), or a host be handed a code
    // point Unicode has not.
    constexpr char32_t least[] = {0, 0x80, 0x800, 0x10000};
    if (c < least[extra] || (c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) {
        ++at;
        return std::nullopt;
    }
    at += static_cast<std::size_t>(extra) + 1;
    return c;
}

}  // namespace pc
