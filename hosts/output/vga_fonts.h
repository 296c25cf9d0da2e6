// Fills the VGA character generator from the system's console fonts (PSF1/PSF2,
// gzip-compressed or plain), placing glyphs in CP437 order by the fonts' Unicode tables.
#pragma once

#include <string>
#include <vector>

#include "machine/rom_font.h"

namespace pc {

// Where one size's 256 glyphs came from.
struct GlyphSourceReport {
    std::vector<std::string> files;  // font files used, the one giving most glyphs first
    int exact = 0;         // the font's own glyph for that character
    int scaled = 0;        // none of the fonts had it: taken from the other size
    int approximated = 0;  // only a glyph the font shares with another character
    int blank = 0;         // found nowhere
};

struct VgaFontReport {
    GlyphSourceReport lines_16;
    GlyphSourceReport lines_8;
};

// The folder of the console fonts: PC_FONT_DIR, else the system's (/usr/share/consolefonts).
std::string vga_font_dir();

// Fills `font` from the console fonts in vga_font_dir(); on failure returns false and
// sets `error` to a plain message telling the user which Debian package to install.
bool load_vga_fonts(RomFont& font, std::string& error);

// The same from an explicit directory; `report`, if given, tells how each size was made.
bool load_vga_fonts_from(const std::string& dir, RomFont& font, std::string& error,
                         VgaFontReport* report = nullptr);

}  // namespace pc
