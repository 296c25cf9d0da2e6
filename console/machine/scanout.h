// The scan-out: the picture the VGA puts on the monitor for the machine's state.
// Every mode comes out as 400 scan lines: text modes 720 dots wide (9-dot cells, or
// 18 in the 40-column modes), the 256-colour modes 640 (each pixel two dots).
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

class Machine;

struct Picture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // width * height * 3, rows top to bottom
};

// What the monitor shows now; blink and the cursor follow the machine's frame count.
void scan_out(const Machine& machine, Picture& picture);

// The same picture with blink and cursor in their phase of the given frame.
void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture);

// A DAC component (6-bit) as an 8-bit intensity.
constexpr std::uint8_t dac_to_8bit(std::uint8_t v6) {
    return static_cast<std::uint8_t>(((v6 & 63) << 2) | ((v6 & 63) >> 4));
}

}  // namespace pc
