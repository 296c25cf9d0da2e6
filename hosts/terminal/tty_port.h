// The process's own terminal as the terminal host's port: standard input and output, its
// settings and signals (terminal_session.h), tmux asked where the host runs in it.
#pragma once

#include <memory>

#include "hosts/live/host_clock.h"
#include "hosts/terminal/terminal_port.h"

namespace pc {

std::unique_ptr<TerminalPort> make_tty_port(const HostClock& clock);

}  // namespace pc
