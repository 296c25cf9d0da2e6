/*
 * Interprets a terminal's output stream to find what it would show. feed splits the bytes into
 * characters, which go into a grid of cells, and control sequences, which move the cursor, set
 * colours, change the palette or carry kitty and sixel pictures. The cursor, the current colours,
 * the palette and a half-sent kitty image last from one feed to the next, whereas an escape
 * sequence must be whole within one call. kitty and half_blocks then turn this state back into
 * pixels for a test to compare.
 */
#include "model_terminal.h"

#include <sixel.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

#include "png_read.h"

namespace test {
namespace {

// xterm's 256 colours: the 16 ANSI ones, the 6 x 6 x 6 cube, the greys.
std::vector<pc::Rgb> xterm_palette() {
    static const std::uint8_t ansi[16][3] = {{0, 0, 0},     {205, 0, 0},   {0, 205, 0},   {205, 205, 0},
                                             {0, 0, 238},   {205, 0, 205}, {0, 205, 205}, {229, 229, 229},
                                             {127, 127, 127}, {255, 0, 0}, {0, 255, 0},   {255, 255, 0},
                                             {92, 92, 255}, {255, 0, 255}, {0, 255, 255}, {255, 255, 255}};
    // The order of the pushes gives the index: 0 to 15 ANSI, then 16 + 36r + 6g + b for the cube,
    // then the greys from 232. The last grey, entry 255, is 8 + 10 * 23 = 238.
    std::vector<pc::Rgb> p;
    for (const auto& c : ansi) p.push_back({c[0], c[1], c[2]});
    const int level[] = {0, 95, 135, 175, 215, 255};
    for (int r = 0; r < 6; ++r)
        for (int g = 0; g < 6; ++g)
            for (int b = 0; b < 6; ++b)
                p.push_back({static_cast<std::uint8_t>(level[r]), static_cast<std::uint8_t>(level[g]),
                             static_cast<std::uint8_t>(level[b])});
    for (int i = 0; i < 24; ++i) {
        const auto v = static_cast<std::uint8_t>(8 + 10 * i);
        p.push_back({v, v, v});
    }
    return p;
}

// An empty field counts as 0, so "1;;31" gives 1, 0, 31. An empty string gives no numbers at all,
// which the callers tell apart from a 0.
std::vector<int> numbers(std::string_view s, char separator) {
    std::vector<int> out;
    std::stringstream ss{std::string(s)};
    for (std::string n; std::getline(ss, n, separator);) out.push_back(n.empty() ? 0 : std::atoi(n.c_str()));
    return out;
}

// "rgb:rr/gg/bb" with one to four hex digits a component, as OSC 4 gives a colour.
std::optional<pc::Rgb> x_colour(std::string_view colour) {
    // A colour query, "?", fails here, and so osc leaves the palette alone for it.
    if (colour.substr(0, 4) != "rgb:") return std::nullopt;
    std::uint8_t c[3];
    std::string rest(colour.substr(4));
    for (int k = 0; k < 3; ++k) {
        const auto slash = rest.find('/');
        const std::string part = rest.substr(0, slash);
        // A missing component arrives as an empty part, because `rest` is emptied after the last
        // slash.
        if (part.empty() || part.size() > 4) return std::nullopt;
        const unsigned long v = std::strtoul(part.c_str(), nullptr, 16);
        // The largest value this many digits can hold, so that a component of any length scales to
        // 0..255 with rounding: "f" is 15 of 15 and gives 255, "8" gives (8 * 255 + 7) / 15 = 136,
        // "eeee" gives 238.
        const unsigned long top = (1ul << (4 * part.size())) - 1;
        c[k] = static_cast<std::uint8_t>((v * 255 + top / 2) / top);
        rest = slash == std::string::npos ? "" : rest.substr(slash + 1);
    }
    return pc::Rgb{c[0], c[1], c[2]};
}

}  // namespace

// Gathers six bits a digit and puts out a byte as soon as eight are there. "TW" is 19 and 22, so
// value is 19 * 64 + 22 = 1238 with 12 bits, and 1238 >> 4 = 77, "M". Decoding ends at the first
// "=" or other character outside the alphabet, and leftover bits are dropped.
std::string base64_decode(std::string_view in) {
    std::string out;
    int bits = 0, value = 0;
    static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (char c : in) {
        // strchr would find a zero byte at the terminator of `digits`, so it is ruled out first.
        const char* at = c ? std::strchr(digits, c) : nullptr;
        if (c == '=' || !at) break;
        value = value << 6 | static_cast<int>(at - digits);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            // Bits already put out remain higher up in `value`; the mask cuts them off.
            out += static_cast<char>((value >> bits) & 0xFF);
        }
    }
    return out;
}

