// libFuzzer target: the ANSI renderer on arbitrary bytes. The first two bytes choose the
// buffer's line count, so small buffers meet their last row quickly; the buffer is
// exactly that size, so the address sanitizer sees any store past it.
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "newsview/news_renderer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint16_t line_limit = virtual_screen_lines;
    if (size >= 2) {
        line_limit = static_cast<std::uint16_t>(2 + (data[0] | data[1] << 8) % (virtual_screen_lines - 1));
        data += 2;
        size -= 2;
    }
    // Left uninitialised: the renderer has to blank all of it.
    const std::unique_ptr<std::uint8_t[]> screen(new std::uint8_t[static_cast<std::size_t>(line_limit) * virtual_line_bytes]);
    AnsiRenderer r(screen.get(), line_limit);
    render_news_bytes(r, data, size);

    if (!r.in_bounds()) std::abort();
    // Text never reaches the last line, and erasing it blanks it in attribute 7.
    const std::uint8_t* last = screen.get() + (line_limit - 1u) * virtual_line_bytes;
    for (std::uint32_t i = 0; i < virtual_line_bytes; i += 2)
        if (last[i] != 0x20 || last[i + 1] != 0x07) std::abort();
    return 0;
}
