// The terminal's picture: the machine's display brought to a terminal of a given size
// with escape sequences, in the colours the terminal can show.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/terminal/terminal_picture.h"
#include "hosts/terminal/terminal_probe.h"
#include "hosts/terminal/tmux_pane.h"
#include "machine/display.h"

namespace pc {

class Machine;

// The colours a terminal can show. Chosen by PC_TERM_COLORS (16, 256 or 24); else the
// most of what the terminal answered at start (24-bit colour taken or named, a palette
// of 256) and what the environment says (COLORTERM=truecolor or 24bit, a TERM naming
// 256color), the 16 ANSI colours where neither tells more. Null when the setting is none
// of its values.
enum class TerminalColours { ansi16, xterm256, direct };
std::optional<TerminalColours> terminal_colours(const char* setting, const char* colorterm, const char* term,
                                                const TerminalAnswers& answers = {});

// Brings a terminal of a given size to the machine's picture with escape sequences.
// It remembers what it sent, so that each frame sends only the cells that changed.
// Text modes are drawn from the top left, a cell a column (two in 40-column modes);
// graphics as half blocks scaled to the terminal at 4:3, or as a picture where the
// terminal shows them (sixel, kitty), sent again only when it changed. A terminal with fewer rows
// than the text mode shows the rows around the cursor and a line saying what is cut off;
// one narrower than 80 columns gets a plain message instead. The host's notices go on
// that line too, over what is there.
class TerminalPainter {
public:
    explicit TerminalPainter(TerminalColours colours);

    void resize(int columns, int rows);
    void set_colours(TerminalColours colours);
    // A notice of the host's on the last row from the next paint on; empty for none.
    void set_notice(std::string notice) { notice_ = std::move(notice); }
    const std::string& notice() const { return notice_; }
    // Pictures go to the terminal outside tmux, through its passthrough, placed by the
    // pane's place there (null: straight to the terminal).
    void set_tmux_passthrough(std::optional<TmuxPane> pane);
    // How graphics modes are drawn, the terminal's cell in pixels, its sixel colour
    // registers (0: unknown) and largest sixel picture (0: no limit).
    void set_graphics(TerminalGraphics graphics, CellPixels cell, int colour_registers = 0, int sixel_width = 0,
                      int sixel_height = 0);
    TerminalGraphics graphics() const { return graphics_; }
    // The terminal's palette can be set (OSC 4) and repaints the cells drawn in it: the
    // 256-colour modes' half blocks go in its indices, the DAC's colours set in it, so
    // that a fade sends colours, not cells. Not with 16 colours.
    void set_settable_palette(bool settable);
    // Kitty graphics: an image held is shown again by moving its placement to a part of
    // it, and an image is scaled by the nearest pixel (kitty itself): the picture panned
    // over the mode's memory goes once and each frame moves its placement. Else each
    // frame goes as its dots.
    void set_kitty_holds_images(bool holds);
    // A sixel picture drawn over part of the last one leaves the rest of it on the
    // terminal, and replaces the whole cells it covers: only the rows of cells that
    // changed are sent.
    void set_sixel_keeps_rows(bool keeps);
    // The terminal's contents are unknown (resumed, resized): repaint everything.
    void invalidate();
    // Appends what brings the terminal to the machine's picture at its frame count. With
    // `deferred`, a picture to send is left there to be encoded (its place in `out` marked)
    // instead of being encoded here.
    void paint(const Machine& machine, std::string& out, std::unique_ptr<PictureJob>* deferred = nullptr);
    // What leaves the terminal plain: colours reset, the host's line on the last row
    // cleared, the cursor visible below the last row of the screen (a picture cleared
    // away, the cursor at the top). Where the terminal has no row below it, the screen
    // moves up one so that what follows does not write over it.
    std::string leave_sequence() const;
    // The terminal rows the last paint covered.
    int rows_used() const { return rows_used_; }
    // The last paint asked for a larger terminal instead of showing the screen.
    bool too_small() const { return layout_ == Layout::message; }
    // The last paint sent a picture (sixel or kitty).
    bool sent_picture() const { return sent_picture_; }

