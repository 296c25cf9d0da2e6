#include "hosts/live/live_host.h"

#include <csignal>

namespace pc {

// A frame is shown at its picture instant, as every recording takes it: the next one after now.
LiveHost::LiveHost(Machine& machine, HostClock& clock)
    : machine_(machine),
      clock_(clock),
      keyboard_(machine),
      pacer_(clock, machine.now()),
      next_picture_(picture_instant_us(next_picture_frame(machine.now() + 1))) {}

void LiveHost::wait_for_key(Machine& machine) {
    // Frame by frame, as the keys come at frame instants. Idle is told after a frame, so
    // that the screen the program waits on has been shown by then.
    while (machine.keyboard.queue_empty()) {
        machine.advance_to(next_picture_);
        idle(machine.keyboard.queue_empty() && !keyboard_.pending());
    }
    idle(false);
}

void LiveHost::wait_for_instant(std::int64_t until_us) {
    // Once at least, so that a late frame still takes the platform's events.
    do wait_until(until_us);
    while (clock_.now_us() < until_us);
}

void LiveHost::frame(Machine& machine) {
    const Micros at = machine.now();
    next_picture_ = picture_instant_us(next_picture_frame(at + 1));
    wait_for_instant(pacer_.due(at));
    keyboard_.apply();
    if (pacer_.behind_us(at) > frame_period_us) {
        ++stats_.late;
        return;
    }
    show(frame_at(at));
}

// Nothing is scanned while the picture's stamp stays, and the platform draws only what
// the scan-out changed since the frame it last presented.
void LiveHost::show(std::uint64_t frame_number) {
    const std::int64_t now = clock_.now_us();
    if (stats_.frames++ == 0) stats_.first_frame_us = now;
    stats_.last_frame_us = now;
    const PictureStamp stamp = picture_stamp(machine_, frame_number);
    Frame frame;
    frame.number = frame_number;
    frame.exposed = exposed_;
    frame.picture_changed = stamp != presented_;
    if (takes_pixels()) {
        if (picture_.layout() != layout() || picture_.with_indices() != takes_indices()) {
            picture_ = PixelPicture(layout(), takes_indices());
            scanned_ = PictureStamp{};
            unshown_ = DirtyRect{};
        }
        if (stamp != scanned_ || picture_.width() == 0) {
            const CpuStopwatch watch(scan_out_ns_);
            scan_out_pixels(machine_, frame_number, picture_);
            unshown_ = merge(unshown_, picture_.dirty());
            scanned_ = stamp;
        }
        frame.picture = &picture_;
        frame.changed = unshown_;
    }
    if (!present(frame)) return;
    ++stats_.presented;
    exposed_ = false;
    presented_ = stamp;
    unshown_ = DirtyRect{};
}

void LiveHost::closed() {
    if (!ended_) throw ProgramExit{255, true};
    closed_ = true;
}

void LiveHost::keep_last_screen() {
    keyboard_.start_final_wait();
    ended_ = true;
    const std::uint64_t first = machine_.frame_number();
    const std::int64_t start = clock_.now_us();
    for (std::uint64_t i = 1; !last_screen_over(); ++i) {
        const std::int64_t until = start + static_cast<std::int64_t>(i * 1'000'000ull / frame_hz);
        do wait_until(until);
        while (clock_.now_us() < until && !last_screen_over());
        keyboard_.apply();
        if (!last_screen_over()) show(first + i);
    }
}

void LiveHost::interrupt() {
    const std::int64_t now = clock_.now_us();
    const bool not_taken = machine_.keyboard.break_flag || keyboard_.urgent_waiting();
    if (interrupted_ && now - interrupted_at_us_ < interrupt_again_us && not_taken) {
        ended_by_interrupt_ = true;
        throw ProgramExit{128 + SIGINT};
    }
    interrupted_ = true;
    interrupted_at_us_ = now;
    interrupted_frame_ = machine_.frame_number();
    KeyPress ctrl_break;
    ctrl_break.kind = KeyPress::Kind::ctrl_break;
    keyboard_.on_event(KeyEvent::tapped(ctrl_break));
}

bool LiveHost::interrupt_notice_due() const {
    return interrupted_ && machine_.keyboard.break_flag && machine_.frame_number() > interrupted_frame_ &&
           clock_.now_us() - interrupted_at_us_ < interrupt_again_us;
}

bool LiveHost::wait_for(const std::function<bool()>& done, std::int64_t timeout_us) {
    const std::int64_t end = clock_.now_us() + timeout_us;
    while (!done()) {
        if (clock_.now_us() >= end) return false;
        wait_until(end);
    }
    return true;
}

}  // namespace pc
