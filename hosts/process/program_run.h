// A program run on a machine and a host that are ready: the console attached, the program
// until it ends (returning or through ProgramExit), the host's end of the run.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "hosts/process/host.h"

namespace pc {

// The process's exit code, as the host gives it. `program_ended` runs as the program
// ends, before the host's end of the run (a recording ends there).
int run_on_host(Machine& machine, Host& host, void (*program)(), const std::function<void()>& program_ended = {});

// The name DOS gives the program started as `path`: its file name upper-cased, with
// ".EXE" ("build/dravint" is "DRAVINT.EXE").
std::string dos_program_name(std::string_view path);

}  // namespace pc