    // The kitty image the pictures are shown as.
    static constexpr std::uint32_t kitty_image_id = 7437;

private:
    struct Cell {
        char32_t glyph = U' ';
        std::uint32_t fg = default_colour;
        std::uint32_t bg = default_colour;
        bool underline = false;
        bool reverse = false;  // the terminal's own reverse video (the cut-off mark)
        bool operator==(const Cell&) const = default;
    };
    static constexpr std::uint32_t default_colour = 0xFFFFFFFFu;
    static constexpr std::uint32_t palette_colour = 0x01000000u;  // | an index of the terminal's palette we set
    enum class Layout { none, text, graphics, picture, message };

    std::uint32_t colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) const;
    void compose_text(const Machine& machine);
    void compose_graphics(const Machine& machine);
    bool compose_palette_graphics(const Machine& machine, int x0, int y0, int w, int h, int cell_rows);
    void compose_picture(const Machine& machine);
    void choose_kitty_image(const Machine& machine, bool on_terminal, PictureJob& job);
    bool choose_sixel_rows(bool on_terminal, PictureJob& job);
    void compose_message(const std::u32string& text);
    void compose_cut_mark(int top, int shown, int total);
    void compose_status_line(const std::string& text);
    // Picture bytes as they go to the terminal: through tmux's passthrough where it is used.
    std::string to_terminal(const std::string& bytes) const;
    void emit(std::string& out, std::unique_ptr<PictureJob>* deferred);
    void move_to(int row, int column, std::string& out);
    Cell drawn_as(const Cell& cell) const;
    void shift_rows(std::string& out);
    void set_pen(const Cell& cell, std::string& out);

    TerminalColours colours_;
    int columns_ = 80, rows_ = 24;
    std::vector<Cell> shown_, next_;  // columns_ x rows_
    bool shown_valid_ = false;
    Layout layout_ = Layout::none;
    int layout_key_ = 0;  // the layout's size: a change clears the terminal
    int rows_used_ = 0;
    bool status_line_ = false;  // the last paint drew the host's line on the last row
    std::string notice_;
    std::optional<TmuxPane> tmux_;
    int view_top_ = 0;  // the first screen row shown when the terminal has fewer rows
    // The terminal's cursor and pen as the last output left them (-1: unknown).
    int cursor_row_ = -1, cursor_column_ = -1;
    bool pen_known_ = false;
    Cell pen_;
    int cursor_visible_ = -1;
    int cursor_style_ = -1;
    // The hardware cursor for this frame: cell, visibility and DECSCUSR style.
    int want_cursor_row_ = 0, want_cursor_column_ = 0;
    bool want_cursor_visible_ = false;
    int want_cursor_style_ = 0;
    Picture picture_;
    // Half blocks in the terminal's palette: which of its entries shows each DAC index,
    // what each entry holds (-1: unknown), and what this paint sets in it.
    bool settable_palette_ = false;
    bool palette_mapped_ = false;
    bool palette_touched_ = false;  // the terminal's palette is ours, to be reset
    std::array<std::uint8_t, 256> entry_of_{};
    std::array<std::int64_t, 256> entry_holds_{};
    std::string palette_changes_;
    // Pictures: how they are drawn and the last one sent.
    TerminalGraphics graphics_ = TerminalGraphics::blocks;
    CellPixels cell_;
    int colour_registers_ = 0, sixel_width_ = 0, sixel_height_ = 0;
    PictureBox box_;
    PixelPicture pixels_{PixelLayout{}, true};  // the last picture sent, or being sent
    // Kitty: the mode's memory as the last two paints found it, and what the terminal's
    // image holds where it is that canvas.
    GraphicsCanvas canvas_, last_canvas_;
    bool have_last_canvas_ = false;
    IndexedPicture kitty_canvas_;
    bool kitty_holds_canvas_ = false;
    int kitty_top_ = 0, kitty_bottom_ = 0;  // the canvas's lines the image holds
    bool keeps_sixel_rows_ = false;
    bool kitty_holds_images_ = false;
    IndexedPicture sixel_shown_;  // the last sixel picture's pixels (the VGA's, not scaled)
    std::uint64_t canvas_since_ = 0;  // the frame from which the canvas has stood as it is
    std::array<PictureRect, 8> recent_windows_{};  // the frame's window at the last paints, newest first
    // A canvas that changes again within this many frames (a fade's step) goes as frames.
    static constexpr std::uint64_t kitty_settle_frames = 8;
    bool picture_on_terminal_ = false;
    std::unique_ptr<PictureJob> job_;  // this paint's picture
    bool sent_picture_ = false;
    bool kitty_shown_ = false;  // an image may be on the terminal
};

}  // namespace pc
