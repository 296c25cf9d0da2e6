// Process start: the command line, the machine, the host chosen for this process, and
// the program's end.
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "hosts/process/runtime.h"

#include "hosts/interface/host.h"
#include "hosts/files/host_disk.h"
#include "hosts/settings/host_env.h"
#include "hosts/run/program_run.h"
#include "hosts/record/recording.h"
#include "hosts/settings/settings.h"
#include "hosts/headless/headless_host.h"
#include "hosts/modules/host_modules.h"
#include "hosts/modules/module_loader.h"
#include "hosts/output/standard_output.h"
#include "machine/machine.h"

namespace pc {
namespace {

// A file given to newsview is read whole into the page: far larger than any art file.
constexpr std::uint64_t given_file_limit = 16u << 20;

// A folder of the installed pack: `from_bin` from the program's own folder, as the host
// modules are found, else `in_package`, where the Debian package puts it.
std::string installed_place(const char* from_bin, const char* in_package) {
    const std::string here = program_folder();
    if (!here.empty()) {
        char resolved[PATH_MAX];
        if (realpath((here + "/" + from_bin).c_str(), resolved)) return std::string(resolved) + "/";
    }
    return std::string(in_package) + "/";
}

// Breaks `text` into lines of at most 80 columns, each after `indent` spaces (the
// first after `first`, which is already written).
std::string wrapped(const std::string& text, std::size_t first, std::size_t indent) {
    std::string out, line;
    std::size_t column = first;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && column + line.size() + 1 + word.size() > 80) {
            out += line + "\n" + std::string(indent, ' ');
            column = indent;
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    return out + line + "\n";
}

std::string usage(const ProgramStart& start) {
    const std::string name = start.name;
    std::string text = "Usage: " + name + (start.traits.shown_file ? " [FILE]" : "") + "\n       " + name +
                       " --help | --version\n\n" + start.about + "\n";
    text += wrapped("It runs on a modelled PC, shown by one host chosen at start: a window where there is a "
                    "display (DISPLAY or WAYLAND_DISPLAY), else the terminal where standard input and output are "
                    "one, else headless (keys from standard input or a key script, the last text screen printed "
                    "at the end).",
                    0, 0);
    text += "\nThe main settings, environment variables checked before the run:\n";
    for (const char* setting : {"PC_HOST", "PC_TERM_COLORS", "PC_TERM_GRAPHICS", "PC_RECORD", "PC_KEYS", "PC_DUMP"}) {
        const std::string head = std::string("  ") + setting + std::string(18 - std::strlen(setting), ' ');
        text += head + wrapped(setting_expectation(setting), head.size(), head.size());
    }
    text += "\n" + wrapped("In the terminal Ctrl+C is Ctrl-Break; pressed again within a second when the program "
                           "has not taken it, it ends the run (exit code 130).",
                           0, 0);
    text += "\n" + wrapped("The manual: man " + name + ", and the guide with the hosts' manuals in " +
                               installed_place(KELWARN_DOC_DIR_FROM_BIN, KELWARN_PACKAGE_DOC_DIR),
                           0, 0);
    return text;
}

// What the command line asks: an answer at once (--help, --version, a refusal: the exit
// code), else the arguments the program gets.
std::optional<int> read_command_line(int argc, char** argv, const ProgramStart& start,
                                     std::vector<std::string>& operands) {
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (options && arg == "--") {
            options = false;
        } else if (options && (arg == "--help" || arg == "--version")) {
            const std::string text = arg == "--help" ? usage(start)
                                                     : std::string(start.name) + " (kelwarn pack) " KELWARN_VERSION "\n";
            if (write_standard_output(text).written == text.size()) return 0;
            end_as_closed_pipe();
            return output_failed_exit;
        } else if (options && !arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "%s: unknown option %s (%s --help shows the usage)\n", start.name, arg.c_str(),
                         start.name);
            return 2;
        } else {
            operands.push_back(arg);
        }
    }
    if (start.traits.shown_file && operands.size() > 1) {
        std::fprintf(stderr, "%s: one FILE at most (%s --help shows the usage)\n", start.name, start.name);
        return 2;
    }
    return std::nullopt;
}

// Test and demonstration settings of the modelled DOS (checked before the run starts).
DosConfig dos_config_from_environment() {
    DosConfig config;
    if (const auto kb = setting_number("PC_DOS_FREE_KB")) config.free_paragraphs = static_cast<std::uint32_t>(*kb * 64);
    if (const auto free = setting_number("PC_DISK_FREE")) config.disk_free_bytes = static_cast<std::int64_t>(*free);
    config.write_protected = setting_flag("PC_DISK_READONLY");
    config.faults = setting_dos_faults();
    return config;
}

