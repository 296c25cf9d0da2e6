#include "hosts/output/charset.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hosts/output/unicode.h"
#include "machine/cp437.h"

#if !defined(__EMSCRIPTEN__)
#include <iconv.h>
#include <langinfo.h>
#include <locale.h>
#endif

namespace pc {
namespace {

// The nearest ASCII character of each CP437 code (the printable ASCII as itself).
constexpr std::array<char, 256> cp437_ascii = [] {
    constexpr std::string_view upper =
        "CueaaaaceeeiiiAA"   // 0x80 Ç ü é â ä à å ç ê ë è ï î ì Ä Å
        "EaAooouuyOUcLYPf"   // 0x90 É æ Æ ô ö ò û ù ÿ Ö Ü ¢ £ ¥ ₧ ƒ
        "aiounNao?--%%!<>"   // 0xA0 á í ó ú ñ Ñ ª º ¿ ⌐ ¬ ½ ¼ ¡ « »
        ":%#|++++++|+++++"   // 0xB0 shades, lines and corners
        "++++-++++++++=++"   // 0xC0
        "+++++++++++#_||\""  // 0xD0 corners, then █ ▄ ▌ ▐ ▀
        "aBGpSsutFOOd8fen"   // 0xE0 α ß Γ π Σ σ µ τ Φ Θ Ω δ ∞ φ ε ∩
        "=+><()/~o..vn2# ";  // 0xF0 ≡ ± ≥ ≤ ⌠ ⌡ ÷ ≈ ° ∙ · √ ⁿ ² ■ (no-break space)
    constexpr std::string_view control = " oo****.#o#mfdd*><|!PS-|^v><L-^v";  // 0x00-0x1F: ☺ ☻ ♥ ... ▼
    static_assert(upper.size() == 128 && control.size() == 32);
    std::array<char, 256> table{};
    for (int i = 0; i < 32; ++i) table[i] = control[i];
    for (int i = 32; i < 127; ++i) table[i] = static_cast<char>(i);
    table[127] = '^';  // ⌂
    for (int i = 0; i < 128; ++i) table[128 + i] = upper[i];
    return table;
}();

// The DEC special graphics' character of c's shape (double lines as single ones, the
// shades and half blocks as its checkerboard), 0 where it has none.
char dec_graphic(char32_t c) {
    switch (c) {
    case 0x25C6: case 0x2666: return '`';  // ◆ ♦
    case 0x2591: case 0x2592: case 0x2593: case 0x2580: case 0x2584: case 0x258C: case 0x2590: return 'a';
    case 0x00B0: return 'f';
    case 0x00B1: return 'g';
    case 0x2518: case 0x255B: case 0x255C: case 0x255D: return 'j';  // ┘ ╛ ╜ ╝
    case 0x2510: case 0x2555: case 0x2556: case 0x2557: return 'k';  // ┐ ╕ ╖ ╗
    case 0x250C: case 0x2552: case 0x2553: case 0x2554: return 'l';  // ┌ ╒ ╓ ╔
    case 0x2514: case 0x2558: case 0x2559: case 0x255A: return 'm';  // └ ╘ ╙ ╚
    case 0x253C: case 0x256A: case 0x256B: case 0x256C: return 'n';  // ┼ ╪ ╫ ╬
    case 0x2500: case 0x2550: return 'q';                            // ─ ═
    case 0x251C: case 0x255E: case 0x255F: case 0x2560: return 't';  // ├ ╞ ╟ ╠
    case 0x2524: case 0x2561: case 0x2562: case 0x2563: return 'u';  // ┤ ╡ ╢ ╣
    case 0x2534: case 0x2567: case 0x2568: case 0x2569: return 'v';  // ┴ ╧ ╨ ╩
    case 0x252C: case 0x2564: case 0x2565: case 0x2566: return 'w';  // ┬ ╤ ╥ ╦
    case 0x2502: case 0x2551: return 'x';                            // │ ║
    case 0x2264: return 'y';
    case 0x2265: return 'z';
    case 0x03C0: return '{';
    case 0x2260: return '|';
    case 0x00A3: return '}';
    case 0x00B7: case 0x2219: return '~';
    default: return 0;
    }
}

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c < 0xA0); }

#if !defined(__EMSCRIPTEN__)
bool names_utf8(std::string_view name) {
    std::string lower(name);
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return lower.find("utf-8") != std::string::npos || lower.find("utf8") != std::string::npos;
}
#endif

}  // namespace

Charset Charset::utf8() {
    Charset c;
    c.kind_ = Kind::utf8;
    return c;
}

Charset Charset::seven_bit() { return Charset{}; }

