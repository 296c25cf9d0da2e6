/*
 * Maps USB keyboard usages to set-1 make codes and decides when a layout's character has to
 * replace the US one. layout_entry() asks us_entry() what the US layout would queue for the same
 * key and modifiers, and returns an entry only where the platform's text differs. us_entry() finds
 * that out by playing the keys on a scratch Keyboard. No state is kept between calls, so the
 * caller passes in Caps Lock and the keyboard with its current modifiers.
 */
#include "hosts/keys/pc_keys.h"

#include "hosts/output/unicode.h"

namespace pc {

std::optional<KeyEntry> us_entry(const Keyboard& state, bool caps_lock, PcKey key, bool chords) {
    // A new Keyboard for each call, so the trial puts nothing in the queue of `state`. The
    // modifiers go down before the key, because its translation depends on what is held at that
    // moment.
    Keyboard probe;
    if (state.shift()) probe.key_down(scan::lshift, false, 0);
    if (caps_lock) probe.key_down(scan::caps_lock, false, 0);
    if (chords && state.ctrl_down()) probe.key_down(scan::ctrl, false, 0);
    if (chords && state.alt_down()) probe.key_down(scan::alt, false, 0);
    probe.key_down(key.make, key.extended, 0);
    return probe.pop();
}

std::optional<PcKey> pc_key_for_usb_usage(int usage) {
    // Letters and digits come in alphabetical order on USB, in keyboard rows on the PC.
    static constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    // The table is indexed by the letter's place in the alphabet: usage 6, C, reads letters[2],
    // make code 0x2E.
    if (usage >= usb::a && usage <= usb::z) return PcKey{letters[usage - usb::a], false};
    // Both numberings put 0 after 9, so one offset serves: usage 39 gives 0x02 + 39 - 30 = 0x0B.
    if (usage >= usb::digit_1 && usage <= usb::digit_0)
        return PcKey{static_cast<std::uint8_t>(0x02 + usage - usb::digit_1), false};
    // The run of make codes ends at F10; F11 and F12 have their own cases below.
    if (usage >= usb::f1 && usage <= usb::f10)
        return PcKey{static_cast<std::uint8_t>(scan::f1 + usage - usb::f1), false};
    const auto plain = [](std::uint8_t make) { return PcKey{make, false}; };
    // The E0 flag is all that tells some keys apart: slash and keypad divide are both 0x35, and
    // the two Enter keys share scan::enter.
    const auto grey = [](std::uint8_t make) { return PcKey{make, true}; };
    switch (usage) {
    case usb::escape: return plain(scan::esc);
    case usb::minus: return plain(0x0C);
    case usb::equals: return plain(0x0D);
    case usb::backspace: return plain(scan::backspace);
    case usb::tab: return plain(scan::tab);
    case usb::leftbracket: return plain(0x1A);
    case usb::rightbracket: return plain(0x1B);
    case usb::enter: return plain(scan::enter);
    case usb::lctrl: return plain(scan::ctrl);
    case usb::semicolon: return plain(0x27);
    case usb::apostrophe: return plain(0x28);
    case usb::grave: return plain(0x29);
    case usb::lshift: return plain(scan::lshift);
    case usb::backslash: return plain(0x2B);
    case usb::nonushash: return plain(0x2B);  // the same key position on ISO boards
    case usb::comma: return plain(0x33);
    case usb::period: return plain(0x34);
    case usb::slash: return plain(0x35);
    case usb::rshift: return plain(scan::rshift);
    case usb::kp_multiply: return plain(0x37);
    case usb::lalt: return plain(scan::alt);
    case usb::space: return plain(scan::space);
    case usb::capslock: return plain(scan::caps_lock);
    case usb::numlockclear: return plain(scan::num_lock);
    case usb::scrolllock: return plain(scan::scroll_lock);
    case usb::kp_7: return plain(0x47);
    case usb::kp_8: return plain(0x48);
    case usb::kp_9: return plain(0x49);
    case usb::kp_minus: return plain(0x4A);
    case usb::kp_4: return plain(0x4B);
    case usb::kp_5: return plain(0x4C);
    case usb::kp_6: return plain(0x4D);
    case usb::kp_plus: return plain(0x4E);
    case usb::kp_1: return plain(0x4F);
    case usb::kp_2: return plain(0x50);
    case usb::kp_3: return plain(0x51);
    case usb::kp_0: return plain(0x52);
    case usb::kp_period: return plain(0x53);
    case usb::sysreq: return plain(0x54);  // Alt+Print Screen
    case usb::nonusbackslash: return plain(0x56);
    case usb::f11: return plain(scan::f11);
    case usb::f12: return plain(scan::f12);
    case usb::international2: return plain(0x70);  // katakana/hiragana
    case usb::international1: return plain(0x73);  // ro
    case usb::international4: return plain(0x79);  // henkan
    case usb::international5: return plain(0x7B);  // muhenkan
    case usb::international3: return plain(0x7D);  // yen
    case usb::kp_enter: return grey(scan::enter);
    case usb::rctrl: return grey(scan::ctrl);
    case usb::kp_divide: return grey(0x35);
    case usb::ralt: return grey(scan::alt);
    case usb::home: return grey(scan::home);
    case usb::up: return grey(scan::up);
    case usb::pageup: return grey(scan::pgup);
    case usb::left: return grey(scan::left);
    case usb::right: return grey(scan::right);
    case usb::end: return grey(scan::end);
    case usb::down: return grey(scan::down);
    case usb::pagedown: return grey(scan::pgdn);
    case usb::insert: return grey(scan::ins);
    case usb::del: return grey(scan::del);
    case usb::lgui: return grey(0x5B);
    case usb::rgui: return grey(0x5C);
    case usb::application: return grey(0x5D);
    default: return std::nullopt;
    }
}

std::optional<KeyEntry> layout_entry(const Keyboard& keyboard, bool caps_lock, PcKey key, char32_t text,
                                     bool chord, bool right_alt_only) {
    if (text == 0 || chord) return std::nullopt;
    const int cp = unicode_to_cp437(text);
    if (cp <= 0) return std::nullopt;
    // Asked with Ctrl and Alt included, to compare against what the real keyboard would queue in
    // its present state.
    const auto us = us_entry(keyboard, caps_lock, key, true);
    if (us && us->character == cp) return std::nullopt;
    // With right Alt held, the first probe need not give the plain letter, so a second one leaves
    // Alt out. Text "q" on the Q key matches it and Alt+Q stands; "@" from AltGr+Q does not match
    // and is queued as a character.
    if (right_alt_only) {
        // Right Alt on a layout without AltGr: the plain letter, and Alt's code stands.
        const auto plain = us_entry(keyboard, caps_lock, key, false);
        if (plain && plain->character == cp) return std::nullopt;
    }
    // The character comes from the layout, the scan code from the key's US translation, or from
    // its make code when that gives nothing. A German "z" on the US Y key differs from "y", so
    // 0x7A is queued with that key's scan code, 0x15.
    return KeyEntry{static_cast<std::uint8_t>(cp), us ? us->scan_code : key.make};
}

}  // namespace pc