// DOS standard output is the screen unless the process's is redirected to a file or a
// pipe; a launcher's /dev/null or log socket keeps it on the screen.
bool stdout_redirected() {
    struct stat st {};
    if (fstat(1, &st) != 0) return false;
    return S_ISREG(st.st_mode) || S_ISFIFO(st.st_mode);
}

bool display_available() { return env("DISPLAY") || env("WAYLAND_DISPLAY"); }

// Whether choose_host() will pick the headless host, the one no person watches.
bool headless_host_ahead() {
    if (const auto forced = setting_text("PC_HOST")) return *forced == "headless";
    return !display_available() && !(isatty(0) && isatty(1));
}

// PC_HOST, else a window where there is a display, the terminal where standard input and
// output are one, else headless. A window that cannot open hands on to the terminal; a
// terminal that cannot be used stops the run rather than going on blind.
std::unique_ptr<Host> choose_host(Machine& machine) {
    std::string error;
    if (const auto forced = setting_text("PC_HOST")) {
        const std::string& name = *forced;
        // The settings have refused any other name.
        std::unique_ptr<Host> host =
            name == "headless" ? make_headless_host(machine, error) : load_host_module(name, machine, error);
        if (!host) std::fprintf(stderr, "%s\n", error.c_str());
        return host;
    }
    std::string why_not_window = "no display (DISPLAY is not set)";
    if (display_available()) {
        if (auto host = load_host_module("window", machine, error)) return host;
        std::fprintf(stderr, "%s\n", error.c_str());
        why_not_window = "no window";
    }
    if (isatty(0) && isatty(1)) {
        if (auto host = load_host_module("terminal", machine, error)) return host;
        std::fprintf(stderr, "%s (PC_HOST=headless runs without one)\n", error.c_str());
        return nullptr;
    }
    // Neither a window nor a terminal: say how such a run takes its keys.
    std::fprintf(stderr, "%s and %s: running headless, keys from %s (PC_HOST chooses a host)\n",
                 why_not_window.c_str(),
                 isatty(1) ? "standard input is not a terminal" : "standard output is not a terminal",
                 setting_text("PC_KEYS") ? "PC_KEYS" : "standard input");
    auto host = make_headless_host(machine, error);
    if (!host) std::fprintf(stderr, "%s\n", error.c_str());
    return host;
}

// The run once the command line and the settings are taken.
int run_checked(const ProgramStart& start, const char* argv0, const std::vector<std::string>& operands) {
    const char* shown_file = start.traits.shown_file;
    // A file given in place of the program's own stands under its name on the drive.
    GivenFile given;
    if (shown_file && !operands.empty()) {
        std::string why;
        given = {shown_file, open_given_file(operands[0], given_file_limit, why)};
        if (given.fd < 0) {
            std::fprintf(stderr, "%s: %s: %s\n", start.name, operands[0].c_str(), why.c_str());
            return 2;
        }
    }
    auto machine = machine_for_run(argv0 ? argv0 : "", make_host_disk(std::move(given)), operands);
    machine->dos.configure(dos_config_from_environment());
    machine->stdout_redirected = stdout_redirected();
    // What the program's file says of itself, and whether the program will find one.
    const ShownFile shown = look_at_shown_file(*machine, start.traits);

    // A recording starts before any host shows anything: one that cannot start ends the
    // run before a window opens.
    std::unique_ptr<Recording> recording;
    if (const auto path = setting_text("PC_RECORD")) {
        std::string error;
        recording = start_recording(*machine, {*path, false, !headless_host_ahead(), {}}, error);
        if (!recording) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }

    // The VGA fonts are read by the hosts that draw glyphs, when they first need them.
    std::unique_ptr<Host> host = choose_host(*machine);
    if (!host) return 2;
    const int code = run_on_host(*machine, *host, start.program, start.traits, shown, std::move(recording));
    // Below what the host left: the program has told its user the file is missing.
    if (shown.missing && code == 0)
        std::fprintf(stderr,
                     "%s: there is no %s here; the installed pack keeps it in %s, and any ANSI file can be given: "
                     "%s FILE\n",
                     start.name, shown_file,
                     installed_place(KELWARN_DATA_DIR_FROM_BIN, KELWARN_PACKAGE_DATA_DIR).c_str(), start.name);
    return code;
}

}  // namespace

int run_program(int argc, char** argv, const ProgramStart& start) {
    hold_standard_descriptors();
    std::vector<std::string> operands;
    if (const auto answered = read_command_line(argc, argv, start, operands)) return *answered;
    if (std::string error; !check_settings(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const int code = run_checked(start, argc > 0 ? argv[0] : nullptr, operands);
    // Only once the host is gone (and a recording it was finishing is complete): a run
    // ended by a closed pipe, or by a signal while it was recorded, ends the process as
    // that signal ends it.
    end_as_closed_pipe();
    if (const int signal = recorded_run_ending_signal()) end_by_signal(signal);
    return code;
}

}  // namespace pc
