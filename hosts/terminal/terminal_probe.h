// What the terminal can show, asked at start: a batch of queries ended by the primary
// device attributes, which every terminal answers last, and the answers gathered from
// the decoder's replies. The choice of picture and the pixel geometry follow from them.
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

    void take(const TerminalReply& reply);
};

// The queries for `term`, ended by the device attributes request. The Linux console is
// asked only what it knows.
std::string graphics_queries(const char* term);
// How long the answers are waited for.
inline constexpr int probe_timeout_ms = 100;

// PC_TERM_GRAPHICS when set (kitty, sixel or blocks), else what the terminal answered:
// kitty graphics, else sixel, else half blocks.
TerminalGraphics choose_graphics(const std::optional<std::string>& setting, const TerminalAnswers& answers);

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
