// CP437 and Unicode: what hosts show of the PC's bytes, and the PC byte for what a
// platform types. UTF-8 in and out.
#pragma once

#include <string>
#include <string_view>

#include "machine/cp437.h"  // unicode_to_cp437

namespace pc {

void append_utf8(std::string& out, char32_t c);

// The code points of a UTF-8 text; malformed bytes are skipped.
std::u32string utf8_code_points(std::string_view utf8);

// UTF-8 for display. NUL becomes a space, since it shows blank and a NUL in
// terminal output or a text dump would only do harm.
std::string cp437_to_utf8(std::string_view cp437_bytes);

}  // namespace pc
