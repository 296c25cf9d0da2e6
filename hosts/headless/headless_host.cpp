#include "hosts/headless/headless_host.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hosts/settings/settings.h"
#include "hosts/output/charset.h"
#include "hosts/output/printable.h"
#include "hosts/output/screen_text.h"
#include "hosts/output/standard_output.h"

namespace pc {
namespace {

// Reads a key script from `fd` up to the limit; false with the reason. A script past the
// limit is no key script (an endless source such as /dev/zero would never end).
bool read_script(int fd, std::string& text, std::string& why) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            why = std::strerror(errno);
            return false;
        }
        if (n == 0) return true;
        if (text.size() + static_cast<std::size_t>(n) > key_script_limit) {
            why = "it is larger than " + std::to_string(key_script_limit >> 20) + " MiB";
            return false;
        }
        text.append(buffer, static_cast<std::size_t>(n));
    }
}

}  // namespace

std::string format_decimal(std::uint64_t value, int decimals) {
    std::uint64_t unit = 1;
    for (int i = 0; i < decimals; ++i) unit *= 10;
    std::string s = std::to_string(value / unit);
    std::string fraction = std::to_string(value % unit);
    if (fraction == "0") return s;
    fraction.insert(0, static_cast<std::size_t>(decimals) - fraction.size(), '0');
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return s + '.' + fraction;
}

