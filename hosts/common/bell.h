// The bell (character 7) as every host that makes sound plays it: the PC speaker's
// square wave at the BIOS beep's timer divisor, for a fifth of a second.
#pragma once

#include <cstdint>
#include <vector>

namespace pc {

inline constexpr double bell_hz = 1'193'182.0 / 1331.0;  // 896.5 Hz
inline constexpr double bell_seconds = 0.2;
inline constexpr double bell_amplitude = 0.2;  // of full scale: audible, not startling

// One bell at `rate` samples a second, mono, with 2 ms ramps so the speaker does not click.
std::vector<std::int16_t> bell_samples(int rate);

}  // namespace pc
