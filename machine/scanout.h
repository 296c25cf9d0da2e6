// The scan-out: the picture the VGA puts on the monitor for the machine's state.
// Every mode comes out as 400 scan lines: text modes 720 dots wide (9-dot cells, or
// 18 in the 40-column modes), the 256-colour modes 640 (each pixel two dots).
#pragma once

#include <cstdint>

#include "machine/display.h"

namespace pc {

class Machine;

// What the monitor shows now; blink and the cursor follow the machine's frame count.
void scan_out(const Machine& machine, Picture& picture);

// The same picture with blink and cursor in their phase of the given frame.
void scan_out_at_frame(const Machine& machine, std::uint64_t frame, Picture& picture);

// The dots of a decoded text screen, drawn with the machine's character generator.
void rasterise_text(const Machine& machine, const TextScreen& screen, Picture& picture);

}  // namespace pc
