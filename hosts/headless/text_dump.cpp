#include "hosts/headless/text_dump.h"

#include "hosts/output/unicode.h"
#include "machine/display.h"
#include "machine/machine.h"

namespace pc {

std::string screen_text(const Machine& machine) {
    TextScreen screen;
    decode_text(machine, machine.frame_number(), screen);
    std::string out;
    std::string row_bytes(static_cast<std::size_t>(screen.columns), ' ');
    for (int r = 0; r < screen.rows; ++r) {
        for (int c = 0; c < screen.columns; ++c) row_bytes[c] = static_cast<char>(screen.at(c, r).code);
        std::string line = cp437_to_utf8(row_bytes);
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    return out;
}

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
