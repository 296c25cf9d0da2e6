// Where the window's pictures go: an accelerated renderer, or the window's own pixels
// when the only renderer would rasterise in software anyway. Both keep the CRT's 4:3 and
// sharp dots at any window size.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <memory>

#include "machine/display.h"

namespace pc {

enum class Scaling { fit, integer };

constexpr int picture_lines = 400;

// The picture's place in a drawable of this size: the CRT's 4:3, whatever the dot count
// of the mode, in the middle; with whole-factor scaling, a whole number of pixel rows for
// each scan line.
SDL_Rect picture_rect(int drawable_w, int drawable_h, Scaling scaling);

class Screen {
public:
    virtual ~Screen() = default;
    virtual const char* name() const = 0;
    // Shows `picture`, whose content changes with `serial`; `exposed`: draw all again.
    virtual void show(const Picture& picture, std::uint64_t serial, bool exposed) = 0;
};

// Takes the renderer over.
std::unique_ptr<Screen> make_renderer_screen(SDL_Renderer* renderer, Scaling scaling);
std::unique_ptr<Screen> make_surface_screen(SDL_Window* window, Scaling scaling);

// Mesa's llvmpipe and its kin: OpenGL drawn by the CPU.
bool software_rasteriser(SDL_Renderer* renderer);

}  // namespace pc
