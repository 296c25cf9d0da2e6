#include "hosts/modules/module_loader.h"

#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#include <vector>

#include "hosts/output/printable.h"

namespace pc {

std::string program_folder() {
    char path[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return {};
    std::string s(path, static_cast<std::size_t>(n));
    const auto slash = s.find_last_of('/');
    return slash == std::string::npos ? std::string() : s.substr(0, slash);
}

namespace {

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

}  // namespace

const void* open_module(const std::string& name, const char* entry, const char* needs, std::string& error) {
    const std::string file = "kelwarn-" + name + ".so";
    std::string tried;
    for (const std::string& path : module_paths(file)) {
        if (access(path.c_str(), F_OK) != 0) {
            tried += (tried.empty() ? "" : ", ") + printable(path);
            continue;
        }
        // Kept open for the life of the process: the module's code and its libraries' exit
        // handlers live there.
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (handle == nullptr) {
            const char* why = dlerror();
            error = "cannot load " + printable(path) + ": " + printable(why ? why : "unknown error") + " (it needs " +
                    needs + ")";
            return nullptr;
        }
        using Entry = const void* (*)();
        const auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
        const void* module = function ? function() : nullptr;
        if (module == nullptr) error = printable(path) + " has no " + entry + "; rebuild it with this program";
        return module;
    }
    error = "this build has no " + file + " (it is not in " + tried + ")";
    return nullptr;
}

const void* loaded_module(const std::string& name, const char* entry) {
    for (const std::string& path : module_paths("kelwarn-" + name + ".so")) {
        void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD);
        if (handle == nullptr) continue;
        using Entry = const void* (*)();
        const auto function = reinterpret_cast<Entry>(dlsym(handle, entry));
        return function ? function() : nullptr;
    }
    return nullptr;
}

}  // namespace pc
