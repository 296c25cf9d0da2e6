#include "hosts/files/sauce.h"

#include <cstdint>

#include "hosts/output/unicode.h"

namespace pc {
namespace {

// Offsets in the record: "SAUCE" and its version "00", then the fields.
constexpr std::size_t title_at = 7, title_bytes = 35;
constexpr std::size_t author_at = 42, author_bytes = 20;
constexpr std::size_t group_at = 62, group_bytes = 20;
constexpr std::size_t data_type_at = 94, file_type_at = 95, flags_at = 105;

// The kinds whose flags byte says how they are shown: character files (ASCII, ANSI,
// ANSI animation, PCBoard, Avatar, TundraDraw), binary text and XBin.
bool has_text_flags(std::uint8_t data_type, std::uint8_t file_type) {
    if (data_type == 5 || data_type == 6) return true;
    return data_type == 1 && (file_type <= 2 || file_type == 4 || file_type == 5 || file_type == 8);
}

// A field up to its first NUL, without its padding or any control code (a title is put
// in a terminal's title and a window's: it must not carry sequences of its own).
std::string field(std::string_view record, std::size_t at, std::size_t bytes) {
    std::string_view raw = record.substr(at, bytes);
    raw = raw.substr(0, raw.find('\0'));
    std::string kept;
    for (char c : raw) {
        const auto b = static_cast<unsigned char>(c);
        if (b >= 0x20 && b != 0x7F) kept += c;
    }
    const auto first = kept.find_first_not_of(' ');
    if (first == std::string::npos) return {};
    return cp437_to_utf8(std::string_view(kept).substr(first, kept.find_last_not_of(' ') - first + 1));
}

}  // namespace

std::optional<SauceRecord> parse_sauce(std::string_view file_end) {
    if (file_end.size() < sauce_record_bytes) return std::nullopt;
    const std::string_view record = file_end.substr(file_end.size() - sauce_record_bytes);
    if (record.substr(0, 5) != "SAUCE") return std::nullopt;
    SauceRecord sauce{field(record, title_at, title_bytes), field(record, author_at, author_bytes),
                      field(record, group_at, group_bytes)};
    const auto byte = [&](std::size_t at) { return static_cast<std::uint8_t>(record[at]); };
    if (has_text_flags(byte(data_type_at), byte(file_type_at))) {
        const std::uint8_t flags = byte(flags_at);
        sauce.ice_colours = flags & 0x01;
        constexpr int spacing[4] = {0, 8, 9, 0};
        sauce.letter_spacing = spacing[(flags >> 1) & 3];
        constexpr SauceAspect aspect[4] = {SauceAspect::unsaid, SauceAspect::stretched, SauceAspect::square,
                                           SauceAspect::unsaid};
        sauce.aspect = aspect[(flags >> 3) & 3];
    }
    return sauce;
}

std::optional<SauceRecord> read_sauce(Disk& disk, std::string_view dos_name) {
    int file = -1;
    if (disk.open_read(dos_name, file) != 0) return std::nullopt;
    std::uint32_t position = 0;
    std::uint8_t bytes[sauce_record_bytes];
    std::uint16_t got = 0;
    const bool read = disk.seek(file, 2, -static_cast<std::int32_t>(sauce_record_bytes), position) == 0 &&
                      disk.read(file, bytes, sauce_record_bytes, got) == 0 && got == sauce_record_bytes;
    disk.close(file);
    if (!read) return std::nullopt;
    return parse_sauce(std::string_view(reinterpret_cast<const char*>(bytes), got));
}

std::string sauce_caption(const SauceRecord& sauce) {
    std::string caption = sauce.title;
    if (!sauce.author.empty()) caption += (caption.empty() ? "by " : " by ") + sauce.author;
    if (!sauce.group.empty()) caption += (caption.empty() ? "(" : " (") + sauce.group + ")";
    return caption;
}

TextModeSetting text_mode_setting(const SauceRecord& sauce) {
    return {.blink_off = sauce.ice_colours, .eight_dot_cells = sauce.letter_spacing == 8};
}

}  // namespace pc
