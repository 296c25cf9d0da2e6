// What a program does to the VGA between frames, as the terminal tests make it: the
// start address set through the CRTC (a pan, taken at the next retrace) and a fade's
// step of the DAC.
#pragma once

#include <cstdint>

#include "machine/machine.h"

namespace test {

inline void set_start_address(pc::Machine& m, int start) {
    m.port_write(0x3D4, 0x0C);
    m.port_write(0x3D5, static_cast<std::uint8_t>(start >> 8));
    m.port_write(0x3D4, 0x0D);
    m.port_write(0x3D5, static_cast<std::uint8_t>(start));
}

// Every colour of the DAC three quarters as bright.
inline void fade_step(pc::Machine& m) {
    for (auto& level : m.vga.dac) level = static_cast<std::uint8_t>(level * 3 / 4);
    ++m.vga.generation;
}

}  // namespace test
