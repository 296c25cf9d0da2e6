// The ANSI renderer. Every byte is drawn, obeyed or skipped by the one rule below that
// its parse state gives it; no byte past the end of a block is looked at, so a sequence
// cut by the end of a block simply goes on in the next one. What its shape owes to speed
// (the inlining, the fills kept apart, the states as places in the code) and what was
// measured is told in bench/bench_news_renderer.cpp.
#include "newsview/news_renderer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::uint16_t columns = 80;
constexpr std::uint16_t last_tab_stop = 72;
constexpr std::uint8_t blank_attr = 0x07;
constexpr std::uint8_t escape = 27;
constexpr std::uint8_t end_of_text = 0x1A;

// 16-bit stores of the pair (0x20, attr), character first as in text memory.
[[gnu::noinline]] void fill_cells(std::uint8_t* at, std::uint32_t count, std::uint8_t attr) {
    const std::uint8_t pair[2] = {0x20, attr};
    std::uint16_t word;
    std::memcpy(&word, pair, 2);
    for (std::uint32_t i = 0; i < count; ++i) std::memcpy(at + i * 2, &word, 2);
}

// Every line blank in attribute 7: one line of 16-bit stores, copied to the others.
[[gnu::noinline]] void blank_all_lines(std::uint8_t* screen, std::uint16_t lines) {
    fill_cells(screen, columns, blank_attr);
    for (std::uint32_t line = 1; line < lines; ++line)
        std::memcpy(screen + line * virtual_line_bytes, screen, virtual_line_bytes);
}

// What one "m" parameter does to the attribute: the bits it keeps and the bits it sets,
// reverse video (7) aside, which swaps the colours.
struct SgrEffect {
    std::uint8_t keep;
    std::uint8_t set;
};
constexpr std::array<SgrEffect, 256> sgr_effects = [] {
    std::array<SgrEffect, 256> t{};
    for (auto& e : t) e = {0xFF, 0x00};
    // ANSI colour order (red, green, blue bits) to the PC's (blue, green, red).
    constexpr std::uint8_t pc_colour[8] = {0, 4, 2, 6, 1, 5, 3, 7};
    t[0] = {0x00, blank_attr};
    t[1] = {0xFF, 0x08};
    t[5] = {0xFF, 0x80};
    t[25] = {0x7F, 0x00};
    for (int i = 0; i < 8; ++i) {
        t[30 + i] = {0xF8, pc_colour[i]};
        t[40 + i] = {0x8F, static_cast<std::uint8_t>(pc_colour[i] << 4)};
    }
    return t;
}();

std::uint8_t with_sgr(std::uint8_t attr, std::uint8_t value) {
    if (value == 7) return static_cast<std::uint8_t>((attr & 0x80) | ((attr & 0x07) << 4) | ((attr >> 4) & 0x07));
    return static_cast<std::uint8_t>((attr & sgr_effects[value].keep) | sgr_effects[value].set);
}

}  // namespace

// The rules, on a copy of the state and the parameters made for each block.
struct AnsiRenderer::Steps {
    State s;
    Parameters params;
    std::uint8_t* const screen;
    const std::uint16_t line_limit;

    std::uint16_t last_text_row() const { return static_cast<std::uint16_t>(line_limit - 1); }

    std::uint8_t* cursor_cell() const {
        // Offsets pass 65535, so they are counted in 32 bits.
        return screen + (static_cast<std::uint32_t>(s.cursor_row) - 1) * virtual_line_bytes +
               (static_cast<std::uint32_t>(s.cursor_column) - 1) * 2;
    }

    // --- bytes outside a sequence

    // A character at the cursor. The wrap comes with the 80th character, not with the next.
    void put_char(std::uint8_t b) {
        std::uint8_t* c = cursor_cell();
        c[0] = b;
        c[1] = s.current_attr;
        if (++s.cursor_column > columns) {
            s.cursor_column = 1;
            line_feed();
        }
    }
    void line_feed() {
        if (s.cursor_row < last_text_row()) ++s.cursor_row;
    }
    void carriage_return() { s.cursor_column = 1; }
    void backspace() {
        if (s.cursor_column == 1) return;
        --s.cursor_column;
        std::uint8_t* c = cursor_cell();
        c[0] = 0x20;
        c[1] = s.current_attr;
    }
    // The tab stops are columns 8, 16 ... 72; from 72 on a tab does nothing.
    void tab() {
        if (s.cursor_column < last_tab_stop) s.cursor_column = static_cast<std::uint16_t>((s.cursor_column / 8 + 1) * 8);
    }
    // A byte that is not part of a sequence: in text any but ESC and tab, and the byte
    // after an ESC that is not "[" (a tab there is skipped, as NUL and form feed always are).
    void render_char(std::uint8_t b) {
        switch (b) {
        case 0: case 9: case 12: return;
        case 8: return backspace();
        case 10: return line_feed();
        case 13: return carriage_return();
        default: return put_char(b);
        }
    }

