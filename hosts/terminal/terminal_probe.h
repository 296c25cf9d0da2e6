// What the terminal can show, asked at start: a batch of queries ended by the primary
// device attributes, which every terminal answers last, and the answers gathered from
// the decoder's replies. The choice of picture, the colours and the pixel geometry
// follow from them. A query goes only where it cannot show up as text or as a title.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "hosts/terminal/terminal_keys.h"

namespace pc {

// How the 256-colour modes are drawn.
enum class TerminalGraphics { blocks, sixel, kitty };
const char* graphics_name(TerminalGraphics graphics);

struct TerminalAnswers {
    bool complete = false;      // the device attributes came: every answer is in
    bool sixel = false;         // device attribute 4
    bool kitty = false;         // the graphics protocol's query was answered OK
    bool status = false;        // device status reports are answered (CSI 0 n)
    int cell_width = 0, cell_height = 0;  // pixels; 0 where not told
    int area_width = 0, area_height = 0;  // the text area in pixels
    int colour_registers = 0;             // sixel colour registers
    int sixel_width = 0, sixel_height = 0;  // the largest sixel picture
    bool palette_256 = false;   // palette colour 255 was told: 256 colours at least
    bool direct_colour = false;  // a 24-bit colour was taken as set, or RGB or Tc is a capability
    std::string version;         // its name and version, where it tells them (XTVERSION)
    int terminal_type = -1;      // the secondary device attributes' first parameter

    void take(const TerminalReply& reply);
};

// Where the queries go. A multiplexer (tmux, screen) takes control strings for itself:
// tmux makes an APC string the pane's title, screen its status line; tmux's passthrough
// carries them to the terminal outside it where tmux allows it (allow-passthrough). The
// Linux console would show a control string it does not know.
enum class QueryRoute { direct, linux_console, multiplexer, tmux_passthrough };
// The route for a terminal of type `term`: `tmux_passthrough` where the host runs in a
// tmux pane that allows it (`in_tmux`: asked of tmux; the pane's TERM may name screen).
QueryRoute query_route(const char* term, bool in_tmux, bool passthrough_allowed);

// The queries for the route, ended by the device attributes request: those about the
// terminal itself (pictures, colours, pixels) through tmux's passthrough where it goes,
// the device status report to the terminal the host writes to.
std::string start_queries(QueryRoute route);
// Bytes for the terminal outside tmux, through its passthrough (each ESC doubled).
std::string tmux_passthrough(std::string_view bytes);
// How long the answers are waited for. Every terminal answers the device attributes,
// which end the wait, so this is what a link's round trip may take (an SSH connection
// across the world, a loaded machine), and what a terminal that answers nothing costs once.
inline constexpr int probe_timeout_ms = 500;

// PC_TERM_GRAPHICS when set (kitty, sixel or blocks), else what the terminal answered:
// kitty graphics, else sixel, else half blocks.
TerminalGraphics choose_graphics(const std::optional<std::string>& setting, const TerminalAnswers& answers);

// Whether a sixel picture drawn over part of the last one leaves the rest on the screen
// and replaces the whole cells it covers, so that only changed rows of cells need go. No
// answer tells it: the terminals seen to (xterm, which names itself, and mlterm, whose
// secondary attributes say 24), and where unsure, no.
bool sixel_keeps_rows(const TerminalAnswers& answers);
// Whether the kitty graphics protocol's placements may show a part of an image held and
// be replaced in place, and a small image is scaled by the nearest pixel: kitty itself
// (by the name it tells), seen to under Xvfb; the protocol's other terminals, and kitty
// behind tmux (which may clear its screen), get frames.
bool kitty_holds_images(const TerminalAnswers& answers);

// A character cell in pixels: as the terminal answered, else from the kernel's window
// size (ws_xpixel and ws_ypixel, 0 where unknown), else the text area over the cells,
// else the VGA's own 8 x 16.
struct CellPixels {
    int width = 8, height = 16;
    bool operator==(const CellPixels&) const = default;
};
CellPixels cell_pixels(const TerminalAnswers& answers, int columns, int rows, int window_x_pixels,
                       int window_y_pixels);

}  // namespace pc
