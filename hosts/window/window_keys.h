// The window's keyboard: SDL's key and text events turned into what a PC keyboard sends,
// given to the machine frame by frame. Host keys (fullscreen, screenshot, recording) are
// taken here and never reach the machine.
#pragma once

#include <SDL.h>

#include <array>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/keys/pc_keys.h"

namespace pc {

class Machine;

class WindowKeyboard {
public:
    enum class HostKey { none, fullscreen, screenshot, record };

    explicit WindowKeyboard(Machine& machine) : machine_(machine) {}

    // A key, text or focus event; a host key is reported instead of being queued.
    HostKey on_event(const SDL_Event& event);
    // The keys of this frame go to the machine in order; a key that went down stays down
    // for the rest of the frame, so that a program polling port 60h once a frame sees its
    // make code however briefly it was pressed. The rest waits for the next frame.
    void apply();
    void release_all();
    // The machine's Caps Lock follows the platform's (set before the window had the keys).
    void sync_caps_lock();

    // After the program's end: keys no longer reach the machine, and the first key
    // pressed (not a modifier) is reported by final_key_pressed().
    void start_final_wait();
    bool final_key_pressed() const { return final_key_; }

private:
    struct KeyEvent {
        enum class Kind { down, up, text, release_all } kind;
        SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
        Uint16 mod = 0;
        std::string text;  // down: the text the key made; text: text without a key
    };
    HostKey key_down_event(const SDL_KeyboardEvent& key);
    void key_pressed(const KeyEvent& key);
    void key_released(SDL_Scancode code);
    void text_typed(std::string_view utf8);

    Machine& machine_;
    bool caps_lock_ = false;
    bool text_input_seen_ = false;
    bool final_wait_ = false;
    bool final_key_ = false;
    std::array<std::optional<PcKey>, SDL_NUM_SCANCODES> sent_{};  // keys down in the machine
    std::array<bool, SDL_NUM_SCANCODES> swallowed_{};             // host keys down
    std::deque<KeyEvent> events_;
};

}  // namespace pc
