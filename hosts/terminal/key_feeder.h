// A terminal reports presses only, and a paste or a fast typist's keys arrive in one
// read. The feeder presses them as fast as the machine takes them: into the BIOS queue
// while it has room, then as the program reads, with at most a queue's worth waiting; a
// key beyond that is refused with the bell, as a PC refuses keys typed too fast. Esc and
// Ctrl-Break never wait: the keys ahead of Esc go in at once (the BIOS queue takes what it
// has room for), Ctrl-Break drops them as it empties the queue, and either is then alone
// on port 0x60 for spacing_us (a Ctrl-Break right behind an Esc waits that long), so that
// a program polling it once a frame sees it. The
// last key's make code goes out at its press, its break code hold_us later; a press of
// the key that is still down is a repeat.
#pragma once

#include <cstddef>
#include <optional>
#include <deque>
#include <optional>

#include "hosts/keys/key_presser.h"
#include "machine/clock.h"
#include "machine/keyboard.h"

namespace pc {

class Machine;

class KeyFeeder {
public:
    static constexpr Micros hold_us = 100'000;
    static constexpr Micros spacing_us = 20'000;
    static constexpr std::size_t backlog_limit = Keyboard::queue_capacity;

    // With `holding`, the key only joins the keys waiting (Esc too).
    void add(Machine& machine, const KeyPress& key, bool holding = false);
    // The presses and releases that are due; while holding, only the releases.
    void run(Machine& machine, bool holding = false);
    // When run() next has something to do (a press waits for room in the BIOS queue
    // without an instant of its own).
    std::optional<Micros> next_due(const Machine& machine, bool holding = false) const;
    void release_all(Machine& machine) { presser_.release_all(machine); }
    std::size_t waiting() const { return backlog_.size(); }

private:
    // Presses `key` now, and nothing more for spacing_us.
    void press_alone(Machine& machine, const KeyPress& key);

    KeyPresser presser_;
    std::deque<KeyPress> backlog_;
    std::optional<KeyPress> break_waiting_;  // Ctrl-Break behind an Esc just pressed
    Micros next_press_at_ = 0;
};

}  // namespace pc
