#include "hosts/web/web_keys.h"

#include <algorithm>
#include <string_view>
#include <vector>

#include "hosts/keys/frame_keys.h"
#include "hosts/output/unicode.h"
#include "machine/machine.h"

namespace pc {
namespace {

struct CodeUsage {
    std::string_view code;
    int usage;
};

// The codes of the UI Events key code table that are neither letters, digits nor F keys.
constexpr CodeUsage named_codes[] = {
    {"Enter", usb::enter},
    {"Escape", usb::escape},
    {"Backspace", usb::backspace},
    {"Tab", usb::tab},
    {"Space", usb::space},
    {"Minus", usb::minus},
    {"Equal", usb::equals},
    {"BracketLeft", usb::leftbracket},
    {"BracketRight", usb::rightbracket},
    {"Backslash", usb::backslash},
    {"Semicolon", usb::semicolon},
    {"Quote", usb::apostrophe},
    {"Backquote", usb::grave},
    {"Comma", usb::comma},
    {"Period", usb::period},
    {"Slash", usb::slash},
    {"CapsLock", usb::capslock},
    {"PrintScreen", usb::printscreen},
    {"ScrollLock", usb::scrolllock},
    {"Pause", usb::pause},
    {"Insert", usb::insert},
    {"Home", usb::home},
    {"PageUp", usb::pageup},
    {"Delete", usb::del},
    {"End", usb::end},
    {"PageDown", usb::pagedown},
    {"ArrowRight", usb::right},
    {"ArrowLeft", usb::left},
    {"ArrowDown", usb::down},
    {"ArrowUp", usb::up},
    {"NumLock", usb::numlockclear},
    {"NumpadDivide", usb::kp_divide},
    {"NumpadMultiply", usb::kp_multiply},
    {"NumpadSubtract", usb::kp_minus},
    {"NumpadAdd", usb::kp_plus},
    {"NumpadEnter", usb::kp_enter},
    {"NumpadDecimal", usb::kp_period},
    {"IntlBackslash", usb::nonusbackslash},
    {"ContextMenu", usb::application},
    {"IntlRo", usb::international1},
    {"KanaMode", usb::international2},
    {"IntlYen", usb::international3},
    {"Convert", usb::international4},
    {"NonConvert", usb::international5},
    {"ControlLeft", usb::lctrl},
    {"ShiftLeft", usb::lshift},
    {"AltLeft", usb::lalt},
    {"MetaLeft", usb::lgui},
    {"OSLeft", usb::lgui},  // older browsers' name
    {"ControlRight", usb::rctrl},
    {"ShiftRight", usb::rshift},
    {"AltRight", usb::ralt},
    {"MetaRight", usb::rgui},
    {"OSRight", usb::rgui},
};

// "Key" + one letter, "Digit" + one digit, "Numpad" + one digit, "F" + 1 to 12.
int numbered_code(std::string_view code) {
    auto tail = [&](std::string_view prefix) -> std::string_view {
        return code.starts_with(prefix) ? code.substr(prefix.size()) : std::string_view{};
    };
    if (auto c = tail("Key"); c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z') return usb::a + (c[0] - 'A');
    if (auto c = tail("Digit"); c.size() == 1 && c[0] >= '0' && c[0] <= '9')
        return c[0] == '0' ? usb::digit_0 : usb::digit_1 + (c[0] - '1');
    if (auto c = tail("Numpad"); c.size() == 1 && c[0] >= '0' && c[0] <= '9')
        return c[0] == '0' ? usb::kp_0 : usb::kp_1 + (c[0] - '1');
    if (auto c = tail("F"); !c.empty() && c.size() <= 2 && std::all_of(c.begin(), c.end(), [](char d) {
            return d >= '0' && d <= '9';
        })) {
        const int n = c.size() == 1 ? c[0] - '0' : (c[0] - '0') * 10 + (c[1] - '0');
        if (n >= 1 && n <= 10) return usb::f1 + n - 1;
        if (n == 11) return usb::f11;
        if (n == 12) return usb::f12;
    }
    return 0;
}

bool printable(const std::optional<KeyEntry>& entry) {
    return entry && entry->character >= 0x20 && entry->character < 0x7F;
}

}  // namespace

int usb_usage_of_code(std::string_view code) {
    if (const int usage = numbered_code(code)) return usage;
    for (const CodeUsage& named : named_codes)
        if (named.code == code) return named.usage;
    return 0;
}

void PageKeyboard::on_event(const PageKey& key) {
    if (key.kind == PageKey::Kind::down && key.repeat) return;  // the machine's typematic repeats held keys
    if (key.kind != PageKey::Kind::blur && (key.usage <= 0 || key.usage >= static_cast<int>(sent_.size()))) {
        // A key no PC has may still type a character.
        if (key.kind == PageKey::Kind::down && key.text != 0) events_.push_back(PageKey{.usage = 0, .text = key.text});
        return;
    }
    events_.push_back(key);
}

void PageKeyboard::apply() {
    using Kind = PageKey::Kind;
    apply_frame_events(
        events_, [](const PageKey& e) { return e.kind == Kind::down; },
        [](const PageKey& e) { return e.kind == Kind::up; }, [](const PageKey& e) { return e.usage; },
        [this](const PageKey& e) {
            switch (e.kind) {
            case Kind::down: key_pressed(e); break;
            case Kind::up: key_released(e.usage); break;
            case Kind::blur: release_all(); break;
            }
        });
}

void PageKeyboard::follow_caps_lock(bool on) {
    if (on == caps_lock_) return;
    machine_.keyboard.key_down(scan::caps_lock, false, machine_.now());
    machine_.keyboard.key_up(scan::caps_lock, false);
    caps_lock_ = on;
}

void PageKeyboard::key_pressed(const PageKey& event) {
    if (event.usage == 0) {
        type_text(event.text);
        return;
    }
    Keyboard& keyboard = machine_.keyboard;
    if (event.usage == usb::pause) {
        // Ctrl+Pause sends E0 46, the Break key; a plain Pause is the BIOS's own affair.
        if (keyboard.ctrl_down()) {
            keyboard.key_down(scan::scroll_lock, true, machine_.now());
            sent_[usb::pause] = PcKey{scan::scroll_lock, true};
        }
        return;
    }
    const auto key = pc_key_for_usb_usage(event.usage);
    if (!key) {
        type_text(event.text);
        return;
    }
    if (key->make != scan::caps_lock) follow_caps_lock(event.caps_lock);
    // AltGr counts as no chord whatever Ctrl and Alt it reports; a right Alt that is plain
    // Alt types what the US layout would, and so keeps its BIOS code.
    const bool left_alt = sent_[usb::lalt].has_value();
    const bool chord = !event.alt_graph && (event.ctrl || left_alt);
    const bool right_alt_only = !chord && (event.alt_graph || (event.alt && sent_[usb::ralt].has_value()));
    bool send = true;
    std::optional<KeyEntry> typed;
    if (!chord && event.text != 0) {
        typed = layout_entry(keyboard, caps_lock_, *key, event.text, chord, right_alt_only);
        // A character the PC cannot show is not typed as anything else either.
        send = typed || unicode_to_cp437(event.text) >= 0;
    } else if (!chord && event.dead && printable(us_entry(keyboard, caps_lock_, *key, false))) {
        send = false;  // the character comes with the key that ends the composition
    }
    if (!send) return;
    if (key->make == scan::caps_lock) caps_lock_ = !caps_lock_;
    if (!keyboard.key_down(key->make, key->extended, machine_.now(), typed)) machine_.beep();
    sent_[static_cast<std::size_t>(event.usage)] = *key;
}

void PageKeyboard::key_released(int usage) {
    auto& sent = sent_[static_cast<std::size_t>(usage)];
    if (!sent) return;
    const PcKey key = *sent;
    sent.reset();
    machine_.keyboard.key_up(key.make, key.extended);
}

void PageKeyboard::type_text(char32_t c) {
    const int cp = unicode_to_cp437(c);
    if (cp > 0 && !machine_.keyboard.type_character(static_cast<std::uint8_t>(cp), 0)) machine_.beep();
}

void PageKeyboard::release_all() {
    for (auto& key : sent_) {
        if (key) machine_.keyboard.key_up(key->make, key->extended);
        key.reset();
    }
}

}  // namespace pc
