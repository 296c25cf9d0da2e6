// The terminal host's pictures: the choice from the terminal's answers, the 4:3 box,
// sixel and kitty data decoded back to the picture, the painter's picture layout. (The
// host on a throttled link and in real terminals: tests/live/.)
#include <sixel.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#if defined(KELWARN_TERMINAL_HOST)

#include "hosts/terminal/terminal_keys.h"
#include "hosts/terminal/terminal_painter.h"
#include "hosts/terminal/terminal_picture.h"
#include "hosts/terminal/terminal_probe.h"
#include "hosts/terminal/tmux_pane.h"
#include "machine/machine.h"
#include "machine/scanout.h"
#include "model_terminal.h"
#include "png_read.h"
#include "vga_changes.h"

namespace {

using pc::CellPixels;
using test::base64_decode;
using test::channel_error;
using pc::TerminalGraphics;

// ------------------------------------------------------------------ the choice

pc::TerminalAnswers answers_to(const std::string& bytes) {
    pc::TerminalInput input("xterm-256color");
    input.push(bytes);
    pc::TerminalAnswers answers;
    for (const auto& reply : input.take_replies()) answers.take(reply);
    return answers;
}

TEST(TerminalGraphicsChoice, FollowsTheSettingThenTheAnswers) {
    const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
    const struct {
        const char* name;
        std::optional<std::string> setting;
        std::string answers;
        TerminalGraphics expected;
        bool complete;
    } cases[] = {
        {"sixel only", {}, "\x1b[?63;1;2;4;6;9;15;16;22;28c", TerminalGraphics::sixel, true},
        {"kitty", {}, kitty_ok + "\x1b[?62;22c", TerminalGraphics::kitty, true},
        {"kitty and sixel", {}, kitty_ok + "\x1b[?62;4;22c", TerminalGraphics::kitty, true},
        {"kitty refused", {}, "\x1b_Gi=31;ENOTSUPPORTED:no\x1b\\\x1b[?62;4c", TerminalGraphics::sixel, true},
        {"another image's answer", {}, "\x1b_Gi=7;OK\x1b\\\x1b[?62c", TerminalGraphics::blocks, true},
        {"neither", {}, "\x1b[?1;2c", TerminalGraphics::blocks, true},
        {"class 4 is no feature", {}, "\x1b[?4;6c", TerminalGraphics::blocks, true},
        {"no answer at all", {}, "", TerminalGraphics::blocks, false},
        {"forced sixel, no answer", "sixel", "", TerminalGraphics::sixel, false},
        {"forced kitty", "kitty", "\x1b[?62;4c", TerminalGraphics::kitty, true},
        {"forced blocks", "blocks", kitty_ok + "\x1b[?62;4c", TerminalGraphics::blocks, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto answers = answers_to(c.answers);
        EXPECT_EQ(pc::choose_graphics(c.setting, answers), c.expected);
        EXPECT_EQ(answers.complete, c.complete);
    }
}

// Whether a sixel terminal keeps what a smaller picture leaves uncovered, and whether a
// kitty terminal places a part of an image it holds: no answer says, so the terminals
// seen to, by the name they tell or their type (the answers of xterm -ti vt340, mlterm
// and kitty as they give them).
TEST(TerminalGraphicsChoice, PicturesKeptWhereTheTerminalIsOneSeenToKeepThem) {
    const struct {
        const char* name;
        std::string answers;
        bool keeps;
    } cases[] = {
        {"xterm -ti vt340", "\x1bP>|XTerm(379)\x1b\\\x1b[>19;379;0c\x1b[?63;1;2;4;6;9;15;16;22;28c", true},
        {"mlterm", "\x1b[>24;279;0c\x1b[?63;1;2;3;4;6;7;15;18;22;29c", true},
        {"xterm without sixel", "\x1bP>|XTerm(379)\x1b\\\x1b[>41;379;0c\x1b[?64;1;2;6;9;15;16;22;28c", false},
        {"kitty", "\x1bP>|kitty(0.26.5)\x1b\\\x1b[>1;4000;26c\x1b[?62;4c", false},
        {"another naming itself, of type 24", "\x1bP>|other(1)\x1b\\\x1b[>24;1;0c\x1b[?62;4c", false},
        {"a sixel terminal that tells nothing more", "\x1b[?62;4c", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::sixel_keeps_rows(answers_to(c.answers)), c.keeps);
    }
    EXPECT_EQ(answers_to("\x1bP>|XTerm(379)\x1b\\\x1b[?62;4c").version, "XTerm(379)");
    // Kitty's own placements of a held image: kitty, which names itself; not another
    // terminal of its protocol.
    const std::string kitty_ok = "\x1b_Gi=31;OK\x1b\\";
    EXPECT_TRUE(pc::kitty_holds_images(answers_to(kitty_ok + "\x1bP>|kitty(0.26.5)\x1b\\\x1b[?62;c")));
    EXPECT_FALSE(pc::kitty_holds_images(answers_to(kitty_ok + "\x1bP>|other(1)\x1b\\\x1b[?62;c")));
    EXPECT_FALSE(pc::kitty_holds_images(answers_to(kitty_ok + "\x1b[?62;c")));
}

// Every route's queries end with the device attributes, and none is a string that the
// terminal on that route would show as text or as a title: only sequences a decoder of
// ECMA-48 frames whole; no control string for the Linux console or a multiplexer; under
// tmux's passthrough, the strings go inside it and only the status report outside.
TEST(TerminalGraphicsChoice, QueriesEndWithTheDeviceAttributesAndGoOnlyWhereTheyCanBeTaken) {
    using Route = pc::QueryRoute;
    const struct {
        const char* term;
        bool in_tmux, passthrough;
        Route route;
    } routes[] = {
        {"xterm", false, false, Route::direct},          {"xterm-256color", false, false, Route::direct},
        {"linux", false, false, Route::linux_console},   {"screen.xterm-256color", false, false, Route::multiplexer},
        {"tmux-256color", false, false, Route::multiplexer},  // in tmux, over SSH
        {"screen", true, false, Route::multiplexer},     {"xterm-256color", true, false, Route::multiplexer},
        {"tmux-256color", true, true, Route::tmux_passthrough},
    };
    for (const auto& r : routes) {
        SCOPED_TRACE(std::string(r.term) + (r.in_tmux ? " in tmux" : "") + (r.passthrough ? ", passthrough" : ""));
        EXPECT_EQ(pc::query_route(r.term, r.in_tmux, r.passthrough), r.route);
    }
    const std::string direct = pc::start_queries(Route::direct);
    EXPECT_EQ(direct.substr(direct.size() - 3), "\x1b[c");
    for (const char* query : {"\x1b_Gi=31,", "\x1b]4;255;?", "\x1bP$qm", "\x1bP+q524742", "\x1bP+q5463", "\x1b[?1;1;0S",
                              "\x1b[>q", "\x1b[>c"})
        EXPECT_NE(direct.find(query), std::string::npos) << ::testing::PrintToString(std::string(query));
    // The background the direct-colour query sets is reset at once.
    EXPECT_NE(direct.find("\x1bP$qm\x1b\\\x1b[0m"), std::string::npos);
    pc::TerminalInput echo("xterm-256color");
    echo.push(direct);
    EXPECT_TRUE(echo.take(true).empty());

    EXPECT_EQ(pc::start_queries(Route::linux_console), "\x1b[16t\x1b[14t\x1b[5n\x1b[c");
    const std::string multiplexer = pc::start_queries(Route::multiplexer);
    for (const char* string : {"\x1b_", "\x1b]", "\x1bP", "\x1b^", "\x1bX"})
        EXPECT_EQ(multiplexer.find(string), std::string::npos) << ::testing::PrintToString(std::string(string));
    EXPECT_EQ(multiplexer.substr(multiplexer.size() - 3), "\x1b[c");

    const std::string through = pc::start_queries(Route::tmux_passthrough);
    const std::string wrapped = pc::tmux_passthrough(direct.substr(0, direct.find("\x1b[5n")) + "\x1b[c");
    EXPECT_EQ(through, wrapped + "\x1b[5n");
    EXPECT_EQ(pc::tmux_passthrough("a\x1b[cb"), "\x1bPtmux;a\x1b\x1b[cb\x1b\\");
}

// What tmux answers of the pane: passthrough as tmux 3.3 and later tell it, and the
// pane's place below a status line at the top.
TEST(TerminalGraphicsChoice, TheTmuxPaneFromTmuxsAnswer) {
    const struct {
        const char* answer;
        std::optional<pc::TmuxPane> pane;
    } cases[] = {
        {"/dev/pts/3 0 0 0 on bottom\n", pc::TmuxPane{"/dev/pts/3", false, 0, 0}},
        {"/dev/pts/3 1 5 41 on bottom\n", pc::TmuxPane{"/dev/pts/3", true, 5, 41}},
        {"/dev/pts/4 on 0 0 on top\n", pc::TmuxPane{"/dev/pts/4", true, 1, 0}},
        {"/dev/pts/4 all 2 0 3 top\n", pc::TmuxPane{"/dev/pts/4", true, 5, 0}},
        {"/dev/pts/4 off 2 0 off top\n", pc::TmuxPane{"/dev/pts/4", false, 2, 0}},
        {"", std::nullopt},
        {"no server running on /tmp/tmux-0/default\n", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        EXPECT_EQ(pc::parse_tmux_pane(c.answer), c.pane);
    }
}

TEST(TerminalGraphicsChoice, CellPixelsFromTheAnswersElseTheKernelElseTheArea) {
    const struct {
        const char* name;
        std::string answers;
        int x_pixels, y_pixels;
        CellPixels expected;
    } cases[] = {
        {"the cell, answered", "\x1b[6;20;10t\x1b[4;1;1t", 484, 329, {10, 20}},
        {"the kernel's size, a border in it", "", 484, 329, {6, 13}},
        {"the text area, answered", "\x1b[4;500;800t", 0, 0, {10, 20}},
        {"nothing known", "", 0, 0, {8, 16}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(pc::cell_pixels(answers_to(c.answers), 80, 25, c.x_pixels, c.y_pixels), c.expected);
    }
    const auto xt = answers_to("\x1b[?1;0;1024S\x1b[?2;0;480;325S\x1b[?2;3;0S\x1b[0n");
    EXPECT_EQ(xt.colour_registers, 1024);
    EXPECT_EQ(xt.sixel_width, 480);
    EXPECT_EQ(xt.sixel_height, 325);
    EXPECT_TRUE(xt.status);
}

// ------------------------------------------------------------------ the box

TEST(TerminalPictureBox, FourToThreeCentredInTheTerminal) {
    const struct {
        int columns, rows;
        CellPixels cell;
    } terminals[] = {{80, 25, {8, 16}}, {80, 25, {10, 20}}, {200, 60, {8, 16}}, {100, 30, {6, 13}},
                     {80, 50, {9, 18}},  {300, 20, {7, 14}}, {40, 80, {10, 20}}};
    for (const auto& t : terminals) {
        SCOPED_TRACE(std::to_string(t.columns) + "x" + std::to_string(t.rows));
        const int area_w = t.columns * t.cell.width, area_h = t.rows * t.cell.height;
        {
            const auto b = pc::sixel_box(t.columns, t.rows, t.cell, 0, 0);
            EXPECT_NEAR(b.width * 3, b.height * 4, 4);  // exact up to rounding
            EXPECT_LE(b.column * t.cell.width + b.width, area_w);
            // The last row stays free, and one side fills what is left.
            EXPECT_LE((b.row + b.rows) * t.cell.height, area_h - t.cell.height);
            EXPECT_TRUE(b.width >= area_w - 2 || b.height >= area_h - t.cell.height - 2);
            const int left = b.column * t.cell.width, right = area_w - left - b.width;
            EXPECT_LE(std::abs(left - right), t.cell.width + 1);
        }
        {
            const auto b = pc::kitty_box(t.columns, t.rows, t.cell);
            EXPECT_EQ(b.width, b.columns * t.cell.width);
            EXPECT_EQ(b.height, b.rows * t.cell.height);
            // Whole cells: within one cell of 4:3.
            EXPECT_LE(std::abs(b.width * 3.0 / 4.0 - b.height), t.cell.height);
            EXPECT_TRUE(b.columns == t.columns || b.rows == t.rows);
            const int left = b.column * t.cell.width + b.offset_x, top = b.row * t.cell.height + b.offset_y;
            EXPECT_LE(std::abs(left - (area_w - left - b.width)), 1);
            EXPECT_LE(std::abs(top - (area_h - top - b.height)), 1);
            EXPECT_LT(b.offset_x, t.cell.width);
            EXPECT_LT(b.offset_y, t.cell.height);
        }
    }
    // The terminal's largest sixel picture bounds the box.
    const auto b = pc::sixel_box(200, 60, {8, 16}, 480, 325);
    EXPECT_LE(b.width, 480);
    EXPECT_LE(b.height, 325);
}

// ------------------------------------------------------------------ encoders

// A picture of `colours` colours in bands and a diagonal, so that rows and columns differ.
pc::Picture test_picture(int width, int height, int colours) {
    pc::Picture p;
    p.width = width;
    p.height = height;
    p.rgb.resize(static_cast<std::size_t>(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const int c = ((x / 3) + (y / 2) * 7 + (x == y ? 5 : 0)) % colours;
            std::uint8_t* px = &p.rgb[(static_cast<std::size_t>(y) * width + x) * 3];
            px[0] = static_cast<std::uint8_t>(c * 37);
            px[1] = static_cast<std::uint8_t>(255 - c);
            px[2] = static_cast<std::uint8_t>(c * 11 + (c & 1) * 100);
        }
    return p;
}

pc::Rgb colour_at(const pc::IndexedPicture& p, int x, int y) {
    return p.palette[p.pixels[static_cast<std::size_t>(y) * p.width + x]];
}

TEST(TerminalPictureEncoding, ColoursIndexedExactlyAndScaledByNearestPixel) {
    const auto picture = test_picture(128, 80, 200);
    pc::IndexedPicture indexed, scaled;
    pc::index_colours(picture, indexed);
    EXPECT_EQ(indexed.palette.size(), 200u);
    for (int y = 0; y < 80; ++y)
        for (int x = 0; x < 128; ++x) {
            const std::uint8_t* px = &picture.rgb[(static_cast<std::size_t>(y) * 128 + x) * 3];
            ASSERT_EQ(colour_at(indexed, x, y), (pc::Rgb{px[0], px[1], px[2]}));
        }
    pc::scale_nearest(indexed, 320, 240, scaled);
    EXPECT_EQ(colour_at(scaled, 0, 0), colour_at(indexed, 0, 0));
    EXPECT_EQ(colour_at(scaled, 319, 239), colour_at(indexed, 127, 79));
    EXPECT_EQ(colour_at(scaled, 160, 120), colour_at(indexed, 64, 40));
    EXPECT_EQ(colour_at(scaled, 5, 3), colour_at(indexed, 2, 1));
    // More colours than a palette holds: still a picture, in near colours.
    pc::index_colours(test_picture(900, 2, 600), indexed);
    EXPECT_LE(indexed.palette.size(), 256u);
}

// The painter's picture: the scan-out's pixels indexed straight, as its dots would be.
TEST(TerminalPictureEncoding, ScanOutPixelsIndexedAsTheirDots) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    for (int c = 0; c < 256; ++c) {
        m.vga.dac[3 * c] = static_cast<std::uint8_t>(c & 63);
        m.vga.dac[3 * c + 1] = static_cast<std::uint8_t>(c >> 2);
        m.vga.dac[3 * c + 2] = static_cast<std::uint8_t>((c * 5) & 63);
    }
    m.vga.dac[3 * 9] = m.vga.dac[3 * 8];  // two registers of one colour are one colour
    m.vga.dac[3 * 9 + 1] = m.vga.dac[3 * 8 + 1];
    m.vga.dac[3 * 9 + 2] = m.vga.dac[3 * 8 + 2];
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), static_cast<std::uint8_t>(x / 5 + y * 3));
    m.advance_to(m.now() + 20'000);
    pc::PixelPicture pixels;
    pc::scan_out_pixels(m, m.frame_number(), pixels);
    pc::Picture rgb;
    pc::rgb_picture(pixels, rgb);
    pc::IndexedPicture from_pixels, from_dots;
    pc::index_colours(pixels, from_pixels);
    pc::index_colours(rgb, from_dots);
    EXPECT_EQ(from_pixels.width, 640);
    EXPECT_EQ(from_pixels.height, 400);
    EXPECT_EQ(from_pixels.palette, from_dots.palette);
    EXPECT_EQ(from_pixels.pixels, from_dots.pixels);
    EXPECT_EQ(from_pixels.palette.size(), 255u);
}

struct DecodedSixel {
    int width = 0, height = 0;
    std::vector<pc::Rgb> rgb;
    int colours = 0;
};

DecodedSixel decode_sixel(std::string data) {
    DecodedSixel d;
    unsigned char *pixels = nullptr, *palette = nullptr;
    const SIXELSTATUS status =
        sixel_decode_raw(reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()), &pixels,
                         &d.width, &d.height, &palette, &d.colours, nullptr);
    if (SIXEL_FAILED(status)) return {};
    for (int i = 0; i < d.width * d.height; ++i) {
        const unsigned char* c = &palette[pixels[i] * 3];
        d.rgb.push_back(pc::Rgb{c[0], c[1], c[2]});
    }
    std::free(pixels);
    std::free(palette);
    return d;
}

// The window of `picture` at (left, top), `width` x `height` (a frame of a picture
// panned over by the CRTC's start address).
pc::Picture window_of(const pc::Picture& picture, int left, int top, int width, int height) {
    pc::Picture w;
    w.width = width;
    w.height = height;
    for (int y = 0; y < height; ++y) {
        const auto* from = &picture.rgb[(static_cast<std::size_t>(top + y) * picture.width + left) * 3];
        w.rgb.insert(w.rgb.end(), from, from + static_cast<std::size_t>(width) * 3);
    }
    return w;
}

// The sixel of `picture` at width x height, decoded back: the picture scaled by the
// nearest pixel, dot for dot, in its own colours (sixel gives them in percent: within
// that rounding).
void expect_sixel_shows(const pc::IndexedPicture& picture, int width, int height) {
    const std::string sixel = pc::encode_sixel(picture, width, height, 0);
    ASSERT_EQ(sixel.substr(0, 2), "\x1bP");
    EXPECT_EQ(sixel.substr(sixel.size() - 2), "\x1b\\");
    for (char c : sixel) ASSERT_LT(static_cast<unsigned char>(c), 0x80) << "7-bit only";
    pc::IndexedPicture scaled;
    pc::scale_nearest(picture, width, height, scaled);
    const auto d = decode_sixel(sixel);
    ASSERT_EQ(d.width, width);
    ASSERT_EQ(d.height, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            ASSERT_LE(channel_error(d.rgb[static_cast<std::size_t>(y) * width + x], colour_at(scaled, x, y)), 2)
                << x << "," << y;
}

TEST(TerminalPictureEncoding, SixelDecodesBackToThePictureScaled) {
    // Rows in pairs but for a diagonal, as the 200-line modes scan them; many colours.
    const pc::Picture wide = test_picture(700, 440, 256);
    // No two neighbours alike: a run for every dot, the most bytes a picture can take.
    pc::Picture noise = test_picture(160, 100, 256);
    for (std::size_t i = 0; i < noise.rgb.size(); i += 3) {
        const auto v = static_cast<std::uint8_t>((i / 3) * 2654435761u >> 24);
        noise.rgb[i] = v;
        noise.rgb[i + 1] = static_cast<std::uint8_t>(v ^ 0x5A);
        noise.rgb[i + 2] = static_cast<std::uint8_t>(i / 3);
    }
    const struct {
        const char* name;
        pc::Picture picture;
        int width, height;
    } cases[] = {
        {"as it is, a height no multiple of six", test_picture(97, 61, 256), 97, 61},
        {"scaled up: bands across source rows", test_picture(97, 61, 256), 241, 149},
        {"scaled down as at 80 x 25", window_of(wide, 0, 0, 640, 400), 512, 384},
        {"scaled up as at 200 x 60", window_of(wide, 0, 0, 640, 400), 1258, 943},
        {"the same frame panned", window_of(wide, 12, 7, 640, 400), 1258, 943},
        {"panned again, by a row", window_of(wide, 12, 8, 640, 400), 1258, 943},
        {"one colour", test_picture(50, 20, 1), 77, 31},
        {"noise, a dot a column", noise, 160, 100},
        {"noise scaled up", noise, 333, 217},
        {"one column", test_picture(1, 30, 256), 1, 30},
        {"one row", test_picture(90, 1, 256), 200, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        pc::IndexedPicture indexed;
        pc::index_colours(c.picture, indexed);
        expect_sixel_shows(indexed, c.width, c.height);
    }
    // The last band of every height it can have.
    pc::IndexedPicture indexed;
    pc::index_colours(test_picture(40, 40, 64), indexed);
    for (int height = 36; height <= 42; ++height) {
        SCOPED_TRACE(height);
        expect_sixel_shows(indexed, 53, height);
    }
}

TEST(TerminalPictureEncoding, FewerColourRegistersThanColoursGetTheNearestChosen) {
    pc::IndexedPicture picture;
    pc::index_colours(test_picture(97, 61, 200), picture);
    for (int registers : {16, 100}) {
        SCOPED_TRACE(registers);
        const auto d = decode_sixel(pc::encode_sixel(picture, 97, 61, registers));
        ASSERT_EQ(d.width, 97);
        ASSERT_EQ(d.height, 61);
        EXPECT_LE(d.colours, registers);
        std::vector<pc::Rgb> shown;
        for (const auto& c : d.rgb)
            if (std::find(shown.begin(), shown.end(), c) == shown.end()) shown.push_back(c);
        EXPECT_LE(shown.size(), static_cast<std::size_t>(registers));
        // Each colour of the picture is one colour on the terminal, the nearest of those
        // shown (within the rounding of percent), never dithered.
        std::vector<std::optional<pc::Rgb>> as(picture.palette.size());
        for (int i = 0; i < 97 * 61; ++i) {
            const std::uint8_t index = picture.pixels[i];
            const pc::Rgb& from = picture.palette[index];
            if (!as[index]) as[index] = d.rgb[i];
            ASSERT_EQ(d.rgb[i], *as[index]) << "pixel " << i;
            auto distance = [&](pc::Rgb c) {
                return (c.r - from.r) * (c.r - from.r) + (c.g - from.g) * (c.g - from.g) +
                       (c.b - from.b) * (c.b - from.b);
            };
            int nearest = std::numeric_limits<int>::max();
            for (const auto& c : shown) nearest = std::min(nearest, distance(c));
            ASSERT_LE(std::sqrt(distance(d.rgb[i])), std::sqrt(nearest) + 4) << "pixel " << i;
        }
    }
}

TEST(TerminalPictureEncoding, KittyCommandsCarryThePictureInChunks) {
    pc::IndexedPicture picture;
    pc::index_colours(test_picture(320, 200, 256), picture);
    const pc::PictureBox box = pc::kitty_box(80, 25, {10, 20});
    const std::string out = pc::encode_kitty(picture, box, 77);
    // Each command: ESC _ G keys ; data ESC \ with at most 4096 bytes of data.
    std::vector<std::pair<std::string, std::string>> commands;
    for (std::size_t at = 0; at < out.size();) {
        ASSERT_EQ(out.compare(at, 3, "\x1b_G"), 0);
        const std::size_t end = out.find("\x1b\\", at);
        ASSERT_NE(end, std::string::npos);
        const std::string body = out.substr(at + 3, end - at - 3);
        const std::size_t semicolon = body.find(';');
        commands.emplace_back(body.substr(0, semicolon), body.substr(semicolon + 1));
        at = end + 2;
    }
    ASSERT_GT(commands.size(), 1u);
    EXPECT_EQ(commands[0].first, "a=T,f=100,q=2,C=1,i=77,p=1,c=" + std::to_string(box.columns) +
                                     ",r=" + std::to_string(box.rows) + ",X=" + std::to_string(box.offset_x) +
                                     ",Y=" + std::to_string(box.offset_y) + ",m=1");
    std::string data;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        EXPECT_LE(commands[i].second.size(), 4096u);
        if (i > 0) {
            EXPECT_EQ(commands[i].first, i + 1 == commands.size() ? "m=0" : "m=1");
        }
        data += commands[i].second;
    }
    const auto png = test::decode_png(base64_decode(data));
    ASSERT_TRUE(png);
    ASSERT_EQ(png->width, 320);
    ASSERT_EQ(png->height, 200);
    const std::vector<std::uint8_t>& rgb = png->rgb;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x) {
            const std::uint8_t* px = &rgb[(static_cast<std::size_t>(y) * 320 + x) * 3];
            ASSERT_EQ((pc::Rgb{px[0], px[1], px[2]}), colour_at(picture, x, y)) << x << "," << y;
        }
    EXPECT_EQ(pc::kitty_delete(77), "\x1b_Ga=d,d=I,q=2,i=77\x1b\\");
}

// ------------------------------------------------------------------ the painter

void fill_mode13(pc::Machine& m, std::uint8_t upper, std::uint8_t lower) {
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 320; ++x)
            m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), y < 100 ? upper : lower);
    m.advance_to(m.now() + 20'000);  // a frame latches the start address
}

