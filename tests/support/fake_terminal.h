// A terminal of the test's own behind the terminal host's port, on a virtual clock: it
// keeps every frame the host writes (its picture encoded in place, as the writer would),
// carries them at a given rate, answers the host's queries as a terminal does a round
// trip after it has read them, and sends what the test puts on its timeline. The host's
// rules about time (the probe's wait, the status reports' pacing, Ctrl+C twice) and what
// each frame shows are then fast tests.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "hosts/terminal/terminal_port.h"
#include "virtual_clock.h"

namespace pc {
class Machine;
}

namespace test {

class FakeTerminal {
public:
    explicit FakeTerminal(VirtualClock& clock) : clock_(clock) {}

    // How it answers: the device attributes (empty: it answers nothing at all), the
    // kitty graphics check, its palette, its name, device status reports (those numbered in `lost`, from 0,
    // never), after `round_trip_us` from when it has read the query.
    std::string device_attributes = "\x1b[?62;22c";
    bool kitty = false;
    bool palette = false;  // tells its palette colour 255 (OSC 4)
    std::string version;   // its name and version (XTVERSION), where it tells them
    bool answers_status = true;
    std::set<int> lost;
    std::int64_t round_trip_us = 2'000;
    // What the link carries a second (0: no limit, a frame is out at once).
    std::int64_t bytes_per_second = 0;
    int columns = 80, rows = 25, x_pixels = 640, y_pixels = 400;

    // Bytes the terminal sends at the clock's instant `at_us` (keys, or answers of its own).
    void send(std::int64_t at_us, std::string bytes) { timeline_.emplace(at_us, std::move(bytes)); }
    // Whose frame number each frame is stamped with (the machine's at its submission).
    void stamp_frames_of(const pc::Machine* machine) { machine_ = machine; }

    struct Written {
        std::int64_t at_us;        // when the host handed it over
        std::int64_t out_us;       // when the link had carried it
        std::int64_t frame = -1;   // the machine's frame then; -1 for a write outside the frames
        std::string bytes;
    };
    std::vector<Written> written;
    // Told each frame as the host hands it over.
    std::function<void(const Written&)> on_frame;
    std::string stream() const;
    int status_reports() const { return status_reports_; }
    bool entered = false, left = false, ended_as_interrupted = false;
    std::string restore_text;

    // The port the host is given; the terminal outlives it.
    std::unique_ptr<pc::TerminalPort> port();

private:
    friend class FakePort;
    // The host wrote `bytes`, carried by `out_us`: the answers to what it asks.
    void read_by_terminal(const std::string& bytes, std::int64_t out_us);

    VirtualClock& clock_;
    const pc::Machine* machine_ = nullptr;
    std::multimap<std::int64_t, std::string> timeline_;
    std::int64_t busy_until_ = 0;
    int status_reports_ = 0;
};

}  // namespace test
