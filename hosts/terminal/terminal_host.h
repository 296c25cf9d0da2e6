// The terminal host: the machine shown in a text terminal (locally or over SSH), text
// modes cell for cell, graphics as pictures or half blocks, keys decoded from what the
// terminal sends. It is a module (kelwarn-terminal.so), loaded only when the host choice
// picks it, on the process's terminal and the wall clock; a test makes it on a port and a
// clock of its own.
#pragma once

#include <memory>
#include <string>

#include "hosts/interface/host.h"
#include "hosts/live/host_clock.h"
#include "hosts/terminal/terminal_painter.h"
#include "hosts/terminal/terminal_port.h"

namespace pc {

// The terminal's colours by PC_TERM_COLORS, else by what it answered and the environment.
std::optional<TerminalColours> colours_for(const char* term, const TerminalAnswers& answers = {});

// The host on `port`: it asks the terminal what it shows (for probe_timeout_ms at most),
// then paints the screen as DOS left it.
std::unique_ptr<Host> make_terminal_host_on(Machine& machine, std::unique_ptr<TerminalPort> port, HostClock& clock,
                                            const char* term, TerminalColours colours);

}  // namespace pc
