// The picture intro: the planar display and its upload, the palette fader's frame
// timing, the pan path and the intro loop; then dravint run end to end on the headless
// host, its trace, its files and the pictures it shows through the window.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravint/intro/palette_fader.h"
#include "dravint/intro/pan_path.h"
#include "dravint/intro/planar_display.h"
#include "assets/picture_asset.h"
#include "machine/scanout.h"
#include "console/ports.h"
#include "dravint_run.h"
#include "png_read.h"
#include "test_support.h"


namespace {

namespace fs = std::filesystem;

// SHA-1 of 768 zero bytes: the digest of an all-black colour table.
constexpr const char* black_dac_sha1 = "025a14a110e180aa74754a185dd7a06e11d380d5";

const unsigned char* picture_palette() { return planar_picture_block + 4 * planar_picture_band_bytes; }

std::uint8_t picture_pixel(int x, int y) {
    return planar_picture_block[(3 - y / 100) * planar_picture_band_bytes + std::size_t(y % 100) * 640 + x];
}

Palette palette_of(const unsigned char* bytes) {
    Palette p;
    std::copy(bytes, bytes + p.size(), p.begin());
    return p;
}

Palette dac_palette(const pc::Machine& m) {
    Palette p;
    std::copy(m.vga.dac.begin(), m.vga.dac.end(), p.begin());
    return p;
}

// A palette load is 768 writes to the DAC's data port: the number of loads that f makes.
template <class F>
int dac_loads(pc::Machine& m, F&& f) {
    const std::uint64_t before = m.vga.dac_data_writes;
    f();
    const std::uint64_t writes = m.vga.dac_data_writes - before;
    EXPECT_EQ(writes % 768, 0u) << "writes other than whole palette loads";
    return static_cast<int>(writes / 768);
}

// A goal with components at the edges that matter: 0, 1, just around the 25th step, 63.
Palette test_target() {
    Palette p{};
    const std::uint8_t values[] = {63, 25, 24, 1, 0, 40};
    for (std::size_t i = 0; i < p.size(); ++i) p[i] = values[i % 6];
    return p;
}

// --------------------------------------------------------------- planar display

TEST(PlanarDisplay, SetUpClearsAllFourPlanesBehindTheDefaultColours) {
    test::Rig rig;
    pc::Vga& vga = rig.machine.vga;
    setup_planar_display();
    // Left over from a first intro: the second set-up must clear it again.
    upload_picture();
    vga.dac.fill(63);

    setup_planar_display();
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(std::all_of(vga.planes[p].begin(), vga.planes[p].end(), [](std::uint8_t b) { return b == 0; }))
            << "plane " << p;
    EXPECT_TRUE(std::equal(vga.dac.begin(), vga.dac.end(), pc::default_256_palette().begin()));
    EXPECT_EQ(vga.dac[0] | vga.dac[1] | vga.dac[2], 0);  // colour 0 is black
    EXPECT_FALSE(vga.chain4());
    EXPECT_EQ(vga.seq[4] & 0x04, 0x04);  // odd/even addressing off
    EXPECT_EQ(vga.map_mask(), 0x0F);
    EXPECT_FALSE(vga.doubleword_mode());
    EXPECT_TRUE(vga.byte_mode());
    EXPECT_EQ(vga.offset(), 80);
    EXPECT_EQ(vga.start_address(), 0);

    pc::Picture shown;
    pc::scan_out(rig.machine, shown);
    EXPECT_TRUE(std::all_of(shown.rgb.begin(), shown.rgb.end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(PlanarDisplay, UploadPutsEveryPixelInItsPlaneBehindABlackPalette) {
    test::Rig rig;
    const pc::Vga& vga = rig.machine.vga;
    setup_planar_display();
    upload_picture();

    const struct {
        int x, y, plane;
        unsigned byte;
    } examples[] = {{0, 0, 0, 0}, {3, 0, 3, 0}, {4, 0, 0, 1}, {0, 1, 0, 160}, {639, 399, 3, 63999}};
    for (const auto& e : examples)
        EXPECT_EQ(vga.planes[e.plane][e.byte], picture_pixel(e.x, e.y)) << "(" << e.x << ", " << e.y << ")";

    int wrong = 0;
    for (int y = 0; y < 400 && wrong < 5; ++y)
        for (int x = 0; x < 640 && wrong < 5; ++x)
            if (vga.planes[x % 4][y * 160 + x / 4] != picture_pixel(x, y)) {
                ADD_FAILURE() << "pixel (" << x << ", " << y << ")";
                ++wrong;
            }
    for (int p = 0; p < 4; ++p)
        EXPECT_TRUE(std::all_of(vga.planes[p].begin() + 64000, vga.planes[p].end(), [](std::uint8_t b) { return b == 0; }))
            << "plane " << p << " past the picture";

    EXPECT_TRUE(std::all_of(vga.dac.begin(), vga.dac.end(), [](std::uint8_t b) { return b == 0; }));
    EXPECT_EQ(fader.current, palette_of(picture_palette()));
}

// --------------------------------------------------------------- palette fader

TEST(PaletteFader, StepMovesEachComponentOneUnitTowardItsGoal) {
    Palette goal = test_target();
    Palette moving = goal;
    EXPECT_FALSE(step_palette(moving, goal));
    EXPECT_EQ(moving, goal);

    for (const int delta : {+1, -1}) {  // only entry 255's blue differs, from below and above
        moving = goal;
        goal[767] = 30;
        moving[767] = static_cast<std::uint8_t>(30 - delta * 5);
        Palette expected = moving;
        expected[767] = static_cast<std::uint8_t>(expected[767] + delta);
        EXPECT_TRUE(step_palette(moving, goal));
        EXPECT_EQ(moving, expected) << "delta " << delta;
    }

    moving.fill(10);
    goal.fill(10);
    goal[0] = 3;
    goal[1] = 50;
    goal[2] = 11;
    goal[3] = 9;
    EXPECT_TRUE(step_palette(moving, goal));
    EXPECT_EQ(moving[0], 9);
    EXPECT_EQ(moving[1], 11);
    EXPECT_EQ(moving[2], 11);  // reaches the goal and stays there
    EXPECT_EQ(moving[3], 9);
    EXPECT_EQ(moving[4], 10);

    Palette low{}, high{};
    high.fill(63);
    for (int step = 1; step <= 63; ++step) ASSERT_TRUE(step_palette(low, high)) << "step " << step;
    EXPECT_EQ(low, high);
    EXPECT_FALSE(step_palette(low, high));  // the 64th
}

// Frame by frame without Esc: a fade-in step and a palette load on frames 4, 8, ... 256,
// nothing in between, and the colours stay up once the steps change nothing.
TEST(PaletteFader, FadesInOnEveryFourthFrameAndThenStaysShowing) {
    test::Rig rig;
    pc::Machine& m = rig.machine;
    setup_planar_display();
    const Palette target = test_target();
    fader.current = target;
    init_palette_fader();
    EXPECT_EQ(fader.target, target);
    EXPECT_TRUE(std::all_of(m.vga.dac.begin(), m.vga.dac.end(), [](std::uint8_t b) { return b == 0; }));
    ASSERT_TRUE(fader.fade_in);

    for (int frame = 1; frame <= 400; ++frame) {
        SCOPED_TRACE("frame " + std::to_string(frame));
        const int loads = dac_loads(m, intro_frame);
        ASSERT_EQ(fader.frame_count, frame);
        ASSERT_EQ(loads, frame % 4 == 0 && frame <= 256 ? 1 : 0);
        const int steps = std::min(frame / 4, 63);
        Palette expected;
        for (std::size_t c = 0; c < expected.size(); ++c)
            expected[c] = static_cast<std::uint8_t>(std::min<int>(steps, target[c]));
        ASSERT_EQ(fader.current, expected);
        ASSERT_EQ(dac_palette(m), expected);
        ASSERT_EQ(fader.fade_in, frame < 256);
        ASSERT_FALSE(fader.fade_out);
        ASSERT_FALSE(fader.exit_requested);
    }
}

// Esc first seen on frame 100 (a multiple of 4) and then held: a fade-in step and a
// fade-out step on that frame, one load each; then one step and load on every even frame
// until the first one that changes nothing.
TEST(PaletteFader, EscOnAFadeInFrameLoadsTwiceThenFadesOutOnEvenFrames) {
    test::Rig rig;
    pc::Machine& m = rig.machine;
    setup_planar_display();
    const Palette target = test_target();
    fader.current = target;
    init_palette_fader();
    for (int frame = 1; frame <= 99; ++frame) intro_frame();
    ASSERT_TRUE(fader.fade_in);

    m.keyboard.key_down(pc::scan::esc, false, m.now());
    EXPECT_EQ(dac_loads(m, intro_frame), 2);
    EXPECT_FALSE(fader.fade_in);
    EXPECT_TRUE(fader.fade_out);
    EXPECT_TRUE(fader.exit_requested);
    // Below the goal: back where they were (24); at a non-zero goal: one lower.
    const std::uint8_t after_esc[] = {24, 24, 23, 0, 0, 24};
    for (std::size_t c = 0; c < 6; ++c) EXPECT_EQ(m.vga.dac[c], after_esc[c]) << "component " << c;

    int frame = 100;
    while (fader.fade_out) {
        ++frame;
        SCOPED_TRACE("frame " + std::to_string(frame));
        ASSERT_LE(frame, 400) << "the fade-out never ends";
        const int loads = dac_loads(m, intro_frame);
        ASSERT_EQ(loads, frame % 2 == 0 ? 1 : 0);
        const int out_steps = (frame - 100) / 2;
        ASSERT_EQ(*std::max_element(m.vga.dac.begin(), m.vga.dac.end()), std::max(24 - out_steps, 0));
        ASSERT_FALSE(fader.fade_in);
    }
    // 24 changing steps after frame 100 make black on frame 148; frame 150 changes nothing.
    EXPECT_EQ(frame, 150);
    EXPECT_TRUE(fader.exit_requested);
    EXPECT_EQ(m.keyboard.port60(), pc::scan::esc);  // still held
}

// Esc counts only if port 0x60 holds its make code when the frame reads it.
TEST(PaletteFader, EscIsSeenOnlyWhenPort60HoldsItsMakeCode) {
    constexpr std::uint8_t key_a = 0x1E;
    const struct {
        const char* what;
        std::vector<std::pair<std::uint8_t, bool>> keys;  // make code, true: down
        bool seen;
    } cases[] = {
        {"Esc down", {{pc::scan::esc, true}}, true},
        {"Esc down and up", {{pc::scan::esc, true}, {pc::scan::esc, false}}, false},
        {"Esc, then A", {{pc::scan::esc, true}, {key_a, true}}, false},
        {"A alone", {{key_a, true}}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        test::Rig rig;
        pc::Machine& m = rig.machine;
        setup_planar_display();
        fader.current = test_target();
        init_palette_fader();
        for (int frame = 1; frame <= 10; ++frame) intro_frame();
        for (const auto& [make, down] : c.keys) {
            if (down)
                m.keyboard.key_down(make, false, m.now());
            else
                m.keyboard.key_up(make, false);
        }
        const int queued = m.keyboard.queued();
        intro_frame();
        EXPECT_EQ(fader.exit_requested, c.seen);
        EXPECT_EQ(fader.fade_in, !c.seen);
        EXPECT_EQ(m.keyboard.queued(), queued);  // the intro takes nothing from the queue
    }
}

// --------------------------------------------------------------- pan path

TEST(PanPath, EntriesFollowTheTableAndStayInsideThePicture) {
    pan_index = 77;
    build_pan_path();
    EXPECT_EQ(pan_index, 0);
    const struct {
        int i, x, y;
        unsigned start;
    } table[] = {{0, -120, 90, 14280}, {1, -121, 10, 1479},   {2, -122, 90, 14278},
                 {45, -150, 10, 1450}, {90, -120, 90, 14280}, {135, -90, 10, 1510},
                 {180, -120, 90, 14280}, {359, -119, 10, 1481}, {360, -120, 90, 14280}};
    for (const auto& t : table) {
        EXPECT_EQ(pan_path[t.i].x, t.x) << "i = " << t.i;
        EXPECT_EQ(pan_path[t.i].y, t.y) << "i = " << t.i;
        EXPECT_EQ(static_cast<std::uint16_t>(pan_path[t.i].y * 160 + pan_path[t.i].x), t.start) << "i = " << t.i;
    }
    for (int i = 0; i <= 360; ++i) {
        const PanPoint p = pan_path[i];
        EXPECT_GE(p.x, -150) << i;
        EXPECT_LE(p.x, -90) << i;
        EXPECT_EQ(p.y, i % 2 == 0 ? 90 : 10) << i;
        const int start = p.y * 160 + p.x;
        if (i % 2 == 0) {
            EXPECT_TRUE(start >= 14250 && start <= 14310) << i;
        } else {
            EXPECT_TRUE(start >= 1450 && start <= 1510) << i;
        }
        if (i + 180 <= 360) {
            EXPECT_EQ(p.x, pan_path[i + 180].x) << "period at " << i;
        }
        // The window's last shown byte stays inside the picture row it starts on.
        EXPECT_LE(4 * (start % 160) + 319, 639) << i;
        EXPECT_LE(start / 160 + 199, 399) << i;
    }
}

TEST(PanPath, NextStartWalksTheEntriesAndWrapsAfter360) {
    build_pan_path();
    std::vector<std::uint16_t> starts;
    for (int k = 0; k < 2 * 361; ++k) {
        next_pan_start();
        starts.push_back(start_address);
        if (k == 360) {
            EXPECT_EQ(pan_index, 0) << "after entry 360";
        }
    }
    for (int k = 0; k < 2 * 361; ++k) {
        const PanPoint p = pan_path[k % 361];
        ASSERT_EQ(starts[k], static_cast<std::uint16_t>(p.y * 160 + p.x)) << "call " << k;
    }
    // The only two equal frames in a row: entry 360, then entry 0.
    for (int k = 1; k < 2 * 361; ++k)
        EXPECT_EQ(starts[k] == starts[k - 1], k % 361 == 0) << "call " << k;
}

// --------------------------------------------------------------- intro loop

std::size_t queued_escs(pc::Machine& m) {
    std::size_t n = 0;
    while (const auto key = m.keyboard.pop()) {
        EXPECT_EQ(key->character, 27);
        EXPECT_EQ(key->scan_code, pc::scan::esc);
        ++n;
    }
    return n;
}

// Esc first seen on frame 210, tapped or held past the end: 52 fade-in steps reached,
// black after frame 312, and the loop returns at the end of frame 314.
TEST(IntroLoop, EndsOnTheFirstEvenFrameAfterBlackWithTheEscStillQueued) {
    for (const bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "tapped");
        test::Rig rig(held ? "{wait 3000}{hold Esc 200}" : "{wait 3000}{Esc}");
        pc::Machine& m = rig.machine;
        setup_planar_display();
        upload_picture();
        build_pan_path();
        init_palette_fader();
        run_intro_loop();

        EXPECT_EQ(m.frame_number(), 314u);
        EXPECT_EQ(fader.frame_count, 314);
        EXPECT_TRUE(fader.exit_requested);
        EXPECT_FALSE(fader.fade_out);
        EXPECT_TRUE(std::all_of(m.vga.dac.begin(), m.vga.dac.end(), [](std::uint8_t b) { return b == 0; }));
        // Entries 0 ... 313 were used, one a frame; the last is the one on the screen.
        EXPECT_EQ(pan_index, 314);
        const PanPoint last = pan_path[313];
        EXPECT_EQ(m.vga.start_address(), static_cast<std::uint16_t>(last.y * 160 + last.x));
        EXPECT_EQ(m.vga.displayed_start, m.vga.start_address());
        const std::size_t escs = queued_escs(m);
        if (held)
            EXPECT_GE(escs, 2u) << "the typematic repeats are queued too";
        else
            EXPECT_EQ(escs, 1u);
    }
}

TEST(IntroLoop, WithoutEscItRunsOnWithTheColoursUp) {
    test::Rig rig;
    pc::Machine& m = rig.machine;
    pc::HeadlessOptions options;
    options.time_limit_us = 10'000'000;
    options.port_poll_grace_us.reset();
    rig.host = std::make_unique<pc::HeadlessHost>(m, std::move(options));
    m.attach({rig.host.get(), &rig.guard});
    setup_planar_display();
    upload_picture();
    build_pan_path();
    init_palette_fader();
    EXPECT_EQ(rig.run(run_intro_loop), 124);  // the host's time limit, not the loop
    EXPECT_GE(fader.frame_count, 699);
    EXPECT_FALSE(fader.fade_in);
    EXPECT_FALSE(fader.exit_requested);
    EXPECT_EQ(dac_palette(m), palette_of(picture_palette()));
}

// --------------------------------------------------------------- dravint end to end

using Event = test::TraceEvent;
using test::DravintRun;
using test::run_dravint;

// The intro's frame events: from the first frame to the first event of another kind.
std::vector<Event> intro_frames(const std::vector<Event>& trace) {
    std::vector<Event> frames;
    auto it = std::find_if(trace.begin(), trace.end(), [](const Event& e) { return e.ev == "frame"; });
    for (; it != trace.end() && it->ev == "frame"; ++it) frames.push_back(*it);
    return frames;
}

// Checks the intro's frames: one a retrace from frame 1, entry n - 1 of the pan path on
// frame n, the colour table rising by a step every 4th frame until Esc is seen on
// esc_frame, then falling by a step every 2nd frame, ending on the frame after black.
void expect_intro_frames(const std::vector<Event>& frames, int esc_frame, int last_frame) {
    build_pan_path();
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(last_frame));
    for (int n = 1; n <= last_frame; ++n) {
        SCOPED_TRACE("frame " + std::to_string(n));
        const Event& e = frames[n - 1];
        ASSERT_EQ(e.num("n"), n);
        ASSERT_NEAR(e.t, n * 1000.0 / 70, 0.002);
        const PanPoint p = pan_path[(n - 1) % 361];
        ASSERT_EQ(e.num("start"), static_cast<std::uint16_t>(p.y * 160 + p.x));
        if (n == 1) {
            ASSERT_EQ(e.fields.at("dac_sha1"), black_dac_sha1);
            continue;
        }
        // The digest shows the loads of the frame before.
        const int loaded = n - 1;
        const bool step = loaded < esc_frame ? loaded % 4 == 0 : loaded % 2 == 0 && loaded < last_frame - 1;
        ASSERT_EQ(e.fields.at("dac_sha1") != frames[n - 2].fields.at("dac_sha1"), step);
    }
    EXPECT_EQ(frames[last_frame - 2].fields.at("dac_sha1"), black_dac_sha1);
    EXPECT_NE(frames[last_frame - 3].fields.at("dac_sha1"), black_dac_sha1);
}

// The snapshot against the picture computed from the picture block: the 320 x 200
// window at display start `start`, each pixel two dots wide and two lines high, its
// colours the picture's after `in_steps` fade-in steps and `out_steps` fade-out steps.
void expect_window_picture(const fs::path& png, unsigned start, int in_steps, int out_steps) {
    SCOPED_TRACE(png.filename().string());
    const auto picture = test::read_png(png);
    ASSERT_TRUE(picture);
    ASSERT_EQ(picture->width, 640);
    ASSERT_EQ(picture->height, 400);
    const std::vector<std::uint8_t>& rgb = picture->rgb;
    int wrong = 0;
    for (int sy = 0; sy < 200 && wrong < 5; ++sy)
        for (int sx = 0; sx < 320 && wrong < 5; ++sx) {
            const unsigned byte = start + sy * 160 + sx / 4;
            const int x = static_cast<int>(byte % 160) * 4 + sx % 4, y = static_cast<int>(byte / 160);
            const unsigned index = picture_pixel(x, y);
            for (int c = 0; c < 3; ++c) {
                const int goal = picture_palette()[index * 3 + c];
                const int v6 = std::max(std::min(in_steps, goal) - out_steps, 0);
                const std::uint8_t v8 = pc::dac_to_8bit(static_cast<std::uint8_t>(v6));
                const std::size_t at = (std::size_t(sy) * 2 * 640 + sx * 2) * 3 + c;
                if (rgb[at] != v8 || rgb[at + 3] != v8 || rgb[at + 640 * 3] != v8) {
                    ADD_FAILURE() << "screen pixel (" << sx << ", " << sy << ") shows picture (" << x << ", " << y
                                  << ") wrong in component " << c;
                    ++wrong;
                    break;
                }
            }
        }
}

long start_shown_at(const std::vector<Event>& trace, double t_ms) {
    long start = -1;
    for (const Event& e : trace)
        if (e.ev == "frame" && e.t <= t_ms + 1e-6) start = e.num("start");
    return start;
}

std::string repeat_string(const std::string& s, std::size_t n) {
    std::string out;
    for (std::size_t i = 0; i < n; ++i) out += s;
    return out;
}

const std::string answers = "neo{Enter}n{Enter}real name{Enter}m{Enter}neo@example.org{Enter}a{Enter}b{Enter}c{Enter}";

TEST(IntroRun, IntroFormFileClosingEffectsAndEndScreen) {
    test::ScratchDir dir;
    // The alias field takes at most 31 characters, so 31 Backspaces clear whatever the
    // held Esc left in it.
    const DravintRun run = run_dravint(
        dir.path, "{wait 1000}{snap rising}{wait 2000}{snap full}{hold Esc 200}{idle}{snap form}" +
                      repeat_string("{Backspace}", 31) + answers);
    ASSERT_EQ(run.exit_code, 0) << run.out;
    const std::vector<Event>& trace = run.events;
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.front().ev, "mode");
    EXPECT_EQ(trace.front().num("mode"), 19);

    // Esc goes down at 3 s, the start of frame 210: 52 fade-in steps (frames 4 ... 208),
    // 52 fade-out steps (frames 210 ... 312), and the loop ends with frame 314.
    const std::vector<Event> frames = intro_frames(trace);
    expect_intro_frames(frames, 210, 314);

    // The pictures at 1 s and 3 s: the frame begins, before its own fade step.
    expect_window_picture(run.dump / "rising.png", static_cast<unsigned>(start_shown_at(trace, 1000)), 17, 0);
    expect_window_picture(run.dump / "full.png", static_cast<unsigned>(start_shown_at(trace, 3000)), 52, 0);

    // Everything after the intro but the frames the flicker's graphics modes show.
    std::vector<Event> rest;
    for (std::size_t i = frames.size() + 1; i < trace.size(); ++i)
        if (trace[i].ev != "frame") rest.push_back(trace[i]);
    ASSERT_GE(rest.size(), 2u);
    EXPECT_EQ(rest[0].ev, "mode");
    EXPECT_EQ(rest[0].num("mode"), 19);
    EXPECT_EQ(rest[1].ev, "mode");
    EXPECT_EQ(rest[1].num("mode"), 3);
    EXPECT_LT(rest[0].t - frames.back().t, 1000.0 / 70);
    EXPECT_EQ(rest[1].t, rest[0].t);  // the interlude takes no time

    // The key reads: the pause takes the Esc, its repeats go into the alias, then the
    // Backspaces and the answers as typed.
    std::size_t i = 2;
    std::vector<long> keys;
    for (; i < rest.size() && rest[i].ev == "read_key"; ++i) keys.push_back(rest[i].num("value"));
    const std::size_t escs = std::find_if(keys.begin(), keys.end(), [](long k) { return k != 27; }) - keys.begin();
    ASSERT_GE(escs, 2u) << "the held Esc repeats";
    ASSERT_LE(escs - 1, 31u);
    std::vector<long> expected_keys(escs, 27);
    expected_keys.insert(expected_keys.end(), 31, 8);
    for (const char c : std::string("neo\rn\rreal name\rm\rneo@example.org\ra\rb\rc\r")) expected_keys.push_back(c);
    EXPECT_EQ(keys, expected_keys);

    // The form waiting for the first key after the repeats: each echoed on row 10 as a CP437 arrow.
    const std::vector<std::string> form = test::lines_of(test::read_file(run.dump / "form.txt"));
    ASSERT_GE(form.size(), 10u);
    const std::string arrow = "\u2190";
    const std::string row10 = form[9];
    const std::size_t at = row10.find(arrow);
    ASSERT_EQ(at, 23u) << row10;  // column 24; the row's text before it is plain ASCII
    EXPECT_EQ(row10.substr(at), repeat_string(arrow, escs - 1));

    // The file, then 25 waits of the wipe, then 13 mode changes each with its wait.
    ASSERT_LT(i, rest.size());
    EXPECT_EQ(rest[i].ev, "file");
    EXPECT_EQ(rest[i].fields.at("op"), "create");
    EXPECT_EQ(rest[i].fields.at("name"), "NEO.app");
    EXPECT_EQ(rest[i].num("result"), 0);
    while (i < rest.size() && rest[i].ev == "file") ++i;
    for (int w = 0; w < 25; ++w, ++i) {
        ASSERT_LT(i, rest.size());
        EXPECT_EQ(rest[i].ev, "delay") << "wipe wait " << w;
        EXPECT_EQ(rest[i].fields["ms"], "50") << "wipe wait " << w;
    }
    for (const int mode : {19, 19, 19, 19, 19, 1, 3, 2, 0, 7, 3, 1, 3}) {
        ASSERT_LT(i + 1, rest.size());
        EXPECT_EQ(rest[i].ev, "mode");
        EXPECT_EQ(rest[i].fields["mode"], std::to_string(mode));
        EXPECT_EQ(rest[i + 1].ev, "delay");
        EXPECT_EQ(rest[i + 1].fields["ms"], "100");
        i += 2;
    }
    ASSERT_EQ(i + 1, rest.size());
    EXPECT_EQ(rest[i].ev, "exit");
    EXPECT_EQ(rest[i].num("code"), 0);

    const std::vector<std::string> file = test::lines_of(test::read_file(dir.path / "NEO.app"));
    ASSERT_EQ(file.size(), 10u);
    EXPECT_EQ(file[2], "alias      : NEO\r");
    EXPECT_EQ(file[9], "reason[3]  : C\r");
    const std::string text = test::read_file(run.dump / "text.bin");
    ASSERT_EQ(text.size(), 4000u);
    std::string shown;
    for (int column = 59; column <= 66; ++column) shown += text[((4 - 1) * 80 + column - 1) * 2];
    EXPECT_EQ(shown, "NEO.app ");
}

// Ctrl-Break during the intro takes effect at the interlude's first write: exit code 255
// right after the fade-out, still in mode 0x13.
TEST(IntroRun, CtrlBreakDuringTheIntroEndsRightAfterTheFadeOut) {
    test::ScratchDir dir;
    // Esc at the start of frame 215: 53 fade-in steps, 53 fade-out steps on frames
    // 216 ... 320, the end on frame 322. The snapshot at frame 255 shows 20 of them.
    const DravintRun run = run_dravint(dir.path, "{wait 1000}{Ctrl-Break}{wait 2000}{Esc}{wait 500}{snap fading}");
    ASSERT_EQ(run.exit_code, 255) << run.out;
    const std::vector<Event> frames = intro_frames(run.events);
    expect_intro_frames(frames, 215, 322);
    expect_window_picture(run.dump / "fading.png", static_cast<unsigned>(start_shown_at(run.events, 3642.858)), 53, 20);

    ASSERT_EQ(run.events.size(), 1 + frames.size() + 2);
    const Event& mode = run.events[run.events.size() - 2];
    const Event& exit = run.events.back();
    EXPECT_EQ(mode.ev, "mode");
    EXPECT_EQ(mode.num("mode"), 19);
    EXPECT_EQ(exit.ev, "exit");
    EXPECT_EQ(exit.num("code"), 255);
    EXPECT_EQ(exit.t, mode.t);
    EXPECT_LT(mode.t - frames.back().t, 1000.0 / 70);
}

}  // namespace
