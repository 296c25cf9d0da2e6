// The ANSI renderer. Every byte is drawn, obeyed or skipped, and no byte past the end of
// a block is looked ahead at, so a sequence cut by the end of a block simply goes on in
// the next one.
#include "newsview/news_renderer.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

constexpr std::uint16_t columns = 80;

std::uint8_t* cell(AnsiRenderer& r, std::uint16_t column, std::uint16_t row) {
    // Offsets pass 65535, so they are counted in 32 bits.
    const std::uint32_t offset = (static_cast<std::uint32_t>(row) - 1) * virtual_line_bytes +
                                 (static_cast<std::uint32_t>(column) - 1) * 2;
    return r.screen + offset;
}

// 16-bit stores of the pair (0x20, attr), character first as in text memory.
void fill_cells(std::uint8_t* at, std::uint32_t count, std::uint8_t attr) {
    const std::uint8_t pair[2] = {0x20, attr};
    std::uint16_t word;
    std::memcpy(&word, pair, 2);
    for (std::uint32_t i = 0; i < count; ++i) std::memcpy(at + i * 2, &word, 2);
}

// Every line blank in attribute 7: one line of 16-bit stores, copied to the others.
void blank_all_lines(std::uint8_t* screen, std::uint16_t lines) {
    fill_cells(screen, columns, blank_attr);
    for (std::uint32_t line = 1; line < lines; ++line)
        std::memcpy(screen + line * virtual_line_bytes, screen, virtual_line_bytes);
}

std::uint16_t last_text_row(const AnsiRenderer& r) { return static_cast<std::uint16_t>(r.line_limit - 1); }

// A count parameter: params[1], with 0 (or nothing) meaning 1.
std::uint16_t count_param(const AnsiRenderer& r) { return r.params[1] == 0 ? 1 : r.params[1]; }

// A position parameter: one past param_count was not given, whatever params still holds.
std::uint16_t position_param(const AnsiRenderer& r, std::uint8_t index) {
    if (index > r.param_count || r.params[index] == 0) return 1;
    return r.params[index];
}

void erase_to_line_end(AnsiRenderer& r) {
    fill_cells(cell(r, r.cursor_column, r.cursor_row), columns - r.cursor_column + 1u, r.current_attr);
}

// The final letters the renderer's loop does not take itself (it takes save, restore,
// colours and positions, the common ones, on its locals).
void carry_out(AnsiRenderer& r, std::uint8_t final_letter) {
    switch (final_letter) {
    case 'A':
        r.cursor_row = static_cast<std::uint16_t>(std::max(1, r.cursor_row - count_param(r)));
        break;
    case 'B':
        r.cursor_row = static_cast<std::uint16_t>(std::min<int>(last_text_row(r), r.cursor_row + count_param(r)));
        break;
    case 'C':
        r.cursor_column = static_cast<std::uint16_t>(std::min<int>(columns, r.cursor_column + count_param(r)));
        break;
    case 'D':
        r.cursor_column = static_cast<std::uint16_t>(std::max(1, r.cursor_column - count_param(r)));
        break;
    case 'J':
        if (r.params[1] == 0) {
            erase_to_line_end(r);
        } else if (r.params[1] == 1 || r.params[1] == 2) {
            blank_all_lines(r.screen, r.line_limit);
            r.cursor_column = 1;
            r.cursor_row = 1;
        }
        break;
    case 'K': erase_to_line_end(r); break;
    }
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
    t[0] = {0x00, 0x07};
    t[1] = {0xFF, 0x08};
    t[5] = {0xFF, 0x80};
    t[25] = {0x7F, 0x00};
    for (int i = 0; i < 8; ++i) {
        t[30 + i] = {0xF8, pc_colour[i]};
        t[40 + i] = {0x8F, static_cast<std::uint8_t>(pc_colour[i] << 4)};
    }
    return t;
}();

unsigned sgr_step(unsigned a, std::uint8_t value) {
    if (value == 7) return (a & 0x80) | ((a & 0x07) << 4) | ((a >> 4) & 0x07);
    return (a & sgr_effects[value].keep) | sgr_effects[value].set;
}

// The attribute after an "m" with params 1 ... param_count.
unsigned with_sgr(const AnsiRenderer& r, unsigned attr) {
    for (unsigned i = 1; i <= r.param_count; ++i) attr = sgr_step(attr, r.params[i]);
    return attr;
}

