#include "hosts/run/program_run.h"

#include "console/console.h"
#include "hosts/files/sauce.h"

namespace pc {

std::unique_ptr<Machine> machine_for_run(std::string_view path, std::unique_ptr<Disk> disk,
                                         std::vector<std::string> arguments) {
    auto machine = std::make_unique<Machine>();
    machine->dos.program_name = dos_program_name(path);
    machine->dos.arguments = std::move(arguments);
    machine->dos.set_disk(std::move(disk));
    return machine;
}

ShownFile look_at_shown_file(Machine& machine, const ProgramTraits& traits) {
    ShownFile shown;
    Disk* disk = machine.dos.disk();
    if (!traits.shown_file || !disk) return shown;
    int file = -1;
    shown.missing = disk->open_read(traits.shown_file, file) != 0;
    if (!shown.missing) disk->close(file);
    if (const auto sauce = read_sauce(*disk, traits.shown_file)) {
        shown.caption = sauce_caption(*sauce);
        shown.screen = text_mode_setting(*sauce);
        shown.square_dots = sauce->aspect == SauceAspect::square;
    }
    return shown;
}

int run_on_host(Machine& machine, Host& host, void (*program)(), const ProgramTraits& traits,
                const ShownFile& shown, std::unique_ptr<Recording> recording) {
    host.take_traits(traits);
    if (!shown.caption.empty()) host.set_caption(shown.caption);
    if (shown.square_dots) host.set_square_dots(true);
    // Art that asks for its own screen gets it, whatever host shows it, as a viewer's
    // resident setting gives it.
    machine.install_resident_text_setting(shown.screen);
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
