#include "hosts/host_modules.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

namespace pc {
namespace {

// The folder of the running program: the build folder, or the installed bin folder.
std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string s(path, static_cast<std::size_t>(n));
    const auto slash = s.find_last_of('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

// Where a module is looked for, in order: beside the program (a build), then where an
// installation puts them, found from the program's own place (the same for any prefix).
// Nothing the environment says chooses code to load.
std::vector<std::string> module_paths(const std::string& file) {
    std::vector<std::string> paths;
    const std::string here = program_folder();
    if (here.empty()) return paths;
    paths.push_back(here + "/" + file);
    paths.push_back(here + "/" KELWARN_MODULE_DIR_FROM_BIN "/" + file);
    return paths;
}

const char* package_of(const std::string& name) {
    return name == "window" ? "libsdl2-2.0-0 (to build: libsdl2-dev)" : "libtinfo6 (to build: libncurses-dev)";
}

}  // namespace

std::unique_ptr<Host> load_host_module(const std::string& name, Machine& machine, std::string& error) {
    const std::string file = "kelwarn-" + name + ".so";
    std::string tried;
    for (const std::string& path : module_paths(file)) {
        if (access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + path;
            continue;
        }
        // Kept open for the life of the process: the host's code and its libraries' exit
        // handlers live there.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            error = "cannot load the " + name + " host " + path + ": " + (why ? why : "unknown error") +
                    " (it needs " + package_of(name) + ")";
            return nullptr;
        }
        using Entry = const HostModule* (*)();
        const auto entry = reinterpret_cast<Entry>(dlsym(handle, "kelwarn_host_module"));
        const HostModule* module = entry ? entry() : nullptr;
        if (module == nullptr || module->abi != host_module_abi || module->machine_bytes != sizeof(Machine)) {
            error = "the " + name + " host " + path + " was built from other sources than this program; rebuild both";
            return nullptr;
        }
        Host* host = module->make(machine, error);
        return std::unique_ptr<Host>(host);
    }
    error = "this build has no " + name + " host (" + file + " is not in " + tried + ")";
    return nullptr;
}

}  // namespace pc