bool final_letter(std::uint8_t b) {
    switch (b) {
    case 'A': case 'B': case 'C': case 'D': case 'H': case 'f':
    case 'J': case 'K': case 'm': case 's': case 'u':
        return true;
    default:
        return false;
    }
}

}  // namespace

void start_rendering(AnsiRenderer& r, std::uint8_t* buffer, std::uint16_t line_limit) {
    r = AnsiRenderer{};
    r.screen = buffer;
    r.line_limit = line_limit;
    blank_all_lines(buffer, line_limit);
}

void render_char(AnsiRenderer& r, std::uint8_t b) {
    switch (b) {
    case 0:
    case 9:
    case 12:
        return;
    case 8:
        if (r.cursor_column > 1) {
            --r.cursor_column;
            std::uint8_t* c = cell(r, r.cursor_column, r.cursor_row);
            c[0] = 0x20;
            c[1] = r.current_attr;
        }
        return;
    case 10:
        if (r.cursor_row < last_text_row(r)) ++r.cursor_row;
        return;
    case 13:
        r.cursor_column = 1;
        return;
    default: {
        std::uint8_t* c = cell(r, r.cursor_column, r.cursor_row);
        c[0] = b;
        c[1] = r.current_attr;
        // The wrap comes with the 80th character, not with the next one.
        if (++r.cursor_column > columns) {
            r.cursor_column = 1;
            if (r.cursor_row < last_text_row(r)) ++r.cursor_row;
        }
        return;
    }
    }
}

void apply_sgr(AnsiRenderer& r) { r.current_attr = static_cast<std::uint8_t>(with_sgr(r, r.current_attr)); }

namespace {

// A piece of a block, followed in memory by an end-of-text byte; true when a byte of the
// piece itself was the end of text, which ends the whole block.
[[gnu::noinline]] bool render_piece(AnsiRenderer& r, const std::uint8_t* bytes, std::size_t length) {
    // The parse state is where the code stands: a loop for text, one step for the byte
    // after an escape, a loop for a sequence's parameters, each with branches of its own
    // for the predictor to learn. Cursor, attribute and the parameter being read live in
    // locals (the stores into the page cannot then be taken to change them); the rare
    // steps go through the renderer itself. The end of the piece is the end-of-text byte
    // after it, found by the test every state makes anyway. (Kept out of its caller, and
    // the last row read where it is needed, so that these locals stay in registers.)
    const std::uint8_t* p = bytes;
    std::uint8_t* const screen = r.screen;
    unsigned column = r.cursor_column;
    unsigned row = r.cursor_row;
    unsigned attr = r.current_attr;
    ParseState state = r.parse_state;
    unsigned count = r.param_count;
    unsigned value = r.params[count];
    bool full = r.params_full;
    std::uint8_t b = 0;
    auto store = [&] {
        r.cursor_column = static_cast<std::uint16_t>(column);
        r.cursor_row = static_cast<std::uint16_t>(row);
        r.current_attr = static_cast<std::uint8_t>(attr);
        r.param_count = static_cast<std::uint8_t>(count);
        r.params[count] = static_cast<std::uint8_t>(value);
        r.params_full = full;
    };
    auto load = [&] {
        column = r.cursor_column;
        row = r.cursor_row;
        attr = r.current_attr;
    };
    // The steps of the renderer itself, with the locals handed over and taken back.
    auto draw_char = [&](std::uint8_t c) {
        store();
        render_char(r, c);
        load();
    };
    auto finish_sequence = [&](std::uint8_t letter) {
        store();
        carry_out(r, letter);
        load();
    };
    // The common final letters, on the locals ("u" before any "s" goes to the top left
    // corner, where the saved cursor starts).
    auto save_cursor = [&] {
        r.saved_column = static_cast<std::uint16_t>(column);
        r.saved_row = static_cast<std::uint16_t>(row);
    };
    auto restore_cursor = [&] {
        column = r.saved_column;
        row = r.saved_row;
    };
    auto take_parameters = [&] {
        r.param_count = static_cast<std::uint8_t>(count);
        r.params[count] = static_cast<std::uint8_t>(value);
    };

    if (state == ParseState::Escape) goto escape;
    if (state == ParseState::Sequence) goto sequence;

text:
    // A run of text: drawn until a byte that is not printable.
    for (;;) {
        b = *p++;
        if (b >= 0x20) {
            std::uint8_t* c = screen + (row - 1) * virtual_line_bytes + (column - 1) * 2;
            c[0] = b;
            c[1] = static_cast<std::uint8_t>(attr);
            // The wrap comes with the 80th character, not with the next one.
            if (++column > columns) {
                column = 1;
                if (row < last_text_row(r)) ++row;
            }
        } else if (b == 27) {
            goto escape;
        } else [[unlikely]] {
            if (b == end_of_text) {
                state = ParseState::Text;
                goto out;
            }
            if (b == 13) {
                column = 1;
            } else if (b == 10) {
                if (row < last_text_row(r)) ++row;
            } else if (b == 9) {
                if (column < 72) column = (column / 8 + 1) * 8;
            } else {
                draw_char(b);
            }
        }
    }

escape:
    b = *p++;
    if (b == '[') {
        // Save and restore take no parameters: looked for before the parameter loop.
        // (The byte after the piece is its end-of-text byte, so *p can be read.)
        if (*p == 's') {
            ++p;
            save_cursor();
            // Animated art pauses with runs of saves (each took a modem its time to bring);
            // a save after a save changes nothing, so the rest of a run is stepped over.
            // (p[1] is read only after p[0], a byte of the piece; p[2] after p[1].)
            while (p[0] == 27 && p[1] == '[' && p[2] == 's') p += 3;
            goto text;
        }
        if (*p == 'u') {
            ++p;
            restore_cursor();
            goto text;
        }
        count = 1;
        value = 0;
        full = false;
        goto sequence;
    }
    if (b == end_of_text) {
        state = ParseState::Escape;
        goto out;
    }
    draw_char(b);
    goto text;

sequence:
    // The parameters until the final letter; anything else is skipped and the sequence goes on.
    for (;;) {
        b = *p++;
        if (const unsigned digit = b - static_cast<unsigned>('0'); digit <= 9) {
            if (!full) value = (value * 10 + digit) % 256;
        } else if (b == ';') {
            if (count == max_params) {
                full = true;
            } else {
                r.params[count] = static_cast<std::uint8_t>(value);
                ++count;
                value = 0;
            }
        } else if (b == 's') {
            save_cursor();
            goto text;
        } else if (b == 'u') {
            restore_cursor();
            goto text;
        } else if (b == 'm') {
            take_parameters();
            attr = with_sgr(r, attr);
            goto text;
        } else if (b == 'H' || b == 'f') {
            take_parameters();
            row = std::min<unsigned>(position_param(r, 1), last_text_row(r));
            column = std::min<unsigned>(position_param(r, 2), columns);
            goto text;
        } else if (b == end_of_text) {
            state = ParseState::Sequence;
            goto out;
        } else if (final_letter(b)) {
            finish_sequence(b);
            goto text;
        }
    }

out:
    store();
    r.parse_state = state;
    return p <= bytes + length;
}

}  // namespace

