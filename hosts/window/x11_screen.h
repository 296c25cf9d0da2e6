// The window's pictures straight to the X server through shared memory (MIT-SHM), where
// the window is an X11 one and the server shares memory with this process.
#pragma once

#include <SDL.h>

#include <memory>
#include <optional>

#include "hosts/window/window_screen.h"

namespace pc {

// Null where it cannot be had: not X11, no MIT-SHM, a server on another machine, pixels
// of another kind than 8 bits a component in 32.
// Notices are drawn with `font`'s glyphs.
std::unique_ptr<Screen> make_x11_shm_screen(SDL_Window* window, Scaling scaling, const RomFont& font);

// Whether the window's X server offers a GPU's direct rendering (DRI3, DRI2 or NVIDIA's
// GLX); none when the window is not an X11 one.
std::optional<bool> x11_direct_rendering(SDL_Window* window);

}  // namespace pc
