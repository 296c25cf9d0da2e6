// The window host (SDL2): the scan-out at 70 frames a second in a 4:3 picture, keys as a
// PC keyboard sends them, the bell, and the last screen kept after the program ends.
// It is a module (kelwarn-window.so), loaded only when the host choice picks it. The
// part below carries no SDL types, so that tests can reach it.
#pragma once

#include <string>

namespace pc {

class Charset;
class Machine;

// The current text screen for a terminal: CP437 as UTF-8 (or in `charset`, the
// terminal's), one line per row, trailing blanks and blank rows dropped; with `colour`,
// each cell in 24-bit ANSI colours as the monitor shows them, reset at each line end.
// Empty in a graphics mode.
std::string terminal_text_screen(const Machine& machine, bool colour, const Charset* charset = nullptr);

}  // namespace pc