void render_block(AnsiRenderer& r, const std::uint8_t* bytes, std::uint16_t length) {
    // Copied a piece at a time with an end-of-text byte after it. Not on the stack: there,
    // beside the caller's renderer and block, it measured a third slower to read.
    alignas(64) static thread_local std::uint8_t piece[news_block_bytes + 1];
    for (std::size_t at = 0; at < length; at += news_block_bytes) {
        const std::size_t n = std::min<std::size_t>(news_block_bytes, length - at);
        std::memcpy(piece, bytes + at, n);
        piece[n] = end_of_text;
        if (render_piece(r, piece, n)) return;
    }
}

void render_news_bytes(AnsiRenderer& r, const std::uint8_t* bytes, std::size_t size,
                       std::uint16_t& line_count) {
    line_count = 1;
    std::size_t at = 0;
    do {
        const auto block_length = static_cast<std::uint16_t>(std::min<std::size_t>(news_block_bytes, size - at));
        render_block(r, bytes + at, block_length);
        at += block_length;
        if (r.cursor_row > line_count) line_count = r.cursor_row;
    } while (at < size);
}

void render_news_file(const ShortString& name, std::uint8_t* buffer, std::uint16_t line_limit,
                      std::uint16_t& line_count) {
    ByteFile file;
    assign_file(file, name);
    FileMode = 0;
    reset_file(file);

    AnsiRenderer r;
    start_rendering(r, buffer, line_limit);
    line_count = 1;

    std::uint8_t block[news_block_bytes];
    std::uint16_t block_length = 0;
    for (;;) {
        block_read(file, block, news_block_bytes, block_length);
        render_block(r, block, block_length);
        // Rows visited and left again inside one block do not count.
        if (r.cursor_row > line_count) line_count = r.cursor_row;
        if (end_of_file(file) || block_length < news_block_bytes) break;
    }
    close_file(file);
}
