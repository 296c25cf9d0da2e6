/*
 * Reads the system's monotonic clock in whole microseconds, through one shared object built at the
 * first call of wall_clock().
 */
#include "hosts/live/host_clock.h"

#include <time.h>

namespace pc {
namespace {

class WallClock final : public HostClock {
public:
    std::int64_t now_us() const override {
        timespec ts{};
        clock_gettime(CLOCK_MONOTONIC, &ts);
        return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
    }
};

}  // namespace

HostClock& wall_clock() {
    static WallClock clock;
    return clock;
}

}  // namespace pc
