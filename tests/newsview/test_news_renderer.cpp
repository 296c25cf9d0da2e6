// The ANSI renderer beside its script tests (scripts/*.test): wherever blocks end; the
// file reader's blocks, line count and file errors; the real art files of the corpus;
// the shipped news file.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/files/host_disk.h"
#include "newsview/news_renderer.h"
#include "headless_run.h"
#include "test_support.h"

namespace {

const std::string CSI = "\x1b[";

std::string repeat(const std::string& s, int n) {
    std::string out;
    for (int i = 0; i < n; ++i) out += s;
    return out;
}

std::string padded_to(std::string bytes, std::size_t size) {
    bytes.resize(size, '\0');  // NUL leaves no trace
    return bytes;
}

struct Memory {
    std::vector<std::uint8_t> screen = std::vector<std::uint8_t>(virtual_screen_bytes, 0xEE);
    std::uint16_t line_count = 0;

    std::uint8_t ch(int column, int row) const { return screen[(row - 1) * 160 + (column - 1) * 2]; }
    std::uint8_t attr(int column, int row) const { return screen[(row - 1) * 160 + (column - 1) * 2 + 1]; }
    bool row_blank(int row) const {
        for (int c = 1; c <= 80; ++c)
            if (ch(c, row) != 0x20 || attr(c, row) != 0x07) return false;
        return true;
    }
};

Memory render_memory(const std::string& bytes) {
    Memory m;
    AnsiRenderer r(m.screen.data(), virtual_screen_lines);
    render_news_bytes(r, reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
    m.line_count = r.line_count();
    return m;
}

// A block may end anywhere, in a sequence or just after its escape: random bytes rich in
// what the parser reads, taken whole, in random pieces and byte by byte, leave the same
// page and the same renderer.
TEST(NewsRenderer, WhereBlocksEndChangesNothing) {
    const std::string alphabet = std::string("\x1b[;0123456789ABCDHfJKmsu\r\n\b\t\x0c x?\xdb") + '\0';
    std::mt19937 random(1197);
    for (int round = 0; round < 2000; ++round) {
        std::string bytes;
        for (std::size_t n = random() % 400; bytes.size() < n;) {
            if (random() % 16 == 0)
                bytes += repeat(CSI + "s", 1 + static_cast<int>(random() % 4));  // saves in a run
            else
                bytes += random() % 5 == 0 ? static_cast<char>(random()) : alphabet[random() % alphabet.size()];
        }
        std::replace(bytes.begin(), bytes.end(), '\x1a', 'z');  // it would end a piece
        const auto lines = static_cast<std::uint16_t>(2 + random() % 30);
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes.data());

        struct Run {
            std::vector<std::uint8_t> screen;
            AnsiRenderer r;
            explicit Run(std::uint16_t lines) : screen(lines * virtual_line_bytes), r(screen.data(), lines) {}
        };
        std::vector<std::unique_ptr<Run>> runs;
        for (std::size_t way = 0; way < 3; ++way) {
            Run& run = *runs.emplace_back(std::make_unique<Run>(lines));
            for (std::size_t at = 0; at < bytes.size();) {
                const std::size_t n = std::min(bytes.size() - at, way == 0 ? bytes.size() : way == 1 ? 1 + random() % 9 : 1);
                run.r.render_block(data + at, static_cast<std::uint16_t>(n));
                at += n;
            }
        }
        for (std::size_t way = 1; way < runs.size(); ++way)
            ASSERT_TRUE(runs[0]->screen == runs[way]->screen && runs[0]->r.same_state(runs[way]->r))
                << "round " << round << ", way " << way;
    }
}

// --- the file reader: 4096-byte blocks through the DOS file calls

struct FileRun {
    int exit_code = 0;
    Memory m;
};

FileRun render_file(const std::string& bytes, const std::vector<pc::DosFault>& faults = {}) {
    test::ScratchDir dir;
    std::ofstream(dir.path / "news1197.klw", std::ios::binary) << bytes;
    test::Rig rig;
    pc::DosConfig config;
    config.faults = faults;
    rig.machine.dos.configure(config);
    rig.machine.dos.set_disk(pc::make_host_disk());
    FileRun run;
    run.exit_code = rig.run([&] {
        render_news_file("news1197.klw", run.m.screen.data(), virtual_screen_lines, run.m.line_count);
    });
    return run;
}

int count_cells(const Memory& m, std::uint8_t ch) {
    int n = 0;
    for (std::size_t i = 0; i < m.screen.size(); i += 2) n += m.screen[i] == ch;
    return n;
}

TEST(NewsFile, EmptyFileGivesOneBlankLine) {
    const FileRun run = render_file("");
    EXPECT_EQ(run.exit_code, -1);
    EXPECT_EQ(run.m.line_count, 1);
    for (int row = 1; row <= virtual_screen_lines; ++row) ASSERT_TRUE(run.m.row_blank(row)) << row;
}

TEST(NewsFile, EndMarkerEndsOnlyItsOwnBlock) {
    // In the last block: nothing after the marker shows.
    const FileRun last = render_file(std::string(99, 'a') + "\x1a" + std::string(200, 'X'));
    EXPECT_EQ(count_cells(last.m, 'a'), 99);
    EXPECT_EQ(count_cells(last.m, 'X'), 0);

    // In a full block: the rest of that block is skipped, the next block is drawn.
    const FileRun full = render_file(std::string(3999, 'a') + "\x1a" + std::string(96, 'X') + std::string(904, 'b'));
    EXPECT_EQ(count_cells(full.m, 'a'), 3999);
    EXPECT_EQ(count_cells(full.m, 'X'), 0);
    EXPECT_EQ(count_cells(full.m, 'b'), 904);
    EXPECT_EQ(full.m.ch(80, 50), 'b');  // the next block goes on where the first left off
    EXPECT_EQ(full.m.line_count, 62);   // 3999 + 904 characters end on row 62
}

TEST(NewsFile, SequenceCutByBlockEndCarriesOn) {
    const std::string cut_plain = padded_to("", 4096 - 5) + CSI + "1;3" + "4mX";
    const std::string cut_after_marker = padded_to("", 4096 - 6) + CSI + "1;3" + "\x1a" + "4mX";
    for (const std::string& bytes : {cut_plain, cut_after_marker}) {
        const FileRun run = render_file(bytes);
        EXPECT_EQ(run.m.ch(1, 1), 'X');
        EXPECT_EQ(run.m.attr(1, 1), 0x09);  // bright blue
        EXPECT_EQ(run.m.ch(2, 1), ' ');     // "4m" was not printed
    }
}

TEST(NewsFile, LineCountIsTheCursorRowAtBlockEnds) {
    const std::string hundred = repeat("line\r\n", 99) + "line";
    const struct {
        const char* what;
        std::string bytes;
        int line_count;
    } counts[] = {
        {"100 lines", hundred, 100},
        {"100 lines ended by CR LF", hundred + "\r\n", 101},
        {"100 lines, then home", hundred + CSI + "H", 1},
        {"row 201 at the end of block 1, home in block 2", padded_to(CSI + "200B", 4096) + CSI + "H\n\nx", 201},
        {"row 201 left again within block 1", padded_to(CSI + "200B" + CSI + "H", 4096) + "\n\nx", 3},
        {"never past the last text row", std::string(2000, '\n'), 1499},
    };
    for (const auto& c : counts) {
        SCOPED_TRACE(c.what);
        const FileRun run = render_file(c.bytes);
        EXPECT_EQ(run.exit_code, -1);
        EXPECT_EQ(run.m.line_count, c.line_count);
        EXPECT_TRUE(run.m.row_blank(virtual_screen_lines));
    }
}

TEST(NewsFile, FileErrorsEndTheProgramWithTheirCode) {
    const std::string two_blocks(5000, 'a');
    const struct {
        pc::DosFault fault;
        int exit_code;
    } faults[] = {
        {{"open", 1, 5}, 5},    // access denied
        {{"read", 1, 5}, 5},
        {{"read", 2, 162}, 162},  // a critical error in the second block
        {{"seek", 1, 6}, 6},    // the end-of-file test
        {{"close", 1, 6}, 6},
    };
    for (const auto& f : faults) {
        SCOPED_TRACE(f.fault.op + ":" + std::to_string(f.fault.nth));
        EXPECT_EQ(render_file(two_blocks, {f.fault}).exit_code, f.exit_code);
    }
}

// --- real art files

TEST(NewsRendererCorpus, RealFilesKeepTheBounds) {
    const std::filesystem::path corpus = KELWARN_SOURCE_DIR "/../shared/corpus/ansi";
    if (!std::filesystem::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (entry.path().extension() != ".ans") continue;
        ++files;
        SCOPED_TRACE(entry.path().filename().string());
        const std::string bytes = test::read_file(entry.path());

        const FileRun run = render_file(bytes);
        ASSERT_EQ(run.exit_code, -1);
        EXPECT_GE(run.m.line_count, 1);
        EXPECT_LE(run.m.line_count, 1499);
        EXPECT_TRUE(run.m.row_blank(virtual_screen_lines));  // text never reaches line 1500

        // Byte by byte in memory: the renderer stays in bounds after every byte, and the
        // result is the file reader's.
        Memory m;
        AnsiRenderer r(m.screen.data(), virtual_screen_lines);
        bool in_bounds = true;
        for (std::size_t block = 0; block < bytes.size() && in_bounds; block += news_block_bytes) {
            const std::size_t end = std::min(bytes.size(), block + news_block_bytes);
            for (std::size_t i = block; i < end && in_bounds; ++i) {
                const auto b = static_cast<std::uint8_t>(bytes[i]);
                if (b == 0x1A) break;  // the rest of the block is skipped
                r.render_block(&b, 1);
                in_bounds = r.in_bounds();
                if (!in_bounds) ADD_FAILURE() << "out of bounds after byte " << i;
            }
        }
        EXPECT_TRUE(m.screen == run.m.screen);
    }
    EXPECT_GT(files, 0);
}

// --- the shipped news file

// Every box on the page is closed: each top-left corner has its other three corners, both
// sides and its bottom edge whole on every row, and no corner stands outside such a box, so
// text set beside or inside a box that cut any of its edges shows here.
TEST(ShippedNewsFile, EveryBoxIsClosedOnEveryRow) {
    const Memory m = render_memory(test::read_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw"));
    constexpr std::uint8_t top_left = 0xDA, top_right = 0xBF, bottom_left = 0xC0, bottom_right = 0xD9,
                           vertical = 0xB3, horizontal = 0xC4;
    auto is_corner = [](std::uint8_t c) {
        return c == top_left || c == top_right || c == bottom_left || c == bottom_right;
    };
    std::vector<bool> in_a_box(std::size_t(virtual_screen_lines) * 80 + 81);
    auto mark = [&](int column, int row) { in_a_box[std::size_t(row) * 80 + column] = true; };
    int boxes = 0;
    for (int top = 1; top <= virtual_screen_lines; ++top) {
        for (int left = 1; left <= 80; ++left) {
            if (m.ch(left, top) != top_left) continue;
            SCOPED_TRACE("the box from row " + std::to_string(top) + ", column " + std::to_string(left));
            int right = left + 1;
            while (right <= 80 && m.ch(right, top) != top_right) ++right;
            int bottom = top + 1;
            while (bottom <= virtual_screen_lines && m.ch(left, bottom) != bottom_left) ++bottom;
            if (right > 80 || bottom > virtual_screen_lines) {
                ADD_FAILURE() << (right > 80 ? "no top-right corner" : "no bottom-left corner");
                continue;
            }
            ++boxes;
            EXPECT_EQ(m.ch(right, bottom), bottom_right) << "row " << bottom << ", column " << right;
            for (int row = top + 1; row < bottom; ++row) {
                EXPECT_EQ(m.ch(left, row), vertical) << "left side, row " << row;
                EXPECT_EQ(m.ch(right, row), vertical) << "right side, row " << row;
            }
            for (int column = left + 1; column < right; ++column)
                EXPECT_EQ(m.ch(column, bottom), horizontal) << "bottom edge, column " << column;
            mark(left, top), mark(right, top), mark(left, bottom), mark(right, bottom);
        }
    }
    EXPECT_GT(boxes, 0);
    for (int row = 1; row <= virtual_screen_lines; ++row) {
        for (int column = 1; column <= 80; ++column) {
            if (is_corner(m.ch(column, row))) {
                EXPECT_TRUE(in_a_box[std::size_t(row) * 80 + column])
                    << "a corner outside any box at row " << row << ", column " << column;
            }
        }
    }
}

// The SAUCE record behind the 0x1A marker is not drawn: both lie in the file's last
// 4096-byte block, and the record describes the text before the marker.
TEST(ShippedNewsFile, SauceRecordStaysBehindTheEndMarker) {
    const std::string bytes = test::read_file(KELWARN_SOURCE_DIR "/newsview/news1197.klw");
    constexpr std::size_t sauce_bytes = 128;
    ASSERT_GT(bytes.size(), sauce_bytes + 1);
    const std::size_t text_bytes = bytes.size() - sauce_bytes - 1;
    EXPECT_EQ(bytes[text_bytes], '\x1a');
    EXPECT_EQ(text_bytes / news_block_bytes, (bytes.size() - 1) / news_block_bytes);
    const std::string sauce = bytes.substr(text_bytes + 1);
    EXPECT_EQ(sauce.substr(0, 7), "SAUCE00");
    auto field = [&](std::size_t at, int size) {
        std::uint32_t v = 0;
        for (int i = size - 1; i >= 0; --i) v = v << 8 | static_cast<std::uint8_t>(sauce[at + i]);
        return v;
    };
    EXPECT_EQ(field(90, 4), text_bytes);  // the file size it describes
    EXPECT_EQ(field(94, 1), 1u);          // character art
    EXPECT_EQ(field(96, 2), 80u);         // columns
    EXPECT_EQ(field(98, 2), render_memory(bytes).line_count);
}

}  // namespace