std::size_t count(const std::string& s, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = s.find(part); at != std::string::npos; at = s.find(part, at + 1)) ++n;
    return n;
}

// A machine in mode 13h, its halves in two colours, and a painter of pictures of `kind`
// for 80 x 25 cells of 10 x 20 pixels.
struct PictureScene {
    pc::Machine m;
    pc::TerminalPainter painter{pc::TerminalColours::direct};
    explicit PictureScene(TerminalGraphics kind) {
        m.bios_set_mode(0x13);
        fill_mode13(m, 1, 2);
        painter.resize(80, 25);
        painter.set_graphics(kind, {10, 20});
    }
};

TEST(TerminalPainterPictures, SentOnceWhileUnchangedAndGoneWithTheMode) {
    for (const TerminalGraphics kind : {TerminalGraphics::sixel, TerminalGraphics::kitty}) {
        SCOPED_TRACE(pc::graphics_name(kind));
        const std::string begins = kind == TerminalGraphics::sixel ? "\x1bP" : "\x1b_Ga=T";
        PictureScene scene(kind);
        pc::Machine& m = scene.m;
        pc::TerminalPainter& painter = scene.painter;
        std::string out;
        painter.paint(m, out);
        EXPECT_EQ(count(out, begins), 1u);
        EXPECT_EQ(out.find("\u2580"), std::string::npos) << "no half blocks";
        EXPECT_TRUE(painter.sent_picture());

        out.clear();
        painter.paint(m, out);
        EXPECT_EQ(out, "") << "an unchanged picture is not sent again";

        m.vga.dac[3 * 2] = 63;  // the lower half's colour changes
        ++m.vga.generation;
        out.clear();
        painter.paint(m, out);
        EXPECT_EQ(count(out, begins), 1u);
        EXPECT_EQ(out.find("\x1b[2J"), std::string::npos) << "a new picture replaces the old in place";

        // What a signal would write: no picture stays behind.
        const std::string leave = painter.leave_sequence();
        EXPECT_NE(leave.find("\x1b[2J"), std::string::npos);
        EXPECT_EQ(leave.find(pc::kitty_delete(pc::TerminalPainter::kitty_image_id)) != std::string::npos,
                  kind == TerminalGraphics::kitty);

        // Text again: the picture cleared (a kitty image deleted), the cells drawn.
        m.bios_set_mode(3);
        m.text_memory[0] = 'T';
        ++m.text_generation;
        out.clear();
        painter.paint(m, out);
        EXPECT_NE(out.find("\x1b[2J"), std::string::npos);
        EXPECT_EQ(out.find(pc::kitty_delete(pc::TerminalPainter::kitty_image_id)) != std::string::npos,
                  kind == TerminalGraphics::kitty);
        EXPECT_NE(out.find('T'), std::string::npos);
        EXPECT_FALSE(painter.sent_picture());

        // The same picture as before the text: shown again.
        m.bios_set_mode(0x13);
        fill_mode13(m, 1, 2);
        out.clear();
        painter.paint(m, out);
        EXPECT_EQ(count(out, begins), 1u);
    }
}

