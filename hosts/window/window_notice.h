// The window's notices: a line or two of the host's own (a screenshot saved, a recording
// started or saved, the program ended) drawn over the picture by the window's
// presentation, after scaling, for a few seconds. They are never part of the VGA's
// picture, so no screenshot, recording or dump holds them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "machine/rom_font.h"
#include "machine/scanout.h"

namespace pc {

// How long a notice stays.
inline constexpr std::int64_t notice_us = 3'000'000;

// A notice's pixels: light text in the VGA's 8 x 16 glyphs on a dark, framed box.
struct NoticeImage {
    int width = 0, height = 0;
    std::vector<std::uint32_t> pixels;  // width x height, rows top to bottom
    int x = 0, y = 0;                   // its place in the picture's rectangle
    bool empty() const { return width == 0; }
};

// The lines `text` (UTF-8) takes in at most `columns` characters: broken at each "\n",
// and after a space or a slash where one is near the end of a line, else where the line
// is full.
std::vector<std::string> notice_lines(std::string_view text, int columns);

// The notice for `text` over a picture shown `picture_w` x `picture_h` pixels large: its
// glyphs magnified by whole factors as the picture grows, wrapped to fit its width, in
// the picture's bottom left corner (its last lines where not all fit). Characters CP437
// lacks show as "?".
NoticeImage draw_notice(const RomFont& font, std::string_view text, int picture_w, int picture_h,
                        const PixelLayout& layout);

// A screen's notice: the text it shows, drawn again only when the text or the picture's
// size changes.
class Notice {
public:
    explicit Notice(const RomFont& font) : font_(font) {}
    void set(std::string text) {
        text_ = std::move(text);
        drawn_ = false;
    }
    bool shown() const { return !text_.empty(); }
    // Changes whenever the image does.
    std::uint64_t version() const { return version_; }
    const NoticeImage& image(int picture_w, int picture_h, const PixelLayout& layout) {
        if (!drawn_ || picture_w != w_ || picture_h != h_ || !(layout == layout_)) {
            drawn_ = true;
            w_ = picture_w;
            h_ = picture_h;
            layout_ = layout;
            image_ = shown() ? draw_notice(font_, text_, w_, h_, layout_) : NoticeImage{};
            ++version_;
        }
        return image_;
    }

private:
    const RomFont& font_;
    std::string text_;
    NoticeImage image_;
    bool drawn_ = false;  // image_ is text_'s
    int w_ = 0, h_ = 0;
    PixelLayout layout_;
    std::uint64_t version_ = 0;
};

}  // namespace pc
