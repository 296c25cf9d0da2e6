/*
 * Sorts incoming keys by urgency: add() gives Ctrl-Break and Esc their own way in and queues the
 * rest, and run() moves the queue on in order. They share next_press_at_, before which run()
 * presses nothing. The caller has to come back to run() at the instant next_due() names, or
 * releases and a waiting break come late.
 */
#include "hosts/terminal/key_feeder.h"

#include <algorithm>

#include "machine/machine.h"

namespace pc {

void KeyFeeder::add(Machine& machine, const KeyPress& key, bool holding) {
    if (key.kind == KeyPress::Kind::ctrl_break) {
        backlog_.clear();
        // An Esc just pressed keeps its time alone on the port: the break comes after it.
        if (machine.now() < next_press_at_) break_waiting_ = key;
        else press_alone(machine, key);
        return;
    }
    // While holding, Esc goes on to the backlog like other keys and is bound by its limit.
    if (!holding && key.kind == KeyPress::Kind::key && key.make == scan::esc) {
        // Typed too fast: what finds the BIOS queue full beeps and is lost.
        for (const KeyPress& waiting : backlog_) presser_.press(machine, waiting, machine.now() + hold_us);
        backlog_.clear();
        press_alone(machine, key);
        return;
    }
    if (backlog_.size() >= backlog_limit) {
        machine.beep();
        return;
    }
    backlog_.push_back(key);
    run(machine, holding);
}

void KeyFeeder::press_alone(Machine& machine, const KeyPress& key) {
    presser_.press(machine, key, machine.now() + hold_us);
    next_press_at_ = machine.now() + spacing_us;
}

void KeyFeeder::run(Machine& machine, bool holding) {
    // Comes before the returns below, so keys go up even during the spacing or while holding.
    presser_.release_due(machine);
    if (machine.now() < next_press_at_) return;
    if (break_waiting_) {
        press_alone(machine, *break_waiting_);
        break_waiting_.reset();
        // The break has just begun a spacing of its own, so the backlog waits for a later call.
        return;
    }
    if (holding) return;
    while (!backlog_.empty() && machine.keyboard.queued() < Keyboard::queue_capacity) {
        presser_.press(machine, backlog_.front(), machine.now() + hold_us);
        backlog_.pop_front();
    }
}

std::optional<Micros> KeyFeeder::next_due(const Machine& machine, bool holding) const {
    // A full BIOS queue adds no instant, since room depends on the program's reading.
    std::optional<Micros> due = presser_.release_at();
    if (break_waiting_ ||
        (!holding && !backlog_.empty() && machine.keyboard.queued() < Keyboard::queue_capacity))
        due = due ? std::min(*due, next_press_at_) : next_press_at_;
    return due;
}

}  // namespace pc
