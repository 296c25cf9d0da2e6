/*
 * Keeps a copy of the picture's dots and brings it up to date by whole lines, so the caller
 * redraws only the rows returned.
 */
#include "hosts/web/canvas_pixels.h"

namespace pc {

DirtyRect CanvasPixels::update(const PixelPicture& picture, const DirtyRect& changed, bool exposed) {
    const int width = picture.width(), height = picture.height();
    const std::size_t dots = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    DirtyRect lines = changed;
    // A new dot count makes every line stale, whatever `changed` says.
    if (exposed || pixels_.size() != dots) {
        pixels_.resize(dots);
        lines = DirtyRect{0, 0, width, height};
    }
    if (lines.empty()) return {};
    // Whole lines: the page draws rows.
    lines.x0 = 0;
    lines.x1 = width;
    for (int y = lines.y0; y < lines.y1; ++y) picture.copy_dots(y, &pixels_[static_cast<std::size_t>(y) * width]);
    return lines;
}

}  // namespace pc
