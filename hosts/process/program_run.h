// A program run on a machine and a host that are ready: the console attached, the program
// until it ends (returning or through ProgramExit), the host's end of the run.
#pragma once

#include <functional>

#include "hosts/process/host.h"

namespace pc {

// The process's exit code, as the host gives it. `program_ended` runs as the program
// ends, before the host's end of the run (a recording ends there).
int run_on_host(Machine& machine, Host& host, void (*program)(), const std::function<void()>& program_ended = {});

}  // namespace pc
