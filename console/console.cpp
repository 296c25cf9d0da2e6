// The text console: direct writes into text memory at the BIOS cursor, the BIOS for
// modes, scrolling and keys, and the Ctrl-Break rule of the programs' runtime.
#include "console/console.h"

#include <cstdio>
#include <cstring>

#include "machine/machine.h"

// Runs a text screen and keyboard on an attached machine: characters go straight into text memory,
// while the BIOS keeps the cursor, mode and screen size. console_attach must come first, since
// console.machine is null until then, and console_start_up next takes the size and attribute from
// the machine. Written text passes through write_text, which tests for Ctrl-Break and hands each
// byte to put_byte. A halt, a break and a run-time failure all end as a thrown pc::ProgramExit.
Console console;

namespace {

pc::Machine& machine() { return *console.machine; }

int cursor_x() { return machine().bios.cursor_column[0]; }  // 0-based
int cursor_y() { return machine().bios.cursor_row[0]; }
void set_cursor(int x0, int y0) {
    machine().bios_set_cursor_position(0, static_cast<std::uint8_t>(y0), static_cast<std::uint8_t>(x0));
}

void read_screen_size() {
    console.columns = machine().bios.columns;
    console.rows = machine().bios.rows;
}

// Ctrl-Break is taken at the next key read or console write: "^C", exit code 255.
void check_break() {
    // The breaking flag stops recursion, because write_text below calls check_break again. It
    // stays set until console_attach builds a fresh Console.
    if (!machine().keyboard.break_flag || console.breaking) return;
    console.breaking = true;
    machine().keyboard.break_flag = false;
    machine().keyboard.flush();
    console.scan_pending = false;
    write_text("^C");
    write_line();
    halt(255);
}

void scroll_up_one() {
    machine().bios_scroll_up(1, TextAttr, 0, 0, static_cast<std::uint8_t>(console.rows - 1),
                            static_cast<std::uint8_t>(console.columns - 1));
}

// x and y are the caller's 0-based cursor, changed in place. On an 80x25 screen a character at x
// 79, y 24 lands at offset (24*80+79)*2 = 3998; x then wraps to 0, y becomes 25, the screen
// scrolls and y returns to 24.
void put_byte(std::uint8_t c, int& x, int& y) {
    switch (c) {
    case 13: x = 0; return;
    case 10: ++y; break;
    case 8:
        if (x > 0) --x;
        return;
    case 7: machine().beep(); return;
    default: {
        const std::size_t at = (static_cast<std::size_t>(y) * console.columns + x) * 2;
        if (at + 1 < machine().text_memory.size()) {
            machine().text_memory[at] = c;
            machine().text_memory[at + 1] = TextAttr;
        }
        ++machine().text_generation;
        if (++x >= console.columns) {
            x = 0;
            ++y;
        }
        break;
    }
    }
    if (y >= console.rows) {
        scroll_up_one();
        y = console.rows - 1;
    }
}

}  // namespace

void console_attach(pc::Machine& m) {
    // Assigning in place keeps TextAttr and FileMode valid, since they are references into this
    // same object.
    console = Console{};
    console.machine = &m;
}

void console_start_up() {
    const std::uint8_t mode = machine().bios.video_mode;
    if (!(mode <= 3 || mode == 7)) machine().bios_set_mode(3);
    read_screen_size();
    const std::size_t at = (static_cast<std::size_t>(cursor_y()) * console.columns + cursor_x()) * 2;
    // The attribute follows the character in the cell under the cursor; the mask drops blink, so
    // 0x87 becomes 0x07.
    console.startup_attr = machine().text_memory[(at + 1) % machine().text_memory.size()] & 0x7F;
    TextAttr = console.startup_attr;
}

void set_text_mode(std::uint16_t mode) {
    std::uint8_t low = static_cast<std::uint8_t>(mode & 0xFF);
    if (low > 3 && low != 7) low = 3;
    machine().bios_set_mode(low);
    // A nonzero high byte asks for the 8x8 font, so 0x0103 is mode 3 with it. The size is read
    // afterwards because the font can change the row count.
    if ((mode >> 8) != 0) machine().bios_load_8x8_font();
    read_screen_size();
    TextAttr = console.startup_attr;
}

void clear_screen() {
    // The BIOS clear of the console's window; in a graphics mode it paints pixels too.
    const auto bottom = static_cast<std::uint8_t>(console.rows - 1);
    const auto right = static_cast<std::uint8_t>(console.columns - 1);
    if (!machine().text_mode()) {
        for (int i = 0; i < console.columns * console.rows; ++i) {
            machine().text_memory[i * 2] = 0x20;
            machine().text_memory[i * 2 + 1] = TextAttr;
        }
        ++machine().text_generation;
    }
    machine().bios_scroll_up(0, TextAttr, 0, 0, bottom, right);
    set_cursor(0, 0);
}

