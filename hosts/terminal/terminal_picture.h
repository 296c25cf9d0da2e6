// The 256-colour modes as terminal pictures: the monitor's picture (the machine's one
// scan-out) given a palette, placed in a 4:3 box centred in the terminal's pixel area,
// and encoded as sixel (straight from the palette indices) or as a kitty graphics
// protocol image (a PNG by libpng, base64 in chunks).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "hosts/terminal/terminal_probe.h"
#include "machine/display.h"
#include "machine/scanout.h"

namespace pc {

class Machine;

// A picture of at most 256 colours: a colour index per pixel.
struct IndexedPicture {
    int width = 0, height = 0;
    std::vector<std::uint8_t> pixels;  // width * height, rows top to bottom
    std::vector<Rgb> palette;          // at most 256
};

// The picture's own colours as its palette. A picture of more colours (no mode here has
// them) is brought to a 6 x 7 x 6 colour cube.
void index_colours(const Picture& picture, IndexedPicture& out);
// The same from the scan-out's pixels, each pixel and each line stored once looked up once.
void index_colours(const PixelPicture& picture, IndexedPicture& out);
// The VGA's pixels rather than its dots: a pixel of the 256-colour modes once, not two
// dots wide, and a line the mode scans twice once (so far as every line repeats alike).
void index_pixels(const PixelPicture& picture, IndexedPicture& out);
// Scaled by taking the nearest pixel: the colours stay exactly the picture's.
void scale_nearest(const IndexedPicture& in, int width, int height, IndexedPicture& out);

// A part of a picture, in its pixels.
struct PictureRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool operator==(const PictureRect&) const = default;
};

// A 256-colour mode's memory as one picture in the mode's pixels: every line the CRTC's
// row stride lays out from address 0, as the DAC's indices, the frame's colours its
// palette. A frame panned over it by the start address is a rectangle of it, `frame`.
struct GraphicsCanvas {
    IndexedPicture picture;
    PictureRect frame;
};
// False where the frame (scanned with indices) is no such rectangle, checked line for
// line against it: no 256-colour mode, a window that wraps, lines that repeat unevenly.
bool graphics_canvas(const Machine& machine, const PixelPicture& frame, GraphicsCanvas& out);

// Where a picture goes on the terminal: the cell it begins at, pixels into that cell,
// its size in pixels and the cells it covers.
struct PictureBox {
    int column = 0, row = 0;
    int offset_x = 0, offset_y = 0;
    int width = 0, height = 0;
    int columns = 0, rows = 0;
    bool operator==(const PictureBox&) const = default;
};

// Sixel: pixels as sent, at most the terminal's largest picture (0: no limit). The last
// row stays free, so that the cursor after the picture never scrolls the screen. Sixel
// pictures begin at a cell's corner: the box is centred to the nearest cell.
PictureBox sixel_box(int columns, int rows, CellPixels cell, int max_width, int max_height);
// Kitty: the terminal scales the picture over whole cells, which come closest to 4:3;
// the offsets centre them to the pixel.
PictureBox kitty_box(int columns, int rows, CellPixels cell);

// DCS q ... ST: the picture scaled to width x height by the nearest pixel, each frame
// whole on its own, or of it the rows [first_row, last_row) (-1: to the last) as a
// picture of their own. A terminal with fewer colour registers than the picture has
// colours (0: unknown, taken as 256) gets them reduced by libsixel's quantiser.
std::string encode_sixel(const IndexedPicture& picture, int width, int height, int colour_registers,
                         int first_row = 0, int last_row = -1);

// The commands that show `picture` at the cursor as image `id`, scaled over the box's
// cells, replacing what that image showed; the cursor does not move and the terminal
// sends no answer. With `source`, that part of it is what shows. `smallest`: compressed
// as hard as can be (a picture held for many frames).
std::string encode_kitty(const IndexedPicture& picture, const PictureBox& box, std::uint32_t id,
                         const PictureRect* source = nullptr, bool smallest = false);
// The placement of image `id` at the cursor moved to show `source` of it (the terminal
// replaces the placement in place: nothing else is sent).
std::string kitty_place(const PictureBox& box, std::uint32_t id, const PictureRect& source);
// Deletes image `id` and frees its data.
std::string kitty_delete(std::uint32_t id);

// A picture for the terminal, the slow part of a frame: encoded where it costs the
// machine nothing (the writer thread), its bytes put into the frame at insert_at.
struct PictureJob {
    PixelPicture pixels;  // as the VGA puts it out
    PictureBox box;
    TerminalGraphics graphics = TerminalGraphics::sixel;
    int colour_registers = 0;
    std::uint32_t kitty_id = 0;
    // Kitty: the frame's dots as the image (what any terminal of the protocol scales
    // alike); its pixels (for one that scales by the nearest pixel); the canvas sent as
    // the image and `source` of it shown; or the image the terminal holds placed anew.
    enum class Kitty { dots, pixels, canvas, place };
    Kitty kitty = Kitty::dots;
    IndexedPicture canvas;
    PictureRect source;
    std::size_t insert_at = 0;
    // Under tmux: through its passthrough, behind a move of the outer terminal's cursor
    // to this cell (from 0), since tmux does not place it for bytes it passes on.
    bool tmux_passthrough = false;
    int terminal_row = 0, terminal_column = 0;
    // Sixel: only these rows of the box's pixels, each range its cells' own picture at
    // its cell (the terminal keeps the rest of the last picture); empty: the whole.
    std::vector<std::pair<int, int>> sixel_rows;
    int cell_height = 16;

    std::string encode() const;
};

}  // namespace pc
