// The window's CPU scaling against the plain two-pass scaling it replaces, at the sizes a
// window takes, whole and after partial changes; which way of drawing a renderer gets;
// and what the X server shows of the shared-memory screen's pictures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include "machine/machine.h"
#include "machine/scanout.h"

#if defined(KELWARN_WINDOW_HOST)
#include "hosts/window/scaler.h"
#include "hosts/window/window_screen.h"
#if KELWARN_X11_SHM
#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <stdlib.h>

#include "hosts/window/x11_screen.h"
#include "x_session.h"
#endif

namespace {

// Each target pixel of a line from two source pixels and a weight: the whole-factor
// magnification, then the linear step, composed per pixel the straightforward way.
std::vector<std::uint32_t> reference_scale(const pc::PixelPicture& p, int width, int height) {
    // Source pixels a and b, weighted 256 - w and w out of 256; w is 0 where both are the same
    // pixel.
    struct Tap {
        int a, b;
        std::uint32_t w;
    };
    // Works out one axis at a time. Going from 320 to 1067, k is 4 and step is 1280 / 1067, about
    // 1.2; target pixel 3 then has u = 3.7, so i is 3, a is 0, b is 1 and w is 179.
    auto taps = [](int source, int target) {
        std::vector<Tap> t;
        // The whole factor is rounded up and is at least 1, so k * source never falls short of
        // target and the linear step that follows only shrinks or keeps the size.
        const int k = std::max(1, (target + source - 1) / source);
        const double step = static_cast<double>(k) * source / target;
        for (int x = 0; x < target; ++x) {
            // Pixel centres are lined up, hence the halves. As step is at least 1, u could come
            // out negative only by rounding, which the max rules out.
            const double u = std::max(0.0, (x + 0.5) * step - 0.5);
            const int i = static_cast<int>(u);
            // Dividing by k turns a place in the magnified line back into a source pixel. With k =
            // 4, places 0 to 3 are pixel 0, so only the step from 3 to 4 mixes pixels 0 and 1. The
            // min holds both at the last pixel at the line's end.
            const int a = std::min(i / k, source - 1), b = std::min((i + 1) / k, source - 1);
            t.push_back({a, b, a == b ? 0u : static_cast<std::uint32_t>(std::lround((u - i) * 256))});
        }
        return t;
    };
    // The weights add up to 256, so a blend of two equal bytes gives that byte back, and no
    // channel can spill into the next. The shift drops the fraction, which the scaler under test
    // must do too for the pictures to match exactly.
    auto blend = [](std::uint32_t p0, std::uint32_t q, std::uint32_t w) {
        std::uint32_t out = 0;
        for (int s = 0; s < 32; s += 8)
            out |= ((((p0 >> s) & 0xFF) * (256 - w) + ((q >> s) & 0xFF) * w) >> 8) << s;
        return out;
    };
    // Columns first, then rows: each pass drops fractions, so the order can change a pixel's last
    // bit and has to stay as it is.
    const auto columns = taps(p.width(), width), rows = taps(p.height(), height);
    std::vector<std::uint32_t> across(static_cast<std::size_t>(p.height()) * width);
    for (int y = 0; y < p.height(); ++y)
        for (int x = 0; x < width; ++x)
            across[static_cast<std::size_t>(y) * width + x] =
                blend(p.dot(columns[x].a, y), p.dot(columns[x].b, y), columns[x].w);
    std::vector<std::uint32_t> out;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            out.push_back(blend(across[static_cast<std::size_t>(rows[y].a) * width + x],
                                across[static_cast<std::size_t>(rows[y].b) * width + x], rows[y].w));
    return out;
}

// A machine in a 256-colour mode (200 lines, each scanned twice) or in text, full of
// varied dots.
std::unique_ptr<pc::Machine> busy_machine(bool text, unsigned seed) {
    auto m = std::make_unique<pc::Machine>();
    std::mt19937 random(seed);
    if (text) {
        for (auto& b : m->font.glyphs_8x16) b = static_cast<std::uint8_t>(random());
        m->font.loaded = true;
        for (auto& b : m->text_memory) b = static_cast<std::uint8_t>(random());
    } else {
        // The mode set clears video memory and loads the colour table, so it has to come before
        // the random planes and colours.
        m->bios_set_mode(0x13);
        for (auto& plane : m->vga.planes)
            for (auto& b : plane) b = static_cast<std::uint8_t>(random());
        // DAC components are 6 bits wide.
        for (auto& c : m->vga.dac) c = static_cast<std::uint8_t>(random() & 63);
    }
    ++m->text_generation;
    return m;
}

// A picture buffer whose rows are 7 pixels longer than the picture. Pitch counts pixels, and
// everything starts as 0xDEADBEEF, so a write past a row's end shows in the gap that picture()
// leaves out.
struct Target {
    int width, height, pitch;
    std::vector<std::uint32_t> pixels;
    Target(int w, int h) : width(w), height(h), pitch(w + 7), pixels(static_cast<std::size_t>(pitch) * h, 0xDEADBEEF) {}
    std::vector<std::uint32_t> picture() const {
        std::vector<std::uint32_t> out;
        for (int y = 0; y < height; ++y)
            out.insert(out.end(), pixels.begin() + y * pitch, pixels.begin() + y * pitch + width);
        return out;
    }
};

// Each form of the loops this processor can run.
TEST(WindowScaler, DrawsWhatThePlainScalingDrawsAtEverySize) {
    const struct {
        int width, height;
    } sizes[] = {{532, 399}, {533, 400}, {1067, 800}, {1600, 1200}, {720, 400}, {640, 480}, {160, 120}, {1365, 1024}};
    // The graphics picture as pixels and as indices.
    for (const auto& [text, with_indices] : {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}}) {
        const auto m = busy_machine(text, 7);
        pc::PixelPicture picture({}, with_indices);
        pc::scan_out_pixels(*m, 0, picture);
        ASSERT_EQ(picture.indexed(), with_indices);
        for (const auto& size : sizes) {
            // One reference serves every vector form, so the forms are held to each other as well.
            const auto expected = reference_scale(picture, size.width, size.height);
            for (const pc::Vectors vectors : pc::usable_vectors()) {
                SCOPED_TRACE(testing::Message() << "vectors " << static_cast<int>(vectors)
                                                << (text ? ", text " : with_indices ? ", indices " : ", graphics ")
                                                << size.width << "x" << size.height);
                pc::Scaler scaler(vectors);
                Target target(size.width, size.height);
                // A fresh scaler and a first scan-out: the whole target must be reported as drawn.
                const pc::DirtyRect drawn = scaler.scale(picture, picture.dirty(), target.pixels.data(), target.pitch,
                                                         size.width, size.height);
                EXPECT_TRUE(drawn.x0 == 0 && drawn.y0 == 0 && drawn.x1 == size.width && drawn.y1 == size.height);
                EXPECT_EQ(target.picture(), expected);
                EXPECT_EQ(target.pixels[static_cast<std::size_t>(size.width)], 0xDEADBEEFu) << "drew past the row";
            }
        }
    }
}

