// The headless host: virtual time, keys from a script, and a dump of the run for
// tests and scripts (screen text, text memory, the display as PNG, a trace).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "console/host/host.h"
#include "console/machine/machine.h"

namespace pc {

// One step of a key script (see the README for the format).
struct ScriptStep {
    enum class Kind { key, character, wait, hold, idle, snap, ctrl_break };
    Kind kind = Kind::key;
    std::uint8_t make = 0;       // key, hold: set-1 make code
    bool extended = false;       // key, hold: sent behind E0
    bool shift = false;          // key, hold: typed with shift down
    std::uint8_t character = 0;  // character: queued as is, scan code 0
    std::uint32_t frames = 5;    // key, hold, character, ctrl_break: frames the step takes
    std::uint32_t ms = 0;        // wait
    std::string name;            // snap
};

// Parses the script; on a malformed step returns false with a message naming it.
bool parse_key_script(std::string_view text, std::vector<ScriptStep>& steps, std::string& error);

struct HeadlessOptions {
    std::vector<ScriptStep> script;
    std::string dump_dir;  // empty: no dump, no trace
    Micros time_limit_us = 600'000'000;
};

// The options a headless run takes from its environment: the script from the file
// PC_KEYS names (else all of standard input unless that is a terminal), PC_DUMP and
// PC_TIME_LIMIT (virtual seconds). False with a message if one of them is unusable.
bool headless_options_from_environment(HeadlessOptions& options, std::string& error);

class HeadlessHost final : public Host {
public:
    HeadlessHost(Machine& machine, HeadlessOptions options);
    ~HeadlessHost() override;

    Micros next_event(const Machine& machine) override;
    void time_passed(Machine& machine) override;
    void wait_for_key(Machine& machine) override;
    void frame_started(Machine& machine) override;
    bool standard_output(std::string_view bytes) override;

    // At the end of the run: the exit event and the dump.
    int finish(int exit_code, bool abandoned = false) override;

    // The dump files, also used by {snap}: NAME.txt, NAME.bin, NAME.png.
    static std::string screen_text(const Machine& machine);  // UTF-8, one line per row
    static std::string text_bytes(const Machine& machine);   // rows x columns x 2
    static bool write_png(const Machine& machine, const std::string& path);

private:
    class FileTrace;
    struct Release {
        Micros at;
        std::uint8_t make;
        bool extended;
    };

    void run_due_steps(Machine& machine);
    void perform(Machine& machine, const ScriptStep& step);
    void press(Machine& machine, std::uint8_t make, bool extended, bool shift, Micros until);
    // The earliest instant the script has something to do, if anything is left.
    std::optional<Micros> next_due(Micros now) const;
    void check_time_limit(const Machine& machine);
    void snap(const std::string& name);
    // Writes the screen text, text memory and picture into the dump folder.
    bool write_dump(const std::string& txt_name, const std::string& bin_name,
                    const std::string& png_name);

    Machine& machine_;
    HeadlessOptions options_;
    std::size_t next_step_ = 0;
    Micros step_time_ = 0;           // when the next step is due
    std::vector<Release> releases_;  // keys still down, in the order they go up
    bool in_key_wait_ = false;       // inside wait_for_key: {idle} is satisfied
    bool finished_ = false;
    std::unique_ptr<FileTrace> trace_;
};

}  // namespace pc
