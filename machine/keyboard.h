// The keyboard controller (port 0x60, scan code set 1) and the BIOS side of the
// keyboard: the INT 9 translation into (character, scan code) pairs, the 15-key
// queue, shift state, typematic repeat and the Ctrl-Break flag.
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "machine/clock.h"

namespace pc {

// Set-1 make codes of the keys the hosts and scripts name.
namespace scan {
inline constexpr std::uint8_t esc = 0x01, backspace = 0x0E, tab = 0x0F, enter = 0x1C,
                              ctrl = 0x1D, lshift = 0x2A, rshift = 0x36, alt = 0x38,
                              space = 0x39, caps_lock = 0x3A, f1 = 0x3B, f10 = 0x44,
                              num_lock = 0x45, scroll_lock = 0x46, home = 0x47, up = 0x48,
                              pgup = 0x49, left = 0x4B, right = 0x4D, end = 0x4F,
                              down = 0x50, pgdn = 0x51, ins = 0x52, del = 0x53,
                              f11 = 0x57, f12 = 0x58;
}

// The US layout: what each set-1 make code from 0x00 to 0x39 types, unshifted and
// shifted (0: nothing). The BIOS translates keys by it; hosts type text by it.
inline constexpr std::array<char, 0x3A> us_unshifted = {
    0,   27,  '1', '2', '3', '4', '5', '6', '7', '8', '9', '0', '-', '=', 8,   9,
    'q', 'w', 'e', 'r', 't', 'y', 'u', 'i', 'o', 'p', '[', ']', 13,  0,   'a', 's',
    'd', 'f', 'g', 'h', 'j', 'k', 'l', ';', '\'', '`', 0,  '\\', 'z', 'x', 'c', 'v',
    'b', 'n', 'm', ',', '.', '/', 0,   '*', 0,   ' '};
inline constexpr std::array<char, 0x3A> us_shifted = {
    0,   27,  '!', '@', '#', '$', '%', '^', '&', '*', '(', ')', '_', '+', 8,   0,
    'Q', 'W', 'E', 'R', 'T', 'Y', 'U', 'I', 'O', 'P', '{', '}', 13,  0,   'A', 'S',
    'D', 'F', 'G', 'H', 'J', 'K', 'L', ':', '"', '~', 0,   '|', 'Z', 'X', 'C', 'V',
    'B', 'N', 'M', '<', '>', '?', 0,   '*', 0,   ' '};

struct KeyEntry {
    std::uint8_t character;
    std::uint8_t scan_code;
};

class Keyboard {
public:
    static constexpr int queue_capacity = 15;  // 32-byte BIOS buffer, one slot kept free
    static constexpr Micros typematic_delay_us = 500'000;
    static constexpr Micros typematic_period_us = 1'000'000 * 10 / 109;  // 10.9 per second

    // What the keyboard sends: a make code (pressed) or its break code. `extended`
    // keys come behind an E0 prefix (grey arrows, Home ... Del, right Ctrl/Alt).
    // Returns false when the BIOS queue was full and the key was dropped (beep).
    // `typed`, when given, is what a layout other than the US one makes of the key: it is
    // queued (and repeated) instead of the US translation.
    bool key_down(std::uint8_t make, bool extended, Micros now,
                  std::optional<KeyEntry> typed = std::nullopt);
    void key_up(std::uint8_t make, bool extended);

    // A character entered by other means than a US key (Alt+numpad, a layout's
    // own letters): queued as is. Returns false when the queue is full.
    bool type_character(std::uint8_t character, std::uint8_t scan_code);

    // Ctrl+Break as the BIOS handles it: the flag, and an empty entry in the queue.
    void ctrl_break();

    bool queue_empty() const { return head_ == tail_; }
    int queued() const { return (tail_ - head_ + queue_slots) % queue_slots; }
    std::optional<KeyEntry> pop();
    void flush() { head_ = tail_; }

    std::uint8_t port60() const { return port60_; }
    bool shift() const { return lshift_ || rshift_; }
    bool ctrl_down() const { return ctrl_; }
    bool alt_down() const { return alt_; }

    // Typematic: the held key repeats while time passes.
    std::optional<Micros> next_repeat() const {
        // key_down holds no modifier: a modifier never repeats.
        if (held_make_ == 0) return std::nullopt;
        return next_repeat_at_;
    }
    bool repeat(Micros now);  // false when the repeat was dropped (beep)

    bool break_flag = false;  // set by Ctrl+Break, taken by the console

private:
    static constexpr int queue_slots = queue_capacity + 1;
    bool enqueue(KeyEntry entry);
    std::optional<KeyEntry> translate(std::uint8_t make, bool extended) const;

    std::array<KeyEntry, queue_slots> queue_{};
    int head_ = 0;
    int tail_ = 0;
    std::uint8_t port60_ = 0;
    bool lshift_ = false, rshift_ = false, ctrl_ = false, alt_ = false, caps_ = false;
    // The key that repeats: the last one pressed, until it is released.
    std::uint8_t held_make_ = 0;
    bool held_extended_ = false;
    std::optional<KeyEntry> held_typed_;
    Micros next_repeat_at_ = 0;
};

}  // namespace pc
