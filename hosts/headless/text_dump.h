// The text memory of a dump, from the machine's decode of what the monitor shows.
#pragma once

#include <string>

namespace pc {

class Machine;

// The cells of the text screen in screen order: code and attribute, rows x columns x 2.
std::string text_bytes(const Machine& machine);

}  // namespace pc
