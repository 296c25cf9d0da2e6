// Builds without libtermkey have no terminal host.
#include "console/host/host.h"

namespace pc {

std::unique_ptr<Host> make_terminal_host(Machine&, std::string& error) {
    error = "this build has no terminal host (it needs libtermkey: apt-get install libtermkey-dev, then rebuild)";
    return nullptr;
}

}  // namespace pc
