// The window's keys: SDL's key, text, focus and wheel events as the shared keyboard takes
// them. Host keys (fullscreen, screenshot, recording, copying the text) are taken here and
// never reach it.
#pragma once

#include <SDL.h>

#include <array>

#include "hosts/keys/live_keyboard.h"

namespace pc {

class WindowKeys {
public:
    enum class HostKey { none, fullscreen, screenshot, record, copy_text };
    // Lines a notch of the wheel scrolls, as terminals and viewers scroll.
    static constexpr int lines_a_notch = 3;

    explicit WindowKeys(LiveKeyboard& keyboard) : keyboard_(keyboard) {}

    // A key, text or focus event; a host key is reported instead of being passed on.
    HostKey on_event(const SDL_Event& event);
    // The machine's Caps Lock follows the platform's (set before the window had the keys).
    void sync_caps_lock();

private:
    HostKey key_down(const SDL_KeyboardEvent& key);

    LiveKeyboard& keyboard_;
    bool text_input_seen_ = false;
    std::array<bool, SDL_NUM_SCANCODES> swallowed_{};  // host keys down
};

}  // namespace pc
