#include "hosts/keys/live_keyboard.h"

#include <algorithm>
#include <vector>

#include "hosts/output/unicode.h"
#include "machine/machine.h"

namespace pc {
namespace {

bool printable(const std::optional<KeyEntry>& entry) {
    return entry && entry->character >= 0x20 && entry->character < 0x7F;
}

bool modifier_or_lock(int usage) {
    return (usage >= usb::lctrl && usage <= usb::rgui) || usage == usb::capslock || usage == usb::numlockclear ||
           usage == usb::scrolllock || usage == usb::mode;
}

// The keys that stop what runs: Esc, Ctrl+Break (Ctrl+Pause, Ctrl+Scroll Lock), Ctrl+C.
bool urgent(const KeyEvent& e) {
    if (e.kind == KeyEvent::Kind::tap)
        return e.press.kind == KeyPress::Kind::ctrl_break ||
               (e.press.kind == KeyPress::Kind::key && e.press.make == scan::esc && !e.press.extended);
    if (e.kind != KeyEvent::Kind::down) return false;
    return e.usage == usb::escape ||
           (e.ctrl && (e.usage == usb::pause || e.usage == usb::scrolllock || e.usage == usb::c));
}

// A press that would queue something in the BIOS: what its buffer bounds.
bool queues_a_key(const KeyEvent& e) {
    return e.kind == KeyEvent::Kind::text || e.kind == KeyEvent::Kind::tap ||
           (e.kind == KeyEvent::Kind::down && !modifier_or_lock(e.usage));
}

}  // namespace

bool typeable(char32_t c) { return unicode_to_cp437(c) > 0; }

void LiveKeyboard::on_event(KeyEvent event) {
    using Kind = KeyEvent::Kind;
    const bool keyed = event.kind == Kind::down || event.kind == Kind::up;
    if (keyed && (event.usage <= 0 || event.usage >= usages)) {
        // A key no PC has may still type a character.
        if (event.kind != Kind::down || event.text.empty()) return;
        event.kind = Kind::text;
        event.usage = 0;
    }
    switch (event.kind) {
    case Kind::scroll: return scroll(event.lines);
    case Kind::up:
        // The release of a key whose press was refused (or never came) has nothing to let go.
        if (!held_[static_cast<std::size_t>(event.usage)]) return;
        held_[static_cast<std::size_t>(event.usage)] = false;
        break;
    case Kind::release_all:
        held_.fill(false);
        if (!events_.empty() && events_.back().kind == Kind::release_all) return;
        break;
    case Kind::down:
    case Kind::text:
    case Kind::tap:
        if (urgent(event)) {
            if (urgent_ >= waiting_limit) return refuse();
            ++urgent_;
        } else if (queues_a_key(event)) {
            // The BIOS queue takes what it has room for at the next frame; a buffer's worth
            // more may wait for the program to read.
            const int room = final_wait_ ? 0 : Keyboard::queue_capacity - static_cast<int>(machine_.keyboard.queued());
            if (waiting_ >= waiting_limit + room || events_.size() >= event_limit) return refuse();
            ++waiting_;
        } else if (events_.size() >= event_limit) {
            return refuse();
        }
        if (event.kind == Kind::down) held_[static_cast<std::size_t>(event.usage)] = true;
        break;
    }
    events_.push_back(std::move(event));
}

// Beyond what the keyboard's buffer would hold: the PC's bell, and the key is lost.
void LiveKeyboard::refuse() {
    if (!final_wait_) machine_.beep();
}

void LiveKeyboard::apply() {
    using Kind = KeyEvent::Kind;
    tapped_.release_due(machine_);
    if (held_back_) return;
    std::vector<int> went_down;
    while (!events_.empty()) {
        const KeyEvent& next = events_.front();
        // With an urgent key waiting, nothing ahead of it waits for a frame, nor for room.
        if (urgent_ == 0) {
            if (next.kind == Kind::up && std::find(went_down.begin(), went_down.end(), next.usage) != went_down.end())
                return;
            if (!final_wait_ && queues_a_key(next) && machine_.keyboard.queued() >= Keyboard::queue_capacity) return;
        }
        const KeyEvent e = std::move(events_.front());
        events_.pop_front();
        const bool was_urgent = urgent(e);
        if (was_urgent) --urgent_;
        else if (queues_a_key(e)) --waiting_;
        switch (e.kind) {
        case Kind::down:
            went_down.push_back(e.usage);
            key_pressed(e);
            break;
        case Kind::up: key_released(e.usage); break;
        case Kind::text:
            if (!final_wait_) type_text(e.text);
            break;
        case Kind::release_all: release_all(); break;
        case Kind::tap:
            if (final_wait_) final_key_ = true;
            else tapped_.press(machine_, e.press, machine_.now() + hold_us);
            break;
        case Kind::scroll: break;  // never queued
        }
        // The urgent key has the rest of the frame to itself, so that a poll sees it.
        if (was_urgent && urgent_ == 0) return;
    }
    send_scroll();
}

void LiveKeyboard::scroll(int lines) {
    if (!scrolls_ || final_wait_) return;
    scroll_ = std::clamp(scroll_ + lines, -scroll_limit, scroll_limit);
}

// A line a key, pressed and released at once: the BIOS queue holds each as a key typed,
// and a key the program holds down is not let go by it.
void LiveKeyboard::send_scroll() {
    Keyboard& keyboard = machine_.keyboard;
    const int usage = scroll_ > 0 ? usb::down : usb::up;
    if (scroll_ == 0 || sent_[static_cast<std::size_t>(usage)]) return;
    const PcKey key = *pc_key_for_usb_usage(usage);
    while (scroll_ != 0 && keyboard.queued() < Keyboard::queue_capacity) {
        keyboard.key_down(key.make, key.extended, machine_.now());
        keyboard.key_up(key.make, key.extended);
        scroll_ += scroll_ > 0 ? -1 : 1;
    }
}

void LiveKeyboard::key_pressed(const KeyEvent& event) {
    if (final_wait_) {
        if (!modifier_or_lock(event.usage)) final_key_ = true;
        return;
    }
    Keyboard& keyboard = machine_.keyboard;
    const auto usage = static_cast<std::size_t>(event.usage);
    if (event.usage == usb::pause) {
        // Ctrl+Pause sends E0 46, the Break key; a plain Pause is the BIOS's own affair.
        if (keyboard.ctrl_down()) {
            keyboard.key_down(scan::scroll_lock, true, machine_.now());
            sent_[usage] = PcKey{scan::scroll_lock, true};
        }
        return;
    }
    const auto key = pc_key_for_usb_usage(event.usage);
    if (!key) {
        type_text(event.text);
        return;
    }
    if (event.caps_lock && key->make != scan::caps_lock) follow_caps_lock(*event.caps_lock);
    // AltGr counts as no chord whatever Ctrl and Alt it reports; a right Alt that is plain
    // Alt types what the US layout would, and so keeps its BIOS code.
    const bool left_alt = sent_[usb::lalt].has_value();
    const bool chord = !event.alt_graph && (event.ctrl || left_alt);
    const bool right_alt_only = !chord && (event.alt_graph || (event.alt && sent_[usb::ralt].has_value()));
    const char32_t first = event.text.empty() ? 0 : event.text.front();
    bool send = true;
    std::optional<KeyEntry> typed;
    if (!chord && first != 0) {
        typed = layout_entry(keyboard, caps_lock_, *key, first, chord, right_alt_only);
        // A character the PC cannot show is not typed as anything else either.
        send = typed || unicode_to_cp437(first) >= 0;
    } else if (!chord && event.dead && printable(us_entry(keyboard, caps_lock_, *key, false))) {
        send = false;  // the character comes with the key that ends the composition
    }
    if (send) {
        if (key->make == scan::caps_lock) caps_lock_ = !caps_lock_;
        if (!keyboard.key_down(key->make, key->extended, machine_.now(), typed)) machine_.beep();
        sent_[usage] = *key;
    }
    // An input method may put more than one character on a key.
    if (event.text.size() > 1) type_text(std::u32string_view(event.text).substr(1));
}

void LiveKeyboard::key_released(int usage) {
    auto& sent = sent_[static_cast<std::size_t>(usage)];
    if (!sent) return;
    const PcKey key = *sent;
    sent.reset();
    machine_.keyboard.key_up(key.make, key.extended);
}

void LiveKeyboard::type_text(std::u32string_view text) {
    for (char32_t c : text) {
        if (typeable(c) && !machine_.keyboard.type_character(static_cast<std::uint8_t>(unicode_to_cp437(c)), 0))
            machine_.beep();
    }
}

void LiveKeyboard::release_all() {
    tapped_.release_all(machine_);
    for (auto& key : sent_) {
        if (key) machine_.keyboard.key_up(key->make, key->extended);
        key.reset();
    }
}

void LiveKeyboard::follow_caps_lock(bool on) {
    if (on == caps_lock_) return;
    machine_.keyboard.key_down(scan::caps_lock, false, machine_.now());
    machine_.keyboard.key_up(scan::caps_lock, false);
    caps_lock_ = on;
}

void LiveKeyboard::start_final_wait() {
    // Keys typed ahead of the end were the program's; only a new one ends the wait.
    events_.clear();
    waiting_ = urgent_ = scroll_ = 0;
    held_.fill(false);
    release_all();
    held_back_ = false;
    final_wait_ = true;
}

}  // namespace pc
