#include "hosts/terminal/terminal_probe.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// The graphics protocol's own check: a one-pixel image queried (a=q), stored nowhere.
constexpr const char* kitty_query_id = "31";

int param(const TerminalReply& reply, std::size_t i) {
    return i < reply.params.size() ? std::max(reply.params[i], 0) : 0;
}

}  // namespace

const char* graphics_name(TerminalGraphics graphics) {
    switch (graphics) {
    case TerminalGraphics::kitty: return "kitty";
    case TerminalGraphics::sixel: return "sixel";
    case TerminalGraphics::blocks: break;
    }
    return "blocks";
}

void TerminalAnswers::take(const TerminalReply& reply) {
    using Kind = TerminalReply::Kind;
    switch (reply.kind) {
    case Kind::device_attributes:
        complete = true;
        // The first parameter is the terminal's class; the features follow it.
        sixel = reply.params.size() > 1 && std::find(reply.params.begin() + 1, reply.params.end(), 4) != reply.params.end();
        return;
    case Kind::graphics:
        if (reply.data.rfind(std::string("i=") + kitty_query_id + ";", 0) == 0)
            kitty = reply.data.substr(std::strlen(kitty_query_id) + 3) == "OK";
        return;
    case Kind::status: status = true; return;
    case Kind::cell_pixels:
        cell_height = param(reply, 1);
        cell_width = param(reply, 2);
        return;
    case Kind::window_pixels:
        area_height = param(reply, 1);
        area_width = param(reply, 2);
        return;
    case Kind::graphics_attributes:
        // item ; status (0 success) ; value(s)
        if (param(reply, 1) != 0) return;
        if (param(reply, 0) == 1) colour_registers = param(reply, 2);
        if (param(reply, 0) == 2 && reply.params.size() >= 4) {
            sixel_width = param(reply, 2);
            sixel_height = param(reply, 3);
        }
        return;
    case Kind::cursor_position:
    case Kind::window_cells: return;
    }
}

std::string graphics_queries(const char* term) {
    std::string q;
    // The Linux console has no pictures, and would show what it does not know.
    if (!(term && std::strcmp(term, "linux") == 0)) {
        q += std::string("\x1b_Gi=") + kitty_query_id + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
        q += "\x1b[?1;1;0S"   // sixel colour registers
             "\x1b[?2;1;0S";  // the largest sixel picture
    }
    q += "\x1b[16t"  // cell size in pixels
         "\x1b[14t"  // text area in pixels
         "\x1b[5n"   // device status: whether the host can pace frames by its answer
         "\x1b[c";   // primary device attributes: last, so every answer is in before it
    return q;
}

TerminalGraphics choose_graphics(const std::optional<std::string>& setting, const TerminalAnswers& answers) {
    if (setting == "kitty") return TerminalGraphics::kitty;
    if (setting == "sixel") return TerminalGraphics::sixel;
    if (setting == "blocks") return TerminalGraphics::blocks;
    if (answers.kitty) return TerminalGraphics::kitty;
    if (answers.sixel) return TerminalGraphics::sixel;
    return TerminalGraphics::blocks;
}

CellPixels cell_pixels(const TerminalAnswers& answers, int columns, int rows, int window_x_pixels,
                       int window_y_pixels) {
    if (answers.cell_width > 0 && answers.cell_height > 0) return {answers.cell_width, answers.cell_height};
    columns = std::max(columns, 1);
    rows = std::max(rows, 1);
    // Some terminals count their border in the kernel's size: whole pixels per cell.
    if (window_x_pixels >= columns && window_y_pixels >= rows)
        return {window_x_pixels / columns, window_y_pixels / rows};
    if (answers.area_width >= columns && answers.area_height >= rows)
        return {answers.area_width / columns, answers.area_height / rows};
    return {};
}

}  // namespace pc
