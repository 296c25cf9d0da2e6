// The closing wipe and the mode flicker, watched at every wait and mode change through
// the machine's trace.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dravint/application.h"
#include "dravint/closing_effects.h"
#include "machine/machine.h"
#include "test_support.h"

namespace {

// What the machine looked like when it logged an event: the mode and the text screen.
struct Moment {
    std::string event;  // "delay 50", "mode 19", ...
    pc::Micros t = 0;
    int rows = 0;  // the console's screen size
    int columns = 0;
    int cursor_x = 0;
    int cursor_y = 0;
    bool graphics = false;
    bool chain4 = false;
    // Worked out from the planes in text modes too, but the tests read it only where graphics is
    // true.
    bool planes_clear = false;  // a graphics screen shows nothing
    // Its size follows the mode: 4000 bytes for 25 x 80, 2000 for 25 x 40, 8000 for 50 x 80.
    std::vector<std::uint8_t> text;  // text memory, rows x columns x 2
};

// Sits in the machine's trace link for as long as it lives, so it must be destroyed before the
// machine is. Each snapshot is taken inside the trace call, which shows the screen as it was at
// the event and not as the effect left it at the end.
class Recorder : public pc::TraceSink {
public:
    // Starts from a copy of the current links and replaces the trace alone, so the host and the
    // other links keep working while it records.
    explicit Recorder(pc::Machine& m) : m_(m), before_(m.links()) {
        pc::MachineLinks links = before_;
        links.trace = this;
        m_.attach(links);
    }
    ~Recorder() override { m_.attach(before_); }

    void event(pc::Micros t, const pc::TraceEvent& event) override {
        std::string kind;
        // Events of other kinds are dropped, which lets the tests find a moment by counting: 25
        // for the wipe, and pairs of mode and delay for the flicker.
        if (const auto* delay = std::get_if<pc::trace_event::Delay>(&event))
            kind = "delay " + std::to_string(delay->ms);
        else if (const auto* mode = std::get_if<pc::trace_event::ModeSet>(&event))
            kind = "mode " + std::to_string(mode->mode);
        else
            return;
        // The values are matched to Moment's fields by position, so a field added or moved there
        // must be added or moved here. The text is filled in below.
        Moment moment{kind, t, screen_rows(), screen_columns(), where_x(), where_y(), m_.vga.graphics_mode,
                      m_.vga.chain4(), planes_clear(), {}};
        const auto* begin = m_.text_memory.data();
        moment.text.assign(begin, begin + screen_rows() * screen_columns() * 2);
        moments.push_back(std::move(moment));
    }

