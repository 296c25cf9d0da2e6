/*
 * Turns timed key presses into key_down and key_up calls on the machine's keyboard. press() notes
 * in down_ what it sent and in release_at_ when that ends; nothing goes up by itself, so
 * release_due() has to be called as the machine's clock advances.
 */
#include "hosts/keys/key_presser.h"

#include "machine/machine.h"

namespace pc {

void KeyPresser::press(Machine& machine, const KeyPress& key, Micros release_at) {
    Keyboard& keyboard = machine.keyboard;
    const Micros now = machine.now();
    if (key.kind == KeyPress::Kind::character) {
        release_all(machine);
        if (!keyboard.type_character(key.character, 0)) machine.beep();
        return;
    }
    // key_ outlives a release, so down_ is checked too: otherwise the same key pressed later would
    // go down without its modifiers and never be noted for release.
    if (key.kind == KeyPress::Kind::key && !down_.empty() && key == key_) {
        if (!keyboard.key_down(key.make, key.extended, now)) machine.beep();
        release_at_ = release_at;
        return;
    }
    release_all(machine);
    auto hold = [&](std::uint8_t make) {
        keyboard.key_down(make, false, now);
        down_.push_back({make, false});
    };
    if (key.kind == KeyPress::Kind::ctrl_break) {
        hold(scan::ctrl);
        keyboard.ctrl_break();
    } else {
        if (key.shift) hold(scan::lshift);
        if (key.ctrl) hold(scan::ctrl);
        if (key.alt) hold(scan::alt);
        if (!keyboard.key_down(key.make, key.extended, now)) machine.beep();
        down_.push_back({key.make, key.extended});
    }
    key_ = key;
    release_at_ = release_at;
}

void KeyPresser::release_due(Machine& machine) {
    if (!down_.empty() && machine.now() >= release_at_) release_all(machine);
}

void KeyPresser::release_all(Machine& machine) {
    // Backwards through down_: Shift+A lets go of A, then Shift.
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) machine.keyboard.key_up(it->make, it->extended);
    down_.clear();
}

std::optional<Micros> KeyPresser::release_at() const {
    if (down_.empty()) return std::nullopt;
    return release_at_;
}

}  // namespace pc
