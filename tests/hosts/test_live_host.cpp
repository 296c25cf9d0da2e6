// The live hosts' one real-time core, in virtual time: a platform of the test's own whose
// waits move a virtual clock. Pacing to the picture instants, what is presented and when,
// a key wait, the keyboard of presses and releases (the window's and the page's events)
// and of taps (a terminal's), floods and urgent keys, Ctrl+C twice.
#include <algorithm>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tap.h"
#include "hosts/keys/pc_keys.h"
#include "hosts/live/live_host.h"
#include "hosts/web/web_keys.h"
#include "machine/machine.h"
#include "virtual_clock.h"
#if defined(KELWARN_WINDOW_HOST)
#include <SDL.h>

#include "hosts/window/window_keys.h"
#endif

namespace {

using pc::KeyEvent;
using pc::KeyPress;
using pc::Micros;

// A platform that waits by moving the clock: to the instant asked, or to the next thing
// the test has put on its timeline, which it then does. Every frame presented is kept.
class RigHost final : public pc::LiveHost {
public:
    struct Shown {
        std::uint64_t number;
        std::int64_t at_us;  // the clock then
        Micros virtual_us;   // the machine's time then
        bool picture_changed;
    };

    RigHost(pc::Machine& machine, test::VirtualClock& clock, bool pixels = false)
        : LiveHost(machine, clock), clock_(clock), pixels_(pixels) {}

    // What the platform does once the clock reads `at_us`.
    void at(std::int64_t at_us, std::function<void(RigHost&)> event) { timeline_.emplace(at_us, std::move(event)); }
    void tap(std::int64_t at_us, KeyPress key) {
        at(at_us, [key](RigHost& h) { h.keyboard().on_event(KeyEvent::tapped(key)); });
    }
    void event(std::int64_t at_us, KeyEvent e) {
        at(at_us, [e](RigHost& h) { h.keyboard().on_event(e); });
    }
    void ctrl_c(std::int64_t at_us) {
        at(at_us, [](RigHost& h) { h.interrupt(); });
    }

    int finish(int exit_code, bool) override { return exit_code; }

    std::vector<Shown> shown;
    std::vector<std::pair<std::int64_t, bool>> idle_told;  // the clock then, and what was told
    std::vector<std::size_t> idle_after;  // each time the program was told to wait: the frames shown by then
    int waits = 0;
    using LiveHost::interrupt_notice_due;
    using LiveHost::keyboard;
    using LiveHost::stats;

private:
    void wait_until(std::int64_t until_us) override {
        ++waits;
        const std::int64_t before = clock_.now;
        if (!timeline_.empty() && timeline_.begin()->first <= until_us) {
            auto [t, e] = *timeline_.begin();
            timeline_.erase(timeline_.begin());
            clock_.move_to(t);
            e(*this);
        } else {
            clock_.move_to(until_us);
        }
        // A wait that never lets the clock move is a loop at one instant: fail at once.
        stuck_ = clock_.now == before ? stuck_ + 1 : 0;
        if (stuck_ > 1000) {
            ADD_FAILURE() << "the core waits again and again at " << clock_.now << " us";
            throw pc::ProgramExit{-1};
        }
    }
    bool takes_pixels() const override { return pixels_; }
    void idle(bool waiting) override {
        if (waiting) idle_after.push_back(shown.size());
        if (idle_told.empty() || idle_told.back().second != waiting) idle_told.emplace_back(clock_.now, waiting);
    }
    bool present(const Frame& frame) override {
        if (!frame.picture_changed && !frame.exposed) return false;
        shown.push_back({frame.number, clock_.now, machine_.now(), frame.picture_changed});
        return true;
    }

    test::VirtualClock& clock_;
    bool pixels_;
    std::multimap<std::int64_t, std::function<void(RigHost&)>> timeline_;
    int stuck_ = 0;
};

struct Rig {
    explicit Rig(bool pixels = false) : host(machine, clock, pixels) { machine.attach({&host}); }
    ~Rig() { machine.attach({}); }
    // The program's run; its exit code (0 when it returns).
    int run(const std::function<void()>& program) {
        try {
            program();
        } catch (const pc::ProgramExit& e) {
            return e.code;
        }
        return 0;
    }
    std::vector<pc::KeyEntry> queued() {
        std::vector<pc::KeyEntry> entries;
        while (const auto e = machine.keyboard.pop()) entries.push_back(*e);
        return entries;
    }
    std::string queued_characters() {
        std::string s;
        for (const auto& e : queued()) s += static_cast<char>(e.character);
        return s;
    }

