// newsview: one straight sequence from the banner to the closing text. The expected
// failures are answered here with their own messages; file errors while rendering end
// the program through the run-time check instead.
#include "newsview/newsview.h"

#include "newsview/news_renderer.h"
#include "newsview/scroll_view.h"

namespace {

constexpr const char* banner_line = "kelwarn view -(0.1)- beta test edition2.";
constexpr const char* credits_line = "code by qpx, news by the kelwarn crew";
constexpr std::uint8_t attr_directory = 0x10;
constexpr std::uint8_t attr_volume = 0x08;
constexpr std::uint32_t paragraph_bytes = 16;

std::uint8_t* virtual_screen = nullptr;
std::uint16_t line_count = 0;
ShortString located_name;

}  // namespace

bool news_file_exists(const ShortString& name) {
    ByteFile file;
    assign_file(file, name);
    FileMode = 0;
    set_io_checks(false);
    // With the checks on, a missing file would end the program here. With them off the failure is
    // only noted, and they come back on before any other I/O.
    reset_file(file);
    close_file(file);
    set_io_checks(true);
    // Taken here so that no later check sees it.
    const int error = io_result();
    return error == 0 && !name.empty();
}

void apply_default_extension(ShortString& name) {
    // A dot counts only after the last separator: in C:\NEWS.DIR\FILE base is 12, so the dot at 7
    // is passed over and .ANS is added. The name news1197.klw stays as it is.
    const auto separator = name.find_last_of("\\:");
    const auto base = separator == ShortString::npos ? 0 : separator + 1;
    if (name.find('.', base) == ShortString::npos) name += ".ANS";
}

bool located_in_current_directory(const ShortString& name) {
    std::uint8_t attributes = 0;
    if (get_file_attributes(name, attributes) != 0) return false;
    // Read-only, hidden, system and archive bits do not matter. A DOS error of any number has
    // already answered false above.
    return (attributes & (attr_directory | attr_volume)) == 0;
}

std::uint8_t* allocate_buffer(std::uint32_t byte_count) {
    std::uint8_t* pointer = nullptr;
    // The division rounds down, so byte_count has to be a multiple of 16 and the quotient has to
    // fit 16 bits: 240000 bytes give 15000 paragraphs.
    const auto paragraphs = static_cast<std::uint16_t>(byte_count / paragraph_bytes);
    const std::uint16_t segment = dos_allocate(paragraphs);
    if (segment != 0) pointer = segment_pointer(segment);
    return pointer;
}

void release_buffer(std::uint8_t* buffer, std::uint32_t) {
    if (buffer == nullptr) return;
    // Undoes segment_pointer: a block at segment 0x2000 starts 0x20000 bytes past segment 0, and
    // dividing by 16 gives 0x2000 back. This needs the very pointer that allocate_buffer returned.
    const auto segment = static_cast<std::uint16_t>((buffer - segment_pointer(0)) / paragraph_bytes);
    dos_release(segment);
}

void newsview_program() {
    virtual_screen = nullptr;
    line_count = 0;
    console_start_up();

    set_text_color(7);
    write_text(banner_line);
    write_line();
    write_text(credits_line);
    write_line();
    set_text_color(3);
    write_text("time.saver.evacuation.fishstick...(hate that snatch edition)");
    write_line();

    if (!news_file_exists(news_file_name)) {
        write_line();
        set_text_color(15);
        write_text("quick, i think you dingy hangen out, whilst slurping mouse pads!");
        write_line();
        write_text("either that or news1197.klw file is missing");
        write_line();
        set_text_color(7);
        // No return follows the halts, so the steps below count on halt not coming back.
        halt(0);
    }

    located_name = news_file_name;
    apply_default_extension(located_name);
    if (!located_in_current_directory(located_name)) {
        // Still in colour 3 from the banner.
        write_text(param_str(1));
        write_text(" not found.");
        write_line();
        halt(1);
    }

    virtual_screen = allocate_buffer(virtual_screen_bytes);
    if (virtual_screen == nullptr) {
        write_text("Memory allocation error.");
        write_line();
        halt(0);
    }

    render_news_file(news_file_name, virtual_screen, virtual_screen_lines, line_count);

    // Hidden only after the rendering, where a file error ends the program, so such an end leaves
    // the cursor shape alone.
    hide_cursor();
    scroll_view(virtual_screen, line_count);
    restore_cursor();

    release_buffer(virtual_screen, virtual_screen_bytes);
    virtual_screen = nullptr;

    // Set before the clearing, which fills the screen with this attribute; the banner then comes
    // out in 7 with no colour call.
    TextAttr = 0x07;
    clear_screen();
    write_text(banner_line);
    write_line();
    write_text(credits_line);
    write_line();
    set_text_color(3);
    write_text("                       ever felt good? i dont! i hope to one day...");
    write_line();
    halt(0);
}
