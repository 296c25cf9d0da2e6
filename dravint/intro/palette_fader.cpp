/*
 * Moves the DAC palette between black and a picture's colours, one unit per channel at a step.
 * Setup takes the picture's palette from the shared fader's current colours, so those must be
 * loaded first; the ticks then step on every fourth or second frame.
 */
#include "dravint/intro/palette_fader.h"

#include "console/ports.h"

PaletteFader fader;

void set_palette(const Palette& p) {
    for (int i = 0; i < 256; ++i)
        set_dac_color(static_cast<std::uint8_t>(i), p[i * 3], p[i * 3 + 1], p[i * 3 + 2]);
}

bool step_palette(Palette& moving, const Palette& goal) {
    bool changed = false;
    for (std::size_t c = 0; c < moving.size(); ++c) {
        if (moving[c] < goal[c]) {
            ++moving[c];
            changed = true;
        }
        if (moving[c] > goal[c]) {
            --moving[c];
            changed = true;
        }
    }
    return changed;
}

void init_palette_fader() {
    fader.black.fill(0);
    // The target has to be taken before current goes black, or the picture's colours are lost.
    fader.target = fader.current;
    fader.current = fader.black;
    fader.exit_requested = false;
    fader.fade_out = false;
    fader.fade_in = true;
    fader.frame_count = 0;
    set_palette(fader.current);
}

void fade_in_tick() {
    if (fader.fade_in && fader.frame_count % 4 == 0) {
        if (!step_palette(fader.current, fader.target)) fader.fade_in = false;
        set_palette(fader.current);
    }
}

void request_exit() {
    fader.fade_in = false;
    fader.exit_requested = true;
    fader.fade_out = true;
}

void fade_out_tick() {
    if (fader.fade_out && fader.frame_count % 2 == 0) {
        // No channel moved, so black was already reached a step earlier.
        if (!step_palette(fader.current, fader.black)) fader.fade_out = false;
        set_palette(fader.current);
    }
}
