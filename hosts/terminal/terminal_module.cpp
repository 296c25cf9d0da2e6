// The terminal host module's entry: the host on the process's terminal and the wall clock,
// once standard input and output are a terminal that can be used.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "hosts/settings/settings.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/terminal/terminal_session.h"
#include "hosts/terminal/tty_port.h"

namespace pc {
namespace {

Host* make_terminal_host(Machine& machine, std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the terminal host needs a terminal on standard input and output; run the program in a terminal, or use PC_HOST=headless with a key script";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0) {
        error = "the terminal host needs a terminal that can move its cursor (TERM is \"" +
                std::string(term ? term : "") + "\")";
        return nullptr;
    }
    const auto colours = colours_for(term);
    if (!colours) {
        check_setting("PC_TERM_COLORS", error);
        return nullptr;
    }
    if (!prepare_terminal(error)) return nullptr;
    return make_terminal_host_on(machine, make_tty_port(wall_clock()), wall_clock(), term, *colours).release();
}

}  // namespace
}  // namespace pc

KELWARN_HOST_MODULE(pc::make_terminal_host)
