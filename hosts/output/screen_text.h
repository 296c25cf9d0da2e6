// The text screen as UTF-8 text, from the machine's decode of what the monitor shows: a
// dump's screen.txt, the last screen a host prints. Hosts differ only in what counts as
// blank and what becomes of the rows below the last one with something on them, and a
// screen printed to a terminal in the terminal's character set.
#pragma once

#include <string>

namespace pc {

class Charset;
class Machine;
struct TextScreen;

struct ScreenTextRules {
    // 24-bit colours as terminal escapes (ended on each line); a cell on a background
    // other than black is then not blank.
    bool colour = false;
    // Blank cells are trimmed from the end of a row: a space and a NUL, and with this
    // set 0xFF too (it shows blank as well).
    bool ff_is_blank = false;
    // The blank rows below the last row with something: kept as empty lines, or left out.
    bool blank_rows_at_end = true;
    // The set of the terminal it is printed to (null: UTF-8). Outside UTF-8 a full block
    // is a blank of its colour where there are colours.
    const Charset* charset = nullptr;
};

// One line per row of the screen the CRTC shows (in a graphics mode, the text memory as
// the last text mode showed it), each ended by a line feed.
std::string screen_text(const Machine& machine, const ScreenTextRules& rules = {});
// The same of a screen decoded already.
std::string screen_text(const TextScreen& screen, const ScreenTextRules& rules = {});

}  // namespace pc
