/*
 * Computes the bell's tone once and keeps a list of the samples at which copies of it start.
 * Ringing appends to that list or ignores the bell; rendering writes silence and copies in the
 * parts of the tones that fall in the asked range. Rendering also drops tones that ended before
 * the range, so successive calls must not go back.
 */
#include "hosts/output/bell.h"

#include <algorithm>
#include <cmath>

namespace pc {

std::vector<std::int16_t> bell_samples(int rate) {
    const int count = static_cast<int>(rate * bell_seconds);
    // At 48000 Hz the ramp is 96 of 9600 samples; the minimum of 1 keeps very low rates from
    // dividing by zero.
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

void BellTrack::ring(std::uint64_t sample) {
    const std::uint64_t length = tone_.size();
    std::uint64_t start = sample;
    if (!starts_.empty()) {
        const std::uint64_t end = starts_.back() + length;
        // With a tone of 9600 samples rung at 0, a bell at 4000 is dropped (9600 > 8800), while
        // one at 5000 starts at 9600.
        if (end > sample + length / 2) return;
        start = std::max(sample, end);
    }
    starts_.push_back(start);
}

void BellTrack::render(std::uint64_t first, std::span<std::int16_t> out) {
    const std::uint64_t length = tone_.size();
    while (!starts_.empty() && starts_.front() + length <= first) starts_.pop_front();
    std::fill(out.begin(), out.end(), std::int16_t{0});
    const std::uint64_t last = first + out.size();
    for (const std::uint64_t start : starts_) {
        if (start >= last) break;
        const std::uint64_t from = std::max(start, first), to = std::min(start + length, last);
        // Both below the sizes: each fits the page's 32-bit size_t.
        for (std::uint64_t s = from; s < to; ++s)
            out[static_cast<std::size_t>(s - first)] = tone_[static_cast<std::size_t>(s - start)];
    }
}

}  // namespace pc