ModelTerminal::ModelTerminal(int columns, int rows)
    : columns_(columns), rows_(rows), cells_(static_cast<std::size_t>(columns) * rows), palette_(xterm_palette()) {}

// Each branch has to move `i` on, or the loop would not end. An ESC that is the last byte falls
// through to the control characters and is skipped.
void ModelTerminal::feed(std::string_view b) {
    // Finds the string terminator (ESC \ or BEL) of a control string begun at `from`.
    auto string_end = [&](std::size_t from, std::size_t& body_end) {
        for (std::size_t j = from; j < b.size(); ++j) {
            if (b[j] == '\a') {
                body_end = j;
                return j + 1;
            }
            if (b[j] == '\x1b' && j + 1 < b.size() && b[j + 1] == '\\') {
                body_end = j;
                return j + 2;
            }
        }
        // Without a terminator the string runs to the end of the input, and what there is of it is
        // still handed on.
        body_end = b.size();
        return b.size();
    };
    for (std::size_t i = 0; i < b.size();) {
        const auto c = static_cast<unsigned char>(b[i]);
        if (c == 0x1b && i + 1 < b.size()) {
            const char kind = b[i + 1];
            if (kind == '[') {
                // Parameters run up to the final byte, 0x40 to 0x7E: "12;5H" after ESC [ gives csi
                // "12;5" and 'H'. If the input ends first nothing is carried out, and i = j + 1
                // ends the loop.
                std::size_t j = i + 2;
                while (j < b.size() && (b[j] < 0x40 || b[j] > 0x7E)) ++j;
                if (j < b.size()) csi(b.substr(i + 2, j - i - 2), b[j]);
                i = j + 1;
            } else if (kind == ']' || kind == '_' || kind == 'P') {
                std::size_t body_end = 0;
                const std::size_t next = string_end(i + 2, body_end);
                const std::string_view body = b.substr(i + 2, body_end - i - 2);
                // osc and apc get the body alone; dcs gets the sequence from its ESC to its
                // terminator, as the sixel decoder is given it whole.
                if (kind == ']') osc(body);
                else if (kind == '_') apc(body);
                else dcs(b.substr(i, next - i));
                i = next;
            } else if (kind == '(' || kind == ')') {
                // Choosing a character set takes three bytes, the last naming the set; it changes
                // nothing here.
                i += 3;
            } else {
                i += 2;
            }
            continue;
        }
        if (c == '\r') {
            column_ = 0;
            ++i;
            continue;
        }
        // A line feed keeps the column, and on the bottom row it does nothing: the model does not
        // scroll.
        if (c == '\n') {
            if (row_ < rows_ - 1) ++row_;
            ++i;
            continue;
        }
        if (c < 0x20) {
            ++i;
            continue;
        }
        // The lead byte gives the length in UTF-8 and, with its marker bits masked off, the top
        // bits. E2 96 80 has n = 3: 2, then 2 * 64 + 0x16 = 0x96, then 0x2580, the upper half
        // block.
        const int n = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        char32_t u = n == 1 ? c : c & (0xFF >> (n + 1));
        for (int k = 1; k < n && i + k < b.size(); ++k) u = (u << 6) | (static_cast<unsigned char>(b[i + k]) & 0x3F);
        i += static_cast<std::size_t>(n);
        text(u);
    }
}

// A character takes one column and never wraps: past the right edge it is dropped while the column
// goes on counting, until a sequence or a carriage return sets it. The palette entries are stored
// with the colours so that osc can recolour the cell later.
void ModelTerminal::text(char32_t c) {
    if (row_ >= 0 && row_ < rows_ && column_ >= 0 && column_ < columns_)
        cells_[static_cast<std::size_t>(row_) * columns_ + column_] = Cell{c, fg_, bg_, fg_entry_, bg_entry_};
    ++column_;
}

