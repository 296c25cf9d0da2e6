// Real time as the live hosts read it: microseconds of a monotonic clock. The programs
// run on the wall clock; a test gives the core a clock of its own that moves only when
// its platform waits, so that every rule about real time runs in virtual time.
#pragma once

#include <cstdint>

namespace pc {

class HostClock {
public:
    virtual ~HostClock() = default;
    virtual std::int64_t now_us() const = 0;
};

// CLOCK_MONOTONIC.
HostClock& wall_clock();

}  // namespace pc
