// Process start: the machine, the host chosen for this process, and the program's end.
#include <cstdio>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/process/runtime.h"

#include "hosts/process/host.h"
#include "hosts/files/host_disk.h"
#include "hosts/settings/host_env.h"
#include "hosts/process/program_run.h"
#include "hosts/record/recording.h"
#include "hosts/settings/settings.h"
#include "hosts/headless/headless_host.h"
#include "hosts/modules/host_modules.h"
#include "hosts/output/standard_output.h"
#include "machine/machine.h"

namespace pc {
namespace {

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
        std::unique_ptr<Host> host;
        if (name == "window") host = load_host_module("window", machine, error);
        else if (name == "terminal") host = load_host_module("terminal", machine, error);
        else if (name == "headless") host = make_headless_host(machine, error);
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

int run_checked(int argc, char** argv, void (*program)()) {
    auto machine = std::make_unique<Machine>();
    machine->dos.program_name = dos_program_name(argc > 0 && argv[0] ? argv[0] : "");
    for (int i = 1; i < argc; ++i) machine->dos.arguments.emplace_back(argv[i]);
    machine->dos.configure(dos_config_from_environment());
    machine->dos.set_disk(make_host_disk());
    machine->stdout_redirected = stdout_redirected();

    // A recording starts before any host shows anything: one that cannot start ends the
    // run before a window opens.
    std::unique_ptr<Recording> recording;
    if (const auto path = setting_text("PC_RECORD")) {
        std::string error;
        recording = start_recording(*machine, {*path, false, !headless_host_ahead()}, error);
        if (!recording) {
            std::fprintf(stderr, "%s\n", error.c_str());
            return 2;
        }
    }

    // The VGA fonts are read by the hosts that draw glyphs, when they first need them.
    std::unique_ptr<Host> host = choose_host(*machine);
    if (!host) return 2;
    return run_on_host(*machine, *host, program, std::move(recording));
}

}  // namespace

int run_program(int argc, char** argv, void (*program)()) {
    hold_standard_descriptors();
    if (std::string error; !check_settings(error)) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 2;
    }
    const int code = run_checked(argc, argv, program);
    // Only once the host is gone (and a recording it was finishing is complete).
    end_as_closed_pipe();
    return code;
}

}  // namespace pc
