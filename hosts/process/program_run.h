// A program run on a machine and a host that are ready: the machine's links made, the
// console attached, the program until it ends (returning or through ProgramExit), the
// host's end of the run, the links taken away.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "hosts/process/host.h"
#include "hosts/record/recording.h"

namespace pc {

// The process's exit code, as the host gives it. A recording of the run ends as the
// program ends, before the host's end of the run, and never changes its result.
int run_on_host(Machine& machine, Host& host, void (*program)(), std::unique_ptr<Recording> recording = nullptr);

// The name DOS gives the program started as `path`: its file name upper-cased, with
// ".EXE" ("build/dravint" is "DRAVINT.EXE").
std::string dos_program_name(std::string_view path);

}  // namespace pc