Charset Charset::of_codeset(std::string_view codeset) {
    std::string name(codeset);
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
    if (name == "UTF-8" || name == "UTF8") return utf8();
#if defined(__EMSCRIPTEN__)
    return seven_bit();
#else
    if (name.empty()) return seven_bit();  // iconv's "" would be the process's own locale
    const iconv_t to_utf32 = iconv_open("UTF-32LE", name.c_str());
    if (to_utf32 == reinterpret_cast<iconv_t>(-1)) return seven_bit();
    // One byte through the converter: its code point, 0 where it is no character alone,
    // -1 where it begins a longer one.
    auto convert = [&](std::uint8_t b) -> long {
        char in[1] = {static_cast<char>(b)};
        unsigned char out[8] = {};
        char* in_at = in;
        char* out_at = reinterpret_cast<char*>(out);
        std::size_t in_left = 1, out_left = sizeof out;
        const std::size_t done = iconv(to_utf32, &in_at, &in_left, &out_at, &out_left);
        const int error = errno;
        iconv(to_utf32, nullptr, nullptr, nullptr, nullptr);
        if (done == static_cast<std::size_t>(-1)) return error == EINVAL ? -1 : 0;
        if (sizeof out - out_left != 4) return 0;
        return static_cast<long>(out[0] | (out[1] << 8) | (out[2] << 16) | (static_cast<unsigned long>(out[3]) << 24));
    };
    Charset set;
    bool single_bytes = true;
    for (int b = 0x20; b < 0x7F && single_bytes; ++b) single_bytes = convert(static_cast<std::uint8_t>(b)) == b;
    for (int b = 0xA0; b <= 0xFF && single_bytes; ++b) {
        const long c = convert(static_cast<std::uint8_t>(b));
        if (c < 0) single_bytes = false;
        else if (c > 0 && !is_control(static_cast<char32_t>(c))) set.upper_[b - 0xA0] = static_cast<char32_t>(c);
    }
    iconv_close(to_utf32);
    // A multibyte set, or one with nothing from 0xA0 (ASCII): 7-bit.
    if (!single_bytes || std::all_of(set.upper_.begin(), set.upper_.end(), [](char32_t c) { return c == 0; }))
        return seven_bit();
    set.kind_ = Kind::eight_bit;
    return set;
#endif
}

const Charset& Charset::of_locale() {
#if defined(__EMSCRIPTEN__)
    static const Charset charset = utf8();
#else
    static const Charset charset = [] {
        if (const locale_t environment = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(nullptr))) {
            const Charset c = of_codeset(nl_langinfo_l(CODESET, environment));
            freelocale(environment);
            return c;
        }
        for (const char* variable : {"LC_ALL", "LC_CTYPE", "LANG"}) {
            const char* value = std::getenv(variable);
            if (value && *value) return names_utf8(value) ? utf8() : seven_bit();
        }
        return seven_bit();
    }();
#endif
    return charset;
}

std::uint8_t Charset::byte_for(char32_t c) const {
    if (kind_ != Kind::eight_bit || c < 0xA0) return 0;
    const auto it = std::find(upper_.begin(), upper_.end(), c);
    return it == upper_.end() ? 0 : static_cast<std::uint8_t>(0xA0 + (it - upper_.begin()));
}

bool Charset::holds(char32_t c) const {
    if (is_control(c)) return false;
    if (c < 0x80 || kind_ == Kind::utf8) return c <= 0x10FFFF;
    return byte_for(c) != 0;
}

void append_shown(std::string& out, char32_t c, const Charset& charset, bool& graphics) {
    if (charset.is_utf8() && charset.holds(c)) return append_utf8(out, c);
    if (c >= 0x20 && c < 0x7F) {
        end_graphics(out, graphics);
        out += static_cast<char>(c);
        return;
    }
    if (const std::uint8_t b = charset.byte_for(c)) {  // the set's upper half, which G0's graphics leave alone
        out += static_cast<char>(b);
        return;
    }
    if (const char g = dec_graphic(c)) {
        if (!graphics) out += "\x1b(0";
        graphics = true;
        out += g;
        return;
    }
    end_graphics(out, graphics);
    out += nearest_ascii(c);
}

void end_graphics(std::string& out, bool& graphics) {
    if (graphics) out += "\x1b(B";
    graphics = false;
}

char nearest_ascii(char32_t c) {
    if (c >= 0x20 && c < 0x7F) return static_cast<char>(c);
    const int code = unicode_to_cp437(c);
    if (code >= 0) return cp437_ascii[static_cast<std::size_t>(code)];
    switch (c) {
    case 0x2013: case 0x2014: case 0x2212: return '-';
    case 0x2018: case 0x2019: return '\'';
    case 0x201C: case 0x201D: return '"';
    default: return '?';
    }
}

std::string title_text(std::string_view utf8, const Charset& charset) {
    std::string out;
    for (std::size_t at = 0; at < utf8.size();) {
        const std::optional<char32_t> c = next_utf8(utf8, at);
        if (!c || is_control(*c)) {
            out += '?';
        } else if (charset.holds(*c)) {
            if (charset.is_utf8()) append_utf8(out, *c);
            else out += *c < 0x80 ? static_cast<char>(*c) : static_cast<char>(charset.byte_for(*c));
        } else {
            out += nearest_ascii(*c);
        }
    }
    return out;
}

}  // namespace pc
