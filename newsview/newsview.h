// newsview: the banner, the news file's checks, the VirtualScreen block from DOS, the
// rendering and the scroll view, and the closing text.
#pragma once

#include <cstdint>

#include "console/console.h"

inline constexpr const char* news_file_name = "news1197.klw";

void newsview_program();

// Opens and closes the file at once with I/O checks off; absent, a directory or
// unreadable all count as missing. The program is never stopped here.
bool news_file_exists(const ShortString& name);

// A name whose last component (after the last "\" or ":") has no "." gets ".ANS".
void apply_default_extension(ShortString& name);

// Present in the current directory as a file: neither a directory nor a volume label.
bool located_in_current_directory(const ShortString& name);

// A block of conventional memory from DOS, in whole paragraphs; null when refused.
std::uint8_t* allocate_buffer(std::uint32_t byte_count);
void release_buffer(std::uint8_t* buffer, std::uint32_t byte_count);
