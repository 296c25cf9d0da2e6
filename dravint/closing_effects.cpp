/*
 * Runs the effects that follow the form: a wipe that scrolls the screen away downwards, then a
 * rapid run through video modes with a word shown in each. The wipe works on the shared
 * scroll_window, which has to be set before scroll_window_down is called. The flicker is driven by
 * a table and paced by typewriter_delay, which the main program sets beforehand.
 */
#include "dravint/closing_effects.h"

#include "dravint/application.h"
#include "dravint/intro/planar_display.h"
#include "console/console.h"
#include "console/ports.h"

ScrollWindow scroll_window;

void set_scroll_window(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom) {
    scroll_window = ScrollWindow{left, top, right, bottom};
}

void scroll_window_down(std::uint8_t background, std::uint8_t foreground) {
    // Background in the high nibble, foreground in the low: 0 and 15 give 0x0F.
    const auto fill = static_cast<std::uint8_t>((background & 7) * 16 + (foreground & 15));
    bios_scroll_down(scroll_window.left, scroll_window.top, scroll_window.right, scroll_window.bottom, 1, fill);
}

void closing_wipe() {
    set_scroll_window(1, 1, 80, 25);
    // One row per step, so 25 steps empty the 25-row window in about 1.25 seconds.
    for (int i = 1; i <= 25; ++i) {
        scroll_window_down(0, 15);
        delay_ms(50);
    }
}

namespace {

enum class Change { video_13h, planar, text_mode };

struct FlickerStep {
    Change change;
    std::uint16_t text_mode;
    int column;
    const char* word;
    bool line_end;
};

// The text_mode field counts only for Change::text_mode steps. Column 34 goes with modes 0 and 1,
// which are 40 columns wide, where 74 would be off the screen.
constexpr FlickerStep flicker_steps[] = {
    {Change::video_13h, 0, 74, "three", false},
    {Change::planar, 0, 74, "three", false},
    {Change::video_13h, 0, 74, "three", false},
    {Change::planar, 0, 74, "three", false},
    {Change::video_13h, 0, 74, "tHREe", false},
    {Change::text_mode, 1, 34, "three", false},
    {Change::text_mode, 3, 74, "three", true},
    {Change::text_mode, 2, 74, "three", false},
    {Change::text_mode, 0, 34, "THREE", false},
    {Change::text_mode, 7, 74, "three", false},
    {Change::text_mode, 259, 74, "THREE", false},
    {Change::text_mode, 1, 34, "THREE", true},
    {Change::text_mode, 3, 74, "three", true},
};

}  // namespace

void mode_flicker() {
    set_text_color(15);
    for (const FlickerStep& step : flicker_steps) {
        switch (step.change) {
        case Change::video_13h: set_video_mode(0x13); break;
        case Change::planar: setup_planar_display(); break;
        case Change::text_mode: set_text_mode(step.text_mode); break;
        }
        goto_xy(step.column, 1);
        write_text(step.word);
        if (step.line_end) write_line();
        // At a delay of 100 the 13 steps take about 1.3 seconds.
        delay_ms(typewriter_delay);
    }
    goto_xy(1, 23);
    set_text_color(15);
    write_text("pack thr");
    set_text_color(4);
    write_char('e');
}
