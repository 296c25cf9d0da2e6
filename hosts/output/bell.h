// The bell (character 7) as every host that makes sound plays it: the PC speaker's
// square wave at the BIOS beep's timer divisor, for a fifth of a second.
#pragma once

#include <cstdint>
#include <deque>
#include <span>
#include <vector>

namespace pc {

inline constexpr double bell_hz = 1'193'182.0 / 1331.0;  // 896.5 Hz
inline constexpr double bell_seconds = 0.2;
inline constexpr double bell_amplitude = 0.2;  // of full scale: audible, not startling

// One bell at `rate` samples a second, mono, with 2 ms ramps so the speaker does not click.
std::vector<std::int16_t> bell_samples(int rate);

// The bells of a run as one sound track, heard as the window plays them: a bell while
// more than half of one is still to sound is not heard again, a bell during the last half
// sounds right after it.
class BellTrack {
public:
    explicit BellTrack(int rate) : tone_(bell_samples(rate)) {}
    // A bell at this sample of the track.
    void ring(std::uint64_t sample);
    // The track's samples from `first` on, bells and silence; bells that have sounded
    // before `first` are forgotten.
    void render(std::uint64_t first, std::span<std::int16_t> out);

private:
    std::vector<std::int16_t> tone_;
    std::deque<std::uint64_t> starts_;  // in order, none overlapping
};

}  // namespace pc
