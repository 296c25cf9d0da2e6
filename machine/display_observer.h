// Something that watches what the monitor shows, as a recorder does. The machine calls
// it at every frame's picture instant and at every bell, from inside its own services;
// an observer only looks, it never changes the machine (it may end the program, as a
// host may: a recording ends a run that a signal ends, to finish its file).
#pragma once

#include <cstdint>

namespace pc {

class Machine;

class DisplayObserver {
public:
    virtual ~DisplayObserver() = default;
    // The clock stands at picture_instant_us(frame): the monitor shows this frame now.
    virtual void picture(const Machine& machine, std::uint64_t frame) = 0;
    // The bell sounds at machine.now().
    virtual void bell(const Machine& machine) = 0;
};

}  // namespace pc
