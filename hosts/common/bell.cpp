/*
 * Builds the bell as a square wave under a ramped envelope; at 44100 samples a second that is 8820
 * samples with 88-sample ramps.
 */
#include "hosts/common/bell.h"

#include <algorithm>
#include <cmath>

namespace pc {

std::vector<std::int16_t> bell_samples(int rate) {
    const int count = static_cast<int>(rate * bell_seconds);
    // At least 1, so that rates below 500 do not divide by zero.
    const int ramp = std::max(1, rate / 500);
    std::vector<std::int16_t> samples(static_cast<std::size_t>(std::max(count, 0)));
    for (int i = 0; i < count; ++i) {
        const double phase = std::fmod(i * bell_hz / rate, 1.0);
        const double envelope = std::min({1.0, double(i) / ramp, double(count - 1 - i) / ramp});
        samples[static_cast<std::size_t>(i)] =
            static_cast<std::int16_t>((phase < 0.5 ? 1 : -1) * bell_amplitude * envelope * 32767);
    }
    return samples;
}

}  // namespace pc
