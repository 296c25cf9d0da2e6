// The hosts a person watches frame by frame (the window, the web page). Virtual time
// follows real time frame by frame: at each frame's picture instant the host hands its
// thread to the platform until that instant comes in real time, takes the platform's
// events, and shows the scan-out if it changed. Between those points the program runs
// freely, at most one frame ahead of the clock on the wall. When the program has ended,
// its last screen stays, cursor and blink going on, as it would stay on a DOS screen.
// A platform's host only feeds it (keys, a close) and draws what it is given.
#pragma once

#include <cstdint>

#include "hosts/keys/press_release_keyboard.h"
#include "hosts/pacing/pacer.h"
#include "hosts/process/host.h"
#include "machine/scanout.h"

namespace pc {

class PacedHost : public Host {
public:
    Micros next_event(const Machine&) override { return next_picture_; }
    void time_passed(Machine& machine) override {
        if (machine.now() >= next_picture_) frame(machine);
    }
    void wait_for_key(Machine& machine) override;
    void take_traits(const ProgramTraits& traits) override {
        keyboard_.scroll_by_cursor_keys(traits.scrolls_by_cursor_keys);
    }

    // What the run showed: frames, the real instants of the first and the last, and how
    // many of them presented a picture.
    struct Stats {
        std::uint64_t frames = 0;
        std::uint64_t presented = 0;
        std::int64_t first_frame_us = 0;
        std::int64_t last_frame_us = 0;
    };

protected:
    explicit PacedHost(Machine& machine);

    // The platform's part. Hands the thread over until the real instant `real_us` (the
    // monotonic clock's microseconds) and takes the platform's events: keys to keyboard(),
    // the screen taken away to closed().
    virtual void wait_until(std::int64_t real_us) = 0;
    // The pixel layout the platform takes its pictures in, and whether it takes a
    // 256-colour picture as indices with their colours (PixelPicture::indexed()).
    virtual PixelLayout layout() const = 0;
    virtual bool takes_indices() const { return false; }
    // Shows `picture`, of which `changed` is new since the last call (`exposed`: the
    // platform lost what it showed, all of it is to be drawn). Called every frame; true if
    // it presented a picture.
    virtual bool present(const PixelPicture& picture, const DirtyRect& changed, bool exposed) = 0;
    // Whether the last screen has stayed long enough: by default, until a key or a close.
    virtual bool last_screen_over() const { return closed_ || keyboard_.final_key_pressed(); }
    // The program waits for a key and no key is left to give it, the screen it waits on
    // shown (true), or no longer.
    virtual void idle(bool) {}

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

    // Where the scan-out's CPU time is added up (nanoseconds); null for nowhere.
    void count_scan_out_in(std::int64_t* ns) { scan_out_ns_ = ns; }

    PressReleaseKeyboard& keyboard() { return keyboard_; }
    const PixelPicture& picture() const { return picture_; }
    const Stats& stats() const { return stats_; }
    const RealTimePacer& pacer() const { return pacer_; }
    bool program_ended() const { return ended_; }

    Machine& machine_;

private:
    void frame(Machine& machine);
    void show(std::uint64_t frame_number);

    PressReleaseKeyboard keyboard_;
    RealTimePacer pacer_;
    PixelPicture picture_;
    PictureStamp shown_;  // of the picture in picture_
    bool exposed_ = true;
    Micros next_picture_ = 0;
    bool ended_ = false;
    bool closed_ = false;
    Stats stats_;
    std::int64_t* scan_out_ns_ = nullptr;
};

}  // namespace pc
