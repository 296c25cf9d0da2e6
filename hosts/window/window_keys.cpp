#include "hosts/window/window_keys.h"

#include <algorithm>
#include <vector>

#include "hosts/keys/frame_keys.h"
#include "hosts/output/unicode.h"
#include "machine/machine.h"

namespace pc {
namespace {

// SDL's scancodes are the USB usages the shared key table is written in.
static_assert(SDL_SCANCODE_A == usb::a && SDL_SCANCODE_0 == usb::digit_0 && SDL_SCANCODE_RETURN == usb::enter &&
              SDL_SCANCODE_F12 == usb::f12 && SDL_SCANCODE_DELETE == usb::del && SDL_SCANCODE_KP_0 == usb::kp_0 &&
              SDL_SCANCODE_NONUSBACKSLASH == usb::nonusbackslash && SDL_SCANCODE_SYSREQ == usb::sysreq &&
              SDL_SCANCODE_INTERNATIONAL5 == usb::international5 && SDL_SCANCODE_LCTRL == usb::lctrl &&
              SDL_SCANCODE_RGUI == usb::rgui && SDL_SCANCODE_APPLICATION == usb::application);

bool printable(const std::optional<KeyEntry>& entry) {
    return entry && entry->character >= 0x20 && entry->character < 0x7F;
}

bool modifier_or_lock(SDL_Scancode code) {
    switch (code) {
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_CAPSLOCK: case SDL_SCANCODE_NUMLOCKCLEAR: case SDL_SCANCODE_SCROLLLOCK:
    case SDL_SCANCODE_MODE:
        return true;
    default: return false;
    }
}

}  // namespace

WindowKeyboard::HostKey WindowKeyboard::on_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) sync_caps_lock();
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST)
            events_.push_back({KeyEvent::Kind::release_all, SDL_SCANCODE_UNKNOWN, 0, {}});
        break;
    case SDL_KEYDOWN: return key_down_event(event.key);
    case SDL_KEYUP:
        if (const SDL_Scancode code = event.key.keysym.scancode; code >= 0 && code < SDL_NUM_SCANCODES) {
            if (swallowed_[code]) swallowed_[code] = false;
            else events_.push_back({KeyEvent::Kind::up, code, 0, {}});
        }
        break;
    case SDL_TEXTINPUT:
        text_input_seen_ = true;
        events_.push_back({KeyEvent::Kind::text, SDL_SCANCODE_UNKNOWN, 0, event.text.text});
        break;
    default: break;
    }
    return HostKey::none;
}

WindowKeyboard::HostKey WindowKeyboard::key_down_event(const SDL_KeyboardEvent& event) {
    const SDL_Scancode code = event.keysym.scancode;
    // SDL puts a key's text right behind it; a layout's character belongs to the key.
    std::string text;
    SDL_Event next;
    while (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
           next.type == SDL_TEXTINPUT) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        text += next.text.text;
    }
    if (!text.empty()) text_input_seen_ = true;
    if (event.repeat) return HostKey::none;  // the machine's typematic repeats held keys
    if (code < 0 || code >= SDL_NUM_SCANCODES) return HostKey::none;
    // The host's own keys act at once and never reach the machine.
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (event.keysym.mod & KMOD_ALT)) {
        swallowed_[code] = true;
        return HostKey::fullscreen;
    }
    if (code == SDL_SCANCODE_PRINTSCREEN) {
        swallowed_[code] = true;
        // Shift+PrintScreen, the PC's own print-screen chord, no program ever sees.
        return (event.keysym.mod & KMOD_SHIFT) ? HostKey::record : HostKey::screenshot;
    }
    events_.push_back({KeyEvent::Kind::down, code, event.keysym.mod, std::move(text)});
    return HostKey::none;
}

