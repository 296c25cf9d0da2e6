#include "machine/machine.h"

#include <algorithm>
#include <limits>
#include <stdexcept>

namespace pc {

Machine::Machine() {
    dos.machine = this;
    // As DOS leaves it: 80 x 25 colour text, cursor at the top left.
    bios_set_mode(3);
}

// ---------------------------------------------------------------- time

void Machine::advance_to(Micros t) {
    constexpr Micros never = std::numeric_limits<Micros>::max();
    bool host_served_now = false;  // the host has had this instant once already
    quiet_until_ = 0;  // until this pass is through (a host may end the program in it)
    for (;;) {
        const Micros edge = frame_start_us(frames_seen_);
        const Micros repeat = keyboard.next_repeat().value_or(never);
        const Micros picture = links_.observer ? picture_instant_us(next_picture_) : never;
        Micros hosted = links_.host ? links_.host->next_event(*this) : never;
        // A host that still asks for an instant it has just been given must not stop the clock.
        if (hosted <= now_ && host_served_now) hosted = never;
        Micros next = std::min({t, edge, repeat, hosted, picture});
        if (next < now_) next = now_;
        now_ = next;
        if (now_ >= edge) {
            ++frames_seen_;
            frame_begins();
        }
        if (links_.observer && now_ >= picture) links_.observer->picture(*this, next_picture_++);
        if (now_ >= repeat && !keyboard.repeat(now_)) beep();
        const Micros served = now_;
        if (links_.host) links_.host->time_passed(*this);
        host_served_now = now_ == served;
        if (now_ >= t) break;
    }
    // What is owed next, as it stands after the host's turn: until then a port poll moves
    // the clock alone (pass_poll_time).
    retrace_end_ = frame_start_us(frames_seen_ - 1) + retrace_us;
    quiet_until_ = std::min({frame_start_us(frames_seen_), links_.observer ? picture_instant_us(next_picture_) : never,
                             links_.host ? links_.host->next_event(*this) : never});
}

// A program polling a port in a loop costs a few steps a poll, not a call into the host:
// nothing falls due before the instant the clock's last pass found (a frame's start, a
// picture, the host's next event) or a key's repeat, so the host's turn would find
// nothing to do. The polls keep their exact instants.
void Machine::pass_poll_time() {
    if (poll_passes_quietly()) {
        now_ += port_poll_us;
        return;
    }
    advance_by(port_poll_us);
}

void Machine::attach(const MachineLinks& links) {
    const bool new_observer = links.observer != links_.observer;
    links_ = links;
    quiet_until_ = 0;
    if (!new_observer) return;
    next_picture_ = next_picture_frame(now_);
}

void Machine::frame_begins() {
    // The CRTC latches the start address at the frame start: a new start shows next frame.
    if (vga.displayed_start != vga.start_address()) {
        vga.displayed_start = vga.start_address();
        ++vga.generation;
    }
    emit(trace_event::FrameStart{frame_number(), vga.displayed_start, vga.graphics_mode, &vga.dac});
    if (links_.host) links_.host->frame_started(*this);
}

// ---------------------------------------------------------------- ports

void Machine::port_write(std::uint16_t port, std::uint8_t value) {
    if (port >= 0x3C0 && port <= 0x3DA) vga.port_write(port, value);
}

std::uint8_t Machine::port_read_in_time(std::uint16_t port) {
    if (port == 0x60) {
        const std::uint8_t v = keyboard.port60();
        ++keyboard_port_reads_;
        pass_poll_time();
        return v;
    }
    if (port == 0x3DA) {
        vga.in_retrace = in_retrace();
        const std::uint8_t v = vga.port_read(port);
        pass_poll_time();
        return v;
    }
    if (port >= 0x3C0 && port <= 0x3DA) return vga.port_read(port);
    return 0xFF;
}

// ---------------------------------------------------------------- BIOS video

std::uint8_t* Machine::text_cell(int column0, int row0) {
    const std::size_t at =
        (static_cast<std::size_t>(row0) * bios.columns + static_cast<std::size_t>(column0)) * 2;
    return &text_memory[at % text_memory_bytes];
}

void Machine::bios_set_mode(std::uint8_t mode) {
    mode &= 0x7F;
    const bool text = mode <= 3 || mode == 7;
    if (!text && mode != 0x13) return;  // modes the programs never ask for
    bios.video_mode = mode;
    bios.active_page = 0;
    bios.cursor_column.fill(0);
    bios.cursor_row.fill(0);
    if (text) {
        const int columns = mode <= 1 ? 40 : 80;
        vga.program_text_mode(columns, 16, mode == 7);
        apply_resident_text_setting();
        bios.columns = static_cast<std::uint16_t>(columns);
        bios.rows = 25;
        bios.char_height = 16;
        for (std::size_t i = 0; i < text_memory.size(); i += 2) {
            text_memory[i] = 0x20;
            text_memory[i + 1] = 0x07;
        }
        text_columns = columns;
        text_rows = 25;
        bios_set_cursor_shape(0x0607);
    } else {
        vga.program_mode_13h();
        bios.columns = 40;
        bios.rows = 25;
        bios.char_height = 8;
    }
    bios_set_cursor_position(0, 0, 0);
    ++text_generation;
    emit(trace_event::ModeSet{mode});
}

void Machine::install_resident_text_setting(const TextModeSetting& setting) {
    resident_text_setting_ = setting;
    if (text_mode()) apply_resident_text_setting();
}

// As the hook does it after the BIOS's mode set: the attribute controller's mode control
// (blink) and the sequencer's clocking mode, nothing else.
void Machine::apply_resident_text_setting() {
    if (resident_text_setting_.blink_off && vga.blink_enabled) {
        vga.blink_enabled = false;
        ++vga.generation;
    }
    if (resident_text_setting_.eight_dot_cells && !vga.eight_dot_clocks()) {
        vga.seq[1] |= 0x01;
        ++vga.generation;
    }
}

void Machine::bios_load_8x8_font() {
    if (!text_mode()) return;
    vga.crtc[0x09] = 0x07;
    bios.char_height = 8;
    bios.rows = static_cast<std::uint8_t>(400 / 8);
    text_rows = bios.rows;
    bios_set_cursor_shape(bios.cursor_shape);
    ++vga.generation;
}

void Machine::bios_set_cursor_shape(std::uint16_t shape) {
    bios.cursor_shape = shape;
    std::uint8_t start = static_cast<std::uint8_t>(shape >> 8);
    std::uint8_t end = static_cast<std::uint8_t>(shape & 0x1F);
    if ((start & 0x20) == 0 && bios.char_height > 8 && end <= 7 && (start & 0x1F) <= 7) {
        // VGA cursor emulation: CGA shapes of an 8-line cell are stretched to the cell.
        const int extra = bios.char_height - 8;
        if ((start & 0x1F) >= 5) {
            start = static_cast<std::uint8_t>((start & 0x1F) + extra - 1);
            end = static_cast<std::uint8_t>(end + extra - 1);
        } else {
            start = static_cast<std::uint8_t>((start & 0x1F) * 2);
            end = static_cast<std::uint8_t>(end * 2 + 1);
        }
    }
    if (vga.crtc[0x0A] != start || vga.crtc[0x0B] != end) ++vga.generation;
    vga.crtc[0x0A] = start;
    vga.crtc[0x0B] = end;
}

void Machine::bios_set_cursor_position(std::uint8_t page, std::uint8_t row, std::uint8_t column) {
    page &= 7;
    bios.cursor_row[page] = row;
    bios.cursor_column[page] = column;
    if (page == bios.active_page) {
        const std::uint16_t at = static_cast<std::uint16_t>(row * bios.columns + column);
        if (vga.cursor_location() != at) ++vga.generation;
        vga.crtc[0x0E] = static_cast<std::uint8_t>(at >> 8);
        vga.crtc[0x0F] = static_cast<std::uint8_t>(at & 0xFF);
    }
}

namespace {

// The window of a scroll call, clipped to the screen; empty when it lies outside.
struct ScrollRect {
    int top, left, bottom, right;
    bool empty() const { return top > bottom || left > right; }
};

}  // namespace

// Functions 06h and 07h: rows move by `lines` (all of them when 0 or more than the window
// holds) and the rows they leave are filled with blanks in the attribute. In a graphics
// mode the BIOS moves 8 x 8 pixel cells through the A000 window, the fill a colour.
void Machine::bios_scroll(bool up, std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                          std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
    const bool text = text_mode();
    const int columns = text ? bios.columns : 40;
    const int rows = text ? bios.rows : 25;
    const ScrollRect r{top, left, std::min<int>(bottom, rows - 1), std::min<int>(right, columns - 1)};
    if (r.empty()) return;
    const int height = r.bottom - r.top + 1;
    const int n = (lines == 0 || lines > height) ? height : lines;
    const int step = up ? 1 : -1;
    const int first = up ? r.top : r.bottom;
    for (int k = 0; k < height; ++k) {
        const int row = first + k * step;
        const int source = row + n * step;
        const bool moved = source >= r.top && source <= r.bottom;
        if (text) {
            for (int col = r.left; col <= r.right; ++col) {
                std::uint8_t* dst = text_cell(col, row);
                const std::uint8_t* src = moved ? text_cell(col, source) : nullptr;
                dst[0] = src ? src[0] : 0x20;
                dst[1] = src ? src[1] : attribute;
            }
            continue;
        }
        for (int y = 0; y < 8; ++y)
            for (int x = r.left * 8; x < (r.right + 1) * 8; ++x) {
                const auto pixel = [x, y](int cell_row) { return static_cast<std::uint16_t>((cell_row * 8 + y) * 320 + x); };
                vga.window_write(pixel(row), moved ? vga.window_read(pixel(source)) : attribute);
            }
    }
    ++text_generation;
}

void Machine::bios_scroll_up(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                             std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
    bios_scroll(true, lines, attribute, top, left, bottom, right);
}

void Machine::bios_scroll_down(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                               std::uint8_t left, std::uint8_t bottom, std::uint8_t right) {
    bios_scroll(false, lines, attribute, top, left, bottom, right);
}

void Machine::bios_teletype(std::uint8_t character) {
    const int page = bios.active_page;
    int col = bios.cursor_column[page];
    int row = bios.cursor_row[page];
    switch (character) {
    case 7: beep(); return;
    case 8:
        if (col > 0) --col;
        break;
    case 10: ++row; break;
    case 13: col = 0; break;
    default:
        text_cell(col, row)[0] = character;
        ++text_generation;
        if (++col >= bios.columns) {
            col = 0;
            ++row;
        }
        break;
    }
    if (row >= bios.rows) {
        // The new line takes the attribute of the cell the cursor stands on.
        const std::uint8_t attribute = text_mode() ? text_cell(col, bios.rows - 1)[1] : 0;
        bios_scroll_up(1, attribute, 0, 0, static_cast<std::uint8_t>(bios.rows - 1),
                       static_cast<std::uint8_t>(bios.columns - 1));
        row = bios.rows - 1;
    }
    bios_set_cursor_position(static_cast<std::uint8_t>(page), static_cast<std::uint8_t>(row),
                             static_cast<std::uint8_t>(col));
}

// ---------------------------------------------------------------- BIOS keyboard

KeyEntry Machine::bios_read_key() {
    while (keyboard.queue_empty()) {
        if (!links_.host) throw std::logic_error("the BIOS waits for a key and no host feeds the keyboard");
        links_.host->wait_for_key(*this);
    }
    quiet_until_ = 0;  // the host had its turn outside the clock's passes
    return *keyboard.pop();
}

void Machine::beep() {
    quiet_until_ = 0;
    if (links_.host) links_.host->bell(*this);
    if (links_.observer) links_.observer->bell(*this);
}

// ---------------------------------------------------------------- DOS standard output

std::size_t Machine::standard_output(std::string_view bytes) {
    quiet_until_ = 0;
    if (stdout_redirected && links_.host)
        if (const auto written = links_.host->standard_output(bytes)) return std::min(*written, bytes.size());
    for (char c : bytes) bios_teletype(static_cast<std::uint8_t>(c));
    return bytes.size();
}

}  // namespace pc
