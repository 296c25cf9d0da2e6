/*
 * Turns make and break codes into (character, scan code) entries in a ring queue that pop()
 * empties. key_down updates the port and the modifier flags, remembers an ordinary key as held and
 * queues its translation; repeat() queues the held key again until key_up releases it. Translation
 * reads the modifiers at that moment, so a repeating key follows a Shift pressed later, unless the
 * host supplied the entry itself. The caller keeps time: it passes in the clock and calls repeat()
 * when next_repeat() falls due.
 */
#include "machine/keyboard.h"

namespace pc {
namespace {

bool is_letter(char c) { return c >= 'a' && c <= 'z'; }

// The navigation block and the keypad without Num Lock: (0, scan), with Ctrl their
// own codes.
bool navigation_key(std::uint8_t make) {
    // The three codes left out are the keypad's minus, 5 and plus, which lie among the navigation
    // keys and which translate() handles apart.
    return make >= scan::home && make <= scan::del && make != 0x4A && make != 0x4C &&
           make != 0x4E;
}
std::uint8_t ctrl_navigation(std::uint8_t make) {
    switch (make) {
    case scan::home: return 0x77;
    case scan::up: return 0x8D;
    case scan::pgup: return 0x84;
    case scan::left: return 0x73;
    case scan::right: return 0x74;
    case scan::end: return 0x75;
    case scan::down: return 0x91;
    case scan::pgdn: return 0x76;
    case scan::ins: return 0x92;
    case scan::del: return 0x93;
    default: return make;
    }
}

}  // namespace

std::optional<KeyEntry> Keyboard::translate(std::uint8_t make, bool extended) const {
    const bool shifted = shift();
    if (make >= scan::f1 && make <= scan::f10) {
        // Alt outranks Ctrl, and Ctrl outranks Shift. Ctrl+F3 gives 0x5E + (0x3D - 0x3B) = 0x60.
        const int base = alt_ ? 0x68 : ctrl_ ? 0x5E : shifted ? 0x54 : scan::f1;
        return KeyEntry{0, static_cast<std::uint8_t>(base + (make - scan::f1))};
    }
    if (make == scan::f11 || make == scan::f12) {
        const int base = alt_ ? 0x8B : ctrl_ ? 0x89 : shifted ? 0x87 : 0x85;
        return KeyEntry{0, static_cast<std::uint8_t>(base + (make - scan::f11))};
    }
    if (navigation_key(make)) {
        if (!extended && shifted && !alt_ && !ctrl_) {
            // Shift inverts Num Lock on the keypad: digits.
            static constexpr char digits[] = "789-456+1230.";
            // Indexed from Home: Left is 0x4B, index 4, the digit 4. The minus, 5 and plus in the
            // string only hold places, since navigation_key rejects their codes.
            return KeyEntry{static_cast<std::uint8_t>(digits[make - scan::home]), make};
        }
        return KeyEntry{0, ctrl_ ? ctrl_navigation(make) : make};
    }
    // These must precede the table check below, which would drop them: the layout tables end at
    // 0x39.
    if (make == 0x4A) return KeyEntry{'-', make};
    if (make == 0x4E) return KeyEntry{'+', make};
    if (make == 0x4C) return std::nullopt;
    if (make >= us_unshifted.size()) return std::nullopt;
    // The grey slash and Enter share make codes with main keys, and scan code 0xE0 tells them
    // apart. Tested ahead of Alt and Ctrl, they ignore both.
    if (extended && make == 0x35) return KeyEntry{'/', 0xE0};
    if (extended && make == scan::enter) return KeyEntry{13, 0xE0};
    const char plain = us_unshifted[make];
    if (plain == 0) return std::nullopt;
    if (alt_) {
        if (is_letter(plain)) return KeyEntry{0, make};
        // The digit row with Alt: 1 is make code 0x02 and gives 0x78, the equals key 0x0D gives
        // 0x83.
        if (make >= 0x02 && make <= 0x0D) return KeyEntry{0, static_cast<std::uint8_t>(0x76 + make)};
        return std::nullopt;
    }
    if (ctrl_) {
        // Control characters count from 1, so Ctrl+C gives 3.
        if (is_letter(plain)) return KeyEntry{static_cast<std::uint8_t>(plain - 'a' + 1), make};
        switch (make) {
        case 0x01: return KeyEntry{27, make};
        case 0x03: return KeyEntry{0, make};  // Ctrl-2: NUL
        case 0x07: return KeyEntry{0x1E, make};
        case 0x0C: return KeyEntry{0x1F, make};
        case 0x0E: return KeyEntry{0x7F, make};
        case 0x0F: return KeyEntry{0, 0x94};
        case 0x1A: return KeyEntry{0x1B, make};
        case 0x1B: return KeyEntry{0x1D, make};
        case 0x1C: return KeyEntry{10, make};
        case 0x2B: return KeyEntry{0x1C, make};
        case 0x39: return KeyEntry{' ', make};
        default: return std::nullopt;
        }
    }
    // Shift+Tab has no character, and us_shifted holds 0 for it; the program knows it by its scan
    // code.
    if (make == scan::tab && shifted) return KeyEntry{0, make};
    char c = shifted ? us_shifted[make] : plain;
    // Caps Lock reverses Shift for letters alone: with both, A types a small a, while 1 still
    // types an exclamation mark.
    if (caps_ && is_letter(plain)) c = shifted ? plain : static_cast<char>(plain - 'a' + 'A');
    return KeyEntry{static_cast<std::uint8_t>(c), make};
}

bool Keyboard::key_down(std::uint8_t make, bool extended, Micros now, std::optional<KeyEntry> typed) {
    port60_ = make;
    switch (make) {
    case scan::lshift: lshift_ = true; return true;
    case scan::rshift: rshift_ = true; return true;
    case scan::ctrl: ctrl_ = true; return true;
    case scan::alt: alt_ = true; return true;
    case scan::caps_lock: caps_ = !caps_; return true;
    case scan::num_lock: return true;
    case scan::scroll_lock:
        // Ctrl+Pause arrives as E0 46; Ctrl+Scroll Lock is Break on every PC keyboard.
        if (ctrl_) ctrl_break();
        return true;
    default: break;
    }
    // Held even if it types nothing or the queue is full; a newer key takes over the repeat.
    held_make_ = make;
    held_extended_ = extended;
    held_typed_ = typed;
    next_repeat_at_ = now + typematic_delay_us;
    const auto entry = typed ? typed : translate(make, extended);
    // A key without a translation returns true, because nothing was dropped and no beep is due.
    return entry ? enqueue(*entry) : true;
}

void Keyboard::key_up(std::uint8_t make, bool extended) {
    port60_ = static_cast<std::uint8_t>(make | 0x80);
    switch (make) {
    case scan::lshift: lshift_ = false; break;
    case scan::rshift: rshift_ = false; break;
    case scan::ctrl: ctrl_ = false; break;
    case scan::alt: alt_ = false; break;
    default: break;
    }
    // Releasing an earlier key does not stop a later one from repeating. The prefix counts too, as
    // grey and keypad arrows share make codes.
    if (make == held_make_ && extended == held_extended_) held_make_ = 0;
}

bool Keyboard::repeat(Micros now) {
    if (held_make_ == 0) return true;
    port60_ = held_make_;
    next_repeat_at_ += typematic_period_us;
    // A late call skips the missed repeats instead of sending a burst. Due at 500000 but called at
    // 700000, the next is not 591743 but 791743.
    if (next_repeat_at_ <= now) next_repeat_at_ = now + typematic_period_us;
    const auto entry = held_typed_ ? held_typed_ : translate(held_make_, held_extended_);
    return entry ? enqueue(*entry) : true;
}

bool Keyboard::type_character(std::uint8_t character, std::uint8_t scan_code) {
    return enqueue(KeyEntry{character, scan_code});
}

void Keyboard::ctrl_break() {
    // Emptying the queue first guarantees room for the entry below, so its result can be ignored.
    flush();
    break_flag = true;
    enqueue(KeyEntry{0, 0});
}

bool Keyboard::enqueue(KeyEntry entry) {
    const int next = (tail_ + 1) % queue_slots;
    // One of the 16 slots stays empty, because head_ == tail_ already means an empty queue. With
    // head_ at 0 and tail_ at 15 the queue is full and the new key is refused.
    if (next == head_) return false;
    queue_[tail_] = entry;
    tail_ = next;
    return true;
}

std::optional<KeyEntry> Keyboard::pop() {
    if (queue_empty()) return std::nullopt;
    const KeyEntry e = queue_[head_];
    head_ = (head_ + 1) % queue_slots;
    return e;
}

}  // namespace pc
