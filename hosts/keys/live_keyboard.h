// The keyboard of the live hosts (the window, the web page, the terminal). Each host
// translates its platform's events into KeyEvents; here they become what a PC keyboard
// sends, given to the machine frame by frame. The events of a frame go in order; a key
// that went down stays down for the rest of the frame, so that a program polling port 60h
// once a frame sees its make code however briefly it was pressed; its release, and what
// follows, waits for the next frame. A platform that reports presses only (a terminal)
// hands in taps: the key goes down and comes up by itself hold_us later, unless it is
// tapped again first (the terminal's own repeat), which repeats it as a held key does.
//
// What waits is bounded as a PC's keyboard buffer is: keys go into the BIOS queue while it
// has room, then as the program reads, with at most a buffer's worth waiting; a key beyond
// that is refused with the bell, as a PC refuses keys typed too fast. Esc, Ctrl+Break and
// Ctrl+C never wait behind such a flood: the keys ahead of them go in at once (the BIOS
// queue takes what it has room for), then the urgent key, which has the rest of that frame.
//
// The pointer's lines (the wheel, a swipe) are counted apart from the keys: for a program
// that scrolls by the cursor keys they become Down or Up, pressed and released once a
// line, as many a frame as the BIOS queue has room for once no key waits.
#pragma once

#include <array>
#include <cstddef>
#include <deque>
#include <optional>
#include <string>

#include "hosts/keys/key_presser.h"
#include "hosts/keys/pc_keys.h"

namespace pc {

class Machine;

// One platform key event, as every live host hands it on.
struct KeyEvent {
    enum class Kind { down, up, text, release_all, scroll, tap };
    KeyEvent() = default;
    explicit KeyEvent(Kind of, int key = 0) : kind(of), usage(key) {}
    static KeyEvent tapped(const KeyPress& key) {
        KeyEvent e(Kind::tap);
        e.press = key;
        return e;
    }

    Kind kind = Kind::down;
    int usage = 0;         // down, up: the key's USB HID usage (0: a key no PC has)
    std::u32string text;   // down: what the platform's layout made of the key; text: text of no key
    bool dead = false;     // down: a character being composed, which comes with a later key
    bool ctrl = false;     // down: held as the key went down
    bool alt = false;      // down: either Alt held (which one, the keys held in the machine tell)
    bool alt_graph = false;         // down: AltGr, whatever Ctrl and Alt the platform also reports
    std::optional<bool> caps_lock;  // down: the platform's Caps Lock, where it tells it with each key
    int lines = 0;                  // scroll: lines moved by the pointer, positive down the page
    KeyPress press;                 // tap: the key with its modifiers, as a terminal tells it
};

// Whether text of no key can type `c`: a character CP437 has (any other is dropped).
bool typeable(char32_t c);

class LiveKeyboard {
public:
    static constexpr int usages = 512;  // the usages a platform numbers keys with, SDL's included
    // Keys (modifiers aside) that wait for the machine beyond what the BIOS queue has room
    // for: a BIOS queue's worth, and as many urgent ones. Everything else that waits,
    // modifiers included, is bounded by event_limit.
    static constexpr int waiting_limit = Keyboard::queue_capacity;
    static constexpr std::size_t event_limit = 128;
    // Lines that may wait: the most a program of 80-column text pages holds (1500 lines).
    static constexpr int scroll_limit = 1500;
    // How long a tapped key stays down.
    static constexpr Micros hold_us = 100'000;

    explicit LiveKeyboard(Machine& machine) : machine_(machine) {}

    void on_event(KeyEvent event);
    // The keys of this frame go to the machine in order; the rest waits for the next frame.
    void apply();
    // Keys wait, or the pointer's lines (a fling's glide) are still being sent.
    bool pending() const { return !events_.empty() || scroll_ != 0; }
    // An urgent key (Esc, Ctrl+Break, Ctrl+C) waits for its frame.
    bool urgent_waiting() const { return urgent_ > 0; }
    void release_all();
    // While held, keys wait (the terminal cannot show the screen); taps still come up.
    void hold(bool held) { held_back_ = held; }
    // Lines scrolled by the pointer, positive down the page; dropped unless the program
    // scrolls by the cursor keys.
    void scroll(int lines);
    void scroll_by_cursor_keys(bool yes) { scrolls_ = yes; }
    // The machine's Caps Lock follows the platform's.
    void follow_caps_lock(bool on);

    // After the program's end: keys no longer reach the machine, and the first key
    // pressed (not a modifier) is reported by final_key_pressed().
    void start_final_wait();
    bool final_key_pressed() const { return final_key_; }

private:
    void refuse();
    void key_pressed(const KeyEvent& event);
    void key_released(int usage);
    void type_text(std::u32string_view text);
    void send_scroll();

    Machine& machine_;
    bool caps_lock_ = false;
    bool final_wait_ = false;
    bool final_key_ = false;
    bool held_back_ = false;
    std::array<std::optional<PcKey>, usages> sent_{};  // keys down in the machine, by usage
    std::array<bool, usages> held_{};  // keys whose press was taken and whose release was not yet
    KeyPresser tapped_;                // the tapped key that is down
    std::deque<KeyEvent> events_;
    int waiting_ = 0;  // keys and texts in events_, urgent ones aside
    int urgent_ = 0;   // urgent keys in events_
    bool scrolls_ = false;
    int scroll_ = 0;  // lines still to send, positive down
};

}  // namespace pc