// Small changes one after another: each time only the part they reach is drawn, and the
// whole target is still the plain scaling of the new picture.
TEST(WindowScaler, PartialChangesLeaveTheWholeTargetRight) {
    const std::vector<pc::Vectors> paths = pc::usable_vectors();
    for (const auto& [text, with_indices] : {std::pair{false, false}, std::pair{false, true}, std::pair{true, false}}) {
        SCOPED_TRACE(text ? "text" : with_indices ? "indices" : "graphics");
        auto m = busy_machine(text, 3);
        std::mt19937 random(5);
        pc::PixelPicture picture({}, with_indices);
        if (!text) {
            // Colour 255 on two dots only.
            for (auto& plane : m->vga.planes) std::replace(plane.begin(), plane.end(), std::uint8_t{255}, std::uint8_t{254});
            m->vga.window_write(1234, 255);
            m->vga.window_write(1240, 255);
        }
        // One scaler and one target for each form, kept through all the steps: pixels a partial
        // draw wrongly leaves alone stay stale and fail the comparison.
        std::vector<pc::Scaler> scalers(paths.begin(), paths.end());
        std::vector<Target> targets(paths.size(), Target(1067, 800));
        pc::scan_out_pixels(*m, 0, picture);
        for (std::size_t i = 0; i < paths.size(); ++i)
            scalers[i].scale(picture, picture.dirty(), targets[i].pixels.data(), targets[i].pitch, 1067, 800);
        for (int step = 0; step < 8; ++step) {
            SCOPED_TRACE(step);
            if (text) {
                m->text_cell(static_cast<int>(random() % 80), static_cast<int>(random() % 25))[0] ^= 0x55;
                ++m->text_generation;
            } else if (step % 2) {
                // The offset can be any of 65536 while the mode shows 64000, and the byte may
                // already hold that value, so the dirty area can be empty.
                m->vga.window_write(static_cast<std::uint16_t>(random()), static_cast<std::uint8_t>(random()));
            } else {
                // The colour of the few dots that have it (below).
                m->vga.dac[3 * 255] ^= 0x15;
            }
            pc::scan_out_pixels(*m, 0, picture);
            const auto expected = reference_scale(picture, 1067, 800);
            for (std::size_t i = 0; i < paths.size(); ++i) {
                SCOPED_TRACE(testing::Message() << "vectors " << static_cast<int>(paths[i]));
                const pc::DirtyRect drawn = scalers[i].scale(picture, picture.dirty(), targets[i].pixels.data(),
                                                             targets[i].pitch, 1067, 800);
                // At 1067 x 800 the bound is 42680 pixels, a twentieth of the target; without it a
                // scaler that redraws everything would pass.
                if (!picture.dirty().empty()) {
                    EXPECT_LT((drawn.x1 - drawn.x0) * (drawn.y1 - drawn.y0), 1067 * 800 / 20);
                }
                ASSERT_EQ(targets[i].picture(), expected);
            }
        }
    }
}

