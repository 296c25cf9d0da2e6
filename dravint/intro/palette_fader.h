// The intro's colours: fading the DAC in from black and out again.
#pragma once

#include <array>
#include <cstdint>

using Palette = std::array<std::uint8_t, 768>;

struct PaletteFader {
    Palette current{};
    Palette target{};
    Palette black{};
    bool fade_in = false;
    bool fade_out = false;
    bool exit_requested = false;
    std::int32_t frame_count = 0;
};

extern PaletteFader fader;

void set_palette(const Palette& p);
bool step_palette(Palette& moving, const Palette& goal);
void init_palette_fader();
void fade_in_tick();
void request_exit();
void fade_out_tick();
