// A host clock that moves only when a test's platform moves it: the live hosts' rules about
// real time, run in virtual time.
#pragma once

#include <algorithm>
#include <cstdint>

#include "hosts/live/host_clock.h"

namespace test {

class VirtualClock final : public pc::HostClock {
public:
    std::int64_t now_us() const override { return now; }
    // Never backwards.
    void move_to(std::int64_t t) { now = std::max(now, t); }
    std::int64_t now = 0;
};

}  // namespace test
