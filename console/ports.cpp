// VGA and keyboard port operations, each a few port accesses as the programs made them.
#include "console/ports.h"

#include "console/console.h"
#include "machine/machine.h"

void set_video_mode(std::uint8_t mode) { console.machine->bios_set_mode(mode); }

void port_write(std::uint16_t port, std::uint8_t value) { console.machine->port_write(port, value); }

// Suits index/data port pairs: the low byte selects the register, then the high byte is its data.
void port_write_word(std::uint16_t port, std::uint16_t value) {
    port_write(port, static_cast<std::uint8_t>(value & 0xFF));
    port_write(static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
}

std::uint8_t port_read(std::uint16_t port) { return console.machine->port_read(port); }

void video_store(std::uint16_t offset, std::uint8_t value) { console.machine->vga.window_write(offset, value); }

void video_store_word(std::uint16_t offset, std::uint16_t value) {
    video_store(offset, static_cast<std::uint8_t>(value & 0xFF));
    video_store(static_cast<std::uint16_t>(offset + 1), static_cast<std::uint8_t>(value >> 8));
}

// For x = 5, y = 2 the map mask word is 0x0202, selecting plane 1, and the offset is 2 * 160 + 1 =
// 321. The mask stays set afterwards, so later stores go to the same plane.
void plane_write(std::uint16_t x, std::uint16_t y, std::uint8_t color) {
    port_write_word(0x3C4, static_cast<std::uint16_t>(((1u << (x & 3)) << 8) | 0x02));
    video_store(static_cast<std::uint16_t>(y * 160 + x / 4), color);
}

void wait_vertical_retrace() {
    // Sits out a retrace already under way, so that the second loop ends at the start of a fresh
    // one.
    while (port_read(0x3DA) & 0x08) {
    }
    while (!(port_read(0x3DA) & 0x08)) {
    }
}

// The address 0x1234 goes out as 0x120C, then 0x340D.
void set_display_start(std::uint16_t address) {
    port_write_word(0x3D4, static_cast<std::uint16_t>((address & 0xFF00) | 0x0C));
    port_write_word(0x3D4, static_cast<std::uint16_t>((address << 8) | 0x0D));
}

void set_dac_color(std::uint8_t index, std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
    // The index is written once; the DAC then takes red, green and blue in that order.
    port_write(0x3C8, index);
    port_write(0x3C9, red);
    port_write(0x3C9, green);
    port_write(0x3C9, blue);
}

std::uint8_t read_scan_code() { return port_read(0x60); }