    std::vector<Moment> moments;

private:
    bool planes_clear() const {
        for (const auto& plane : m_.vga.planes)
            if (std::any_of(plane.begin(), plane.end(), [](std::uint8_t b) { return b != 0; })) return false;
        return true;
    }
    pc::Machine& m_;
    pc::MachineLinks before_;
};

// Column and row count from 1; byte 0 is the character and byte 1 the attribute. The row length is
// the moment's own, so column 34 of row 2 on a 40-column screen is at (40 + 33) * 2 = 146.
std::uint8_t cell(const Moment& m, int column, int row, int byte = 0) {
    return m.text[((row - 1) * m.columns + (column - 1)) * 2 + byte];
}

std::string row_of(const Moment& m, int row) {
    std::string s;
    for (int column = 1; column <= m.columns; ++column) s += static_cast<char>(cell(m, column, row));
    return s;
}

// Row r of the screen full of 'A' + r - 1 in attribute r, so every row tells where it came from.
void fill_rows(pc::Machine& m) {
    for (int row = 1; row <= 25; ++row)
        for (int column = 1; column <= 80; ++column) {
            // Rows run from 'A' to 'Y'. The letter is what identifies a row beyond doubt, since
            // row 15's attribute equals the wipe's fill, 0x0F.
            m.text_memory[((row - 1) * 80 + column - 1) * 2] = static_cast<std::uint8_t>('A' + row - 1);
            m.text_memory[((row - 1) * 80 + column - 1) * 2 + 1] = static_cast<std::uint8_t>(row);
        }
}

// --------------------------------------------------------------- wipe

TEST(ClosingWipe, SlidesTheScreenDownOneRowPerWaitUntilBlank) {
    test::Rig rig;
    fill_rows(rig.machine);
    // An unusual cursor position and colour, so that the checks at the end can tell whether the
    // wipe put them back or left them alone.
    goto_xy(30, 17);
    set_text_color(12);
    const std::uint8_t attribute = TextAttr;
    Recorder recorder(rig.machine);
    const pc::Micros start = rig.machine.now();
    closing_wipe();

    ASSERT_EQ(recorder.moments.size(), 25u);
    for (int scrolls = 1; scrolls <= 25; ++scrolls) {
        SCOPED_TRACE("after scroll " + std::to_string(scrolls));
        const Moment& m = recorder.moments[scrolls - 1];
        EXPECT_EQ(m.event, "delay 50");
        // The first scroll comes before the first wait, and a delay is logged before its time
        // passes, so the moment after scroll 1 is at the start time itself.
        EXPECT_EQ(m.t, start + pc::Micros(scrolls - 1) * 50'000);
        for (int row = 1; row <= 25; ++row) {
            // After 3 scrolls row 5 shows original row 2, 'B', while rows 1 to 3 give 0 or less
            // and must be blank. After 25 scrolls even row 25 gives 0.
            const int from = row - scrolls;  // the original row now shown here, if any
            const std::string expected(80, from >= 1 ? static_cast<char>('A' + from - 1) : ' ');
            ASSERT_EQ(row_of(m, row), expected) << "row " << row;
            for (int column = 1; column <= 80; ++column)
                ASSERT_EQ(cell(m, column, row, 1), from >= 1 ? from : 0x0F) << "row " << row;
        }
    }
    // The blank screen gets its wait too: 25 waits of 50 ms, 1.25 s in all.
    EXPECT_EQ(rig.machine.now(), start + 25 * 50'000u);
    EXPECT_EQ(where_x(), 30);
    EXPECT_EQ(where_y(), 17);
    EXPECT_EQ(TextAttr, attribute);
    EXPECT_EQ(scroll_window.left, 1);
    EXPECT_EQ(scroll_window.top, 1);
    EXPECT_EQ(scroll_window.right, 80);
    EXPECT_EQ(scroll_window.bottom, 25);
}

TEST(ClosingWipe, ScrollMovesOnlyTheWindowAndFillsWithTheLowBitsOfEachColour) {
    const struct {
        // The fill keeps three bits of the background and four of the foreground: 9 becomes 1 and
        // 31 becomes 15, which makes 0x1F.
        std::uint8_t background, foreground, fill;
    } cases[] = {{0, 15, 0x0F}, {1, 14, 0x1E}, {9, 31, 0x1F}};
    for (const auto& c : cases) {
        SCOPED_TRACE("colours (" + std::to_string(c.background) + ", " + std::to_string(c.foreground) + ")");
        test::Rig rig;
        fill_rows(rig.machine);
        set_scroll_window(3, 2, 10, 5);
        scroll_window_down(c.background, c.foreground);
        for (int row = 1; row <= 25; ++row)
            for (int column = 1; column <= 80; ++column) {
                const bool inside = column >= 3 && column <= 10 && row >= 2 && row <= 5;
                // Inside the window row 3 shows row 2 and row 5 shows row 4, while the old row 5
                // is lost. Row 1 lies outside, so row 2 turns blank instead of taking its letters.
                const int from = inside ? row - 1 : row;
                if (inside && row == 2) {
                    ASSERT_EQ(rig.ch(column, row), ' ') << column << ", " << row;
                    ASSERT_EQ(rig.attr(column, row), c.fill) << column << ", " << row;
                } else {
                    ASSERT_EQ(rig.ch(column, row), 'A' + from - 1) << column << ", " << row;
                    ASSERT_EQ(rig.attr(column, row), from) << column << ", " << row;
                }
            }
        EXPECT_EQ(where_x(), 1);
        EXPECT_EQ(where_y(), 1);
    }
}

// --------------------------------------------------------------- flicker

struct FlickerRun {
    std::vector<Moment> moments;
    pc::Micros elapsed = 0;
    std::uint8_t startup_attr = 0;
};

// Runs the flicker after a start-up on a screen whose attribute is white on blue, so that
// the start-up attribute shows in every word and in the title's background.
FlickerRun run_flicker(test::Rig& rig, std::uint16_t delay) {
    // This has to come before the start-up, which takes its attribute from this cell without the
    // blink bit: 0x9E gives 0x1E.
    rig.machine.text_memory[1] = 0x9E;  // blinking yellow on blue under the cursor
    console_start_up();
    FlickerRun run;
    // Read before the flicker runs, because the flicker ends with another attribute in TextAttr.
    run.startup_attr = TextAttr;
    typewriter_delay = delay;
    // Attached after the start-up, so that moment 0 is the flicker's own first mode change.
    Recorder recorder(rig.machine);
    const pc::Micros start = rig.machine.now();
    mode_flicker();
    run.elapsed = rig.machine.now() - start;
    run.moments = recorder.moments;
    return run;
}

TEST(ModeFlicker, ThirteenModesEachWithItsWordAndItsWait) {
    test::Rig rig;
    const FlickerRun run = run_flicker(rig, 100);
    ASSERT_EQ(run.startup_attr, 0x1E);
    const struct {
        int mode;
        bool planar;
        // The word starts at column 34 on the 40-column screens and at 74 on the 80-column ones,
        // so the column also tells the expected width.
        int column;   // 0: not shown (graphics)
        const char* word;
        bool line_end;
        int rows;
    } steps[] = {
        {19, false, 0, "", false, 25},       {19, true, 0, "", false, 25},
        {19, false, 0, "", false, 25},       {19, true, 0, "", false, 25},
        {19, false, 0, "", false, 25},       {1, false, 34, "three", false, 25},
        {3, false, 74, "three", true, 25},   {2, false, 74, "three", false, 25},
        {0, false, 34, "THREE", false, 25},  {7, false, 74, "three", false, 25},
        {3, false, 74, "THREE", false, 50},  {1, false, 34, "THREE", true, 25},
        {3, false, 74, "three", true, 25},
    };
    ASSERT_EQ(run.moments.size(), 26u);
    for (std::size_t s = 0; s < 13; ++s) {
        SCOPED_TRACE("step " + std::to_string(s + 1));
        const auto& step = steps[s];
        // Moments come in pairs: the mode change at 2s, and at 2s + 1 the wait, by which time the
        // word has been written.
        const Moment& change = run.moments[2 * s];
        const Moment& wait = run.moments[2 * s + 1];
        EXPECT_EQ(change.event, "mode " + std::to_string(step.mode));
        EXPECT_EQ(wait.event, "delay 100");
        EXPECT_EQ(wait.t, change.t);  // the wait is the only time that passes
        // The first step has no wait before it, and 2 * s - 1 would wrap round in an unsigned
        // index.
        if (s > 0) {
            EXPECT_EQ(change.t, run.moments[2 * s - 1].t + 100'000);
        }
        EXPECT_EQ(wait.graphics, step.column == 0);
        if (step.column == 0) {
            // Both kinds of graphics step log mode 19, so only the chain-4 state tells the planar
            // ones apart.
            EXPECT_EQ(wait.chain4, !step.planar);
            EXPECT_TRUE(wait.planes_clear);  // the word went to text memory, not to the screen
            continue;
        }
        EXPECT_EQ(wait.rows, step.rows);
        EXPECT_EQ(wait.columns, step.column == 34 ? 40 : 80);
        // The word alone on a cleared screen, in the start-up attribute.
        std::string expected_row(wait.columns, ' ');
        expected_row.replace(step.column - 1, 5, step.word);
        EXPECT_EQ(row_of(wait, 1), expected_row);
        for (int row = 2; row <= wait.rows; ++row) EXPECT_EQ(row_of(wait, row), std::string(wait.columns, ' ')) << row;
        for (int column = step.column; column < step.column + 5; ++column) EXPECT_EQ(cell(wait, column, 1, 1), 0x1E);
        // Five letters from column 74 leave the cursor at 79, and from 34 at 39; a line end takes
        // it to column 1 of row 2.
        EXPECT_EQ(wait.cursor_x, step.line_end ? 1 : step.column + 5);
        EXPECT_EQ(wait.cursor_y, step.line_end ? 2 : 1);
    }
    EXPECT_EQ(run.elapsed, 13 * 100'000u);

    // The title right after the last wait: row 23 was blank then.
    EXPECT_EQ(row_of(run.moments.back(), 23), std::string(80, ' '));
    // No mode change follows the last wait, so the thirteenth word is still there above the title.
    EXPECT_EQ(rig.row_text(1, 74, 78), "three");
    EXPECT_EQ(rig.row_text(23), "pack thre" + std::string(71, ' '));
    // The title's background is the 1 of the start-up attribute 0x1E; only the foreground changes,
    // to 15 for eight letters and to 4 for the ninth.
    for (int column = 1; column <= 8; ++column) EXPECT_EQ(rig.attr(column, 23), 0x1F) << column;
    EXPECT_EQ(rig.attr(9, 23), 0x14);
    EXPECT_EQ(where_x(), 10);
    EXPECT_EQ(where_y(), 23);
    EXPECT_EQ(TextAttr, 0x14);
    EXPECT_EQ(screen_rows(), 25);
}

TEST(ModeFlicker, WithoutATypewriterDelayNoTimePasses) {
    test::Rig rig;
    const FlickerRun run = run_flicker(rig, 0);
    EXPECT_EQ(run.elapsed, 0u);
    // A zero delay is still requested and logged once per mode, so the steps are the same and only
    // the time is gone.
    EXPECT_EQ(std::count_if(run.moments.begin(), run.moments.end(), [](const Moment& m) { return m.event == "delay 0"; }), 13);
    EXPECT_EQ(rig.row_text(23, 1, 9), "pack thre");
}

}  // namespace
