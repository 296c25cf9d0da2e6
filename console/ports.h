// The PC hardware operations of the 256-colour screens: the BIOS mode set, VGA and
// keyboard ports, and the A000 window. They keep no state of their own.
#pragma once

#include <cstdint>

void set_video_mode(std::uint8_t mode);
void port_write(std::uint16_t port, std::uint8_t value);
// Word form: low byte to the port, high byte to the next one.
void port_write_word(std::uint16_t port, std::uint16_t value);
std::uint8_t port_read(std::uint16_t port);
// A000 window stores, through the sequencer's map mask.
void video_store(std::uint16_t offset, std::uint8_t value);
void video_store_word(std::uint16_t offset, std::uint16_t value);
void plane_write(std::uint16_t x, std::uint16_t y, std::uint8_t color);
void wait_vertical_retrace();
void set_display_start(std::uint16_t address);
void set_dac_color(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue);
std::uint8_t read_scan_code();
