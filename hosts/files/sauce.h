// SAUCE: what an art file says of itself in a 128-byte record at its end (title, author,
// group, in CP437, padded with spaces or NULs; for a text file, how it was drawn to be
// shown). The hosts show it beside the picture, as viewers do (a window's title, the
// page's caption), and set the screen up as such art asks; the program's own reading of
// the file is never touched by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machine/dos.h"
#include "machine/machine.h"

namespace pc {

// How a text file's dots are to be shown (the flags' bits 3-4).
enum class SauceAspect { unsaid, stretched, square };

// The names in UTF-8, trimmed, without control characters; any of them may be empty.
// The flags count only for the text kinds that have them, and only as the record
// defines them: an undefined value is left unsaid.
struct SauceRecord {
    std::string title, author, group;
    bool ice_colours = false;  // the blink bit is a bright background
    int letter_spacing = 0;    // dots a character cell: 8 or 9, 0 unsaid
    SauceAspect aspect = SauceAspect::unsaid;  // stretched: as on the CRT (4:3); square: one dot a pixel
    bool operator==(const SauceRecord&) const = default;
};

inline constexpr std::size_t sauce_record_bytes = 128;

// The record in a file's last bytes (at least the last 128), if they hold one.
std::optional<SauceRecord> parse_sauce(std::string_view file_end);
// The record of a file on the DOS drive, read through the drive as the program would.
std::optional<SauceRecord> read_sauce(Disk& disk, std::string_view dos_name);

// "TITLE by AUTHOR (GROUP)", of the parts there are; empty when none are.
std::string sauce_caption(const SauceRecord& sauce);

// What a viewer's resident setting does to every text mode for art with these flags
// (iCE colours, 8-dot cells); nothing for a file that asks for neither.
TextModeSetting text_mode_setting(const SauceRecord& sauce);


}  // namespace pc
