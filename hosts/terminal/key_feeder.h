// A terminal reports presses only, and a paste or a fast typist's keys arrive in one
// read. The feeder presses them one at a time, spacing_us apart, so that a program
// polling port 0x60 once a frame sees each of them; a full BIOS queue holds the next key
// back for a while (a program that reads keys soon takes it) before it is pressed anyway
// and beeps, as on a PC. The make codes go out at the press, the break codes hold_us
// later; a press of the key that is still down is a repeat.
#pragma once

#include <cstddef>
#include <deque>
#include <optional>

#include "hosts/keys/key_presser.h"
#include "machine/clock.h"

namespace pc {

class Machine;

class KeyFeeder {
public:
    static constexpr Micros hold_us = 100'000;
    static constexpr Micros spacing_us = 20'000;
    static constexpr Micros full_queue_wait_us = 250'000;
    static constexpr std::size_t backlog_limit = 4096;

    // Ctrl-Break is pressed at once and drops the keys still waiting, as it empties the
    // BIOS queue. With `holding`, the key only joins the keys waiting.
    void add(Machine& machine, const KeyPress& key, bool holding = false);
    // The presses and releases that are due; while holding, only the releases.
    void run(Machine& machine, bool holding = false);
    // When run() next has something to do.
    std::optional<Micros> next_due(bool holding = false) const;
    void release_all(Machine& machine) { presser_.release_all(machine); }
    std::size_t waiting() const { return backlog_.size(); }

private:
    KeyPresser presser_;
    std::deque<KeyPress> backlog_;
    Micros next_press_at_ = 0;
    std::optional<Micros> blocked_since_;  // the BIOS queue was full from then on
};

}  // namespace pc
