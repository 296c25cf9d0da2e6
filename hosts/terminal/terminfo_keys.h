// A terminal's own key strings, read from its terminfo entry.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace pc {

// (capability name, the bytes the key sends) for the keys the PC has; empty when the
// terminal type has no entry.
std::vector<std::pair<std::string, std::string>> terminfo_key_strings(const char* term);

}  // namespace pc
