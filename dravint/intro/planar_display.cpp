#include "dravint/intro/planar_display.h"

#include <algorithm>

#include "dravint/intro/palette_fader.h"
#include "assets/picture_asset.h"
#include "console/ports.h"

void setup_planar_display() {
    set_video_mode(0x13);
    // Sequencer memory mode: chain-4 off, odd/even addressing off.
    port_write(0x3C4, 0x04);
    port_write(0x3C5, static_cast<std::uint8_t>((port_read(0x3C5) & 0xC7) | 0x04));
    port_write_word(0x3C4, 0x0F02);  // map mask: all four planes
    for (std::uint32_t offset = 0; offset < 65536; offset += 2) video_store_word(static_cast<std::uint16_t>(offset), 0);
    // Underline location: doubleword addressing off.
    port_write(0x3D4, 0x14);
    port_write(0x3D5, static_cast<std::uint8_t>(port_read(0x3D5) & ~0x40));
    // Mode control: byte addressing.
    port_write(0x3D4, 0x17);
    port_write(0x3D5, static_cast<std::uint8_t>(port_read(0x3D5) | 0x40));
    // Offset 80: a displayed row advances 160 bytes, a virtual screen 640 pixels wide.
    port_write_word(0x3D4, 0x5013);
}

void upload_picture() {
    fader.current.fill(0);
    set_palette(fader.current);
    const unsigned char* palette = planar_picture_block + 4 * planar_picture_band_bytes;
    std::copy(palette, palette + 768, fader.current.begin());
    for (std::uint16_t y = 0; y < 400; ++y) {
        // The block holds band 3 first and band 0 last.
        const unsigned band = y / 100;
        const unsigned char* row =
            planar_picture_block + (3 - band) * planar_picture_band_bytes + (y % 100) * 640;
        for (std::uint16_t x = 0; x < 640; ++x) plane_write(x, y, row[x]);
    }
}