void ModelTerminal::csi(std::string_view params, char final) {
    const bool is_private = !params.empty() && params[0] == '?';
    // The "?" is taken off before the numbers are read; otherwise the first would come out as 0.
    const std::vector<int> p = numbers(is_private ? params.substr(1) : params, ';');
    switch (final) {
    case 'H':
    case 'f':
        // Positions are sent from 1 and kept from 0. A number missing or 0 means 1, so a bare H
        // goes to the top left corner.
        row_ = (p.size() > 0 && p[0] > 0 ? p[0] : 1) - 1;
        column_ = (p.size() > 1 && p[1] > 0 ? p[1] : 1) - 1;
        break;
    case 'C': column_ += p.empty() || p[0] == 0 ? 1 : p[0]; break;
    case 'G': column_ = (p.empty() || p[0] == 0 ? 1 : p[0]) - 1; break;
    case 'J':
        // The blanks take the current background, so a screen cleared in a set colour counts as
        // picture in half_blocks.
        if (p.empty() || p[0] == 2 || p[0] == 3)
            for (Cell& cell : cells_) cell = Cell{U' ', std::nullopt, bg_};
        break;
    case 'K':
        for (int col = (p.empty() || p[0] == 0) ? column_ : 0; col < columns_; ++col)
            cells_[static_cast<std::size_t>(row_) * columns_ + col] = Cell{U' ', std::nullopt, bg_};
        break;
    case 'm':
        // No parameters at all means a reset, the same as 0.
        if (!is_private) sgr(p.empty() ? std::vector<int>{0} : p);
        break;
    case 'P':
    case '@': {
        // Cells deleted or inserted at the cursor, the rest of the row moved, blanks in the
        // default colours coming in.
        if (row_ < 0 || row_ >= rows_ || column_ < 0 || column_ >= columns_) break;
        // Held to what is left of the row, so the copies below stay inside it: at column 75 of 80,
        // a request for 10 becomes 5.
        const int n = std::min(p.empty() || p[0] == 0 ? 1 : p[0], columns_ - column_);
        const auto first = cells_.begin() + static_cast<std::ptrdiff_t>(row_) * columns_;
        if (final == 'P') {
            std::copy(first + column_ + n, first + columns_, first + column_);
            std::fill(first + columns_ - n, first + columns_, Cell{});
        } else {
            // Source and target overlap and the cells move right, so the copy runs from the end; a
            // forward one would overwrite cells it has yet to read.
            std::copy_backward(first + column_, first + columns_ - n, first + columns_);
            std::fill(first + column_, first + column_ + n, Cell{});
        }
        break;
    }
    default: break;
    }
}

// Works through the parameters in order, so in "0;94;44" the reset comes before the two colours.
// Numbers that match no branch, such as bold, are passed over.
void ModelTerminal::sgr(const std::vector<int>& p) {
    for (std::size_t i = 0; i < p.size(); ++i) {
        const int n = p[i];
        // The palette index the colour came from, or -1 for direct RGB; osc uses it to find the
        // cells to recolour.
        int entry = -1;
        auto colour = [&]() -> std::optional<pc::Rgb> {
            // 2;r;g;b or 5;index after a 38 or 48. Moving `i` past these arguments keeps them from
            // being read as attributes of their own: in "38;5;31" the 31 is an index, not red. An
            // incomplete colour gives none, which stands for the default.
            if (i + 1 < p.size() && p[i + 1] == 2 && i + 4 < p.size()) {
                const pc::Rgb c{static_cast<std::uint8_t>(p[i + 2]), static_cast<std::uint8_t>(p[i + 3]),
                                static_cast<std::uint8_t>(p[i + 4])};
                i += 4;
                return c;
            }
            if (i + 2 < p.size() && p[i + 1] == 5) {
                const int index = p[i + 2];
                i += 2;
                if (index >= 0 && index < 256) return palette_[static_cast<std::size_t>(entry = index)];
            }
            return std::nullopt;
        };
        auto of = [&](int index) { return palette_[static_cast<std::size_t>(entry = index)]; };
        if (n == 0) {
            fg_ = bg_ = std::nullopt;
            fg_entry_ = bg_entry_ = -1;
        } else if (n == 39) {
            fg_.reset();
            fg_entry_ = -1;
        } else if (n == 49) {
            bg_.reset();
            bg_entry_ = -1;
        } else if (n == 38 || (n >= 30 && n <= 37) || (n >= 90 && n <= 97)) {
            // 30 to 37 are entries 0 to 7 and 90 to 97 the bright entries 8 to 15: 94 is entry 12.
            // `entry` is set by the call on this line, so it can be copied only after it.
            fg_ = n == 38 ? colour() : of(n <= 37 ? n - 30 : n - 90 + 8);
            fg_entry_ = entry;
        } else if (n == 48 || (n >= 40 && n <= 47) || (n >= 100 && n <= 107)) {
            bg_ = n == 48 ? colour() : of(n <= 47 ? n - 40 : n - 100 + 8);
            bg_entry_ = entry;
        }
    }
}