    // --- a sequence's parameters

    void start_sequence() {
        params.count = 1;
        params.values[1] = 0;
        params.full = false;
    }
    void parameter_digit(unsigned digit) {
        if (params.full) return;
        std::uint8_t& value = params.values[params.count];
        value = static_cast<std::uint8_t>((value * 10 + digit) % 256);
    }
    void next_parameter() {
        if (params.count == max_params) {
            params.full = true;
            return;
        }
        params.values[++params.count] = 0;
    }
    // A count: the first parameter, with 0 (or nothing) meaning 1.
    unsigned count_param() const { return params.values[1] == 0 ? 1u : params.values[1]; }
    // A position: one past the count was not given, whatever values[] still holds there.
    unsigned position_param(unsigned index) const {
        if (index > params.count || params.values[index] == 0) return 1;
        return params.values[index];
    }

    // --- the final letters

    void erase_to_line_end() {
        fill_cells(cursor_cell(), columns - s.cursor_column + 1u, s.current_attr);
    }
    void erase_page() {
        blank_all_lines(screen, line_limit);
        s.cursor_column = 1;
        s.cursor_row = 1;
    }
    void apply_sgr() {
        for (unsigned i = 1; i <= params.count; ++i) s.current_attr = with_sgr(s.current_attr, params.values[i]);
    }
    void cursor_up() { s.cursor_row = static_cast<std::uint16_t>(std::max(1, s.cursor_row - static_cast<int>(count_param()))); }
    void cursor_down() { s.cursor_row = static_cast<std::uint16_t>(std::min<unsigned>(last_text_row(), s.cursor_row + count_param())); }
    void cursor_right() { s.cursor_column = static_cast<std::uint16_t>(std::min<unsigned>(columns, s.cursor_column + count_param())); }
    void cursor_left() { s.cursor_column = static_cast<std::uint16_t>(std::max(1, s.cursor_column - static_cast<int>(count_param()))); }
    void cursor_position() {
        s.cursor_row = static_cast<std::uint16_t>(std::min<unsigned>(position_param(1), last_text_row()));
        s.cursor_column = static_cast<std::uint16_t>(std::min<unsigned>(position_param(2), columns));
    }
    void erase() {
        if (params.values[1] == 0) erase_to_line_end();
        else if (params.values[1] == 1 || params.values[1] == 2) erase_page();
    }
    void save_cursor() {
        s.saved_column = s.cursor_column;
        s.saved_row = s.cursor_row;
    }
    void restore_cursor() {
        s.cursor_column = s.saved_column;
        s.cursor_row = s.saved_row;
    }

    // The command of a final letter; false for a byte that is none. Save and colours, the
    // commonest, are tested before the rest.
    bool carry_out(std::uint8_t letter) {
        if (letter == 's') {
            save_cursor();
            return true;
        }
        if (letter == 'm') {
            apply_sgr();
            return true;
        }
        switch (letter) {
        case 'A': cursor_up(); return true;
        case 'B': cursor_down(); return true;
        case 'C': cursor_right(); return true;
        case 'D': cursor_left(); return true;
        case 'H': case 'f': cursor_position(); return true;
        case 'J': erase(); return true;
        case 'K': erase_to_line_end(); return true;
        case 'u': restore_cursor(); return true;
        default: return false;
        }
    }

    // --- one byte in each parse state; each gives the state that the byte leaves

