// What a host is to the runtime: the machine's link to its platform, and the end of the
// run. The headless host is built in; the window and terminal hosts are modules, loaded
// only when the host choice picks them.
#pragma once

#include <cstddef>
#include <memory>
#include <string>

#include "machine/machine.h"

namespace pc {

// What a program makes of the pointer, as its entry point tells the hosts.
struct ProgramTraits {
    // The wheel and a swipe move it a line a Down or Up key, as newsview's page moves.
    bool scrolls_by_cursor_keys = false;
    // The DOS name of the file it shows, whose place a file of the user's may take
    // (newsview FILE, the page's own file): "news1197.klw"; null for none.
    const char* shown_file = nullptr;
};

class Host : public HostLink {
public:
    // Told before the program starts.
    virtual void take_traits(const ProgramTraits&) {}
    // The trace the host keeps of the run, if it keeps one.
    virtual TraceSink* trace() { return nullptr; }
    // What the run shows beside the picture, set before the program starts (the title,
    // author and group a news file says of itself): a window's title, a terminal's.
    virtual void set_caption(const std::string&) {}
    // Told before the program starts, of a file drawn for square pixels: its dots shown one
    // a pixel where the host can, not at the CRT's 4:3.
    virtual void set_square_dots(bool) {}
    // The program has ended with this code (abandoned: the user closed the host, and
    // nothing more is to be written). Shows or dumps the last state as the host does;
    // returns the process's exit code.
    virtual int finish(int exit_code, bool abandoned) = 0;
};

// What a host module hands the runtime. A module built from other sources than the
// program (another version of the machine) is refused rather than trusted.
struct HostModule {
    int abi;
    std::size_t machine_bytes;
    Host* (*make)(Machine& machine, std::string& error);  // null and a message when it cannot run
};
inline constexpr int host_module_abi = 4;

}  // namespace pc

// Defines the module's one exported symbol around its factory.
#define KELWARN_HOST_MODULE(factory)                                                              \
    extern "C" __attribute__((visibility("default"))) const void* kelwarn_host_module() {        \
        static const pc::HostModule module{pc::host_module_abi, sizeof(pc::Machine), factory}; \
        return &module;                                                                       \
    }
