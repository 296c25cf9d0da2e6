/*
 * Translates the page's key reports for the shared keyboard in two separate, stateless steps.
 * usb_usage_of_code turns a code string into a USB usage, computing it for letters, digits and F
 * keys and looking the others up in a table. page_key_event then builds the event from a PageKey
 * whose usage its caller has already filled in.
 */
#include "hosts/web/web_keys.h"

#include <algorithm>
#include <string_view>

namespace pc {
namespace {

// The views point at string literals, so they stay valid for the whole run.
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
    // What follows the prefix; empty both when the prefix is absent and when nothing follows it,
    // so the length checks below refuse either case.
    auto tail = [&](std::string_view prefix) -> std::string_view {
        return code.starts_with(prefix) ? code.substr(prefix.size()) : std::string_view{};
    };
    // "KeyC" is usb::a + 2, usage 6. A longer tail, as in "KeyAB", is refused.
    if (auto c = tail("Key"); c.size() == 1 && c[0] >= 'A' && c[0] <= 'Z') return usb::a + (c[0] - 'A');
    // Zero is taken apart because its usage follows nine's instead of preceding one's: "Digit3" is
    // digit_1 + 2.
    if (auto c = tail("Digit"); c.size() == 1 && c[0] >= '0' && c[0] <= '9')
        return c[0] == '0' ? usb::digit_0 : usb::digit_1 + (c[0] - '1');
    // "NumpadEnter" also has this prefix, but its tail is five characters long, so it falls
    // through to the table of names.
    if (auto c = tail("Numpad"); c.size() == 1 && c[0] >= '0' && c[0] <= '9')
        return c[0] == '0' ? usb::kp_0 : usb::kp_1 + (c[0] - '1');
    if (auto c = tail("F"); !c.empty() && c.size() <= 2 && std::all_of(c.begin(), c.end(), [](char d) {
            return d >= '0' && d <= '9';
        })) {
        // "F12" gives 1 * 10 + 2 = 12; "F0" and "F13" pass the digit test but match no case below
        // and end as 0.
        const int n = c.size() == 1 ? c[0] - '0' : (c[0] - '0') * 10 + (c[1] - '0');
        if (n >= 1 && n <= 10) return usb::f1 + n - 1;
        if (n == 11) return usb::f11;
        if (n == 12) return usb::f12;
    }
    // Zero can mean "not found" since no key returned above has that usage.
    return 0;
}

}  // namespace

int usb_usage_of_code(std::string_view code) {
    if (const int usage = numbered_code(code)) return usage;
    // The match is exact, case included.
    for (const CodeUsage& named : named_codes)
        if (named.code == code) return named.usage;
    return 0;
}

// Only a key going down carries modifiers and can be dropped as a repeat; the other kinds return
// from the switch with just the field they need.
std::optional<KeyEvent> page_key_event(const PageKey& key) {
    switch (key.kind) {
    case PageKey::Kind::blur: return KeyEvent(KeyEvent::Kind::release_all);
    // A release goes on even when its usage is 0.
    case PageKey::Kind::up: return KeyEvent(KeyEvent::Kind::up, key.usage);
    case PageKey::Kind::text: {
        KeyEvent text(KeyEvent::Kind::text);
        text.text = std::u32string(1, key.text);
        return text;
    }
    case PageKey::Kind::scroll: {
        KeyEvent scroll(KeyEvent::Kind::scroll);
        scroll.lines = key.lines;
        return scroll;
    }
    case PageKey::Kind::down: break;
    }
    // Dropping the repeat loses no press: the first down came without the flag.
    if (key.repeat) return std::nullopt;
    KeyEvent event(KeyEvent::Kind::down, key.usage);
    // Without a character the text stays empty; a string holding a NUL would count as one typed
    // character.
    if (key.text != 0) event.text = std::u32string(1, key.text);
    event.dead = key.dead;
    event.ctrl = key.ctrl;
    event.alt = key.alt;
    event.alt_graph = key.alt_graph;
    event.caps_lock = key.caps_lock;
    return event;
}

}  // namespace pc
