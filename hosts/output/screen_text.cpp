/*
 * Turns a decoded text screen into lines, one row at a time. Each row is scanned once for its last
 * cell worth printing, then written up to there, with colour escapes and the terminal's charset
 * where the rules ask for them. Colour and graphics state start afresh on each row, so every line
 * stands alone.
 */
#include "hosts/output/screen_text.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "hosts/output/charset.h"
#include "hosts/output/unicode.h"
#include "machine/display.h"
#include "machine/machine.h"

namespace pc {

std::string screen_text(const Machine& machine, const ScreenTextRules& rules) {
    TextScreen screen;
    decode_text(machine, machine.frame_number(), screen);
    return screen_text(screen, rules);
}

std::string screen_text(const TextScreen& screen, const ScreenTextRules& rules) {
    constexpr char32_t full_block = 0x2588;
    // From here on null means UTF-8, whether the caller gave no set or a UTF-8 one.
    const Charset* charset = rules.charset && !rules.charset->is_utf8() ? rules.charset : nullptr;
    std::string out;
    std::string pending;  // blank rows, kept until a row with something follows
    for (int r = 0; r < screen.rows; ++r) {
        // Stays -1 when the whole row is blank.
        int last = -1;
        for (int c = 0; c < screen.columns; ++c) {
            const ShownCell& cell = screen.at(c, r);
            const bool blank = cell.code == 0x00 || cell.code == 0x20 || (rules.ff_is_blank && cell.code == 0xFF);
            if (!blank || (rules.colour && !(cell.bg == Rgb{}))) last = c;
        }
        if (last < 0 && !rules.blank_rows_at_end) {
            // Blank rows between filled ones are written with the next filled row; those still
            // pending when the loop ends are dropped.
            pending += '\n';
            continue;
        }
        std::string line;
        std::optional<std::pair<Rgb, Rgb>> current;
        bool graphics = false;
        for (int c = 0; c <= last; ++c) {
            const ShownCell& cell = screen.at(c, r);
            char32_t glyph = cell.code == 0 ? U' ' : cp437_to_unicode[cell.code];
            Rgb bg = cell.bg;
            // Without this the block would fall to its nearest ASCII character, '#'. A space on
            // the cell's foreground colour looks the same as the block.
            if (charset && rules.colour && glyph == full_block && !charset->holds(full_block)) {
                glyph = U' ';
                bg = cell.fg;
            }
            // An escape goes out only where the colours change, so a row of one colour pair
            // carries one.
            if (rules.colour && (!current || current->first != cell.fg || current->second != bg)) {
                char sgr[64];
                std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", cell.fg.r, cell.fg.g, cell.fg.b,
                              bg.r, bg.g, bg.b);
                line += sgr;
                current = std::pair{cell.fg, bg};
            }
            if (charset) append_shown(line, glyph, *charset, graphics);
            else append_utf8(line, glyph);
        }
        // The next row starts with `graphics` false, so G0 must be back to ASCII before the line
        // feed.
        if (charset) end_graphics(line, graphics);
        if (rules.colour && last >= 0) line += "\x1b[0m";
        out += pending + line + '\n';
        pending.clear();
    }
    return out;
}

}  // namespace pc
