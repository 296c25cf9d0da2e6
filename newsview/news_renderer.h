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

// One rendering into a VirtualScreen. The cursor, the attribute and the parser carry on
// from one block to the next, so a sequence cut by the end of a block goes on in the next.
class AnsiRenderer {
public:
    // Blanks every line of buffer (line_limit lines, at least 2: text goes to rows
    // 1 ... line_limit - 1) and starts at column 1, row 1, in attribute 7.
    AnsiRenderer(std::uint8_t* buffer, std::uint16_t line_limit);

    // The bytes of one block in order, up to a 0x1A, which ends this block only.
    void render_block(const std::uint8_t* bytes, std::uint16_t length);

    // The furthest row down that the cursor stood on at the end of a block, at least 1;
    // rows visited and left again within one block do not count.
    std::uint16_t line_count() const { return line_count_; }
    std::uint16_t cursor_column() const { return state_.cursor_column; }
    std::uint16_t cursor_row() const { return state_.cursor_row; }
    std::uint8_t current_attr() const { return state_.current_attr; }

    // What every input leaves: the cursor and the saved cursor within the 80 columns and
    // the text rows, at most ten parameters.
    bool in_bounds() const;

    // Whether later bytes would do the same in both renderings: the same cursor, saved
    // cursor, attribute and place in a sequence (their pages and line counts aside).
    bool same_state(const AnsiRenderer& other) const;

private:
    enum class ParseState : std::uint8_t { Text, Escape, Sequence };
    static constexpr std::uint8_t max_params = 10;

    struct State {
        std::uint16_t cursor_column = 1;  // 1 ... 80
        std::uint16_t cursor_row = 1;     // 1 ... line_limit - 1
        // "u" before any "s" goes back to the top left corner.
        std::uint16_t saved_column = 1;
        std::uint16_t saved_row = 1;
        ParseState parse_state = ParseState::Text;
        std::uint8_t current_attr = 0x07;
    };
    // The current sequence's parameters.
    struct Parameters {
        std::uint8_t count = 0;
        std::uint8_t values[max_params + 1] = {};  // values[1] ... values[10]; [0] unused
        // Set by an eleventh ";": that parameter and any after it are dropped, digits and all.
        bool full = false;
    };
    struct Steps;  // the rule for each byte and each final letter, in news_renderer.cpp

    State state_;
    Parameters params_;
    std::uint8_t* screen_;
    std::uint16_t line_limit_;
    std::uint16_t line_count_ = 1;
};

// The file's bytes already in memory, taken in blocks of 4096 bytes as render_news_file
// takes them. For tests and measurements.
void render_news_bytes(AnsiRenderer& r, const std::uint8_t* bytes, std::size_t size);

// Reads the named file in blocks of 4096 bytes and draws it into buffer (line_limit
// lines); line_count is the renderer's line count at the end. A failed file operation
// ends the program with its DOS error code.
void render_news_file(const ShortString& name, std::uint8_t* buffer, std::uint16_t line_limit,
                      std::uint16_t& line_count);
