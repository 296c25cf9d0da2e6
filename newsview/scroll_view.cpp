// The scroll view. The VirtualScreen already has the layout of text memory, so a key
// costs one copy of a page and no conversion.
#include "newsview/scroll_view.h"

#include "console/console.h"
#include "newsview/news_renderer.h"

namespace {

namespace scan {
constexpr std::uint8_t home = 0x47, up = 0x48, page_up = 0x49, end = 0x4F, down = 0x50, page_down = 0x51;
}

constexpr char extended_key = 0;
constexpr char escape_key = 27;

std::uint16_t last_page(std::uint16_t line_count) {
    return line_count >= page_lines ? static_cast<std::uint16_t>(line_count - page_lines) : 0;
}

}  // namespace

std::uint16_t scrolled_first_line(std::uint16_t first_line, std::uint8_t scan_code,
                                  std::uint16_t line_count) {
    switch (scan_code) {
    case scan::home: return 0;
    case scan::up: return first_line > 0 ? static_cast<std::uint16_t>(first_line - 1) : first_line;
    case scan::page_up: return first_line > page_lines ? static_cast<std::uint16_t>(first_line - page_lines) : 0;
    case scan::end: return last_page(line_count);
    case scan::down:
        return first_line + page_lines < line_count ? static_cast<std::uint16_t>(first_line + 1) : first_line;
    case scan::page_down:
        // Near the end this lands on the last full page, not on a part page.
        return first_line + 2 * page_lines < line_count ? static_cast<std::uint16_t>(first_line + page_lines)
                                                        : last_page(line_count);
    default: return first_line;
    }
}

void scroll_view(const std::uint8_t* buffer, std::uint16_t line_count) {
    std::uint16_t first_line = 0;
    TextAttr = 0x07;
    clear_screen();
    bool done = false;
    while (!done) {
        // Redrawn after every key but Esc, moved or not.
        show_text_page(buffer + static_cast<std::uint32_t>(first_line) * virtual_line_bytes);
        const char key = read_key();
        if (key == extended_key) {
            const auto scan_code = static_cast<std::uint8_t>(read_key());
            first_line = scrolled_first_line(first_line, scan_code, line_count);
        } else if (key == escape_key) {
            done = true;
        }
    }
}

void hide_cursor() { set_cursor_shape(0x2000); }

void restore_cursor() { set_cursor_shape(0x0607); }
