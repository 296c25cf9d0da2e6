// Process start for both programs: the command line, a fresh machine, the host this
// process gets, the program run on them, and its exit code.
#pragma once

#include "hosts/interface/host.h"

namespace pc {

// What the process start knows of the program it runs.
struct ProgramStart {
    const char* name;   // the command: "dravint"
    const char* about;  // what --help says the program does, before the hosts' part
    void (*program)();
    ProgramTraits traits{};  // a file given on the command line takes the place of its shown_file
};

// --help and --version answer at once; another option ends the run with exit code 2.
// Otherwise runs the program on a fresh machine in the host chosen by PC_HOST or by what
// the process has (a display, a terminal); returns the process exit code.
int run_program(int argc, char** argv, const ProgramStart& start);

}  // namespace pc
