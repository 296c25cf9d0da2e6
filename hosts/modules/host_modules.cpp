/*
 * Turns a host's name into a ready Host: the module hands out a table, which must match this
 * program before its make function is called.
 */
#include "hosts/modules/host_modules.h"

#include "hosts/modules/module_loader.h"

namespace pc {

std::unique_ptr<Host> load_host_module(const std::string& name, Machine& machine, std::string& error) {
    const char* needs = name == "window" ? "libsdl2-2.0-0 (to build: libsdl2-dev)" : "libtinfo6 (to build: libncurses-dev)";
    std::string why;
    const auto* module = static_cast<const HostModule*>(open_module(name, "kelwarn_host_module", needs, why));
    if (module == nullptr) {
        error = "no " + name + " host: " + why;
        return nullptr;
    }
    // The module works on this program's Machine by reference, so a differing size means the two
    // disagree about its layout.
    if (module->abi != host_module_abi || module->machine_bytes != sizeof(Machine)) {
        error = "the " + name + " host was built from other sources than this program; rebuild both";
        return nullptr;
    }
    return std::unique_ptr<Host>(module->make(machine, error));
}

}  // namespace pc
