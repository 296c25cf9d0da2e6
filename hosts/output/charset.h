// The character set text goes out in to a terminal, as terminal programs decide it from
// the locale (nl_langinfo(CODESET) of LC_ALL, LC_CTYPE or LANG): UTF-8 only where it
// says UTF-8; an 8-bit set's own characters (its bytes 0xA0-0xFF) where it is one; else
// 7-bit ASCII. Outside UTF-8 the lines and shades go by the DEC special graphics
// (ESC ( 0 ... ESC ( B) and what neither has by its nearest ASCII character, so that no
// byte of 0x80-0x9F goes out: an 8-bit terminal takes those as C1 controls.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace pc {

class Charset {
public:
    enum class Kind { utf8, eight_bit, seven_bit };
    static Charset utf8();
    static Charset seven_bit();
    // The set nl_langinfo names so ("UTF-8", "ISO-8859-1", "ANSI_X3.4-1968"); one whose
    // bytes 0xA0-0xFF are not each a character (a multibyte set), or unknown, is 7-bit.
    static Charset of_codeset(std::string_view codeset);
    // The environment's, read once without touching the process's own locale (which the
    // programs leave at "C"). A locale the system lacks is told by its name, as terminal
    // programs do: UTF-8 where it names UTF-8, else 7-bit.
    static const Charset& of_locale();

    Kind kind() const { return kind_; }
    bool is_utf8() const { return kind_ == Kind::utf8; }
    // What byte b (0xA0-0xFF) of an 8-bit set shows; 0 where it is none.
    char32_t shown_by(std::uint8_t b) const { return b >= 0xA0 ? upper_[b - 0xA0] : 0; }
    // The byte of an 8-bit set that shows c; 0 where it has none.
    std::uint8_t byte_for(char32_t c) const;
    // Whether c goes out as itself, printable: a character of the set (not a control).
    bool holds(char32_t c) const;

private:
    Kind kind_ = Kind::seven_bit;
    std::array<char32_t, 96> upper_{};  // what 0xA0-0xFF show
};

// Appends c as a terminal in `charset` shows it: itself where the set holds it, else the
// DEC special graphics' character of its shape (G0 switched to them, `graphics` saying
// whether it is), else its nearest ASCII character.
void append_shown(std::string& out, char32_t c, const Charset& charset, bool& graphics);
// G0 back to ASCII where the graphics are on.
void end_graphics(std::string& out, bool& graphics);
// The nearest printable ASCII character to c (a letter without its accent, a line as
// - | +), '?' where there is none.
char nearest_ascii(char32_t c);
// UTF-8 text as a terminal title in `charset`: only the set's printable characters (a
// title has no DEC graphics), the others as their nearest ASCII, no controls.
std::string title_text(std::string_view utf8, const Charset& charset);

}  // namespace pc
