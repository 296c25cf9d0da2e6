/*
 * Reads environment variables with empty counted as unset, and makes a lower-case title from the
 * machine's program name.
 */
#include "hosts/settings/host_env.h"

#include <cctype>
#include <cstdlib>

#include "machine/machine.h"

namespace pc {

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

std::string program_title(const Machine& machine) {
    std::string name = machine.dos.program_name;
    // Cuts at the first dot; a name without one stays whole.
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name;
}

}  // namespace pc