    ParseState text_byte(std::uint8_t b) {
        if (b == escape) return ParseState::Escape;
        if (b == '\t') tab();
        else render_char(b);
        return ParseState::Text;
    }
    ParseState escape_byte(std::uint8_t b) {
        if (b == '[') {
            start_sequence();
            return ParseState::Sequence;
        }
        render_char(b);  // the ESC itself leaves no trace
        return ParseState::Text;
    }
    // Anything but a final letter, a digit or ";" is skipped, and the sequence goes on.
    ParseState sequence_byte(std::uint8_t b) {
        if (b >= 'A') {
            if (carry_out(b)) return ParseState::Text;
        } else if (const unsigned digit = b - static_cast<unsigned>('0'); digit <= 9) {
            parameter_digit(digit);
        } else if (b == ';') {
            next_parameter();
        }
        return ParseState::Sequence;
    }
};

AnsiRenderer::AnsiRenderer(std::uint8_t* buffer, std::uint16_t line_limit)
    : screen_(buffer), line_limit_(line_limit) {
    blank_all_lines(buffer, line_limit);
}

void AnsiRenderer::render_block(const std::uint8_t* bytes, std::uint16_t length) {
    // The end-of-text marker ends the block: the bytes before it are all there is.
    const auto* marker = length == 0 ? nullptr : static_cast<const std::uint8_t*>(std::memchr(bytes, end_of_text, length));
    const std::uint8_t* const end = marker != nullptr ? marker : bytes + length;
    Steps steps{state_, params_, screen_, line_limit_};
    const std::uint8_t* at = bytes;
    // Each parse state is a place in the code.
    switch (steps.s.parse_state) {
    case ParseState::Text: goto text;
    case ParseState::Escape: goto escape;
    case ParseState::Sequence: goto sequence;
    }
text:
    while (at < end)
        if (steps.text_byte(*at++) == ParseState::Escape) goto escape;
    steps.s.parse_state = ParseState::Text;
    goto done;
escape:
    if (at < end) {
        if (steps.escape_byte(*at++) == ParseState::Sequence) goto sequence;
        goto text;
    }
    steps.s.parse_state = ParseState::Escape;
    goto done;
sequence:
    while (at < end)
        if (steps.sequence_byte(*at++) == ParseState::Text) goto text;
    steps.s.parse_state = ParseState::Sequence;
done:
    state_ = steps.s;
    params_ = steps.params;
    if (state_.cursor_row > line_count_) line_count_ = state_.cursor_row;
}

bool AnsiRenderer::in_bounds() const {
    const auto on_page = [this](std::uint16_t column, std::uint16_t row) {
        return column >= 1 && column <= columns && row >= 1 && row < line_limit_;
    };
    return on_page(state_.cursor_column, state_.cursor_row) && on_page(state_.saved_column, state_.saved_row) &&
           params_.count <= max_params && line_count_ >= 1 && line_count_ < line_limit_;
}

bool AnsiRenderer::same_state(const AnsiRenderer& other) const {
    const State &a = state_, &b = other.state_;
    bool same = a.cursor_column == b.cursor_column && a.cursor_row == b.cursor_row &&
                a.saved_column == b.saved_column && a.saved_row == b.saved_row && a.current_attr == b.current_attr &&
                a.parse_state == b.parse_state;
    // The parameters count only inside a sequence: every sequence starts them afresh.
    const Parameters &pa = params_, &pb = other.params_;
    if (same && a.parse_state == ParseState::Sequence)
        same = pa.count == pb.count && pa.full == pb.full && std::equal(pa.values + 1, pa.values + 1 + pa.count, pb.values + 1);
    return same;
}

void render_news_bytes(AnsiRenderer& r, const std::uint8_t* bytes, std::size_t size) {
    std::size_t at = 0;
    do {
        const auto block_length = static_cast<std::uint16_t>(std::min<std::size_t>(news_block_bytes, size - at));
        r.render_block(bytes + at, block_length);
        at += block_length;
    } while (at < size);
}

void render_news_file(const ShortString& name, std::uint8_t* buffer, std::uint16_t line_limit,
                      std::uint16_t& line_count) {
    ByteFile file;
    assign_file(file, name);
    FileMode = 0;
    reset_file(file);

    AnsiRenderer r(buffer, line_limit);
    std::uint8_t block[news_block_bytes];
    std::uint16_t block_length = 0;
    for (;;) {
        block_read(file, block, news_block_bytes, block_length);
        r.render_block(block, block_length);
        if (end_of_file(file) || block_length < news_block_bytes) break;
    }
    line_count = r.line_count();
    close_file(file);
}
