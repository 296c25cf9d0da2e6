#include "hosts/process/program_run.h"

#include "console/console.h"

namespace pc {

int run_on_host(Machine& machine, Host& host, void (*program)(), const std::function<void()>& program_ended) {
    machine.host = &host;
    console_attach(machine);
    int code = 0;
    bool abandoned = false;
    try {
        program();
    } catch (const ProgramExit& e) {
        code = e.code;
        abandoned = e.abandoned;
    }
    if (program_ended) program_ended();
    code = host.finish(code, abandoned);
    machine.host = nullptr;
    machine.trace = nullptr;
    return code;
}

}  // namespace pc
