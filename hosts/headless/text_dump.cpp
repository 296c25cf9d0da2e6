/*
 * Decodes the machine's current frame into a TextScreen and flattens its cells to two bytes each:
 * 80 x 25 cells give 4000 bytes.
 */
#include "hosts/headless/text_dump.h"

#include "machine/display.h"
#include "machine/machine.h"

namespace pc {

std::string text_bytes(const Machine& machine) {
    TextScreen screen;
    decode_text(machine, machine.frame_number(), screen);
    std::string out;
    out.reserve(screen.cells.size() * 2);
    for (const ShownCell& cell : screen.cells) {
        out += static_cast<char>(cell.code);
        out += static_cast<char>(cell.attribute);
    }
    return out;
}

}  // namespace pc
