// The terminal host on a terminal of the test's own, in virtual time: how long the probe
// waits for the answers, the status reports' bounded wait, and what each frame shows held
// against the picture the monitor shows in that frame (fades included), for every kind of
// picture.
#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(KELWARN_TERMINAL_HOST)

#include "dravint/application.h"
#include "fake_terminal.h"
#include "hosts/files/host_disk.h"
#include "hosts/run/program_run.h"
#include "hosts/terminal/terminal_host.h"
#include "hosts/terminal/terminal_picture.h"
#include "machine/machine.h"
#include "machine/scanout.h"
#include "model_terminal.h"
#include "test_support.h"
#include "virtual_clock.h"

namespace {

using pc::TerminalColours;

// A setting for the test's time, as the host reads it from the environment.
struct Setting {
    std::string name;
    Setting(const char* n, const char* value) : name(n) { setenv(n, value, 1); }
    ~Setting() { unsetenv(name.c_str()); }
};

struct TerminalRun {
    Setting colour_term{"COLORTERM", "truecolor"};  // the pictures' colours exact in half blocks too
    test::VirtualClock clock;
    test::FakeTerminal terminal{clock};
    pc::Machine machine;
    std::unique_ptr<pc::Host> host;

    TerminalRun() { terminal.stamp_frames_of(&machine); }
    // The host made on the terminal: it probes, then paints the first screen.
    void start(TerminalColours colours = TerminalColours::direct) {
        host = pc::make_terminal_host_on(machine, terminal.port(), clock, "xterm-256color", colours);
    }
    int run(void (*program)()) { return pc::run_on_host(machine, *host, program, {}); }
};

// The machine the program functions below run on.
pc::Machine* test_machine = nullptr;

// A program that loads a colour at every frame's start for three seconds, as the fades do.
void three_seconds_of_fading() {
    pc::Machine& m = *test_machine;
    m.bios_set_mode(0x13);
    for (std::uint64_t n = m.frame_number() + 1; m.now() < 3'000'000; ++n) {
        m.advance_to(pc::frame_start_us(n) + 100);
        m.port_write(0x3C8, 0);
        for (int c = 0; c < 3; ++c) m.port_write(0x3C9, static_cast<std::uint8_t>(n % 64));
    }
}

// ------------------------------------------------------------------ the probe

TEST(TerminalHostProbe, WaitsForTheAnswersAsLongAsTheyTakeAndHalfASecondAtMost) {
    const struct {
        const char* name;
        std::string attributes;
        std::int64_t round_trip_us;
        std::int64_t waited_us;
    } terminals[] = {
        {"answers at once", "\x1b[?62;22c", 2'000, 2'000},
        {"answers over a long link", "\x1b[?62;22c", 300'000, 300'000},
        {"answers too late", "\x1b[?62;22c", 700'000, pc::probe_timeout_ms * 1000},
        {"answers nothing", "", 0, pc::probe_timeout_ms * 1000},
    };
    for (const auto& t : terminals) {
        SCOPED_TRACE(t.name);
        TerminalRun run;
        run.terminal.device_attributes = t.attributes;
        run.terminal.round_trip_us = t.round_trip_us;
        run.start();
        EXPECT_EQ(run.clock.now, t.waited_us);
        // The first screen goes at once after it, and no answer ever becomes a key.
        ASSERT_EQ(run.terminal.written.size(), 2u);
        run.machine.attach({run.host.get()});
        run.machine.advance_to(1'500'000);
        EXPECT_TRUE(run.machine.keyboard.queue_empty());
        run.machine.attach({});
    }
}

// ------------------------------------------------------------------ pacing by status reports

std::vector<std::int64_t> frame_instants(const test::FakeTerminal& terminal) {
    std::vector<std::int64_t> at;
    for (const auto& w : terminal.written)
        if (w.frame >= 0) at.push_back(w.at_us);
    return at;
}

std::int64_t longest_gap(const std::vector<std::int64_t>& at) {
    std::int64_t gap = 0;
    for (std::size_t i = 1; i < at.size(); ++i) gap = std::max(gap, at[i] - at[i - 1]);
    return gap;
}

TEST(TerminalHostPacing, EachFrameWaitsForTheLastOnesAnswerAndALostOneOnlyBriefly) {
    Setting blocks("PC_TERM_GRAPHICS", "blocks");
    const struct {
        const char* name;
        std::int64_t round_trip_us;
        int first_lost, last_lost;  // the status reports never answered, from 0
        int least_frames, most_frames;  // in three seconds
        std::int64_t longest_gap_us;
    } cases[] = {
        {"a fast terminal: every frame", 2'000, -1, -1, 205, 215, 20'000},
        {"a link of 40 ms: a frame each round trip", 40'000, -1, -1, 60, 75, 60'000},
        // A lost answer costs its bound (four round trips, two frames at least), then
        // frames go unpaced for a second and ask again.
        {"one answer lost", 2'000, 10, 10, 200, 215, 60'000},
        {"every answer lost from the tenth", 2'000, 10, 100'000, 195, 215, 60'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TerminalRun run;
        run.terminal.round_trip_us = c.round_trip_us;
        for (int i = c.first_lost; i >= 0 && i <= c.last_lost && i < 1000; ++i) run.terminal.lost.insert(i);
        run.start();
        test_machine = &run.machine;
        EXPECT_EQ(run.run(three_seconds_of_fading), 0);
        const auto at = frame_instants(run.terminal);
        EXPECT_GE(static_cast<int>(at.size()), c.least_frames);
        EXPECT_LE(static_cast<int>(at.size()), c.most_frames);
        EXPECT_LE(longest_gap(at), c.longest_gap_us);
    }
}

// The intro in sixel for nine seconds, one status report never answered: the pictures go
// on (where a lost answer held the screen for five seconds, a few frames got through).
TEST(TerminalHostPacing, ALostAnswerLeavesTheIntrosPicturesGoing) {
    test::ScratchDir dir;
    Setting graphics("PC_TERM_GRAPHICS", "sixel");
    TerminalRun run;
    run.terminal.device_attributes = "\x1b[?62;4;22c";
    run.terminal.lost = {3};
    run.terminal.send(9'000'000, "\x03");  // Ctrl-Break, taken at the form after the fade
    run.terminal.send(9'000'000, "\x1b");
    run.machine.dos.set_disk(pc::make_host_disk());
    run.start();
    EXPECT_EQ(run.run(::dravint_program), 255);
    std::size_t bytes = 0;
    for (const auto& w : run.terminal.written)
        if (w.at_us < 9'000'000) bytes += w.bytes.size();
    EXPECT_GT(bytes, 1'000'000u);
    EXPECT_GT(run.terminal.status_reports(), 100);
    // The lost answer held the pictures for its bound at most.
    EXPECT_LE(longest_gap(frame_instants(run.terminal)), pc::probe_timeout_ms * 1000 + 20'000);
}

// ------------------------------------------------------------------ what each frame shows

// The monitor's picture at each picture instant, as the headless host and a recording take
// it: the picture of the frame being painted, when the terminal host paints.
struct Monitor final : pc::DisplayObserver {
    pc::Picture now;
    std::uint64_t frame = ~std::uint64_t{0};
    void picture(const pc::Machine& machine, std::uint64_t n) override {
        frame = n;
        if (!machine.text_mode()) pc::scan_out(machine, now);
    }
    void bell(const pc::Machine&) override {}
};

// `picture` at `width` x `height`, each pixel the average of the dots it covers, as half
// blocks show it.
pc::Picture averaged_to(const pc::Picture& picture, int width, int height) {
    pc::Picture out{width, height, {}};
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int x0 = x * picture.width / width, x1 = std::max(x0 + 1, (x + 1) * picture.width / width);
            const int y0 = y * picture.height / height, y1 = std::max(y0 + 1, (y + 1) * picture.height / height);
            unsigned sum[3] = {0, 0, 0};
            for (int sy = y0; sy < y1; ++sy)
                for (int sx = x0; sx < x1; ++sx)
                    for (int k = 0; k < 3; ++k)
                        sum[k] += picture.rgb[(static_cast<std::size_t>(sy) * picture.width + sx) * 3 + k];
            const auto n = static_cast<unsigned>((x1 - x0) * (y1 - y0));
            for (unsigned k : sum) out.rgb.push_back(static_cast<std::uint8_t>(k / n));
        }
    return out;
}

// `picture` scaled by the nearest dot to `width` x `height`, as the terminal's pictures are.
pc::Picture scaled_to(const pc::Picture& picture, int width, int height) {
    pc::IndexedPicture indexed, scaled;
    pc::index_colours(picture, indexed);
    pc::scale_nearest(indexed, width, height, scaled);
    pc::Picture out{width, height, {}};
    for (const std::uint8_t index : scaled.pixels) {
        const pc::Rgb c = scaled.palette[index];
        out.rgb.insert(out.rgb.end(), {c.r, c.g, c.b});
    }
    return out;
}

int largest_error(const pc::Picture& a, const pc::Picture& b) {
    int error = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) error = std::max(error, std::abs(a.rgb[i] - b.rgb[i]));
    return error;
}

TEST(TerminalHostPictures, EveryFrameShownIsTheMonitorsPictureOfThatFrameFadesIncluded) {
    // Kitty that names itself holds the picture and moves its placement; half blocks in a
    // palette the terminal tells are each the dot at their middle.
    const struct {
        const char* kind;
        bool kitty;
        std::string attributes;
        int tolerance;  // sixel gives its colours in percent
        std::string version;
        bool palette;
    } kinds[] = {
        {"kitty", true, "\x1b[?62;22c", 0, "", false},
        {"kitty", true, "\x1b[?62;22c", 0, "kitty(0.26.5)", false},
        {"sixel", false, "\x1b[?62;4;22c", 2, "", false},
        {"blocks", false, "\x1b[?62;22c", 0, "", false},
        {"blocks", false, "\x1b[?62;22c", 0, "", true},
    };
    for (const auto& k : kinds) {
        SCOPED_TRACE(std::string(k.kind) + (k.version.empty() ? "" : " " + k.version) + (k.palette ? " in its palette" : ""));
        test::ScratchDir dir;
        Setting graphics("PC_TERM_GRAPHICS", k.kind);
        TerminalRun run;
        run.terminal.kitty = k.kitty;
        run.terminal.device_attributes = k.attributes;
        run.terminal.version = k.version;
        run.terminal.palette = k.palette;
        // Esc ends the intro a second in; Ctrl+C ends the program at the form.
        run.terminal.send(1'000'000, "\x1b");
        run.terminal.send(4'000'000, "\x03");
        run.machine.dos.set_disk(pc::make_host_disk());
        run.start();

        Monitor monitor;
        test::ModelTerminal screen(run.terminal.columns, run.terminal.rows);
        int compared = 0, faded = 0;
        std::array<std::uint8_t, 768> last_dac{};
        run.terminal.on_frame = [&](const test::FakeTerminal::Written& w) {
            screen.feed(w.bytes);
            if (run.machine.text_mode() || w.frame < 0) return;
            ASSERT_EQ(static_cast<std::uint64_t>(w.frame), monitor.frame) << "painted at its picture instant";
            const auto shown = k.kitty ? screen.kitty() : std::string(k.kind) == "sixel" ? screen.sixel()
                                                                                          : screen.half_blocks();
            ASSERT_TRUE(shown) << "frame " << w.frame;
            const pc::Picture expected = k.kitty || k.palette || std::string(k.kind) == "sixel"
                                             ? scaled_to(monitor.now, shown->width, shown->height)
                                             : averaged_to(monitor.now, shown->width, shown->height);
            ASSERT_LE(largest_error(*shown, expected), k.tolerance) << "frame " << w.frame;
            // A frame of a fade step: the DAC changed since the last frame shown.
            if (compared++ > 0 && run.machine.vga.dac != last_dac) ++faded;
            last_dac = run.machine.vga.dac;
        };
        run.machine.attach({});
        pc::MachineLinks links{run.host.get(), nullptr, &monitor};
        // The program's run, with the monitor watching beside the host.
        run.host->take_traits({});
        run.machine.attach(links);
        console_attach(run.machine);
        int code = 0;
        try {
            ::dravint_program();
        } catch (const pc::ProgramExit& e) {
            code = e.code;
        }
        run.machine.attach({});
        EXPECT_EQ(code, 255);
        EXPECT_GT(compared, 100);
        EXPECT_GT(faded, 20) << "the fades' frames were shown";
    }
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