TEST(WindowScreenChoice, TheRendererWhereAGpuDrawsTheWindowPixelsWhereNoneWould) {
    // Each set of facts reads: whether there is a renderer, its SDL name, the OpenGL renderer
    // string, and whether the user asked for it. A software rasteriser loses to the surface unless
    // the user asked; with no renderer, asking changes nothing.
    const struct {
        const char* what;
        pc::RendererFacts facts;
        pc::ScreenKind kind;
    } cases[] = {
        {"no renderer", {false, "", "", false}, pc::ScreenKind::surface},
        {"no renderer, though asked for", {false, "", "", true}, pc::ScreenKind::surface},
        {"SDL's software renderer", {true, "software", "", false}, pc::ScreenKind::surface},
        {"OpenGL on llvmpipe", {true, "opengl", "llvmpipe (LLVM 15.0.6, 256 bits)", false}, pc::ScreenKind::surface},
        {"OpenGL ES on softpipe", {true, "opengles2", "softpipe", false}, pc::ScreenKind::surface},
        {"OpenGL on a GPU", {true, "opengl", "Mesa Intel(R) UHD Graphics 620 (KBL GT2)", false}, pc::ScreenKind::renderer},
        {"OpenGL ES on a GPU", {true, "opengles2", "AMD Radeon RX 6600 (radeonsi, navi23)", false},
         pc::ScreenKind::renderer},
        {"llvmpipe the user chose", {true, "opengl", "llvmpipe (LLVM 15.0.6, 256 bits)", true}, pc::ScreenKind::renderer},
        {"a renderer without OpenGL", {true, "direct3d11", "", false}, pc::ScreenKind::renderer},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(pc::choose_screen(c.facts), c.kind);
    }
}

