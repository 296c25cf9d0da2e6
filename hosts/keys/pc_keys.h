// PC keys for the platform keys hosts receive: the key at a USB HID keyboard usage
// (the numbering SDL's scancodes and the browser's key codes both follow), and what a
// layout other than the US one makes of it.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/keyboard.h"

namespace pc {

// USB HID keyboard usages (the keyboard page), by the names SDL gives them.
namespace usb {
inline constexpr int a = 4;
inline constexpr int c = 6;
inline constexpr int z = 29;
inline constexpr int digit_1 = 30;
inline constexpr int digit_0 = 39;
inline constexpr int enter = 40;  // RETURN
inline constexpr int escape = 41;
inline constexpr int backspace = 42;
inline constexpr int tab = 43;
inline constexpr int space = 44;
inline constexpr int minus = 45;
inline constexpr int equals = 46;
inline constexpr int leftbracket = 47;
inline constexpr int rightbracket = 48;
inline constexpr int backslash = 49;
inline constexpr int nonushash = 50;
inline constexpr int semicolon = 51;
inline constexpr int apostrophe = 52;
inline constexpr int grave = 53;
inline constexpr int comma = 54;
inline constexpr int period = 55;
inline constexpr int slash = 56;
inline constexpr int capslock = 57;
inline constexpr int f1 = 58;
inline constexpr int f10 = 67;
inline constexpr int f11 = 68;
inline constexpr int f12 = 69;
inline constexpr int printscreen = 70;
inline constexpr int scrolllock = 71;
inline constexpr int pause = 72;
inline constexpr int insert = 73;
inline constexpr int home = 74;
inline constexpr int pageup = 75;
inline constexpr int del = 76;
inline constexpr int end = 77;
inline constexpr int pagedown = 78;
inline constexpr int right = 79;
inline constexpr int left = 80;
inline constexpr int down = 81;
inline constexpr int up = 82;
inline constexpr int numlockclear = 83;
inline constexpr int kp_divide = 84;
inline constexpr int kp_multiply = 85;
inline constexpr int kp_minus = 86;
inline constexpr int kp_plus = 87;
inline constexpr int kp_enter = 88;
inline constexpr int kp_1 = 89;
inline constexpr int kp_2 = 90;
inline constexpr int kp_3 = 91;
inline constexpr int kp_4 = 92;
inline constexpr int kp_5 = 93;
inline constexpr int kp_6 = 94;
inline constexpr int kp_7 = 95;
inline constexpr int kp_8 = 96;
inline constexpr int kp_9 = 97;
inline constexpr int kp_0 = 98;
inline constexpr int kp_period = 99;
inline constexpr int nonusbackslash = 100;
inline constexpr int application = 101;
inline constexpr int international1 = 135;
inline constexpr int international2 = 136;
inline constexpr int international3 = 137;
inline constexpr int international4 = 138;
inline constexpr int international5 = 139;
inline constexpr int sysreq = 154;
inline constexpr int lctrl = 224;
inline constexpr int lshift = 225;
inline constexpr int lalt = 226;
inline constexpr int lgui = 227;
inline constexpr int rctrl = 228;
inline constexpr int rshift = 229;
inline constexpr int ralt = 230;
inline constexpr int rgui = 231;
inline constexpr int mode = 257;  // SDL's mode switch (AltGr on some layouts), past the usages
}  // namespace usb

struct PcKey {
    std::uint8_t make;  // scan code set 1
    bool extended;      // sent behind E0
};

// The PC key at a USB HID keyboard usage; none for keys a 104-key PC keyboard does not
// have and for Pause and Print Screen, which send no plain make code.
std::optional<PcKey> pc_key_for_usb_usage(int usage);

// What the keyboard would queue for `key` with the machine's shift state (and, with
// `chords`, its Ctrl and Alt) on the US layout.
std::optional<KeyEntry> us_entry(const Keyboard& state, bool caps_lock, PcKey key, bool chords);

// A key went down and the platform's layout made the character `text` of it (Unicode,
// 0 for none). Gives the entry to queue instead of the US translation the keyboard
// (with its shift state) would make, or none when that translation stands: the same
// character, a character CP437 lacks, or a chord (Ctrl, left Alt) that keeps its BIOS
// code. `right_alt_only`: AltGr, whose text counts unless it is the plain US character.
std::optional<KeyEntry> layout_entry(const Keyboard& keyboard, bool caps_lock, PcKey key,
                                     char32_t text, bool chord, bool right_alt_only);

}  // namespace pc