// Under tmux's passthrough a picture goes to the terminal outside whole, its cursor moved
// to the box's cell there (the pane's place added), and a kitty image is deleted through it.
TEST(TerminalPainterPictures, ThroughTmuxTheyGoToTheTerminalOutsideAtThePanesPlace) {
    for (const TerminalGraphics kind : {TerminalGraphics::sixel, TerminalGraphics::kitty}) {
        SCOPED_TRACE(pc::graphics_name(kind));
        PictureScene scene(kind);
        pc::Machine& m = scene.m;
        pc::TerminalPainter& painter = scene.painter;
        painter.set_tmux_passthrough(pc::TmuxPane{"/dev/pts/9", true, 3, 40});
        std::string out;
        painter.paint(m, out);
        const std::size_t begins = out.find("\x1bPtmux;");
        ASSERT_NE(begins, std::string::npos);
        EXPECT_EQ(out.find("\x1bPtmux;", begins + 1), std::string::npos) << "one passthrough";
        const pc::PictureBox box = kind == TerminalGraphics::kitty ? pc::kitty_box(80, 25, {10, 20})
                                                                    : pc::sixel_box(80, 25, {10, 20}, 0, 0);
        const std::string cursor = "\x1b\x1b[" + std::to_string(3 + box.row + 1) + ";" + std::to_string(40 + box.column + 1) + "H";
        EXPECT_EQ(out.compare(begins + 7, cursor.size(), cursor), 0);
        // Inside, every ESC doubled: the passthrough ends only at its own terminator.
        const std::string inside = out.substr(begins + 7, out.size() - begins - 9);
        for (std::size_t at = inside.find('\x1b'); at != std::string::npos; at = inside.find('\x1b', at + 2))
            ASSERT_EQ(inside[at + 1], '\x1b') << at;
        EXPECT_EQ(out.substr(out.size() - 2), "\x1b\\");
        EXPECT_EQ(painter.leave_sequence().find(pc::tmux_passthrough(pc::kitty_delete(pc::TerminalPainter::kitty_image_id))) !=
                      std::string::npos,
                  kind == TerminalGraphics::kitty);
    }
}