// OSC 4 ; index ; colour [; index ; colour ...]: the palette changed (a colour asked, "?",
// changes nothing).
void ModelTerminal::osc(std::string_view body) {
    if (body.substr(0, 2) != "4;") return;
    std::vector<std::string> parts;
    std::stringstream ss{std::string(body.substr(2))};
    for (std::string part; std::getline(ss, part, ';');) parts.push_back(part);
    // An index without a colour after it is ignored.
    for (std::size_t k = 0; k + 1 < parts.size(); k += 2) {
        const int index = std::atoi(parts[k].c_str());
        if (const auto c = x_colour(parts[k + 1]); c && index >= 0 && index < 256) {
            palette_[static_cast<std::size_t>(index)] = *c;
            // The cells drawn in the entry show its new colour.
            for (Cell& cell : cells_) {
                if (cell.fg_entry == index) cell.fg = *c;
                if (cell.bg_entry == index) cell.bg = *c;
            }
        }
    }
}

// ESC _ G keys ; payload ESC \ : a transmission in chunks (m=1 until the last), shown with
// it (a=T) or later (a=p), or an image deleted (a=d).
void ModelTerminal::apc(std::string_view body) {
    if (body.empty() || body[0] != 'G') return;
    const auto semicolon = body.find(';');
    std::map<std::string, std::string> keys;
    std::stringstream ss{std::string(body.substr(1, semicolon == std::string_view::npos ? std::string_view::npos
                                                                                         : semicolon - 1))};
    for (std::string kv; std::getline(ss, kv, ',');)
        if (const auto eq = kv.find('='); eq != std::string::npos) keys[kv.substr(0, eq)] = kv.substr(eq + 1);
    const std::string payload = semicolon == std::string_view::npos ? "" : std::string(body.substr(semicolon + 1));
    // Nothing gathered means a new command begins. Otherwise this is a later chunk of the image
    // under way: its own keys, apart from m, are not looked at, since the first chunk's were kept.
    if (kitty_data_.empty() && kitty_keys_.empty()) {
        const std::string action = keys.count("a") ? keys["a"] : "t";
        if (action == "d") {
            const std::uint32_t id = keys.count("i") ? static_cast<std::uint32_t>(std::stoul(keys["i"])) : 0;
            // No id, or 0, deletes all images. The deletion is counted whether or not an image was
            // there.
            if (id == 0) kitty_.clear();
            else kitty_.erase(id);
            ++kitty_deletes_;
            return;
        }
        if (action == "p") {
            const std::uint32_t id = static_cast<std::uint32_t>(std::stoul(keys["i"]));
            // Showing one image leaves the others as they are, so several may be shown at once.
            for (auto& [other, image] : kitty_) image.shown = other == id ? true : image.shown;
            if (kitty_.count(id)) place(kitty_[id], keys);
            return;
        }
        kitty_keys_ = keys;
    }
    kitty_data_ += payload;
    // More chunks follow. The base64 text is joined first and decoded once at the end, so a chunk
    // need not end on a whole byte.
    if (keys.count("m") && keys["m"] == "1") return;
    // The transmission is whole.
    const std::string action = kitty_keys_.count("a") ? kitty_keys_["a"] : "t";
    const std::uint32_t id = kitty_keys_.count("i") ? static_cast<std::uint32_t>(std::stoul(kitty_keys_["i"])) : 0;
    if (const auto png = decode_png(base64_decode(kitty_data_))) {
        KittyImage& image = kitty_[id];
        image.picture = pc::Picture{png->width, png->height, png->rgb};
        // An image sent again under an id already on show stays on show, even if this transmission
        // does not ask for it.
        image.shown = image.shown || action == "T";
        // A width of 0 means the whole image to kitty(). The old rectangle must go first, since
        // place leaves it alone when no w is given.
        image.x = image.y = image.w = image.h = 0;
        place(image, kitty_keys_);
    }
    // Cleared even when the PNG could not be decoded; otherwise the next command would be taken
    // for another chunk.
    kitty_data_.clear();
    kitty_keys_.clear();
}

