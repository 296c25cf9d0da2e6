// The modelled PC: memory, the chips, the BIOS services written on top of them, and
// the clock. It does no I/O of the host: whoever shows it plugs in through HostLink.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/clock.h"
#include "machine/display_observer.h"
#include "machine/dos.h"
#include "machine/keyboard.h"
#include "machine/rom_font.h"
#include "machine/trace.h"
#include "machine/vga.h"

namespace pc {

class Machine;

// What the machine needs from the host that shows it. Every call comes from inside a
// machine service; a host may throw ProgramExit from them to end the program.
class HostLink {
public:
    virtual ~HostLink() = default;
    // The next instant at which the host wants control (key script, real-time sync,
    // anything it watches for). Until then a program's port polls move the clock without
    // a turn for the host.
    virtual Micros next_event(const Machine& machine) = 0;
    // Called when the clock has moved to the host's next event, a frame's start or a
    // key's repeat, and on every other pass of the clock; the host may feed keys here.
    virtual void time_passed(Machine& machine) = 0;
    // The BIOS waits for a key and the queue is empty: let time pass until one comes.
    virtual void wait_for_key(Machine& machine) = 0;
    virtual void bell(Machine&) {}
    // A frame begins (vertical retrace starts).
    virtual void frame_started(Machine&) {}
    // DOS standard output when the host takes it (redirected): the bytes that got
    // through, or none when the host leaves it to the screen.
    virtual std::optional<std::size_t> standard_output(std::string_view) { return std::nullopt; }
};

// Who a machine answers to while a program runs: the host that shows it and feeds it
// keys and time, a trace of the run, an observer of what the monitor shows (a
// recording). Any of them may be missing.
struct MachineLinks {
    HostLink* host = nullptr;
    TraceSink* trace = nullptr;
    DisplayObserver* observer = nullptr;
};

// Ends the program from anywhere below it: exit code, and whether the host is to
// write nothing more (a closed window).
struct ProgramExit {
    int code;
    bool abandoned = false;
};

// BIOS data area: what the video and keyboard services keep about the screen.
struct BiosData {
    std::uint8_t video_mode = 3;
    std::uint16_t columns = 80;
    std::uint8_t rows = 25;  // rows on screen (the BDA stores rows - 1)
    std::uint8_t char_height = 16;
    std::array<std::uint8_t, 8> cursor_column{};  // per page, 0-based
    std::array<std::uint8_t, 8> cursor_row{};
    std::uint16_t cursor_shape = 0x0607;
    std::uint8_t active_page = 0;
};

// What a resident program run before the one on the machine (a viewer's setting for the
// art it shows) does after every text mode the BIOS sets, as one that hooks INT 10h's
// mode set: the blink bit a bright background (attribute mode control bit 3 cleared, as
// INT 10h AX=1003h BL=0 does), character clocks of 8 dots in place of 9 (sequencer
// clocking mode bit 0). Graphics modes are left as the BIOS sets them.
struct TextModeSetting {
    bool blink_off = false;
    bool eight_dot_cells = false;
    bool operator==(const TextModeSetting&) const = default;
};

class Machine {
    ZeroedMemory<std::array<std::uint8_t, 640 * 1024>> conventional_memory_;

public:
    static constexpr std::uint32_t conventional_bytes = 640 * 1024;
    static constexpr std::uint32_t text_memory_bytes = 32 * 1024;
    static constexpr Micros port_poll_us = 8;  // cost of polling the input status port

    Machine();

    // --- the chips and memory
    Vga vga;
    Keyboard keyboard;
    Dos dos;
    BiosData bios;
    RomFont font;
    std::array<std::uint8_t, text_memory_bytes> text_memory{};  // B800 (B000 in mode 7)
    std::array<std::uint8_t, conventional_bytes>& conventional = *conventional_memory_;
    // Size of the last text mode set: what a dump of "the text screen" covers.
    int text_columns = 80;
    int text_rows = 25;

    // The one way the links are made: all at once, by the program's run (run_on_host),
    // which takes them away at its end. A new observer sees every frame whose picture
    // instant comes from now on, and every bell.
    void attach(const MachineLinks& links);
    const MachineLinks& links() const { return links_; }
    // Events are small values: nothing is built unless a trace is kept.
    void emit(const TraceEvent& event) {
        if (links_.trace) links_.trace->event(now_, event);
    }