// A terminal that keeps nothing of the last picture still shows each one whole: every
// picture the painter sends decodes alone to the frame's picture, as the picture pans
// (the CRTC's start address) and fades (the DAC), and none goes when nothing changed.
TEST(TerminalPainterPictures, EachSixelPictureIsWholeAsThePicturePansAndFades) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    for (int y = 0; y < 204; ++y)
        for (int x = 0; x < 320; ++x)
            m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), static_cast<std::uint8_t>(x / 7 + y * 5));
    pc::TerminalPainter painter(pc::TerminalColours::direct);
    painter.resize(200, 60);
    painter.set_graphics(TerminalGraphics::sixel, {8, 16});
    const struct {
        const char* name;
        std::function<void()> change;
        bool sent;
    } steps[] = {
        {"the first picture", [] {}, true},
        {"panned down a row", [&] { test::set_start_address(m, 80); }, true},
        {"panned by four rows and a few pixels", [&] { test::set_start_address(m, 4 * 80 + 1); }, true},
        {"faded", [&] {
             for (int i = 0; i < 768; ++i) m.vga.dac[i] = static_cast<std::uint8_t>(m.vga.dac[i] / 2);
             ++m.vga.generation;
         }, true},
        {"nothing changed", [] {}, false},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        m.advance_to(m.now() + 20'000);  // a frame latches the start address
        std::string out;
        painter.paint(m, out);
        const std::size_t begin = out.find("\x1bP"), end = out.find("\x1b\\", begin);
        ASSERT_EQ(begin != std::string::npos, step.sent);
        if (!step.sent) continue;
        ASSERT_NE(end, std::string::npos);
        pc::Picture shown;
        pc::scan_out(m, shown);
        pc::IndexedPicture indexed, scaled;
        pc::index_colours(shown, indexed);
        const pc::PictureBox box = pc::sixel_box(200, 60, {8, 16}, 0, 0);
        pc::scale_nearest(indexed, box.width, box.height, scaled);
        const auto d = decode_sixel(out.substr(begin, end + 2 - begin));
        ASSERT_EQ(d.width, box.width);
        ASSERT_EQ(d.height, box.height);
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x)
                ASSERT_LE(channel_error(d.rgb[static_cast<std::size_t>(y) * box.width + x], colour_at(scaled, x, y)), 2)
                    << x << "," << y;
    }
}