    pc::Machine machine;
    test::VirtualClock clock;
    RigHost host;
};

// A palette load at the start of every frame, as the intro's fades do: each frame's
// picture differs from the last.
void load_a_colour_each_frame(pc::Machine& machine, std::uint64_t frames) {
    for (std::uint64_t n = 1; n <= frames; ++n) {
        machine.advance_to(pc::frame_start_us(n) + 100);
        machine.port_write(0x3C8, 1);
        for (int c = 0; c < 3; ++c) machine.port_write(0x3C9, static_cast<std::uint8_t>(n % 64));
    }
}

KeyPress key_of(std::uint8_t make, bool extended = false) {
    KeyPress key;
    key.make = make;
    key.extended = extended;
    return key;
}

// ---------------------------------------------------------------- pacing

TEST(LiveHost, EachFrameIsShownOnceAtItsPictureInstantSeventyAVirtualSecond) {
    for (const bool pixels : {false, true}) {
        SCOPED_TRACE(pixels ? "a platform that takes the scan-out" : "one that paints from the machine");
        Rig rig(pixels);
        load_a_colour_each_frame(rig.machine, 140);
        // Frames 0 to 139: two virtual seconds, each frame's picture new.
        ASSERT_EQ(rig.host.shown.size(), 140u);
        for (std::size_t i = 0; i < rig.host.shown.size(); ++i) {
            const auto& s = rig.host.shown[i];
            ASSERT_EQ(s.number, i);
            // At the picture instant, on the machine's time and on the clock alike.
            EXPECT_EQ(s.virtual_us, pc::picture_instant_us(i));
            EXPECT_EQ(s.at_us, static_cast<std::int64_t>(pc::picture_instant_us(i)));
        }
        EXPECT_EQ(rig.host.stats().late, 0u);
    }
}

TEST(LiveHost, AnUnchangedPictureIsNotShownAgainAndALateFrameNotAtAll) {
    Rig rig;
    rig.machine.bios_set_cursor_shape(0x2000);  // no cursor blinking
    rig.machine.advance_to(pc::frame_start_us(70));
    ASSERT_EQ(rig.host.shown.size(), 1u) << "the first frame only";

    // The clock jumps a frame and a half ahead (the process was held up): that frame is
    // not shown, the next ones are, and no frame's time is lost on the machine.
    rig.clock.now = static_cast<std::int64_t>(pc::picture_instant_us(70)) + pc::LiveHost::frame_period_us * 3 / 2;
    load_a_colour_each_frame(rig.machine, 75);
    EXPECT_EQ(rig.host.stats().late, 1u);
    ASSERT_EQ(rig.host.shown.size(), 5u);
    EXPECT_EQ(rig.host.shown[1].number, 71u);
}

TEST(LiveHost, AKeyWaitMovesTheClockFrameByFrameUntilTheKeyComes) {
    Rig rig;
    rig.host.tap(500'000, key_of(0x1E));  // a
    pc::KeyEntry entry{};
    EXPECT_EQ(rig.run([&] { entry = rig.machine.bios_read_key(); }), 0);
    EXPECT_EQ(entry.character, 'a');
    // Taken at the first picture instant after it came.
    EXPECT_GE(rig.machine.now(), 500'000u);
    EXPECT_LT(rig.machine.now(), 500'000u + pc::frame_start_us(1) + pc::active_display_us);
    EXPECT_NEAR(static_cast<double>(rig.clock.now), static_cast<double>(rig.machine.now()), 1);
    EXPECT_EQ(rig.host.stats().frames, pc::frame_at(rig.machine.now()) + 1);
}

// The program writes and then waits for a key: the platform hears that it waits (the
// page's "idle", on which its reader takes the screen) only once the screen it waits on
// has been shown.
TEST(LiveHost, TheProgramWaitsOnlyOnceItsScreenIsShown) {
    Rig rig;
    rig.machine.bios_set_cursor_shape(0x2000);  // no cursor blinking
    rig.machine.advance_to(pc::frame_start_us(3));
    const std::size_t shown_before = rig.host.shown.size();
    rig.machine.text_cell(0, 0)[0] = 'A';
    ++rig.machine.text_generation;
    rig.host.tap(500'000, key_of(0x1E));
    EXPECT_EQ(rig.run([&] { rig.machine.bios_read_key(); }), 0);
    ASSERT_FALSE(rig.host.idle_after.empty());
    EXPECT_EQ(rig.host.idle_after.front(), shown_before + 1) << "told before the new screen was shown";
}

// ---------------------------------------------------------------- keys frame by frame

// The events of a key pressed and released, from the window's SDL events and the page's.
struct PressAndRelease {
    const char* platform;
    std::function<void(RigHost&, std::int64_t, std::int64_t)> feed;  // pressed at, released at
};

std::vector<PressAndRelease> platforms_pressing(int usage, const char* page_code) {
    std::vector<PressAndRelease> platforms;
    platforms.push_back({"the page", [page_code](RigHost& host, std::int64_t down, std::int64_t up) {
                             pc::PageKey press;
                             press.usage = pc::usb_usage_of_code(page_code);
                             pc::PageKey release = press;
                             release.kind = pc::PageKey::Kind::up;
                             host.event(down, *pc::page_key_event(press));
                             host.event(up, *pc::page_key_event(release));
                         }});
#if defined(KELWARN_WINDOW_HOST)
    platforms.push_back({"the window", [usage](RigHost& host, std::int64_t down, std::int64_t up) {
                             auto sdl = [usage](Uint32 type) {
                                 SDL_Event e{};
                                 e.type = type;
                                 e.key.keysym.scancode = static_cast<SDL_Scancode>(usage);
                                 return e;
                             };
                             host.at(down, [e = sdl(SDL_KEYDOWN)](RigHost& h) { pc::WindowKeys(h.keyboard()).on_event(e); });
                             host.at(up, [e = sdl(SDL_KEYUP)](RigHost& h) { pc::WindowKeys(h.keyboard()).on_event(e); });
                         }});
#else
    (void)usage;
#endif
    return platforms;
}

TEST(LiveKeyboard, AKeyHeldBrieflyIsOneKeyAndAReleasedKeyNeverRepeats) {
    const struct {
        const char* key;
        int usage;
        const char* page_code;
        std::uint8_t scan;
    } keys[] = {
        {"Down (extended)", pc::usb::down, "ArrowDown", pc::scan::down},
        {"Enter", pc::usb::enter, "Enter", pc::scan::enter},
    };
    const struct {
        const char* name;
        std::int64_t held_us;
        std::size_t least, most;
    } holds[] = {
        {"tapped", 30'000, 1, 1},
        {"held for 100 ms", 100'000, 1, 1},
        // Past the typematic delay it repeats while held, and only then.
        {"held for 800 ms", 800'000, 4, 5},
    };
    for (const auto& k : keys)
        for (const auto& platform : platforms_pressing(k.usage, k.page_code))
            for (const auto& hold : holds) {
                SCOPED_TRACE(std::string(k.key) + ", " + platform.platform + ", " + hold.name);
                Rig rig;
                platform.feed(rig.host, 200'000, 200'000 + hold.held_us);
                rig.machine.advance_to(3'000'000);
                const auto entries = rig.queued();
                EXPECT_GE(entries.size(), hold.least);
                EXPECT_LE(entries.size(), hold.most);
                for (const auto& e : entries) EXPECT_EQ(e.scan_code, k.scan);
                EXPECT_EQ(rig.machine.keyboard.port60(), k.scan | 0x80) << "released";
            }
}

// A program that polls port 0x60 once a frame (the intro watching for Esc) sees the Esc
// that ends it: nothing typed behind it shares its frame.
TEST(LiveKeyboard, EscHasItsFrameToItselfWhateverFollowsIt) {
    const struct {
        const char* name;
        std::function<void(RigHost&)> feed;
    } ways[] = {
        {"tapped (a terminal)", [](RigHost& h) {
             h.tap(100'000, key_of(pc::scan::esc));
             h.tap(100'000, key_of(0x1E));
         }},
        // Urgent behind urgent (a terminal's Esc held for an answer, decided with the
        // Ctrl+C after it): each has a frame of its own.
        {"tapped with a Ctrl+C behind it", [](RigHost& h) {
             h.tap(100'000, key_of(pc::scan::esc));
             KeyPress ctrl_break;
             ctrl_break.kind = KeyPress::Kind::ctrl_break;
             h.tap(100'000, ctrl_break);
         }},
        {"pressed and released (the page)", [](RigHost& h) {
             auto page = [](const char* code, bool up) {
                 pc::PageKey k;
                 k.usage = pc::usb_usage_of_code(code);
                 if (up) k.kind = pc::PageKey::Kind::up;
                 return *pc::page_key_event(k);
             };
             for (const auto& [code, up] : {std::pair{"Escape", false}, {"Escape", true}, {"KeyA", false}, {"KeyA", true}})
                 h.event(100'000, page(code, up));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        Rig rig;
        way.feed(rig.host);
        // The poll of every frame, just after its retrace began.
        std::vector<std::uint8_t> polls;
        for (std::uint64_t n = 1; n < 20; ++n) {
            rig.machine.advance_to(pc::frame_start_us(n) + 200);
            polls.push_back(rig.machine.port_read(0x60));
        }
        const auto esc = std::find(polls.begin(), polls.end(), pc::scan::esc);
        ASSERT_NE(esc, polls.end()) << "no poll saw the Esc";
        if (rig.machine.keyboard.break_flag) continue;  // Ctrl-Break empties the BIOS queue
        EXPECT_EQ(rig.queued_characters(), std::string("\x1b") + "a");
    }
}

// Each character of `text` tapped, in one go, as a terminal's read of a paste brings them.
void paste(RigHost& h, const std::string& text) {
    for (char c : text) {
        KeyPress k;
        k.kind = KeyPress::Kind::character;
        k.character = static_cast<std::uint8_t>(c);
        h.keyboard().on_event(KeyEvent::tapped(k));
    }
}

TEST(LiveKeyboard, AFloodKeepsABiosQueueAndAQueueWorthMoreAndRingsForTheRest) {
    const std::string text = "the quick brown fox jumps over the lazy dog";  // 43 keys
    const std::size_t kept = pc::Keyboard::queue_capacity + pc::LiveKeyboard::waiting_limit;
    {
        SCOPED_TRACE("a program that reads slowly gets, in order, what the queue and the keys waiting held");
        Rig rig;
        test::BellCounter bells;
        test::HostTap tap(rig.host);
        // Typed in one read, as a paste comes.
        rig.host.at(50'000, [&](RigHost& h) {
            paste(h, text);
        });
        std::string got;
        int rang = 0;
        rig.machine.attach({&tap});
        for (Micros t = 0; t < 3'000'000; t += 400'000) {
            rig.machine.advance_to(t);
            got += rig.queued_characters();
        }
        rang = tap.bells;
        rig.machine.attach({&rig.host});
        EXPECT_EQ(got, text.substr(0, kept));
        EXPECT_EQ(rang, static_cast<int>(text.size() - kept));
    }
    {
        SCOPED_TRACE("the Esc behind a flood goes in at once, the BIOS queue full, and alone in its frame");
        Rig rig;
        rig.host.at(50'000, [&](RigHost& h) {
            paste(h, text);
            h.keyboard().on_event(KeyEvent::tapped(key_of(pc::scan::esc)));
        });
        rig.machine.advance_to(pc::picture_instant_us(pc::frame_at(50'000) + 1) + 10);
        EXPECT_EQ(rig.machine.keyboard.port60(), pc::scan::esc);
        EXPECT_EQ(rig.machine.keyboard.queued(), pc::Keyboard::queue_capacity);
    }
}

TEST(LiveKeyboard, ATappedKeyComesUpByItselfAndATapWhileDownRepeatsIt) {
    Rig rig;
    // A terminal's auto-repeat: the same key every 60 ms.
    for (int i = 0; i < 6; ++i) rig.host.tap(100'000 + i * 60'000, key_of(0x24));  // j
    std::vector<std::uint8_t> seen;
    for (Micros t = 100'000; t < 1'000'000; t += 10'000) {
        rig.machine.advance_to(t);
        seen.push_back(rig.machine.keyboard.port60());
    }
    EXPECT_EQ(rig.queued_characters(), "jjjjjj");
    // Down from the first tap until the hold after the last, and never a break between.
    const auto first_up = std::find(seen.begin(), seen.end(), 0xA4);
    ASSERT_NE(first_up, seen.end());
    const auto down_for = static_cast<Micros>(first_up - seen.begin()) * 10'000;
    EXPECT_GE(down_for, 5 * 60'000 + pc::LiveKeyboard::hold_us);
    EXPECT_LT(down_for, 5 * 60'000 + pc::LiveKeyboard::hold_us + 2 * pc::LiveHost::frame_period_us);
}

// The page's fling: many lines at once, sent as Down as the program takes them; the host
// tells the program's wait only once the last of them has been taken.
TEST(LiveKeyboard, AFlingsLinesGoAsTheProgramTakesThemAndTheWaitIsToldOnlyAfterTheLast) {
    Rig rig;
    rig.host.take_traits(pc::ProgramTraits{.scrolls_by_cursor_keys = true});
    KeyEvent fling(KeyEvent::Kind::scroll);
    fling.lines = 50;
    rig.host.event(100'000, fling);
    int downs = 0;
    std::int64_t last_down_at = 0;
    // A program that takes the keys as fast as they come: the BIOS queue runs dry between
    // frames while lines are still to come.
    EXPECT_EQ(rig.run([&] {
        while (downs < 50) {
            const pc::KeyEntry key = rig.machine.bios_read_key();
            ASSERT_EQ(key.scan_code, pc::scan::down);
            ++downs;
            last_down_at = rig.clock.now;
        }
    }),
              0);
    EXPECT_EQ(downs, 50);
    // Told waiting before the fling, then not until the last line was taken.
    ASSERT_GE(rig.host.idle_told.size(), 2u);
    EXPECT_TRUE(rig.host.idle_told[0].second);
    for (std::size_t i = 1; i < rig.host.idle_told.size(); ++i) {
        SCOPED_TRACE(i);
        if (rig.host.idle_told[i].second) {
            EXPECT_GE(rig.host.idle_told[i].first, last_down_at);
        }
    }
}

// ---------------------------------------------------------------- Ctrl+C twice

TEST(LiveHost, ASecondCtrlCWithinASecondOfAFirstTheProgramHasNotTakenEndsTheRun) {
    const struct {
        const char* name;
        std::vector<std::int64_t> ctrl_c;
        int exit_code;
        std::int64_t ended_at;  // the clock's instant (0: the program's own end)
    } cases[] = {
        {"0.9 s apart", {100'000, 1'000'000}, 130, 1'000'000},
        {"1.1 s apart: a new first", {100'000, 1'200'000}, 0, 0},
        {"a third 0.5 s after that", {100'000, 1'200'000, 1'700'000}, 130, 1'700'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rig rig;
        for (const std::int64_t at : c.ctrl_c) rig.host.ctrl_c(at);
        // A program that neither reads keys nor writes to the screen for three seconds.
        EXPECT_EQ(rig.run([&] { rig.machine.advance_to(3'000'000); }), c.exit_code);
        if (c.ended_at) {
            EXPECT_EQ(rig.clock.now, c.ended_at);
        }
        EXPECT_TRUE(rig.machine.keyboard.break_flag);
    }
    {
        SCOPED_TRACE("the first taken by the program: the second is only another Ctrl-Break");
        Rig rig;
        rig.host.ctrl_c(100'000);
        rig.host.ctrl_c(400'000);
        EXPECT_EQ(rig.run([&] {
            rig.machine.advance_to(300'000);
            ASSERT_TRUE(rig.machine.keyboard.break_flag);
            rig.machine.keyboard.break_flag = false;  // a key read has taken it
            rig.machine.advance_to(2'000'000);
        }),
                  0);
        EXPECT_TRUE(rig.machine.keyboard.break_flag);
    }
}

TEST(LiveHost, TheFirstCtrlCsNoticeLastsFromTheFrameAfterItForTheSecondItLeaves) {
    Rig rig;
    rig.host.ctrl_c(100'000);
    const std::int64_t next_frame = static_cast<std::int64_t>(pc::frame_start_us(pc::frame_at(100'000) + 1));
    for (Micros t = 50'000; t < 1'500'000; t += 25'000) {
        rig.machine.advance_to(t);
        SCOPED_TRACE(rig.clock.now);
        EXPECT_EQ(rig.host.interrupt_notice_due(), rig.clock.now >= next_frame && rig.clock.now < 1'100'000);
    }
}

}  // namespace