void goto_xy(int x, int y) {
    if (x < 1 || y < 1 || x > console.columns || y > console.rows) return;
    set_cursor(x - 1, y - 1);
}

int where_x() { return cursor_x() + 1; }
int where_y() { return cursor_y() + 1; }
int screen_columns() { return console.columns; }
int screen_rows() { return console.rows; }

void set_text_color(std::uint8_t color) {
    // Keeps the background; colors from 16 up set blink. With TextAttr 0x17, color 30 gives 0x10 |
    // 0x0E | 0x80 = 0x9E.
    TextAttr = static_cast<std::uint8_t>((TextAttr & 0x70) | (color & 0x0F) | (color >= 16 ? 0x80 : 0));
}

void set_text_background(std::uint8_t color) {
    TextAttr = static_cast<std::uint8_t>((TextAttr & 0x8F) | ((color & 7) << 4));
}

void write_text(std::string_view text, SourceLocation) {
    check_break();
    int x = cursor_x();
    int y = cursor_y();
    for (char c : text) put_byte(static_cast<std::uint8_t>(c), x, y);
    set_cursor(x, y);
}

void write_char(char character, SourceLocation loc) { write_text(std::string_view(&character, 1), loc); }

void write_line(SourceLocation loc) { write_text("\r\n", loc); }

void bios_scroll_down(std::uint8_t left, std::uint8_t top, std::uint8_t right, std::uint8_t bottom,
                      std::uint8_t lines, std::uint8_t attribute) {
    machine().bios_scroll_down(lines, attribute, static_cast<std::uint8_t>(top - 1),
                              static_cast<std::uint8_t>(left - 1), static_cast<std::uint8_t>(bottom - 1),
                              static_cast<std::uint8_t>(right - 1));
}

void set_cursor_shape(std::uint16_t shape) { machine().bios_set_cursor_shape(shape); }

void show_text_page(const std::uint8_t* page) {
    // The page must hold 4000 bytes, 80 x 25 cells of two bytes each; the cursor and TextAttr stay
    // as they are.
    std::memcpy(machine().text_memory.data(), page, 4000);
    ++machine().text_generation;
}

char read_key() {
    check_break();
    std::uint8_t value;
    if (console.scan_pending) {
        console.scan_pending = false;
        value = console.pending_scan;
    } else {
        const pc::KeyEntry key = machine().bios_read_key();
        // A break can arrive while the BIOS waits for a key; the key just read is then dropped.
        check_break();
        value = key.character;
        if (value == 0) {
            // An Up arrow delivered as character 0, scan code 72 is returned as 0 now and as 72 by
            // the next call.
            console.scan_pending = true;
            console.pending_scan = key.scan_code;
        }
    }
    machine().emit(pc::trace_event::KeyRead{value});
    return static_cast<char>(value);
}

void delay_ms(std::uint16_t ms) {
    machine().emit(pc::trace_event::Delay{ms});
    machine().advance_by(static_cast<pc::Micros>(ms) * 1000);
}

// Throwing unwinds the stack, so destructors still run; a handler in between must let
// pc::ProgramExit through.
void halt(int exit_code) { throw pc::ProgramExit{exit_code}; }

std::string failure_location(const SourceLocation& loc) {
    // A code segment per source file and an offset per line, so two failure points differ.
    std::uint32_t hash = 2166136261u;
    std::string_view file = loc.file_name();
    if (const auto slash = file.find_last_of('/'); slash != std::string_view::npos) file.remove_prefix(slash + 1);
    for (char c : file) hash = (hash ^ static_cast<unsigned char>(c)) * 16777619u;
    const unsigned segment = hash % 0x40;
    const unsigned offset = ((loc.line() << 4) | (loc.column() & 0x0F)) & 0xFFFF;
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04X:%04X", segment, offset);
    return buf;
}

void run_time_failure(int code, SourceLocation loc) {
    char text[64];
    std::snprintf(text, sizeof text, "Runtime error %03d at %s.\r\n", code, failure_location(loc).c_str());
    std::uint16_t written = 0;
    // Goes to DOS handle 1 instead of write_text, so no Ctrl-Break check can replace this exit
    // code.
    machine().dos.write(1, reinterpret_cast<const std::uint8_t*>(text),
                       static_cast<std::uint16_t>(std::strlen(text)), written);
    halt(code);
}
