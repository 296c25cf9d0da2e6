#include "hosts/window/window_keys.h"

#include <string>

#include "hosts/output/unicode.h"

namespace pc {
namespace {

// SDL's scancodes are the USB usages the shared key table is written in.
static_assert(SDL_SCANCODE_A == usb::a && SDL_SCANCODE_0 == usb::digit_0 && SDL_SCANCODE_RETURN == usb::enter &&
              SDL_SCANCODE_F12 == usb::f12 && SDL_SCANCODE_DELETE == usb::del && SDL_SCANCODE_KP_0 == usb::kp_0 &&
              SDL_SCANCODE_NONUSBACKSLASH == usb::nonusbackslash && SDL_SCANCODE_SYSREQ == usb::sysreq &&
              SDL_SCANCODE_INTERNATIONAL5 == usb::international5 && SDL_SCANCODE_LCTRL == usb::lctrl &&
              SDL_SCANCODE_RGUI == usb::rgui && SDL_SCANCODE_APPLICATION == usb::application &&
              SDL_SCANCODE_MODE == usb::mode && SDL_NUM_SCANCODES <= LiveKeyboard::usages);

}  // namespace

WindowKeys::HostKey WindowKeys::on_event(const SDL_Event& event) {
    switch (event.type) {
    case SDL_WINDOWEVENT:
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_GAINED) sync_caps_lock();
        if (event.window.event == SDL_WINDOWEVENT_FOCUS_LOST) {
            swallowed_.fill(false);
            keyboard_.on_event(KeyEvent(KeyEvent::Kind::release_all));
        }
        break;
    case SDL_KEYDOWN: return key_down(event.key);
    case SDL_KEYUP:
        if (const SDL_Scancode code = event.key.keysym.scancode; code >= 0 && code < SDL_NUM_SCANCODES) {
            if (swallowed_[code]) swallowed_[code] = false;
            else keyboard_.on_event(KeyEvent(KeyEvent::Kind::up, code));
        }
        break;
    case SDL_MOUSEWHEEL: {
        KeyEvent scroll(KeyEvent::Kind::scroll);
        const int notches = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -event.wheel.y : event.wheel.y;
        scroll.lines = -notches * lines_a_notch;  // away from the user: up the page
        if (scroll.lines != 0) keyboard_.on_event(std::move(scroll));
        break;
    }
    case SDL_TEXTINPUT: {
        text_input_seen_ = true;
        KeyEvent text(KeyEvent::Kind::text);
        text.text = utf8_code_points(event.text.text);
        keyboard_.on_event(std::move(text));
        break;
    }
    default: break;
    }
    return HostKey::none;
}

WindowKeys::HostKey WindowKeys::key_down(const SDL_KeyboardEvent& event) {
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
    const Uint16 mod = event.keysym.mod;
    // The host's own keys act at once and never reach the machine.
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (mod & KMOD_ALT)) {
        swallowed_[code] = true;
        return HostKey::fullscreen;
    }
    // The copy keys of terminals and of every desktop (Ctrl+C itself is the program's).
    if ((mod & KMOD_CTRL) && (((mod & KMOD_SHIFT) && code == SDL_SCANCODE_C) || code == SDL_SCANCODE_INSERT)) {
        swallowed_[code] = true;
        return HostKey::copy_text;
    }
    if (code == SDL_SCANCODE_PRINTSCREEN) {
        swallowed_[code] = true;
        // Shift+PrintScreen, the PC's own print-screen chord, no program ever sees.
        return (mod & KMOD_SHIFT) ? HostKey::record : HostKey::screenshot;
    }
    // A key that made no text where the input method makes text (not under right Alt):
    // a dead key, or a character still being composed.
    KeyEvent down(KeyEvent::Kind::down, code);
    down.text = utf8_code_points(text);
    down.dead = text.empty() && text_input_seen_ && (mod & KMOD_RALT) == 0;
    down.ctrl = (mod & KMOD_CTRL) != 0;
    down.alt = (mod & KMOD_ALT) != 0;
    keyboard_.on_event(std::move(down));
    return HostKey::none;
}

void WindowKeys::sync_caps_lock() { keyboard_.follow_caps_lock((SDL_GetModState() & KMOD_CAPS) != 0); }

}  // namespace pc
