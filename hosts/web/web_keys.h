// The page's keys: KeyboardEvents, as the page hands them on, as the shared keyboard
// takes them. Nothing here needs a browser, so it runs in the native tests too.
#pragma once

#include <optional>
#include <string_view>

#include "hosts/keys/live_keyboard.h"

namespace pc {

// The USB HID usage of a KeyboardEvent.code ("KeyA" is 4), 0 for a code no PC key has.
int usb_usage_of_code(std::string_view code);

// One KeyboardEvent (its key's usage, the character its `key` names, its modifiers), the
// window losing the keys, a character typed with no key (a phone's keyboard, an input
// method), or lines scrolled (the wheel, a swipe).
struct PageKey {
    enum class Kind { down, up, blur, text, scroll };
    Kind kind = Kind::down;
    int usage = 0;
    char32_t text = 0;  // `key` is one character (what the layout made), else 0; text: the character
    int lines = 0;      // scroll: positive down the page
    bool dead = false;  // `key` is "Dead" or "Process": a character still being composed
    bool ctrl = false, alt = false, alt_graph = false;
    bool caps_lock = false;  // getModifierState("CapsLock") as the key went down
    bool repeat = false;     // the platform's auto-repeat
};

// The event as the shared keyboard takes it; none for the platform's own repeats, which
// the machine's typematic makes itself.
std::optional<KeyEvent> page_key_event(const PageKey& key);

}  // namespace pc
