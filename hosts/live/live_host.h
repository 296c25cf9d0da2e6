// The live hosts' one real-time core (the window, the web page, the terminal). Virtual time
// follows the host's clock frame by frame: at each frame's picture instant the core hands
// its thread to the platform until that instant comes on the clock, gives the machine the
// keys of that frame, and shows the frame if its picture changed. Between those points
// the program runs freely, at most one frame ahead of the clock. When the program has
// ended, its last screen stays, cursor and blink going on, as it would stay on a DOS
// screen. A platform only feeds the core (keys, Ctrl+C, a close) and shows what it is
// given; every rule about time is here, on a clock a test can replace.
#pragma once

#include <cstdint>
#include <functional>

#include "hosts/interface/host.h"
#include "hosts/keys/live_keyboard.h"
#include "hosts/live/host_clock.h"
#include "hosts/live/pacer.h"
#include "machine/scanout.h"

namespace pc {

class LiveHost : public Host {
public:
    Micros next_event(const Machine&) override { return next_picture_; }
    void time_passed(Machine& machine) override {
        if (machine.now() >= next_picture_) frame(machine);
    }
    void wait_for_key(Machine& machine) override;
    void take_traits(const ProgramTraits& traits) override {
        keyboard_.scroll_by_cursor_keys(traits.scrolls_by_cursor_keys);
    }

    // A second Ctrl+C within this time, the first not taken by the program, ends the run.
    static constexpr std::int64_t interrupt_again_us = 1'000'000;
    // A frame this far behind the clock is not shown: the machine catches up first.
    static constexpr std::int64_t frame_period_us = 1'000'000 / frame_hz;

    // What the run showed: frames, the clock's instants of the first and the last, how
    // many of them presented a picture, and how many were too late to be shown.
    struct Stats {
        std::uint64_t frames = 0;
        std::uint64_t presented = 0;
        std::uint64_t late = 0;
        std::int64_t first_frame_us = 0;
        std::int64_t last_frame_us = 0;
    };
    const Stats& stats() const { return stats_; }

    // A frame as the platform is to show it.
    struct Frame {
        std::uint64_t number = 0;
        // The scan-out's pixels, for a platform that takes them (else null), and the part
        // of them new since the last frame shown.
        const PixelPicture* picture = nullptr;
        DirtyRect changed;
        bool picture_changed = false;  // the picture differs from the last frame's shown
        bool exposed = false;  // the platform lost what it showed: all of it is to be drawn
    };

protected:
    LiveHost(Machine& machine, HostClock& clock);

    // --- the platform's part
    // Hands the thread to the platform until the clock reads `until_us` or something comes
    // (it may return early; the core calls it again), and takes the platform's events:
    // keys to keyboard(), a Ctrl+C to interrupt(), the screen taken away to closed().
    virtual void wait_until(std::int64_t until_us) = 0;
    // The pixel layout the platform takes its pictures in, whether it takes a 256-colour
    // picture as indices with their colours (PixelPicture::indexed()), and whether it takes
    // the scan-out at all (a terminal paints from the machine's own decode).
    virtual PixelLayout layout() const { return {}; }
    virtual bool takes_indices() const { return false; }
    virtual bool takes_pixels() const { return true; }
    // Shows a frame at its picture instant; true if it presented a picture.
    virtual bool present(const Frame& frame) = 0;
    // Whether the last screen has stayed long enough: by default, until a key or a close.
    virtual bool last_screen_over() const { return closed_ || keyboard_.final_key_pressed(); }
    // The program waits for a key and no key is left to give it, the screen it waits on
    // shown (true), or no longer.
    virtual void idle(bool) {}

    // --- what the core does for the platform
    // The platform has taken the screen away: while the program runs, that ends it at
    // once (exit code 255, nothing more written); after its end, it ends the last screen.
    void closed();
    bool screen_closed() const { return closed_; }
    // After the program's end: the last screen, frame by frame, until last_screen_over().
    void keep_last_screen();
    // The machine's picture shown now, not at the next frame's instant (the program's
    // last, before the platform is told it has ended).
    void show_now() { show(machine_.frame_number()); }
    // The platform lost its picture: the next frame draws all of it.
    void expose() { exposed_ = true; }

    // Ctrl+C (a terminal's, or SIGINT): Ctrl-Break for the program, which takes it at its
    // next key read or screen write. Another within interrupt_again_us while the program
    // has not taken the first ends the run at once, with exit code 130 as SIGINT would.
    void interrupt();
    // The first Ctrl+C waits for the program: from the frame after it, for the time in
    // which another ends the run.
    bool interrupt_notice_due() const;
    // The run was ended by a second Ctrl+C.
    bool ended_by_interrupt() const { return ended_by_interrupt_; }

    // Hands the thread to the platform until `done` or until `timeout_us` has passed on the
    // clock (a probe's answers); whether it is done.
    bool wait_for(const std::function<bool()>& done, std::int64_t timeout_us);
    // The machine's time starts again from the clock's now: what the platform took to set
    // itself up (the probe) is no time the program has lost.
    void start_pacing() { pacer_.restart(machine_.now()); }

    // Where the scan-out's CPU time is added up (nanoseconds); null for nowhere.
    void count_scan_out_in(std::int64_t* ns) { scan_out_ns_ = ns; }

    LiveKeyboard& keyboard() { return keyboard_; }
    const PixelPicture& picture() const { return picture_; }
    const RealTimePacer& pacer() const { return pacer_; }
    HostClock& clock() const { return clock_; }
    bool program_ended() const { return ended_; }

    Machine& machine_;

private:
    void frame(Machine& machine);
    // The platform's turn until the clock reads `until_us` (at least one turn).
    void wait_for_instant(std::int64_t until_us);
    void show(std::uint64_t frame_number);

    HostClock& clock_;
    LiveKeyboard keyboard_;
    RealTimePacer pacer_;
    PixelPicture picture_;
    PictureStamp scanned_;    // of the picture in picture_
    PictureStamp presented_;  // of the last frame presented
    DirtyRect unshown_;       // what the scan-out changed since then
    bool exposed_ = true;
    Micros next_picture_ = 0;
    bool ended_ = false;
    bool closed_ = false;
    Stats stats_;
    std::int64_t* scan_out_ns_ = nullptr;
    bool interrupted_ = false;  // a Ctrl+C has come
    std::int64_t interrupted_at_us_ = 0;  // the clock's instant of the last one
    std::uint64_t interrupted_frame_ = 0;
    bool ended_by_interrupt_ = false;
};

}  // namespace pc
