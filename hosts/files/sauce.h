// SAUCE: what an art file says of itself in a 128-byte record at its end (title, author,
// group, in CP437, padded with spaces or NULs). The hosts show it beside the picture, as
// viewers do (a window's title, the page's caption); the program's own reading of the
// file is never touched by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "machine/dos.h"

namespace pc {

// In UTF-8, trimmed, without control characters; any of them may be empty.
struct SauceRecord {
    std::string title, author, group;
    bool operator==(const SauceRecord&) const = default;
};

inline constexpr std::size_t sauce_record_bytes = 128;

// The record in a file's last bytes (at least the last 128), if they hold one.
std::optional<SauceRecord> parse_sauce(std::string_view file_end);
// The record of a file on the DOS drive, read through the drive as the program would.
std::optional<SauceRecord> read_sauce(Disk& disk, std::string_view dos_name);

// "TITLE by AUTHOR (GROUP)", of the parts there are; empty when none are.
std::string sauce_caption(const SauceRecord& sauce);

}  // namespace pc
