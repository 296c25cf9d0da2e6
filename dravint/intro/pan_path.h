// The window's path over the picture and the intro loop.
#pragma once

#include <array>
#include <cstdint>

struct PanPoint {
    std::int16_t x;  // byte offset
    std::int16_t y;  // row
};

using PanPath = std::array<PanPoint, 361>;

extern PanPath pan_path;
extern std::int16_t pan_index;
extern std::uint16_t start_address;

void build_pan_path();
void next_pan_start();
bool esc_down();
void intro_frame();
void run_intro_loop();
