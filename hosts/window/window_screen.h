// Where the window's pictures go: an accelerated renderer, or the window's own pixels
// when the only renderer would rasterise in software anyway. Both keep the CRT's 4:3 and
// sharp dots at any window size, both draw only what changed, and both draw the host's
// notice (hosts/window/window_notice.h) over the scaled picture.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>
#include <string>

#include "hosts/live/pacer.h"
#include "hosts/window/window_notice.h"
#include "machine/rom_font.h"
#include "machine/scanout.h"

namespace pc {

enum class Scaling { fit, integer };

constexpr int picture_lines = 400;

// The shape the picture is shown in: the CRT's 4:3, whatever the dot count of the mode,
// or (for art drawn for square pixels) its dots by its scan lines.
struct PictureShape {
    int width = 4, height = 3;
};
inline constexpr PictureShape crt_shape{};

// The picture's place in a drawable of this size: in its shape, in the middle; with
// whole-factor scaling, a whole number of pixel rows for each scan line.
SDL_Rect picture_rect(int drawable_w, int drawable_h, Scaling scaling, PictureShape shape = crt_shape);

// Where a frame's CPU time goes, in nanoseconds of the thread's own, added up while the
// window's statistics are kept (PC_WINDOW_STATS; a dozen readings of the clock a frame).
struct FrameCosts {
    std::int64_t scan_out = 0;  // the machine's picture into pixels
    std::int64_t scaling = 0;   // the pixels to the window's size (on the CPU)
    std::int64_t present = 0;   // the hand-over to the display (the X calls, a renderer's)
    std::int64_t events = 0;    // the platform's events and the sleep until the frame's instant
};

class Screen {
public:
    virtual ~Screen() = default;
    // Where the screen adds its costs; null (the default) for none.
    FrameCosts* costs = nullptr;
    // One dot a pixel (art drawn for square pixels), not the CRT's 4:3.
    bool square_dots = false;
    PictureShape shape_of(const PixelPicture& picture) const {
        return square_dots ? PictureShape{picture.width(), picture.height()} : crt_shape;
    }
    virtual const char* name() const = 0;
    // The layout of the pixels it takes, so that they go on without conversion.
    virtual PixelLayout layout() const = 0;
    // Whether it takes a 256-colour picture as indices (PixelPicture::indexed()).
    virtual bool takes_indices() const { return false; }
    // Shows `picture`, of which `changed` is new since the last call; `exposed`: the
    // window lost what it showed, draw all again. Presents only when it drew something,
    // and says whether it did.
    virtual bool show(const PixelPicture& picture, const DirtyRect& changed, bool exposed) = 0;
    // Whether the platform may have events for SDL; false only where the screen knows
    // that nothing but its own has come (true by default).
    virtual bool events_waiting() { return true; }
    // The notice drawn over the picture from the next show() with `exposed` on; none
    // when empty.
    void set_notice(std::string text) { notice_.set(std::move(text)); }

protected:
    explicit Screen(const RomFont& font) : notice_(font) {}
    Notice notice_;
};

// Takes the renderer over. Notices are drawn with `font`'s glyphs.
std::unique_ptr<Screen> make_renderer_screen(SDL_Renderer* renderer, Scaling scaling, const RomFont& font);
std::unique_ptr<Screen> make_surface_screen(SDL_Window* window, Scaling scaling, const RomFont& font);

// What is known of the renderer SDL made for the window.
struct RendererFacts {
    bool created = false;
    std::string name;         // SDL's: "opengl", "opengles2", "software", ...
    std::string gl_renderer;  // GL_RENDERER, where it draws with OpenGL
    bool chosen_by_user = false;  // SDL_RENDER_DRIVER names it
};
RendererFacts renderer_facts(SDL_Renderer* renderer);

// The renderer wherever a GPU draws (or the user chose it); the window's own pixels where
// none would: no renderer, SDL's software one, or OpenGL drawn by the CPU (Mesa's
// llvmpipe and its kin).
enum class ScreenKind { renderer, surface };
ScreenKind choose_screen(const RendererFacts& facts);

}  // namespace pc
