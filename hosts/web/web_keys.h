// The page's keyboard: KeyboardEvents, as the page hands them on, turned into what a PC
// keyboard sends and given to the machine frame by frame. Nothing here needs a browser,
// so it runs in the native tests too.
#pragma once

#include <array>
#include <deque>
#include <optional>
#include <string_view>

#include "hosts/keys/pc_keys.h"

namespace pc {

class Machine;

// The USB HID usage of a KeyboardEvent.code ("KeyA" is 4), 0 for a code no PC key has.
int usb_usage_of_code(std::string_view code);

// One KeyboardEvent: its key's usage, the character its `key` names, its modifiers.
struct PageKey {
    enum class Kind { down, up, blur };
    Kind kind = Kind::down;
    int usage = 0;
    char32_t text = 0;  // `key` is one character (what the layout made), else 0
    bool dead = false;  // `key` is "Dead" or "Process": a character still being composed
    bool ctrl = false, alt = false, alt_graph = false;
    bool caps_lock = false;  // getModifierState("CapsLock") as the key went down
    bool repeat = false;     // the platform's auto-repeat
};

class PageKeyboard {
public:
    explicit PageKeyboard(Machine& machine) : machine_(machine) {}

    void on_event(const PageKey& key);
    // The keys of this frame go to the machine in order; a key that went down stays down
    // for the rest of the frame, so that a program polling port 60h once a frame sees its
    // make code however briefly it was pressed. The rest waits for the next frame.
    void apply();
    bool pending() const { return !events_.empty(); }
    void release_all();

private:
    void key_pressed(const PageKey& key);
    void key_released(int usage);
    void type_text(char32_t c);
    void follow_caps_lock(bool on);

    Machine& machine_;
    bool caps_lock_ = false;
    std::array<std::optional<PcKey>, 256> sent_{};  // keys down in the machine, by usage
    std::deque<PageKey> events_;
};

}  // namespace pc
