/*
 * Pans the display window along a precomputed path while the palette fades in, and keeps panning
 * until Esc has faded it out. build_pan_path fills the table that next_pan_start turns into
 * start_address; intro_frame then waits for the retrace and counts the frame before the fade ticks
 * read the count.
 */
#include "dravint/intro/pan_path.h"

#include <cmath>

#include "dravint/intro/palette_fader.h"
#include "console/ports.h"

PanPath pan_path;
std::int16_t pan_index = 0;
std::uint16_t start_address = 0;

namespace {

// The closest integer, halves away from zero.
std::int32_t nearest(double v) { return static_cast<std::int32_t>(std::round(v)); }

}  // namespace

void build_pan_path() {
    constexpr double pi = 3.14159265358979323846;
    for (int i = 0; i <= 360; ++i) {
        const std::int32_t x = nearest(-std::sin(2.0 * i * pi / 180.0) * 30.0) - 120;
        // The angle is 3 * i * pi radians, not degrees: +1 on even entries, -1 on odd ones.
        const std::int32_t y = nearest(std::cos(3.0 * i * pi) * 40.0) + 50;
        pan_path[i] = PanPoint{static_cast<std::int16_t>(x), static_cast<std::int16_t>(y)};
    }
    pan_index = 0;
}

void next_pan_start() {
    const PanPoint& p = pan_path[pan_index];
    // Wraparound in 16 bits applies the negative x: entry 0 is (-120, 90), which gives 160 * 90 -
    // 120 = 14280.
    start_address = static_cast<std::uint16_t>(160u * static_cast<std::uint16_t>(p.y) + static_cast<std::uint16_t>(p.x));
    if (++pan_index > 360) pan_index = 0;
}

bool esc_down() { return read_scan_code() == 1; }

void intro_frame() {
    wait_vertical_retrace();
    ++fader.frame_count;
    fade_in_tick();
    if (esc_down()) request_exit();
    fade_out_tick();
}

void run_intro_loop() {
    for (;;) {
        next_pan_start();
        set_display_start(start_address);
        intro_frame();
        // Esc alone does not end the loop; the fade-out has to finish first.
        if (fader.exit_requested && !fader.fade_out) return;
    }
}
