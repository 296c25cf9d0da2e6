// Choosing and running the host that shows the machine: window, terminal or headless.
#pragma once

namespace pc {

// Runs the program on a fresh machine in the host chosen by PC_HOST or by what the
// process has (a display, a terminal); returns the process exit code.
int run_program(int argc, char** argv, void (*program)());

}  // namespace pc
