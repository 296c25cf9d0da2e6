// The ANSI renderer: draws the news file into the VirtualScreen, an off-screen page of
// 80-cell lines in the layout of text memory (character, attribute), one byte at a time.
#pragma once

#include <cstddef>
#include <cstdint>

#include "console/console.h"

inline constexpr std::uint16_t virtual_screen_lines = 1500;
inline constexpr std::uint32_t virtual_line_bytes = 160;  // 80 cells of (character, attribute)
inline constexpr std::uint32_t virtual_screen_bytes = virtual_screen_lines * virtual_line_bytes;
inline constexpr std::uint16_t news_block_bytes = 4096;   // one read of the news file
inline constexpr std::uint8_t blank_attr = 0x07;
inline constexpr std::uint8_t end_of_text = 0x1A;

enum class ParseState : std::uint8_t { Text, Escape, Sequence };

inline constexpr std::uint8_t max_params = 10;

// One rendering: the parser, the cursor and the attribute, carried from block to block.
struct AnsiRenderer {
    std::uint8_t* screen = nullptr;  // line_limit lines of virtual_line_bytes
    std::uint16_t line_limit = virtual_screen_lines;
    std::uint16_t cursor_column = 1;  // 1 ... 80
    std::uint16_t cursor_row = 1;     // 1 ... line_limit - 1
    // "u" before any "s" goes back to the top left corner.
    std::uint16_t saved_column = 1;
    std::uint16_t saved_row = 1;
    ParseState parse_state = ParseState::Text;
    std::uint8_t param_count = 0;
    std::uint8_t params[max_params + 1] = {};  // params[1] ... params[10]; [0] unused
    // Set by an eleventh ";": that parameter and any after it are dropped, digits and all.
    bool params_full = false;
    std::uint8_t current_attr = blank_attr;
};

// Blanks every line of the buffer and puts the renderer at its starting state.
// line_limit is at least 2: text goes to rows 1 ... line_limit - 1.
void start_rendering(AnsiRenderer& r, std::uint8_t* buffer, std::uint16_t line_limit);

// Handles the bytes of one block in order, stopping at a 0x1A, which ends this block only.
void render_block(AnsiRenderer& r, const std::uint8_t* bytes, std::uint16_t length);

// One byte that is not part of an escape sequence, drawn at the cursor.
void render_char(AnsiRenderer& r, std::uint8_t b);

// The "m" command: params 1 ... param_count applied to current_attr in order.
void apply_sgr(AnsiRenderer& r);

// The file's bytes already in memory, taken in blocks of 4096 bytes as render_news_file
// takes them, into a renderer made ready by start_rendering. For tests and measurements.
void render_news_bytes(AnsiRenderer& r, const std::uint8_t* bytes, std::size_t size,
                       std::uint16_t& line_count);

// Reads the named file in blocks of 4096 bytes and draws it into buffer (line_limit
// lines). line_count: the furthest row down that the cursor stood on at the end of a
// block, at least 1; rows visited and left within one block do not count.
// A failed file operation ends the program with its DOS error code.
void render_news_file(const ShortString& name, std::uint8_t* buffer, std::uint16_t line_limit,
                      std::uint16_t& line_count);
