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

}  // namespace pc
