#include "hosts/process/program_run.h"

#include "console/console.h"

namespace pc {

int run_on_host(Machine& machine, Host& host, void (*program)(), std::unique_ptr<Recording> recording) {
    machine.attach({&host, host.trace(), recording.get()});
    console_attach(machine);
    int code = 0;
    bool abandoned = false;
    try {
        program();
    } catch (const ProgramExit& e) {
        code = e.code;
        abandoned = e.abandoned;
    }
    if (recording) {
        // Whatever the host shows after the program, the recording is complete here; a run
        // ended from outside (a close, a signal) gives the host's screen back first, and
        // the line that tells of the file comes after it.
        machine.attach({&host, host.trace()});
        recording->end(machine);
        if (!abandoned) recording.reset();
    }
    code = host.finish(code, abandoned);
    recording.reset();
    machine.attach({});
    return code;
}

std::string dos_program_name(std::string_view path) {
    if (const auto slash = path.find_last_of('/'); slash != std::string_view::npos) path.remove_prefix(slash + 1);
    std::string upper;
    for (char c : path) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 32) : c;
    return upper + ".EXE";
}

}  // namespace pc
