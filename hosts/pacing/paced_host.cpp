#include "hosts/pacing/paced_host.h"

namespace pc {

// A frame is shown at its picture instant, as every recording takes it: the next one after now.
PacedHost::PacedHost(Machine& machine)
    : machine_(machine),
      keyboard_(machine),
      pacer_(machine.now()),
      next_picture_(picture_instant_us(next_picture_frame(machine.now() + 1))) {}

void PacedHost::wait_for_key(Machine& machine) {
    // Frame by frame, as the keys come at frame instants. Idle is told after a frame, so
    // that the screen the program waits on has been shown by then.
    while (machine.keyboard.queue_empty()) {
        machine.advance_to(next_picture_);
        idle(machine.keyboard.queue_empty() && !keyboard_.pending());
    }
    idle(false);
}

void PacedHost::frame(Machine& machine) {
    const Micros at = machine.now();
    next_picture_ = picture_instant_us(next_picture_frame(at + 1));
    wait_until(pacer_.due(at));
    keyboard_.apply();
    show(frame_at(at));
}

// Nothing is scanned while the picture's stamp stays, and the platform draws only what
// the scan-out changed.
void PacedHost::show(std::uint64_t frame_number) {
    const std::int64_t now = RealTimePacer::real_now_us();
    if (stats_.frames++ == 0) stats_.first_frame_us = now;
    stats_.last_frame_us = now;
    if (picture_.layout() != layout() || picture_.with_indices() != takes_indices()) {
        picture_ = PixelPicture(layout(), takes_indices());
        shown_ = PictureStamp{};
    }
    DirtyRect changed;
    if (const PictureStamp stamp = picture_stamp(machine_, frame_number); stamp != shown_ || picture_.width() == 0) {
        const CpuStopwatch watch(scan_out_ns_);
        scan_out_pixels(machine_, frame_number, picture_);
        changed = picture_.dirty();
        shown_ = stamp;
    }
    if (!present(picture_, changed, exposed_)) return;
    ++stats_.presented;
    exposed_ = false;
}

void PacedHost::closed() {
    if (!ended_) throw ProgramExit{255, true};
    closed_ = true;
}

void PacedHost::keep_last_screen() {
    keyboard_.start_final_wait();
    ended_ = true;
    const std::uint64_t first = machine_.frame_number();
    const std::int64_t start = RealTimePacer::real_now_us();
    for (std::uint64_t i = 1; !last_screen_over(); ++i) {
        wait_until(start + static_cast<std::int64_t>(i * 1'000'000ull / frame_hz));
        keyboard_.apply();
        if (!last_screen_over()) show(first + i);
    }
}

}  // namespace pc
