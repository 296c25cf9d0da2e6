// Choosing and running the host that shows the machine: window, terminal or headless.
#pragma once

#include <memory>
#include <string>

#include "console/machine/machine.h"

namespace pc {

class Host : public HostLink {
public:
    // The program has ended with this code (abandoned: the user closed the host, and
    // nothing more is to be written). Shows or dumps the last state as the host does;
    // returns the process's exit code.
    virtual int finish(int exit_code, bool abandoned) = 0;
    // Whether the host draws glyphs from the VGA fonts.
    virtual bool shows_glyphs() const { return true; }
};

// Each gives null and a plain message when it cannot run in this process.
std::unique_ptr<Host> make_headless_host(Machine& machine, std::string& error);
std::unique_ptr<Host> make_window_host(Machine& machine, std::string& error);
std::unique_ptr<Host> make_terminal_host(Machine& machine, std::string& error);

// Runs the program on a fresh machine in the host chosen by PC_HOST or by what the
// process has (a display, a terminal); returns the process exit code.
int run_program(int argc, char** argv, void (*program)());

}  // namespace pc