void ModelTerminal::dcs(std::string_view whole) {
    const auto q = whole.find('q');
    // Sixel data is introduced by a "q"; a control string without one is ignored.
    if (q == std::string_view::npos) return;
    std::string data(whole);
    unsigned char *pixels = nullptr, *palette = nullptr;
    int width = 0, height = 0, colours = 0;
    // On failure the picture decoded before stays in place.
    if (SIXEL_FAILED(sixel_decode_raw(reinterpret_cast<unsigned char*>(data.data()), static_cast<int>(data.size()),
                                      &pixels, &width, &height, &palette, &colours, nullptr)))
        return;
    pc::Picture picture{width, height, {}};
    picture.rgb.reserve(static_cast<std::size_t>(width) * height * 3);
    // `pixels` holds a palette index for each pixel and `palette` three bytes for each colour, so
    // index 5 has its red at byte 15.
    for (int i = 0; i < width * height; ++i)
        picture.rgb.insert(picture.rgb.end(), &palette[pixels[i] * 3], &palette[pixels[i] * 3] + 3);
    // The decoder allocates both buffers and leaves them to its caller to free.
    std::free(pixels);
    std::free(palette);
    sixel_ = std::move(picture);
}

void ModelTerminal::place(KittyImage& image, std::map<std::string, std::string>& keys) {
    // Without w the rectangle is left as it was. With it, x, y and h must be there too: a missing
    // key reads as an empty string, on which std::stoi throws.
    if (!keys.count("w")) return;
    image.x = std::stoi(keys["x"]);
    image.y = std::stoi(keys["y"]);
    image.w = std::stoi(keys["w"]);
    image.h = std::stoi(keys["h"]);
}

// Gives the picture of the first image found on show, cut to its rectangle; none if nothing is
// shown.
std::optional<pc::Picture> ModelTerminal::kitty() const {
    for (const auto& [id, image] : kitty_) {
        if (!image.shown) continue;
        if (image.w == 0) return image.picture;
        const pc::Picture& whole = image.picture;
        // A rectangle reaching outside the image gives no picture, and keeps the copy below within
        // its pixels.
        if (image.x + image.w > whole.width || image.y + image.h > whole.height) return std::nullopt;
        pc::Picture part{image.w, image.h, {}};
        for (int y = 0; y < image.h; ++y) {
            // Three bytes a pixel: in an image 640 wide, x = 10 and y = 2 start at (2 * 640 + 10)
            // * 3 = 3870.
            const auto* from = &whole.rgb[(static_cast<std::size_t>(image.y + y) * whole.width + image.x) * 3];
            part.rgb.insert(part.rgb.end(), from, from + static_cast<std::size_t>(image.w) * 3);
        }
        return part;
    }
    return std::nullopt;
}

// Rebuilds a picture drawn in block characters, a cell being one pixel wide and two high. The
// picture is the smallest rectangle holding all block cells; other cells inside it are turned into
// pixels as well.
std::optional<pc::Picture> ModelTerminal::half_blocks() const {
    // A block, or a blank in a colour of its own.
    auto block = [](const Cell& cell) {
        return cell.glyph == U'\u2580' || cell.glyph == U'\u2584' || cell.glyph == U'\u2588' ||
               (cell.glyph == U' ' && cell.bg);
    };
    // The bounds start inside out, so the first block found sets all four; a bottom still at -1
    // means there was none.
    int top = rows_, left = columns_, bottom = -1, right = -1;
    for (int r = 0; r < rows_; ++r)
        for (int c = 0; c < columns_; ++c)
            if (block(at(r, c))) {
                top = std::min(top, r);
                bottom = std::max(bottom, r);
                left = std::min(left, c);
                right = std::max(right, c);
            }
    if (bottom < 0) return std::nullopt;
    // Blocks over 80 columns and 25 rows give 80 x 50 pixels.
    pc::Picture picture{right - left + 1, 2 * (bottom - top + 1), {}};
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    for (int r = top; r <= bottom; ++r)
        for (int c = left; c <= right; ++c) {
            const Cell& cell = at(r, c);
            const pc::Rgb none{0, 0, 0};
            // A default colour counts as black.
            const pc::Rgb fg = cell.fg.value_or(none), bg = cell.bg.value_or(none);
            pc::Rgb halves[2] = {fg, bg};  // an upper half block
            // The lower half block has its foreground below, the full block in both halves, and a
            // blank shows its background in both.
            if (cell.glyph == U'\u2584') halves[0] = bg, halves[1] = fg;
            if (cell.glyph == U'\u2588') halves[1] = fg;
            if (cell.glyph == U' ') halves[0] = bg;
            for (int h = 0; h < 2; ++h) {
                // The cell's two halves go to neighbouring pixel rows: the second row of blocks (r
                // - top = 1) fills rows 2 and 3.
                std::uint8_t* px =
                    &picture.rgb[(static_cast<std::size_t>(2 * (r - top) + h) * picture.width + (c - left)) * 3];
                px[0] = halves[h].r;
                px[1] = halves[h].g;
                px[2] = halves[h].b;
            }
        }
    return picture;
}

}  // namespace test
