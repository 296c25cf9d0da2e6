// The window host (SDL2): the scan-out at 70 frames a second in a 4:3 picture, keys as a
// PC keyboard sends them, the bell, and the last screen kept after the program ends.
// The parts below carry no SDL types, so that tests can reach them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "console/machine/keyboard.h"
#include "console/machine/machine.h"

namespace pc {

struct PcKey {
    std::uint8_t make;  // scan code set 1
    bool extended;      // sent behind E0
};

// The PC key at a USB HID keyboard usage (the numbering of SDL's scancodes); none for
// keys a 104-key PC keyboard does not have and for Pause and Print Screen, which send
// no plain make code.
std::optional<PcKey> pc_key_for_usb_usage(int usage);

// A key went down and the platform's layout made the character `text` of it (Unicode,
// 0 for none). Gives the entry to queue instead of the US translation the keyboard
// (with its shift state) would make, or none when that translation stands: the same
// character, a character CP437 lacks, or a chord (Ctrl, left Alt) that keeps its BIOS
// code. `right_alt_only`: AltGr, whose text counts unless it is the plain US character.
std::optional<KeyEntry> layout_entry(const Keyboard& keyboard, bool caps_lock, PcKey key,
                                     char32_t text, bool chord, bool right_alt_only);

// The current text screen for a terminal: CP437 as UTF-8, one line per row, trailing
// blanks and blank rows dropped; with `colour`, each cell in 24-bit ANSI colours as the
// VGA's palette shows them, reset at each line end. Empty in a graphics mode.
std::string terminal_text_screen(const Machine& machine, bool colour);

}  // namespace pc
