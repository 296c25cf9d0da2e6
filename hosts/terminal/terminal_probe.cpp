#include "hosts/terminal/terminal_probe.h"

#include <algorithm>
#include <cstring>

namespace pc {
namespace {

// The graphics protocol's own check: a one-pixel image queried (a=q), stored nowhere.
constexpr const char* kitty_query_id = "31";
// XTGETTCAP's names, in hex: RGB and Tc.
constexpr const char* rgb_capability = "524742";
constexpr const char* tc_capability = "5463";

// XTGETTCAP's answer "name" or "name=value" for this name.
bool names_capability(const std::string& answer, const std::string& name) {
    return answer == name || answer.rfind(name + "=", 0) == 0;
}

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
    case Kind::palette_colour:
        if (param(reply, 0) == 255 && reply.data.rfind("rgb:", 0) == 0) palette_256 = true;
        return;
    case Kind::setting:
        // The probe's background colour as the terminal holds it: the 24-bit colour itself
        // (a terminal that keeps fewer colours tells the one it took instead).
        if (param(reply, 0) == 1 && (reply.data.find("48:2::1:2:3") != std::string::npos ||
                                     reply.data.find("48:2:1:2:3") != std::string::npos ||
                                     reply.data.find("48;2;1;2;3") != std::string::npos))
            direct_colour = true;
        return;
    case Kind::capability:
        if (param(reply, 0) == 1 && (names_capability(reply.data, rgb_capability) || names_capability(reply.data, tc_capability)))
            direct_colour = true;
        return;
    case Kind::version: version = reply.data; return;
    case Kind::secondary_attributes: terminal_type = param(reply, 0); return;
    case Kind::cursor_position:
    case Kind::window_cells: return;
    }
}

QueryRoute query_route(const char* term, bool in_tmux, bool passthrough_allowed) {
    const std::string type = term ? term : "";
    if (in_tmux) return passthrough_allowed ? QueryRoute::tmux_passthrough : QueryRoute::multiplexer;
    if (type == "linux") return QueryRoute::linux_console;
    // A multiplexer's own types, also seen from inside it over SSH.
    if (type.rfind("screen", 0) == 0 || type.rfind("tmux", 0) == 0) return QueryRoute::multiplexer;
    return QueryRoute::direct;
}

std::string start_queries(QueryRoute route) {
    std::string strings;  // the control strings, and what they need around them
    strings += std::string("\x1b_Gi=") + kitty_query_id + ",s=1,v=1,a=q,t=d,f=24;AAAA\x1b\\";
    strings += "\x1b]4;255;?\x1b\\";  // palette colour 255: told by a terminal of 256 colours
    // A 24-bit background set, asked back (DECRQSS), and the pen reset; the capabilities
    // a terminal of 24-bit colour names (XTGETTCAP RGB, Tc).
    strings += "\x1b[48;2;1;2;3m\x1bP$qm\x1b\\\x1b[0m";
    strings += std::string("\x1bP+q") + rgb_capability + "\x1b\\\x1bP+q" + tc_capability + "\x1b\\";
    const std::string pixels =
        "\x1b[16t"   // cell size in pixels
        "\x1b[14t";  // text area in pixels
    const std::string sequences =
        "\x1b[?1;1;0S"  // sixel colour registers
        "\x1b[?2;1;0S"  // the largest sixel picture
        "\x1b[>q"       // name and version
        "\x1b[>c"       // secondary device attributes
        + pixels;
    // Device status: whether the host can pace frames by its answer. The primary device
    // attributes: last, so every answer is in before it.
    const std::string status = "\x1b[5n", attributes = "\x1b[c";
    switch (route) {
    case QueryRoute::direct: return strings + sequences + status + attributes;
    case QueryRoute::tmux_passthrough: return tmux_passthrough(strings + sequences + attributes) + status;
    case QueryRoute::multiplexer: return sequences + status + attributes;
    case QueryRoute::linux_console: break;
    }
    // The Linux console has no pictures, and not 256 colours.
    return pixels + status + attributes;
}

std::string tmux_passthrough(std::string_view bytes) {
    std::string out = "\x1bPtmux;";
    out.reserve(out.size() + bytes.size() + bytes.size() / 32 + 2);
    // Each ESC doubled; the stretches between them copied whole (a picture is mostly those).
    for (std::size_t at = 0; at < bytes.size();) {
        const std::size_t esc = bytes.find('\x1b', at);
        const std::size_t end = esc == std::string_view::npos ? bytes.size() : esc + 1;
        out.append(bytes.substr(at, end - at));
        if (esc != std::string_view::npos) out += '\x1b';
        at = end;
    }
    return out + "\x1b\\";
}

TerminalGraphics choose_graphics(const std::optional<std::string>& setting, const TerminalAnswers& answers) {
    if (setting == "kitty") return TerminalGraphics::kitty;
    if (setting == "sixel") return TerminalGraphics::sixel;
    if (setting == "blocks") return TerminalGraphics::blocks;
    if (answers.kitty) return TerminalGraphics::kitty;
    if (answers.sixel) return TerminalGraphics::sixel;
    return TerminalGraphics::blocks;
}

bool sixel_keeps_rows(const TerminalAnswers& answers) {
    return answers.sixel && (answers.version.rfind("XTerm(", 0) == 0 || (answers.version.empty() && answers.terminal_type == 24));
}

bool kitty_holds_images(const TerminalAnswers& answers) { return answers.kitty && answers.version.rfind("kitty(", 0) == 0; }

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
