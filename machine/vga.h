// The VGA: four planes of 64 KiB, the sequencer, CRT controller, graphics controller,
// attribute palette and DAC, and the A000 window. Registers carry their reference names.
#pragma once

#include <array>
#include <cstdint>

#include "machine/zeroed_memory.h"

namespace pc {

class Vga {
public:
    static constexpr int plane_bytes = 65536;
    using Planes = std::array<std::array<std::uint8_t, plane_bytes>, 4>;

private:
    ZeroedMemory<Planes> plane_memory_;

public:

    // Sequencer 0x3C4/0x3C5.
    std::uint8_t seq_index = 0;
    std::array<std::uint8_t, 5> seq{};  // 1 clocking mode, 2 map mask, 4 memory mode
    // CRT controller 0x3D4/0x3D5.
    std::uint8_t crtc_index = 0;
    std::array<std::uint8_t, 0x19> crtc{};
    // Graphics controller: only the fields the modes we set need.
    std::uint8_t gc_index = 0;
    std::uint8_t read_map_select = 0;  // GC 4
    bool graphics_mode = false;  // GC misc bit 0
    bool shift_256 = false;      // GC mode bit 6: 256-colour pixel assembly
    // Attribute controller: palette and mode control.
    std::array<std::uint8_t, 16> attr_palette{};
    bool blink_enabled = true;  // attribute mode control bit 3
    bool mono_attributes = false;
    // DAC 0x3C8/0x3C9 (write side) and 0x3C7 (read index).
    std::array<std::uint8_t, 768> dac{};
    std::uint8_t dac_write_index = 0;
    std::uint8_t dac_component = 0;
    std::uint8_t dac_read_index = 0;
    std::uint8_t dac_read_component = 0;

    Planes& planes = *plane_memory_;

    // Start address latched at the last frame start: what the scan-out uses.
    std::uint16_t displayed_start = 0;

    // Register fields by name.
    std::uint8_t map_mask() const { return seq[2] & 0x0F; }
    bool chain4() const { return (seq[4] & 0x08) != 0; }
    std::uint16_t start_address() const {
        return static_cast<std::uint16_t>((crtc[0x0C] << 8) | crtc[0x0D]);
    }
    std::uint8_t offset() const { return crtc[0x13]; }
    bool doubleword_mode() const { return (crtc[0x14] & 0x40) != 0; }  // underline location bit 6
    bool byte_mode() const { return (crtc[0x17] & 0x40) != 0; }        // mode control bit 6
    std::uint8_t max_scan_line() const { return crtc[0x09] & 0x1F; }
    std::uint8_t cursor_start() const { return crtc[0x0A]; }
    std::uint8_t cursor_end() const { return crtc[0x0B]; }
    std::uint16_t cursor_location() const {
        return static_cast<std::uint16_t>((crtc[0x0E] << 8) | crtc[0x0F]);
    }
    bool dot_clock_halved() const { return (seq[1] & 0x08) != 0; }  // 40-column modes
    bool eight_dot_clocks() const { return (seq[1] & 0x01) != 0; }  // clocking mode bit 0: else 9 dots

    // CPU access through the A000 window.
    void window_write(std::uint16_t offset, std::uint8_t value);
    std::uint8_t window_read(std::uint16_t offset) const;

    // Port side; the machine routes 0x3C4-0x3DA here. Input status needs the time.
    void port_write(std::uint16_t port, std::uint8_t value);
    std::uint8_t port_read(std::uint16_t port);

    // Loads the standard register sets of the BIOS modes.
    void program_text_mode(int columns, int char_height, bool mono);
    void program_mode_13h();
    void load_default_text_palette(bool mono);
    void clear_planes();

    // Set by the machine before each input status read.
    bool in_retrace = false;
    // Input status 1 (0x3DA): bit 3 vertical retrace; bit 0 display disabled (also true
    // in the retrace).
    std::uint8_t input_status() const { return in_retrace ? 0x09 : 0x00; }
    // Bumped on every change of what the scan-out reads (memory, DAC, registers, the
    // latched start), and only then: a host compares it to know a picture is new.
    std::uint64_t generation = 0;
    // Writes to the DAC's data port, changed or not: palette loads as a program made them.
    std::uint64_t dac_data_writes = 0;
};

// The BIOS's standard 256-colour table of mode 0x13, 6-bit components.
const std::array<std::uint8_t, 768>& default_256_palette();

}  // namespace pc
