// The machine's own time base. Nothing in the machine looks at the wall clock:
// hosts decide how virtual time relates to real time.
#pragma once

#include <cstdint>

namespace pc {

using Micros = std::uint64_t;

inline constexpr int frame_hz = 70;

// Frame n begins (its vertical retrace starts) at this instant; integer arithmetic
// keeps 70 Hz exact over any run length. Rounded up, so that frame_at() of the start
// is the frame itself.
constexpr Micros frame_start_us(std::uint64_t n) { return (n * 1'000'000 + frame_hz - 1) / frame_hz; }

// The frame that is being scanned out at instant t.
constexpr std::uint64_t frame_at(Micros t) { return t * frame_hz / 1'000'000; }

// Vertical sync lasts two scan lines of the 31.5 kHz line rate.
inline constexpr Micros retrace_us = 64;

// The first displayed line comes 37 scan lines of 31.78 us after the retrace starts.
// A frame's picture is taken at that instant: the start address latched at the frame
// start, memory, registers and DAC as they are then, so that a palette written in the
// retrace is seen in the same frame, as on the monitor.
inline constexpr Micros active_display_us = 1'176;
constexpr Micros picture_instant_us(std::uint64_t n) { return frame_start_us(n) + active_display_us; }

// The first frame whose picture is taken at instant t or later.
constexpr std::uint64_t next_picture_frame(Micros t) {
    const std::uint64_t n = frame_at(t);
    return picture_instant_us(n) < t ? n + 1 : n;
}

}  // namespace pc
