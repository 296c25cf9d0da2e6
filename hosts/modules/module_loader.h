// The parts that live in modules beside the programs (kelwarn-window.so,
// kelwarn-terminal.so, kelwarn-record.so): each opened only when it is first needed, so
// that a run loads no library it does not use.
#pragma once

#include <string>

namespace pc {

// The folder of the running program: the build folder, or the installed bin folder
// (empty if it cannot be told).
std::string program_folder();

// Opens kelwarn-NAME.so (beside the program, else where the package installs modules)
// and returns what its entry point `entry` hands out; null and a plain message when the
// module is missing or does not load (`needs` names its packages for that message).
const void* open_module(const std::string& name, const char* entry, const char* needs, std::string& error);

// The same for a module that is open already; null when it is not (nothing is loaded).
const void* loaded_module(const std::string& name, const char* entry);

}  // namespace pc