bool headless_options_from_environment(HeadlessOptions& options, std::string& error) {
    std::string script;
    std::string why;
    if (const std::optional<std::string> keys = setting_text("PC_KEYS")) {
        // Opened without blocking and taken only as a regular file: a FIFO or a device
        // named here would hold the run before it starts.
        const int fd = ::open(keys->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        struct stat st {};
        if (fd < 0) {
            why = std::strerror(errno);
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            why = "it is not a regular file";
        } else {
            read_script(fd, script, why);
        }
        if (fd >= 0) ::close(fd);
        if (!why.empty()) {
            error = "cannot use the key script PC_KEYS=" + printable(*keys) + ": " + why;
            return false;
        }
    } else if (!isatty(0)) {
        // (A terminal on standard input is a person, not a script: that run gets no keys.)
        if (!read_script(0, script, why)) {
            error = "cannot use the key script from standard input: " + why;
            return false;
        }
    }
    if (!parse_key_script(script, options.script, error)) return false;

    options.dump_dir = setting_text("PC_DUMP").value_or("");

    if (!check_setting("PC_TIME_LIMIT", error)) {
        error = printable(error);
        return false;
    }
    if (const auto seconds = setting_seconds("PC_TIME_LIMIT"))
        options.time_limit_us = static_cast<Micros>(std::llround(*seconds * 1e6));
    return true;
}

// --- the host

HeadlessHost::HeadlessHost(Machine& machine, HeadlessOptions options, std::unique_ptr<HeadlessOutput> output)
    : machine_(machine), options_(std::move(options)), output_(std::move(output)) {}

std::optional<Micros> HeadlessHost::next_due(Micros now) const {
    // A key that is down goes up before the next step begins.
    if (const auto release = presser_.release_at()) return release;
    // A {wait} at the end lets its time pass before the script is used up.
    if (next_step_ >= options_.script.size()) return step_time_ > now ? std::optional(step_time_) : std::nullopt;
    // An {idle} that has been reached waits for the program, not for the clock.
    if (options_.script[next_step_].kind == ScriptStep::Kind::idle && step_time_ <= now) {
        return std::nullopt;
    }
    return step_time_;
}

Micros HeadlessHost::next_event(const Machine& machine) {
    Micros t = last_key_at_ + options_.time_limit_us;
    if (const auto due = next_due(machine.now())) t = std::min(t, *due);
    // The watch on a used-up script's port polling: it starts at once, then looks again
    // when its grace is over.
    if (options_.port_poll_grace_us && script_used_up())
        t = std::min(t, used_up_at_ ? *used_up_at_ + *options_.port_poll_grace_us : machine.now());
    return t;
}

void HeadlessHost::time_passed(Machine& machine) {
    run_due_steps(machine);
    check_time_limit(machine);
    check_port_polling(machine);
}

void HeadlessHost::check_time_limit(const Machine& machine) {
    if (machine.now() - last_key_at_ < options_.time_limit_us) return;
    std::fprintf(stderr,
                 "headless: virtual time limit of %s s reached since the key script last gave a key "
                 "(PC_TIME_LIMIT); the program did not finish\n",
                 format_decimal(options_.time_limit_us, 6).c_str());
    throw ProgramExit{124};
}

bool HeadlessHost::script_used_up() const {
    return next_step_ >= options_.script.size() && !presser_.release_at() && step_time_ <= machine_.now();
}

void HeadlessHost::check_port_polling(const Machine& machine) {
    if (!options_.port_poll_grace_us || !script_used_up()) return;
    if (!used_up_at_) {
        used_up_at_ = machine.now();
        port_reads_then_ = machine.keyboard_port_reads();
        return;
    }
    if (machine.now() - *used_up_at_ < *options_.port_poll_grace_us) return;
    if (machine.keyboard_port_reads() == port_reads_then_) {
        // Busy with something else: watch again from here.
        used_up_at_ = machine.now();
        return;
    }
    std::fprintf(stderr,
                 "headless: the key script is used up and the program keeps reading the keyboard port "
                 "for a key (as the intro waits for Esc); give it that key in the script, e.g. {Esc}, "
                 "through PC_KEYS or standard input\n");
    throw ProgramExit{124};
}

void HeadlessHost::run_due_steps(Machine& machine) {
    const Micros now = machine.now();
    for (;;) {
        presser_.release_due(machine);
        if (presser_.release_at() || next_step_ >= options_.script.size() || step_time_ > now) return;
        const ScriptStep& step = options_.script[next_step_];
        if (step.kind == ScriptStep::Kind::idle) {
            if (!in_key_wait_) return;
            step_time_ = now;
            ++next_step_;
            continue;
        }
        ++next_step_;
        perform(machine, step);
    }
}

void HeadlessHost::perform(Machine& machine, const ScriptStep& step) {
    // Steps follow the script's own timeline, which a late clock does not stretch.
    const Micros at = step_time_;
    const Micros until = at + frame_start_us(step.frames);
    KeyPress key;
    if (step.kind != ScriptStep::Kind::wait && step.kind != ScriptStep::Kind::snap) last_key_at_ = at;
    switch (step.kind) {
    case ScriptStep::Kind::key:
    case ScriptStep::Kind::hold:
        key.make = step.make;
        key.extended = step.extended;
        key.shift = step.shift;
        presser_.press(machine, key, until);
        step_time_ = until;
        break;
    case ScriptStep::Kind::character:
        key.kind = KeyPress::Kind::character;
        key.character = step.character;
        presser_.press(machine, key, until);
        step_time_ = until;
        break;
    case ScriptStep::Kind::ctrl_break:
        key.kind = KeyPress::Kind::ctrl_break;
        presser_.press(machine, key, until);
        step_time_ = until;
        break;
    case ScriptStep::Kind::wait:
        step_time_ = at + Micros{step.ms} * 1000;
        break;
    case ScriptStep::Kind::snap:
        if (output_) output_->snap(machine, step.name);
        else std::fprintf(stderr, "headless: {snap %s} skipped: no dump folder (PC_DUMP)\n", step.name.c_str());
        break;
    case ScriptStep::Kind::idle:
        break;  // run_due_steps handles it
    }
}

void HeadlessHost::wait_for_key(Machine& machine) {
    struct KeyWait {
        bool& flag;
        explicit KeyWait(bool& f) : flag(f) { flag = true; }
        ~KeyWait() { flag = false; }
    } key_wait(in_key_wait_);

    run_due_steps(machine);
    while (machine.keyboard.queue_empty()) {
        auto t = next_due(machine.now());
        if (!t) {
            std::fprintf(stderr,
                         "headless: the key script is used up and the program waits for a key "
                         "(a key read with an empty keyboard queue); give it more keys, e.g. {Enter} "
                         "or {Esc}, in the script (PC_KEYS or standard input)\n");
            throw ProgramExit{124};
        }
        // A held key may repeat before it goes up.
        if (const auto repeat = machine.keyboard.next_repeat()) t = std::min(*t, *repeat);
        const Micros target = std::max(std::min(*t, last_key_at_ + options_.time_limit_us), machine.now() + 1);
        machine.advance_to(target);
        run_due_steps(machine);
        check_time_limit(machine);
    }
}

std::optional<std::size_t> HeadlessHost::standard_output(std::string_view bytes) {
    return dos_standard_output(bytes);
}

int HeadlessHost::finish(int exit_code, bool abandoned) {
    if (finished_) return exit_code;
    finished_ = true;
    // What the host could not write makes the run a failure, unless the program's own
    // code already says it failed.
    const int failed = exit_code != 0 ? exit_code : output_failed_exit;
    if (output_) return output_->finish(machine_, exit_code) ? exit_code : failed;
    // A closed pipe has ended the run: nothing more is written.
    if (abandoned) return exit_code;
    // Without a dump a script still sees how the program left the screen.
    // A terminal gets it in its own set; a file or a pipe, UTF-8.
    std::string text = screen_text(machine_, {.blank_rows_at_end = false,
                                              .charset = isatty(STDOUT_FILENO) ? &Charset::of_locale() : nullptr});
    if (text.empty()) text = "\n";  // a blank screen still prints its one line
    const OutputResult result = write_standard_output(text);
    if (result.written == text.size() || standard_output_closed()) return exit_code;
    std::fprintf(stderr, "headless: cannot print the last screen on standard output: %s\n",
                 std::strerror(result.error));
    return failed;
}

}  // namespace pc
