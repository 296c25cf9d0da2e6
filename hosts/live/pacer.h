// Keeps the machine's virtual time in step with a host's clock, for the hosts a person
// watches. A virtual instant is due at its distance from a pair of base instants. When
// the clock has run ahead of that by more than late_limit_us (the program did work that
// costs no virtual time, the process was stopped, the display stalled), the pacer takes
// up from now: the program goes on at its own pace instead of racing through the frames
// it lost.
#pragma once

#include <cstdint>

#include "hosts/live/host_clock.h"
#include "machine/clock.h"

namespace pc {

class RealTimePacer {
public:
    static constexpr std::int64_t late_limit_us = 50'000;  // three and a half frames

    RealTimePacer(const HostClock& clock, Micros virtual_now) : clock_(&clock) { restart(virtual_now); }
    void restart(Micros virtual_now);

    // The clock's instant at which `virtual_now` is due; takes up from now first when the
    // clock is more than the limit ahead.
    std::int64_t due(Micros virtual_now);
    // How far the clock is past the instant `virtual_now` is due (negative: ahead).
    std::int64_t behind_us(Micros virtual_now) const;

    std::uint64_t resyncs() const { return resyncs_; }

private:
    const HostClock* clock_;
    std::int64_t base_real_us_ = 0;
    Micros base_virtual_ = 0;
    std::uint64_t resyncs_ = 0;
};

// Adds the thread's CPU time from here to the end of its scope to `*into` (nanoseconds),
// if any: what a host's statistics split a frame by.
class CpuStopwatch {
public:
    explicit CpuStopwatch(std::int64_t* into) : into_(into), start_(into ? thread_cpu_ns() : 0) {}
    ~CpuStopwatch() {
        if (into_) *into_ += thread_cpu_ns() - start_;
    }
    CpuStopwatch(const CpuStopwatch&) = delete;
    CpuStopwatch& operator=(const CpuStopwatch&) = delete;
    static std::int64_t thread_cpu_ns();

private:
    std::int64_t* into_;
    std::int64_t start_;
};

}  // namespace pc
