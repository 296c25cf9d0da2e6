#include "hosts/terminal/key_feeder.h"

#include <algorithm>

#include "machine/machine.h"

namespace pc {

void KeyFeeder::add(Machine& machine, const KeyPress& key, bool holding) {
    if (key.kind == KeyPress::Kind::ctrl_break) {
        backlog_.clear();
        blocked_since_.reset();
        presser_.press(machine, key, machine.now() + hold_us);
        next_press_at_ = machine.now() + spacing_us;
        return;
    }
    if (backlog_.size() >= backlog_limit) {
        machine.beep();
        return;
    }
    backlog_.push_back(key);
    run(machine, holding);
}

void KeyFeeder::run(Machine& machine, bool holding) {
    const Micros now = machine.now();
    presser_.release_due(machine);
    if (holding || backlog_.empty() || now < next_press_at_) return;
    const KeyPress& key = backlog_.front();
    if (machine.keyboard.queued() >= Keyboard::queue_capacity) {
        if (!blocked_since_) blocked_since_ = now;
        if (now - *blocked_since_ < full_queue_wait_us) return;
    }
    blocked_since_.reset();
    presser_.press(machine, key, now + hold_us);
    backlog_.pop_front();
    next_press_at_ = now + spacing_us;
}

std::optional<Micros> KeyFeeder::next_due(bool holding) const {
    std::optional<Micros> due = presser_.release_at();
    if (!holding && !backlog_.empty()) {
        Micros at = next_press_at_;
        if (blocked_since_) at = std::max(at, *blocked_since_ + full_queue_wait_us);
        due = due ? std::min(*due, at) : at;
    }
    return due;
}

}  // namespace pc
