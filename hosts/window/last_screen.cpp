// The last text screen, printed to the terminal the window was started from.
#include "hosts/output/screen_text.h"
#include "hosts/window/window_host.h"
#include "machine/machine.h"

namespace pc {

std::string terminal_text_screen(const Machine& machine, bool colour, const Charset* charset) {
    if (!machine.text_mode()) return {};
    // What a terminal shows blank is left out: blank glyphs, and the rows below the last.
    return screen_text(machine, {.colour = colour, .ff_is_blank = true, .blank_rows_at_end = false, .charset = charset});
}

}  // namespace pc
