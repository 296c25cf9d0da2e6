/*
 * Draws text samples in different attributes and a row of line and block characters, then waits
 * for a key and halts.
 */
#include "mono_screen.h"

#include "console/console.h"

void mono_screen_program() {
    console_start_up();
    set_text_mode(7);
    const struct {
        std::uint8_t attr;
        const char* text;
    } lines[] = {
        {0x07, "normal"}, {0x0F, "bright"}, {0x01, "underlined"}, {0x09, "bright underlined"},
        {0x70, "reverse"}, {0x00, "invisible"}, {0x87, "blinking"}, {0xF0, "blinking reverse"},
    };
    // The eight samples take rows 2 to 16 in steps of two, which leaves row 18 for the characters.
    int row = 2;
    for (const auto& line : lines) {
        goto_xy(3, row);
        TextAttr = line.attr;
        write_text(line.text);
        row += 2;
    }
    TextAttr = 0x07;
    goto_xy(3, row);
    write_text("\xDA\xC4\xBF \xB0\xB1\xB2\xDB");
    read_key();
    halt(0);
}
