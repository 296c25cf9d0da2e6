// Small things every host takes from its process: environment variables, the program's
// name.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class Machine;

// The variable's value, or null when it is unset or empty.
const char* env(const char* name);

// The program's own name in lower case, without DOS's extension: "dravint".
std::string program_title(const Machine& machine);

}  // namespace pc
