// A program's run, prepared and carried out alike for the native start and the page: the
// machine made for it, what the file it shows says of itself, then the program on a ready
// host (the machine's links made, the console attached, the program until it ends,
// returning or through ProgramExit, the host's end of the run, the links taken away).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/interface/host.h"
#include "hosts/record/recording.h"

namespace pc {

// The machine of a run: the program's DOS name for `path`, its drive and its arguments.
std::unique_ptr<Machine> machine_for_run(std::string_view path, std::unique_ptr<Disk> disk,
                                         std::vector<std::string> arguments = {});

// What the program's shown file says of itself (traits.shown_file, read through the
// machine's drive as the program will read it), and whether the program will find it.
struct ShownFile {
    bool missing = false;
    std::string caption;  // the SAUCE title, author and group; empty for none
    // The screen its SAUCE flags ask for: the text modes (iCE colours, 8-dot cells), set up
    // as a resident setting would, and whether its dots are square.
    TextModeSetting screen;
    bool square_dots = false;
};
ShownFile look_at_shown_file(Machine& machine, const ProgramTraits& traits);

// The process's exit code, as the host gives it. The host is told the program's traits
// and what the shown file says of itself first, and the machine takes the screen the file
// asks for. A recording of the run ends as the program ends, before the host's end of the
// run, and never changes its result.
int run_on_host(Machine& machine, Host& host, void (*program)(), const ProgramTraits& traits,
                const ShownFile& shown = {}, std::unique_ptr<Recording> recording = nullptr);

// The name DOS gives the program started as `path`: its file name upper-cased, with
// ".EXE" ("build/dravint" is "DRAVINT.EXE").
std::string dos_program_name(std::string_view path);

}  // namespace pc
