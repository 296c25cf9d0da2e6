#include "machine/vga.h"

#include <algorithm>

namespace pc {

// Only a byte that takes a new value counts as a change of the picture.
void Vga::window_write(std::uint16_t offset, std::uint8_t value) {
    bool changed = false;
    const auto store = [&](std::uint8_t& byte) {
        changed |= byte != value;
        byte = value;
    };
    if (chain4()) {
        // Chain-4: the low two address bits pick the plane; the plane address keeps them clear.
        store(planes[offset & 3][offset & 0xFFFC]);
    } else {
        const std::uint8_t mask = map_mask();
        for (int p = 0; p < 4; ++p)
            if (mask & (1 << p)) store(planes[p][offset]);
    }
    if (changed) ++generation;
}

std::uint8_t Vga::window_read(std::uint16_t offset) const {
    if (chain4()) return planes[offset & 3][offset & 0xFFFC];
    return planes[read_map_select & 3][offset];
}

// The generation counts only what the scan-out reads: index registers, the map mask,
// the memory mode and the read map steer the CPU's accesses, and a new start address
// shows when the next frame latches it.
void Vga::port_write(std::uint16_t port, std::uint8_t value) {
    const auto store = [this](std::uint8_t& reg, std::uint8_t v, bool shown) {
        if (shown && reg != v) ++generation;
        reg = v;
    };
    switch (port) {
    case 0x3C4: seq_index = value & 0x07; break;
    case 0x3C5:
        if (seq_index < seq.size()) store(seq[seq_index], value, seq_index != 2 && seq_index != 4);
        break;
    case 0x3CE: gc_index = value & 0x0F; break;
    case 0x3CF:
        if (gc_index == 4) read_map_select = value & 3;
        break;
    case 0x3D4: crtc_index = value; break;
    case 0x3D5:
        if (crtc_index < crtc.size()) store(crtc[crtc_index], value, crtc_index != 0x0C && crtc_index != 0x0D);
        break;
    case 0x3C7:
        dac_read_index = value;
        dac_read_component = 0;
        break;
    case 0x3C8:
        dac_write_index = value;
        dac_component = 0;
        break;
    case 0x3C9:
        // The DAC takes red, green, blue in turn and then moves to the next entry.
        store(dac[dac_write_index * 3 + dac_component], value & 0x3F, true);
        ++dac_data_writes;
        if (++dac_component == 3) {
            dac_component = 0;
            ++dac_write_index;
        }
        break;
    default: break;
    }
}

std::uint8_t Vga::port_read(std::uint16_t port) {
    switch (port) {
    case 0x3C5: return seq_index < seq.size() ? seq[seq_index] : 0xFF;
    case 0x3CF: return gc_index == 4 ? read_map_select : 0;
    case 0x3D5: return crtc_index < crtc.size() ? crtc[crtc_index] : 0xFF;
    case 0x3C8: return dac_write_index;
    case 0x3C9: {
        const std::uint8_t v = dac[dac_read_index * 3 + dac_read_component];
        if (++dac_read_component == 3) {
            dac_read_component = 0;
            ++dac_read_index;
        }
        return v;
    }
    case 0x3DA: return input_status();
    default: return 0xFF;
    }
}

void Vga::clear_planes() {
    for (auto& p : planes) p.fill(0);
    ++generation;
}

void Vga::program_text_mode(int columns, int char_height, bool mono) {
    graphics_mode = false;
    shift_256 = false;
    seq = {0x03, static_cast<std::uint8_t>(columns == 40 ? 0x08 : 0x00), 0x03, 0x00, 0x02};
    crtc.fill(0);
    crtc[0x09] = static_cast<std::uint8_t>(char_height - 1);
    crtc[0x0A] = 0x0D;
    crtc[0x0B] = 0x0E;
    crtc[0x13] = static_cast<std::uint8_t>(columns / 2);
    crtc[0x14] = 0x1F;
    crtc[0x17] = 0xA3;
    // The mode set reprograms the CRTC while the display is off: no old start survives.
    displayed_start = 0;
    read_map_select = 0;
    blink_enabled = true;
    mono_attributes = mono;
    load_default_text_palette(mono);
    ++generation;
}

void Vga::program_mode_13h() {
    graphics_mode = true;
    shift_256 = true;
    seq = {0x03, 0x01, 0x0F, 0x00, 0x0E};  // memory mode: chain-4, odd/even off
    crtc.fill(0);
    crtc[0x09] = 0x41;  // each pixel row scanned twice
    crtc[0x13] = 0x28;
    crtc[0x14] = 0x40;  // doubleword addressing
    crtc[0x17] = 0xA3;
    displayed_start = 0;
    read_map_select = 0;
    blink_enabled = false;
    mono_attributes = false;
    for (int i = 0; i < 16; ++i) attr_palette[i] = static_cast<std::uint8_t>(i);
    dac = default_256_palette();
    clear_planes();
}

void Vga::load_default_text_palette(bool mono) {
    if (mono) {
        static constexpr std::array<std::uint8_t, 16> mono_palette = {
            0x00, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08, 0x08,
            0x10, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18, 0x18};
        attr_palette = mono_palette;
        dac.fill(0);
        for (int c = 0; c < 3; ++c) {
            dac[0x08 * 3 + c] = 0x2A;
            dac[0x10 * 3 + c] = 0x2A;
            dac[0x18 * 3 + c] = 0x3F;
        }
        return;
    }
    static constexpr std::array<std::uint8_t, 16> ega_palette = {
        0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x14, 0x07,
        0x38, 0x39, 0x3A, 0x3B, 0x3C, 0x3D, 0x3E, 0x3F};
    attr_palette = ega_palette;
    dac = default_256_palette();
    // The first 64 DAC entries take the EGA's rgbRGB colours.
    for (int i = 0; i < 64; ++i) {
        const auto level = [i](int primary, int secondary) {
            return static_cast<std::uint8_t>(((i >> primary) & 1) * 0x2A + ((i >> secondary) & 1) * 0x15);
        };
        dac[i * 3 + 0] = level(2, 5);
        dac[i * 3 + 1] = level(1, 4);
        dac[i * 3 + 2] = level(0, 3);
    }
}

const std::array<std::uint8_t, 768>& default_256_palette() {
    static const std::array<std::uint8_t, 768> table = [] {
        std::array<std::uint8_t, 768> t{};
        static constexpr std::uint8_t cga[16][3] = {
            {0x00, 0x00, 0x00}, {0x00, 0x00, 0x2A}, {0x00, 0x2A, 0x00}, {0x00, 0x2A, 0x2A},
            {0x2A, 0x00, 0x00}, {0x2A, 0x00, 0x2A}, {0x2A, 0x15, 0x00}, {0x2A, 0x2A, 0x2A},
            {0x15, 0x15, 0x15}, {0x15, 0x15, 0x3F}, {0x15, 0x3F, 0x15}, {0x15, 0x3F, 0x3F},
            {0x3F, 0x15, 0x15}, {0x3F, 0x15, 0x3F}, {0x3F, 0x3F, 0x15}, {0x3F, 0x3F, 0x3F}};
        static constexpr std::uint8_t greys[16] = {0x00, 0x05, 0x08, 0x0B, 0x0E, 0x11, 0x14, 0x18,
                                                   0x1C, 0x20, 0x24, 0x28, 0x2D, 0x32, 0x38, 0x3F};
        // Three intensities, each in three saturations: five levels from low to high.
        static constexpr std::uint8_t levels[9][5] = {
            {0x00, 0x10, 0x1F, 0x2F, 0x3F}, {0x1F, 0x27, 0x2F, 0x37, 0x3F},
            {0x2D, 0x31, 0x36, 0x3A, 0x3F}, {0x00, 0x07, 0x0E, 0x15, 0x1C},
            {0x0E, 0x11, 0x15, 0x18, 0x1C}, {0x14, 0x16, 0x18, 0x1A, 0x1C},
            {0x00, 0x04, 0x08, 0x0C, 0x10}, {0x08, 0x0A, 0x0C, 0x0E, 0x10},
            {0x0B, 0x0C, 0x0D, 0x0F, 0x10}};
        // The hue wheel, blue through magenta, red, yellow, green and cyan, as level numbers.
        static constexpr std::uint8_t hues[24][3] = {
            {0, 0, 4}, {1, 0, 4}, {2, 0, 4}, {3, 0, 4}, {4, 0, 4}, {4, 0, 3}, {4, 0, 2}, {4, 0, 1},
            {4, 0, 0}, {4, 1, 0}, {4, 2, 0}, {4, 3, 0}, {4, 4, 0}, {3, 4, 0}, {2, 4, 0}, {1, 4, 0},
            {0, 4, 0}, {0, 4, 1}, {0, 4, 2}, {0, 4, 3}, {0, 4, 4}, {0, 3, 4}, {0, 2, 4}, {0, 1, 4}};
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) t[i * 3 + c] = cga[i][c];
        for (int i = 0; i < 16; ++i)
            for (int c = 0; c < 3; ++c) t[(16 + i) * 3 + c] = greys[i];
        for (int block = 0; block < 9; ++block)
            for (int h = 0; h < 24; ++h)
                for (int c = 0; c < 3; ++c)
                    t[(32 + block * 24 + h) * 3 + c] = levels[block][hues[h][c]];
        return t;
    }();
    return table;
}

}  // namespace pc
