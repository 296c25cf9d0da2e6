// The text console: direct writes into text memory at the BIOS cursor, the BIOS for
// modes, scrolling and keys, and the Ctrl-Break rule of the programs' runtime.
#include "console/console.h"

#include <cstdio>
#include <cstring>

#include "console/machine/machine.h"

std::uint8_t TextAttr = 0x07;

namespace {

pc::Machine* machine = nullptr;

struct ConsoleState {
    std::uint8_t startup_attr = 0x07;
    int columns = 80;  // the screen size read from the BIOS
    int rows = 25;
    bool scan_pending = false;
    std::uint8_t pending_scan = 0;
    bool breaking = false;
};
ConsoleState state;

int cursor_x() { return machine->bios.cursor_column[0]; }  // 0-based
int cursor_y() { return machine->bios.cursor_row[0]; }
void set_cursor(int x0, int y0) {
    machine->bios_set_cursor_position(0, static_cast<std::uint8_t>(y0), static_cast<std::uint8_t>(x0));
}

void read_screen_size() {
    state.columns = machine->bios.columns;
    state.rows = machine->bios.rows;
}

// Ctrl-Break is taken at the next key read or console write: "^C", exit code 255.
void check_break() {
    if (!machine->keyboard.break_flag || state.breaking) return;
    state.breaking = true;
    machine->keyboard.break_flag = false;
    machine->keyboard.flush();
    state.scan_pending = false;
    write_text("^C");
    write_line();
    halt(255);
}

void scroll_up_one() {
    machine->bios_scroll_up(1, TextAttr, 0, 0, static_cast<std::uint8_t>(state.rows - 1),
                            static_cast<std::uint8_t>(state.columns - 1));
}

void put_byte(std::uint8_t c, int& x, int& y) {
    switch (c) {
    case 13: x = 0; return;
    case 10: ++y; break;
    case 8:
        if (x > 0) --x;
        return;
    case 7: machine->beep(); return;
    default: {
        const std::size_t at = (static_cast<std::size_t>(y) * state.columns + x) * 2;
        if (at + 1 < machine->text_memory.size()) {
            machine->text_memory[at] = c;
            machine->text_memory[at + 1] = TextAttr;
        }
        ++machine->text_generation;
        if (++x >= state.columns) {
            x = 0;
            ++y;
        }
        break;
    }
    }
    if (y >= state.rows) {
        scroll_up_one();
        y = state.rows - 1;
    }
}

}  // namespace

void console_attach(pc::Machine& m) {
    machine = &m;
    state = ConsoleState{};
    TextAttr = 0x07;
}

pc::Machine& console_machine() { return *machine; }

void console_start_up() {
    const std::uint8_t mode = machine->bios.video_mode;
    if (!(mode <= 3 || mode == 7)) machine->bios_set_mode(3);
    read_screen_size();
    const std::size_t at = (static_cast<std::size_t>(cursor_y()) * state.columns + cursor_x()) * 2;
    state.startup_attr = machine->text_memory[(at + 1) % machine->text_memory.size()] & 0x7F;
    TextAttr = state.startup_attr;
}

void set_text_mode(std::uint16_t mode) {
    std::uint8_t low = static_cast<std::uint8_t>(mode & 0xFF);
    if (low > 3 && low != 7) low = 3;
    machine->bios_set_mode(low);
    if ((mode >> 8) != 0) machine->bios_load_8x8_font();
    read_screen_size();
    TextAttr = state.startup_attr;
}

void clear_screen() {
    // The BIOS clear of the console's window; in a graphics mode it paints pixels too.
    const auto bottom = static_cast<std::uint8_t>(state.rows - 1);
    const auto right = static_cast<std::uint8_t>(state.columns - 1);
    if (!machine->text_mode()) {
        for (int i = 0; i < state.columns * state.rows; ++i) {
            machine->text_memory[i * 2] = 0x20;
            machine->text_memory[i * 2 + 1] = TextAttr;
        }
        ++machine->text_generation;
    }
    machine->bios_scroll_up(0, TextAttr, 0, 0, bottom, right);
    set_cursor(0, 0);
}

void goto_xy(int x, int y) {
    if (x < 1 || y < 1 || x > state.columns || y > state.rows) return;
    set_cursor(x - 1, y - 1);
}

int where_x() { return cursor_x() + 1; }
int where_y() { return cursor_y() + 1; }
int screen_columns() { return state.columns; }
int screen_rows() { return state.rows; }

void set_text_color(std::uint8_t color) {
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
    machine->bios_scroll_down(lines, attribute, static_cast<std::uint8_t>(top - 1),
                              static_cast<std::uint8_t>(left - 1), static_cast<std::uint8_t>(bottom - 1),
                              static_cast<std::uint8_t>(right - 1));
}

void set_cursor_shape(std::uint16_t shape) { machine->bios_set_cursor_shape(shape); }

void show_text_page(const std::uint8_t* page) {
    std::memcpy(machine->text_memory.data(), page, 4000);
    ++machine->text_generation;
}

char read_key() {
    check_break();
    std::uint8_t value;
    if (state.scan_pending) {
        state.scan_pending = false;
        value = state.pending_scan;
    } else {
        const pc::KeyEntry key = machine->bios_read_key();
        check_break();
        value = key.character;
        if (value == 0) {
            state.scan_pending = true;
            state.pending_scan = key.scan_code;
        }
    }
    machine->log("\"ev\":\"read_key\",\"value\":" + std::to_string(value));
    return static_cast<char>(value);
}

void delay_ms(std::uint16_t ms) {
    machine->log("\"ev\":\"delay\",\"ms\":" + std::to_string(ms));
    machine->advance_by(static_cast<pc::Micros>(ms) * 1000);
}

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
    machine->dos.write(1, reinterpret_cast<const std::uint8_t*>(text),
                       static_cast<std::uint16_t>(std::strlen(text)), written);
    halt(code);
}