// A terminal that keeps what a smaller sixel picture leaves uncovered (xterm) gets only
// the rows of cells that changed, each run of them a picture at its cell: what it holds
// after each frame, the parts laid over the last, is the frame's whole picture.
TEST(TerminalPainterPictures, SixelRowsThatChangedAloneWhereTheTerminalKeepsTheRest) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    for (int y = 0; y < 204; ++y)
        for (int x = 0; x < 320; ++x)
            m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), static_cast<std::uint8_t>(x / 7 + (y % 40) * 5));
    pc::TerminalPainter painter(pc::TerminalColours::direct);
    painter.resize(80, 25);
    const CellPixels cell{8, 16};
    painter.set_graphics(TerminalGraphics::sixel, cell);
    painter.set_sixel_keeps_rows(true);
    const pc::PictureBox box = pc::sixel_box(80, 25, cell, 0, 0);
    auto poke = [&](int x, int y) {
        m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), 200);
        ++m.vga.generation;
    };
    const struct {
        const char* name;
        std::function<void()> change;
        std::size_t pictures;  // how many go (0: more than one)
    } steps[] = {
        {"the first picture, whole", [] {}, 1},
        {"a dot changed: its row of cells", [&] { poke(100, 50); }, 1},
        {"two far apart: two pictures", [&] { poke(10, 5); poke(300, 190); }, 2},
        {"panned by the picture's period: the rows it differs in", [&] { test::set_start_address(m, 40 * 80); }, 0},
        {"panned sideways: all of it", [&] { test::set_start_address(m, 40 * 80 + 1); }, 1},
        {"faded: all of it", [&] {
             for (int i = 0; i < 768; ++i) m.vga.dac[i] = static_cast<std::uint8_t>(m.vga.dac[i] / 2);
             ++m.vga.generation;
         }, 1},
    };
    std::vector<pc::Rgb> shown(static_cast<std::size_t>(box.width) * box.height);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        m.advance_to(m.now() + 20'000);
        std::string out;
        painter.paint(m, out);
        if (step.pictures) EXPECT_EQ(count(out, "\x1bP"), step.pictures);
        else EXPECT_GT(count(out, "\x1bP"), 1u);
        for (std::size_t begin = out.find("\x1bP"); begin != std::string::npos; begin = out.find("\x1bP", begin + 1)) {
            // Each part at the cell the cursor move before it names; the whole at the box.
            const std::size_t end = out.find("\x1b\\", begin);
            const auto d = decode_sixel(out.substr(begin, end + 2 - begin));
            int top = 0;
            if (d.height < box.height) {
                int row = 0, column = 0;
                ASSERT_EQ(std::sscanf(out.c_str() + out.rfind("\x1b[", begin), "\x1b[%d;%dH", &row, &column), 2);
                EXPECT_EQ(column - 1, box.column);
                top = (row - 1 - box.row) * cell.height;
            }
            ASSERT_EQ(d.width, box.width);
            ASSERT_LE(top + d.height, box.height);
            EXPECT_TRUE(top + d.height == box.height || d.height % cell.height == 0) << "whole cells";
            std::copy(d.rgb.begin(), d.rgb.end(), shown.begin() + static_cast<std::ptrdiff_t>(top) * box.width);
        }
        pc::Picture frame;
        pc::scan_out(m, frame);
        pc::IndexedPicture indexed, scaled;
        pc::index_colours(frame, indexed);
        pc::scale_nearest(indexed, box.width, box.height, scaled);
        for (int y = 0; y < box.height; ++y)
            for (int x = 0; x < box.width; ++x)
                ASSERT_LE(channel_error(shown[static_cast<std::size_t>(y) * box.width + x], colour_at(scaled, x, y)), 2)
                    << x << "," << y;
    }
}

