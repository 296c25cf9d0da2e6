// What a run does, as typed events: the machine and the console emit them only when a
// trace is kept, and only a host that keeps one turns them into text.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <variant>

#include "machine/clock.h"

namespace pc {

namespace trace_event {
struct ModeSet {
    std::uint8_t mode;
};
struct FrameStart {
    std::uint64_t number;
    std::uint16_t displayed_start;
    bool graphics;
    const std::array<std::uint8_t, 768>* dac;  // the DAC as this frame begins
};
struct KeyRead {
    std::uint8_t value;  // one byte of a key: an extended key reads 0, then its scan code
};
struct Delay {
    std::uint16_t ms;
};
struct FileCall {
    std::string_view op;    // create, open, read, write, close, attributes
    std::string_view name;  // CP437, as the program gave it
    int result;             // 0 or the DOS error
};
}  // namespace trace_event

using TraceEvent = std::variant<trace_event::ModeSet, trace_event::FrameStart, trace_event::KeyRead,
                                trace_event::Delay, trace_event::FileCall>;

class TraceSink {
public:
    virtual ~TraceSink() = default;
    virtual void event(Micros t, const TraceEvent& event) = 0;
};

}  // namespace pc
