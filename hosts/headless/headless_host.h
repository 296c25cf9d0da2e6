// The headless host: virtual time, keys from a script, and what the run leaves behind
// (a dump folder, or the last text screen on standard output).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "hosts/interface/host.h"
#include "hosts/keys/key_presser.h"
#include "hosts/headless/key_script.h"
#include "machine/machine.h"

namespace pc {

// The largest key script a run takes (far beyond any hand-written one).
inline constexpr std::size_t key_script_limit = 16u << 20;

struct HeadlessOptions {
    std::vector<ScriptStep> script;
    std::string dump_dir;  // empty: no dump, no trace
    // A run ends (exit code 124) when this much virtual time has passed since the script
    // last gave a key: a long script goes on, a program that stops taking keys does not.
    Micros time_limit_us = 600'000'000;
    // How long a program may go on reading the keyboard port once the script is used up
    // before the run ends, long enough for an animation to finish by itself; none: as
    // long as the time limit allows (for tests that drive a program's parts).
    std::optional<Micros> port_poll_grace_us = 5'000'000;
};

// The options a headless run takes from its environment: the script from the file
// PC_KEYS names (else all of standard input unless that is a terminal), PC_DUMP and
// PC_TIME_LIMIT (virtual seconds). False with a message if one of them is unusable.
bool headless_options_from_environment(HeadlessOptions& options, std::string& error);

// A count of small units as a decimal of the large one, trailing zeros dropped:
// format_decimal(14285, 3) is "14.285", format_decimal(3000000, 6) is "3".
std::string format_decimal(std::uint64_t value, int decimals);

// Where a headless run's pictures and files go: {snap} steps and the end of the run.
class HeadlessOutput {
public:
    virtual ~HeadlessOutput() = default;
    virtual void snap(const Machine& machine, const std::string& name) = 0;
    // False when something of the run could not be written (said on standard error).
    virtual bool finish(const Machine& machine, int exit_code) = 0;
    // The trace kept beside the pictures, if any.
    virtual TraceSink* trace() { return nullptr; }
};

class HeadlessHost final : public Host {
public:
    // Without an output, snaps are skipped with a warning and the end of the run prints
    // the last text screen on standard output.
    HeadlessHost(Machine& machine, HeadlessOptions options, std::unique_ptr<HeadlessOutput> output = nullptr);

    TraceSink* trace() override { return output_ ? output_->trace() : nullptr; }
    Micros next_event(const Machine& machine) override;
    void time_passed(Machine& machine) override;
    void wait_for_key(Machine& machine) override;
    std::optional<std::size_t> standard_output(std::string_view bytes) override;

    // At the end of the run: the exit event and the dump, or the last screen printed.
    // What cannot be written is said, and the exit code is then not 0.
    int finish(int exit_code, bool abandoned = false) override;

private:
    void run_due_steps(Machine& machine);
    void perform(Machine& machine, const ScriptStep& step);
    // The earliest instant the script has something to do, if anything is left.
    std::optional<Micros> next_due(Micros now) const;
    void check_time_limit(const Machine& machine);
    // Once the script has nothing left: a program that keeps polling the keyboard port.
    void check_port_polling(const Machine& machine);
    bool script_used_up() const;

    Machine& machine_;
    HeadlessOptions options_;
    std::unique_ptr<HeadlessOutput> output_;
    std::size_t next_step_ = 0;
    Micros step_time_ = 0;  // when the next step is due
    KeyPresser presser_;
    Micros last_key_at_ = 0;  // when the script last gave a key
    std::optional<Micros> used_up_at_;  // since when the script has had nothing left to do
    std::uint64_t port_reads_then_ = 0;  // the keyboard port's reads at that moment
    bool in_key_wait_ = false;  // inside wait_for_key: {idle} is satisfied
    bool finished_ = false;
};

// The headless host of this process: options from the environment, a dump folder when
// PC_DUMP names one.
std::unique_ptr<Host> make_headless_host(Machine& machine, std::string& error);

}  // namespace pc