void WindowKeyboard::apply() {
    using Kind = KeyEvent::Kind;
    apply_frame_events(
        events_, [](const KeyEvent& e) { return e.kind == Kind::down; },
        [](const KeyEvent& e) { return e.kind == Kind::up; }, [](const KeyEvent& e) { return e.code; },
        [this](const KeyEvent& e) {
            switch (e.kind) {
            case Kind::down: key_pressed(e); break;
            case Kind::up: key_released(e.code); break;
            case Kind::text: text_typed(e.text); break;
            case Kind::release_all: release_all(); break;
            }
        });
}

void WindowKeyboard::key_pressed(const KeyEvent& event) {
    const SDL_Scancode code = event.code;
    const std::string& text = event.text;
    if (final_wait_) {
        if (!modifier_or_lock(code)) final_key_ = true;
        return;
    }
    Keyboard& keyboard = machine_.keyboard;
    if (code == SDL_SCANCODE_PAUSE) {
        // Ctrl+Pause sends E0 46, the Break key; a plain Pause is the BIOS's own affair.
        if (keyboard.ctrl_down()) {
            keyboard.key_down(scan::scroll_lock, true, machine_.now());
            sent_[code] = PcKey{scan::scroll_lock, true};
        }
        return;
    }
    const std::vector<char32_t> chars = utf8_code_points(text);
    const auto key = pc_key_for_usb_usage(code);
    if (!key) {
        text_typed(text);
        return;
    }
    const Uint16 mod = event.mod;
    const bool chord = (mod & (KMOD_CTRL | KMOD_LALT)) != 0;
    const bool right_alt_only = (mod & KMOD_RALT) != 0 && !chord;
    const char32_t first = chars.empty() ? 0 : chars.front();
    bool send = true;
    std::optional<KeyEntry> typed;
    if (!chord && first != 0) {
        typed = layout_entry(keyboard, caps_lock_, *key, first, chord, right_alt_only);
        // A character the PC cannot show is not typed as anything else either.
        send = typed || unicode_to_cp437(first) >= 0;
    } else if (!chord && !right_alt_only && text_input_seen_ &&
               printable(us_entry(keyboard, caps_lock_, *key, false))) {
        // A character key that made no text: a dead key, or a character still being composed.
        send = false;
    }
    if (send) {
        if (key->make == scan::caps_lock) caps_lock_ = !caps_lock_;
        if (!keyboard.key_down(key->make, key->extended, machine_.now(), typed)) machine_.beep();
        sent_[code] = *key;
    }
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const int c = unicode_to_cp437(chars[i]);
        if (c > 0 && !keyboard.type_character(static_cast<std::uint8_t>(c), 0)) machine_.beep();
    }
}

void WindowKeyboard::key_released(SDL_Scancode code) {
    if (const auto key = sent_[code]) {
        sent_[code].reset();
        machine_.keyboard.key_up(key->make, key->extended);
    }
}

// Text without a key of its own (an input method, a character put on a spare key).
void WindowKeyboard::text_typed(std::string_view utf8) {
    if (final_wait_ || utf8.empty()) return;
    for (char32_t c : utf8_code_points(utf8)) {
        const int cp = unicode_to_cp437(c);
        if (cp > 0 && !machine_.keyboard.type_character(static_cast<std::uint8_t>(cp), 0)) machine_.beep();
    }
}

void WindowKeyboard::release_all() {
    for (auto& key : sent_) {
        if (key) machine_.keyboard.key_up(key->make, key->extended);
        key.reset();
    }
    swallowed_.fill(false);
}

void WindowKeyboard::sync_caps_lock() {
    const bool on = (SDL_GetModState() & KMOD_CAPS) != 0;
    if (on == caps_lock_) return;
    machine_.keyboard.key_down(scan::caps_lock, false, machine_.now());
    machine_.keyboard.key_up(scan::caps_lock, false);
    caps_lock_ = on;
}

void WindowKeyboard::start_final_wait() {
    // Keys typed ahead of the end were the program's; only a new one ends the wait.
    events_.clear();
    release_all();
    final_wait_ = true;
}

}  // namespace pc