// What a kitty terminal holds of the painter's commands: the image and the part of it
// the placement shows.
struct KittyModel {
    test::PngPicture image;
    int x = 0, y = 0, w = 0, h = 0;
    std::vector<std::string> actions;  // "T" (an image, "T+" with a source part) or "p", each command

    static std::string key(const std::string& keys, const std::string& name) {
        for (std::size_t at = 0; at < keys.size();) {
            const std::size_t end = std::min(keys.find(',', at), keys.size());
            if (keys.compare(at, name.size() + 1, name + "=") == 0) return keys.substr(at + name.size() + 1, end - at - name.size() - 1);
            at = end + 1;
        }
        return "";
    }
    void read(const std::string& out) {
        std::string data, first;
        for (std::size_t at = out.find("\x1b_G"); at != std::string::npos; at = out.find("\x1b_G", at + 1)) {
            const std::size_t end = out.find("\x1b\\", at);
            ASSERT_NE(end, std::string::npos);
            const std::string body = out.substr(at + 3, end - at - 3);
            const std::size_t semicolon = std::min(body.find(';'), body.size());
            const std::string keys = body.substr(0, semicolon);
            if (first.empty() && key(keys, "a") == "p") {
                actions.push_back("p");
                place(keys);
                continue;
            }
            if (first.empty()) first = keys;
            if (semicolon < body.size()) data += body.substr(semicolon + 1);
            if (key(keys, "m") == "1") continue;
            if (key(first, "a") == "T") {
                const auto png = test::decode_png(base64_decode(data));
                ASSERT_TRUE(png);
                image = *png;
                x = y = 0;
                w = image.width;
                h = image.height;
                place(first);
                actions.push_back(key(first, "w").empty() ? "T" : "T+");
            }
            first.clear();
            data.clear();
        }
    }
    void place(const std::string& keys) {
        if (!key(keys, "w").empty()) {
            x = std::stoi(key(keys, "x"));
            y = std::stoi(key(keys, "y"));
            w = std::stoi(key(keys, "w"));
            h = std::stoi(key(keys, "h"));
        }
    }
    // What shows is the monitor's picture, each of its dots the pixel under it.
    void expect_shows(const pc::Picture& monitor) const {
        ASSERT_GT(w, 0);
        ASSERT_LE(x + w, image.width);
        ASSERT_LE(y + h, image.height);
        for (int dy = 0; dy < monitor.height; ++dy)
            for (int dx = 0; dx < monitor.width; ++dx) {
                const std::uint8_t* shown =
                    &image.rgb[(static_cast<std::size_t>(y + dy * h / monitor.height) * image.width + x + dx * w / monitor.width) * 3];
                const std::uint8_t* want = &monitor.rgb[(static_cast<std::size_t>(dy) * monitor.width + dx) * 3];
                ASSERT_TRUE(std::equal(shown, shown + 3, want)) << dx << "," << dy;
            }
    }
};

