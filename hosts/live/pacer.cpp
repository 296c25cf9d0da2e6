/*
 * Turns virtual instants into clock instants by their distance from one base pair, which restart()
 * sets and due() may move.
 */
#include "hosts/live/pacer.h"

#include <time.h>

namespace pc {

std::int64_t CpuStopwatch::thread_cpu_ns() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

void RealTimePacer::restart(Micros virtual_now) {
    base_real_us_ = clock_->now_us();
    base_virtual_ = virtual_now;
}

std::int64_t RealTimePacer::behind_us(Micros virtual_now) const {
    return clock_->now_us() - (base_real_us_ + static_cast<std::int64_t>(virtual_now - base_virtual_));
}

std::int64_t RealTimePacer::due(Micros virtual_now) {
    const std::int64_t target = base_real_us_ + static_cast<std::int64_t>(virtual_now - base_virtual_);
    const std::int64_t now = clock_->now_us();
    // A target of 1,000,000 stands while the clock reads up to 1,050,000; at 1,050,001 the bases
    // move.
    if (now - target <= late_limit_us) return target;
    // Both bases move together, so that later instants keep their spacing, counted from now.
    base_real_us_ = now;
    base_virtual_ = virtual_now;
    ++resyncs_;
    return now;
}

}  // namespace pc
