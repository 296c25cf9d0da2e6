// The text console both programs call: the PC's text screen, keyboard and delay, the
// program's exit, and the run-time I/O check. Plain procedures over the console's own
// state, the way the programs' runtime offered them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <version>
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace pc {
class Machine;
}

// Short strings: at most 255 characters, the programs keep to that themselves.
using ShortString = std::string;
inline constexpr std::size_t short_string_max = 255;

// The console's whole state, one object: attaching a machine starts it afresh, so two
// runs in one process share nothing.
struct Console {
    pc::Machine* machine = nullptr;  // every service goes to this machine
    // The current text attribute: bits 0-2 foreground, 3 bright, 4-6 background, 7 blink.
    std::uint8_t text_attr = 0x07;
    std::uint8_t file_mode = 0;  // DOS open mode for reset_file: 0 read only, 2 read/write
    std::uint8_t startup_attr = 0x07;
    int columns = 80;  // the screen size read from the BIOS
    int rows = 25;
    bool scan_pending = false;  // read_key gave 0 and keeps this scan code for the next call
    std::uint8_t pending_scan = 0;
    bool breaking = false;  // Ctrl-Break is being taken
    bool io_checks = true;
    int pending_io = 0;  // the I/O result kept while checks are off
};
extern Console console;

// The names the programs use for the console's attribute and open mode.
inline std::uint8_t& TextAttr = console.text_attr;
inline std::uint8_t& FileMode = console.file_mode;

#if defined(__cpp_lib_source_location)
using SourceLocation = std::source_location;
#else
// clang before 15 has no std::source_location; its builtins give the same call site.
struct SourceLocation {
    static constexpr SourceLocation current(const char* file = __builtin_FILE(),
                                            std::uint_least32_t line = __builtin_LINE(),
                                            std::uint_least32_t column = __builtin_COLUMN()) noexcept {
        return SourceLocation{file, line, column};
    }
    constexpr const char* file_name() const noexcept { return file_; }
    constexpr std::uint_least32_t line() const noexcept { return line_; }
    constexpr std::uint_least32_t column() const noexcept { return column_; }
    const char* file_ = "";
    std::uint_least32_t line_ = 0;
    std::uint_least32_t column_ = 0;
};
#endif
#define CALL_SITE SourceLocation loc = SourceLocation::current()

// --- start-up and binding (the runtime calls these; tests may too)
void console_attach(pc::Machine& machine);  // a fresh console on this machine
void console_start_up();

// --- text screen
void set_text_mode(std::uint16_t mode);
void clear_screen();
void goto_xy(int x, int y);
int where_x();
int where_y();
int screen_columns();
int screen_rows();
void set_text_color(std::uint8_t color);
void set_text_background(std::uint8_t color);
void write_text(std::string_view text, CALL_SITE);
void write_char(char character, CALL_SITE);
void write_line(CALL_SITE);
void bios_scroll_down(std::uint8_t left, std::uint8_t top, std::uint8_t right,
                      std::uint8_t bottom, std::uint8_t lines, std::uint8_t attribute);
void set_cursor_shape(std::uint16_t shape);
void show_text_page(const std::uint8_t* page_4000_bytes);

// --- keyboard and time
char read_key();
void delay_ms(std::uint16_t ms);

// --- ending the program
[[noreturn]] void halt(int exit_code);
// "Runtime error NNN at SSSS:OOOO." on standard output, then exit with the code.
[[noreturn]] void run_time_failure(int code, CALL_SITE);
// The failure location printed for a call site.
std::string failure_location(const SourceLocation& loc);

// --- the program's I/O result
// With checks on (the default), a failed file operation ends the program through
// run_time_failure at its call site. With checks off it is kept for io_result().
void set_io_checks(bool on);
int io_result();  // the pending DOS error code, cleared by reading it

// --- files (handles through the modelled DOS)
struct TextFile {
    ShortString name;
    std::uint16_t handle = 0;
    bool open = false;
    std::string buffer;  // the text stream's buffer, flushed when full and at close
};
void assign_file(TextFile& file, std::string_view name);
// Whether rewrite_file would get past DOS's look at the name a file was assigned: a plain
// name of the current directory, or none at all (standard output). Nothing is opened.
bool file_name_usable(std::string_view name);
void rewrite_file(TextFile& file, CALL_SITE);
void write_file_line(TextFile& file, std::string_view text, CALL_SITE);  // text, CR LF
void close_file(TextFile& file, CALL_SITE);

struct ByteFile {  // a file of 1-byte records
    ShortString name;
    std::uint16_t handle = 0;
    bool open = false;
    bool at_end = false;
};
void assign_file(ByteFile& file, std::string_view name);
void reset_file(ByteFile& file, CALL_SITE);
void block_read(ByteFile& file, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got,
                CALL_SITE);
bool end_of_file(ByteFile& file, CALL_SITE);
void close_file(ByteFile& file, CALL_SITE);
// INT 21h 4300h: 0 and the attributes, or the DOS error number.
int get_file_attributes(std::string_view name, std::uint8_t& attributes);

// --- DOS memory and command line
// INT 21h 48h: the segment, or 0 when DOS refuses.
std::uint16_t dos_allocate(std::uint16_t paragraphs);
void dos_release(std::uint16_t segment);
std::uint8_t* segment_pointer(std::uint16_t segment);
std::string param_str(int index);  // 0: the program's name; past the last: empty
