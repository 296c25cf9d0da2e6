// Process start for both programs: a fresh machine, the host this process gets, the
// program run on them, and its exit code.
#pragma once

#include "hosts/process/host.h"

namespace pc {

// Runs the program on a fresh machine in the host chosen by PC_HOST or by what the
// process has (a display, a terminal); returns the process exit code.
int run_program(int argc, char** argv, void (*program)(), const ProgramTraits& traits = {});

}  // namespace pc
