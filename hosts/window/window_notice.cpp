/*
 * Turns a message into a small block of packed pixels. draw_notice works out the glyph size and
 * the room from the picture, has notice_lines break the text into that many columns, keeps the
 * lines that fit and paints frame, box and glyphs into one image. Neither function keeps state,
 * and a result of width 0 means there is nothing to draw.
 */
#include "hosts/window/window_notice.h"

#include <algorithm>

#include "hosts/output/unicode.h"

namespace pc {
namespace {

constexpr int glyph_w = 8, glyph_h = 16;
constexpr Rgb text_colour{255, 255, 255}, box_colour{16, 16, 16}, frame_colour{170, 170, 170};

}  // namespace

std::vector<std::string> notice_lines(std::string_view text, int columns) {
    const std::u32string chars = utf8_code_points(text);
    std::vector<std::string> lines;
    if (columns < 1) return lines;
    // Each pass makes one line and moves start on by at least one: a blank line steps over its
    // newline, and a cut line holds at least one character. A newline at the very end adds no
    // blank line.
    for (std::size_t start = 0; start < chars.size();) {
        const auto from = chars.begin() + static_cast<std::ptrdiff_t>(start);
        const auto line_end = static_cast<std::size_t>(std::find(from, chars.end(), U'\n') - chars.begin());
        std::size_t end = std::min(line_end, start + static_cast<std::size_t>(columns));
        // With 10 columns "abcdefg hijk" is first cut at 10; the search back meets the space at
        // index 7, so end becomes 8 and the lines are "abcdefg" and "hijk".
        if (end < line_end) {
            // After the last space or slash in the line's second half, if there is one.
            for (std::size_t at = end; at > start + static_cast<std::size_t>(columns) / 2; --at) {
                if (chars[at - 1] == U' ' || chars[at - 1] == U'/') {
                    end = at;
                    break;
                }
            }
        }
        std::string line;
        for (std::size_t i = start; i < end; ++i) append_utf8(line, chars[i]);
        while (!line.empty() && line.back() == ' ') line.pop_back();
        lines.push_back(std::move(line));
        start = end == line_end ? end + 1 : end;
    }
    return lines;
}

NoticeImage draw_notice(const RomFont& font, std::string_view text, int picture_w, int picture_h,
                        const PixelLayout& layout) {
    // A glyph's dot is one pixel up to 600 rows, then as many as whole factors allow.
    const int k = std::max(1, picture_h / 600);
    const int cell_w = glyph_w * k, cell_h = glyph_h * k;
    const int margin = 8 * k, frame = k, inset = frame + 4 * k;
    // At 640 x 480, k is 1 and inset 5: columns are (640 - 16 - 10) / 8 = 76, rows (480 - 16 - 10)
    // / 16 = 28.
    const int columns = (picture_w - 2 * margin - 2 * inset) / cell_w;
    const int rows = (picture_h - 2 * margin - 2 * inset) / cell_h;
    if (columns < 1 || rows < 1) return {};
    std::vector<std::string> lines = notice_lines(text, columns);
    if (lines.empty()) return {};
    // The latest lines where not all fit.
    if (static_cast<int>(lines.size()) > rows) lines.erase(lines.begin(), lines.end() - rows);

    NoticeImage image;
    std::size_t longest = 0;
    std::vector<std::u32string> chars;
    for (const std::string& line : lines) {
        // Decoded again because the width counts characters, not UTF-8 bytes.
        chars.push_back(utf8_code_points(line));
        longest = std::max(longest, chars.back().size());
    }
    image.width = 2 * inset + static_cast<int>(longest) * cell_w;
    image.height = 2 * inset + static_cast<int>(lines.size()) * cell_h;
    image.x = margin;
    image.y = picture_h - margin - image.height;
    // All frame colour at first; the box fill below leaves a border k pixels wide.
    image.pixels.assign(static_cast<std::size_t>(image.width) * image.height, layout.pack(frame_colour));
    const std::uint32_t box = layout.pack(box_colour), ink = layout.pack(text_colour);
    for (int y = frame; y < image.height - frame; ++y)
        std::fill_n(&image.pixels[static_cast<std::size_t>(y) * image.width + frame], image.width - 2 * frame, box);
    for (std::size_t row = 0; row < chars.size(); ++row) {
        for (std::size_t column = 0; column < chars[row].size(); ++column) {
            const int code = unicode_to_cp437(chars[row][column]);
            const std::uint8_t* glyph = &font.glyphs_8x16[static_cast<std::size_t>(code < 0 ? '?' : code) * glyph_h];
            const int x0 = inset + static_cast<int>(column) * cell_w, y0 = inset + static_cast<int>(row) * cell_h;
            for (int y = 0; y < cell_h; ++y) {
                // Dividing by k repeats each glyph row and dot k times; bit 7 is the leftmost dot.
                const std::uint8_t bits = glyph[y / k];
                std::uint32_t* out = &image.pixels[static_cast<std::size_t>(y0 + y) * image.width + x0];
                for (int x = 0; x < cell_w; ++x)
                    if ((bits >> (7 - x / k)) & 1) out[x] = ink;
            }
        }
    }
    return image;
}

}  // namespace pc