// A picture panned over the planar memory (the intro's 640 x 410 lines, unchained, byte
// addressed) goes to a kitty terminal once, and each frame after only moves the
// placement, until the colours change; a fade goes as frames, and the canvas again once
// it stands. Every frame shows the monitor's picture.
TEST(TerminalPainterPictures, KittyHoldsThePannedPictureAndMovesItsPlacement) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    m.port_write(0x3C4, 0x04);
    m.port_write(0x3C5, static_cast<std::uint8_t>(m.port_read(0x3C5) & ~0x08));  // chain-4 off
    m.port_write(0x3D4, 0x14);
    m.port_write(0x3D5, static_cast<std::uint8_t>(m.port_read(0x3D5) & ~0x40));
    m.port_write(0x3D4, 0x17);
    m.port_write(0x3D5, static_cast<std::uint8_t>(m.port_read(0x3D5) | 0x40));
    m.port_write(0x3D4, 0x13);
    m.port_write(0x3D5, 80);  // 640 pixels a line
    for (int a = 0; a < pc::Vga::plane_bytes; ++a)
        for (int p = 0; p < 4; ++p)
            m.vga.planes[p][a] = static_cast<std::uint8_t>((a % 160 * 4 + p) / 9 + a / 160 * 3);
    pc::TerminalPainter painter(pc::TerminalColours::direct);
    painter.resize(80, 25);
    painter.set_graphics(TerminalGraphics::kitty, {8, 16});
    painter.set_kitty_holds_images(true);
    const struct {
        const char* name;
        std::function<void()> change;
        int frames;  // how long the machine runs before the paint
        const char* sent;
    } steps[] = {
        {"the first picture: its frame", [] {}, 1, "T"},
        {"panned, the canvas standing: the canvas", [&] { test::set_start_address(m, 160 * 10 + 3); }, 9, "T+"},
        {"panned within its lines: the placement", [&] { test::set_start_address(m, 160 * 2 + 40); }, 1, "p"},
        {"and back", [&] { test::set_start_address(m, 160 * 10 + 3); }, 1, "p"},
        {"panned past them: the canvas", [&] { test::set_start_address(m, 160 * 150 + 70); }, 1, "T+"},
        {"a wrapping window: its frame", [&] { test::set_start_address(m, 160 * 20 + 100); }, 1, "T"},
        {"faded: its frame", [&] { test::fade_step(m); test::set_start_address(m, 160 * 20 + 50); }, 1, "T"},
        {"faded again: its frame", [&] { test::fade_step(m); }, 1, "T"},
        {"the fade over: the canvas", [&] { test::set_start_address(m, 160 * 20 + 51); }, 9, "T+"},
        {"the memory written: its frame", [&] { m.vga.planes[1][160 * 30 + 60] ^= 0xFF; ++m.vga.generation; }, 1, "T"},
    };
    KittyModel terminal;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        m.advance_to(m.now() + 14'286 * step.frames);  // a frame latches the start address
        std::string out;
        painter.paint(m, out);
        terminal.actions.clear();
        terminal.read(out);
        EXPECT_EQ(terminal.actions, std::vector<std::string>{step.sent});
        if (std::string(step.sent) == "p") {
            EXPECT_LT(out.size(), 200u);
        }
        pc::Picture monitor;
        pc::scan_out(m, monitor);
        terminal.expect_shows(monitor);
    }
}

}  // namespace

#endif  // KELWARN_TERMINAL_HOST
