// A program run on a machine and a host that are ready: the console attached, the program
// until it ends (returning or through ProgramExit), the host's end of the run.
#pragma once

#include "hosts/common/host.h"

namespace pc {

// The process's exit code, as the host gives it.
int run_on_host(Machine& machine, Host& host, void (*program)());

}  // namespace pc