    // --- time
    Micros now() const { return now_; }
    std::uint64_t frame_number() const { return frame_at(now_); }
    void advance_to(Micros t);
    void advance_by(Micros d) { advance_to(now_ + d); }
    bool in_retrace() const { return now_ - frame_start_us(frame_at(now_)) < retrace_us; }

    // --- I/O ports
    void port_write(std::uint16_t port, std::uint8_t value);
    std::uint8_t port_read(std::uint16_t port) {
        // A retrace wait's every poll: the status from the clock, and the poll's time
        // passed alone while nothing falls due (pass_poll_time).
        if (port == 0x3DA && poll_passes_quietly()) {
            vga.in_retrace = now_ < retrace_end_;
            now_ += port_poll_us;
            return vga.input_status();
        }
        return port_read_in_time(port);
    }
    // Reads of the keyboard controller's data port so far: a program that polls it
    // waits for a key without asking the BIOS.
    std::uint64_t keyboard_port_reads() const { return keyboard_port_reads_; }

    // --- BIOS video service (INT 10h)
    // The resident program installed: its setting holds for the text mode shown now, as
    // it set that up when it ran, and for every text mode set from now on.
    void install_resident_text_setting(const TextModeSetting& setting);
    const TextModeSetting& resident_text_setting() const { return resident_text_setting_; }
    void bios_set_mode(std::uint8_t mode);                      // 00h
    void bios_load_8x8_font();                                  // 1112h: 50 rows on a VGA
    void bios_set_cursor_shape(std::uint16_t shape);            // 01h
    void bios_set_cursor_position(std::uint8_t page, std::uint8_t row, std::uint8_t column);
    // 06h/07h, corners 0-based and inclusive; lines 0 clears the window.
    void bios_scroll_up(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                        std::uint8_t left, std::uint8_t bottom, std::uint8_t right);
    void bios_scroll_down(std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                          std::uint8_t left, std::uint8_t bottom, std::uint8_t right);
    void bios_teletype(std::uint8_t character);  // 0Eh
    bool text_mode() const { return !vga.graphics_mode; }
    // Text memory offset of page 0 in the current mode (B000 maps onto the same 32 KiB).
    std::uint8_t* text_cell(int column0, int row0);

    // --- BIOS keyboard service (INT 16h)
    KeyEntry bios_read_key();  // 00h: waits
    void beep();

    // --- DOS standard output (handle 1): the screen, or the host when redirected. The
    // bytes written: fewer when the host's output took only part of them.
    std::size_t standard_output(std::string_view bytes);
    bool stdout_redirected = false;

    // Bumped whenever the picture may have changed; hosts repaint on change.
    std::uint64_t display_generation() const { return vga.generation + text_generation; }
    std::uint64_t text_generation = 0;

private:
    void frame_begins();
    std::uint8_t port_read_in_time(std::uint16_t port);
    bool poll_passes_quietly() const {
        const Micros t = now_ + port_poll_us;
        const auto repeat = keyboard.next_repeat();
        return t < quiet_until_ && (!repeat || t < *repeat);
    }
    void pass_poll_time();
    void apply_resident_text_setting();
    TextModeSetting resident_text_setting_;
    void bios_scroll(bool up, std::uint8_t lines, std::uint8_t attribute, std::uint8_t top,
                     std::uint8_t left, std::uint8_t bottom, std::uint8_t right);
    Micros now_ = 0;
    std::uint64_t keyboard_port_reads_ = 0;
    std::uint64_t frames_seen_ = 1;  // frame_begins() has run for frames < this; 0 began at power-on
    MachineLinks links_;
    std::uint64_t next_picture_ = 0;  // the next frame the observer is shown
    // Before this instant nobody is owed a turn (as the last pass of the clock left it):
    // 0 when new links or a turn outside the passes may have changed that.
    Micros quiet_until_ = 0;
    Micros retrace_end_ = 0;  // of the frame being scanned out, as the last pass left it
};

}  // namespace pc
