// Builds without SDL2 have no window host.
#include "console/host/host.h"

namespace pc {

std::unique_ptr<Host> make_window_host(Machine&, std::string& error) {
    error = "this build has no window host (it needs SDL2: apt-get install libsdl2-dev, then rebuild)";
    return nullptr;
}

}  // namespace pc
