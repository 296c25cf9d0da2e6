// The text screen of a dump, from the machine's decode of what the monitor shows.
#pragma once

#include <string>

namespace pc {

class Machine;

// UTF-8, one line per row, trailing blanks trimmed (a NUL shows blank).
std::string screen_text(const Machine& machine);
// The cells of the text screen in screen order: code and attribute, rows x columns x 2.
std::string text_bytes(const Machine& machine);

}  // namespace pc