#if KELWARN_X11_SHM
// In a 533 x 400 window and one twice that: the 256-colour picture and the text one, each
// read back from the X server as the plain scaling of the picture, whole and after a
// change; the bars black.
TEST(WindowX11Screen, TheServerShowsThePlainScalingOfThePicture) {
    if (!test::installed("Xvfb")) GTEST_SKIP() << "no Xvfb";
    test::XServer server;
    // SDL reads DISPLAY when its video starts, so this comes before SDL_Init.
    setenv("DISPLAY", server.display().c_str(), 1);
    ASSERT_EQ(SDL_Init(SDL_INIT_VIDEO), 0) << SDL_GetError();
    for (const int height : {400, 800}) {
        // A 4:3 picture, rounded to the nearest: 400 gives 1601 / 3 = 533 and 800 gives 3201 / 3 =
        // 1067. The window is 40 wider, which leaves a bar of 20 on each side.
        const int width = (height * 4 + 1) / 3;
        SDL_Window* window = SDL_CreateWindow("x11 screen", 0, 0, width + 40, height, 0);
        ASSERT_NE(window, nullptr) << SDL_GetError();
        SDL_SysWMinfo info;
        // SDL_GetWindowWMInfo needs the version filled in beforehand, or it fails.
        SDL_VERSION(&info.version);
        ASSERT_TRUE(SDL_GetWindowWMInfo(window, &info));
        Display* display = info.info.x11.display;
        const pc::Machine fonts;
        auto screen = pc::make_x11_shm_screen(window, pc::Scaling::fit, fonts.font);
        ASSERT_NE(screen, nullptr);
        XSync(display, False);
        // What the server shows of the picture's place (20 columns in), as the scaler's pixels.
        const auto shown = [&] {
            // Waits until the server has handled the requests sent so far, so the image holds the
            // finished picture.
            XSync(display, False);
            XImage* image = XGetImage(display, info.info.x11.window, 0, 0, static_cast<unsigned>(width + 40),
                                      static_cast<unsigned>(height), AllPlanes, ZPixmap);
            std::vector<std::uint32_t> picture, bars;
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width + 40; ++x)
                    (x >= 20 && x < 20 + width ? picture : bars).push_back(XGetPixel(image, x, y) & 0xFFFFFF);
            XDestroyImage(image);
            EXPECT_EQ(std::count(bars.begin(), bars.end(), 0u), static_cast<long>(bars.size())) << "the bars";
            return picture;
        };
        // The server's pixels are compared in 24 bits, so the reference drops its top byte too.
        const auto opaque = [](std::vector<std::uint32_t> pixels) {
            for (auto& p : pixels) p &= 0xFFFFFF;
            return pixels;
        };
        for (const bool text : {false, true}) {
            SCOPED_TRACE(testing::Message() << (text ? "text, " : "graphics, ") << height << " rows");
            auto m = busy_machine(text, 11);
            // The screen decides the pixel layout and whether it takes indices; the reference
            // reads the same picture through dot(), so it follows either choice.
            pc::PixelPicture picture(screen->layout(), screen->takes_indices());
            pc::scan_out_pixels(*m, 0, picture);
            ASSERT_TRUE(screen->show(picture, picture.dirty(), true));
            EXPECT_EQ(shown(), opaque(reference_scale(picture, width, height)));
            if (text)
                m->text_cell(3, 4)[0] ^= 0x55;
            else
                m->vga.window_write(4321, 0x5A);
            ++m->text_generation;
            pc::scan_out_pixels(*m, 0, picture);
            ASSERT_TRUE(screen->show(picture, picture.dirty(), false));
            EXPECT_EQ(shown(), opaque(reference_scale(picture, width, height)));
        }
        // The screen was made on this window, so it goes first.
        screen.reset();
        SDL_DestroyWindow(window);
    }
    SDL_Quit();
    unsetenv("DISPLAY");
}
#endif

}  // namespace
#endif
