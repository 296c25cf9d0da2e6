// The effects between the application file and the end screen.
#pragma once

#include <cstdint>

struct ScrollWindow {
    std::uint8_t left = 1;
    std::uint8_t top = 1;
    std::uint8_t right = 80;
    std::uint8_t bottom = 25;
};

extern ScrollWindow scroll_window;

void set_scroll_window(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom);
void scroll_window_down(std::uint8_t background, std::uint8_t foreground);
void closing_wipe();
void mode_flicker();
