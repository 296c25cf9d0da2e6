// The modelled VGA, clock and DOS, driven through the console's port and file services.
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "console/console.h"
#include "hosts/files/host_disk.h"
#include "machine/machine.h"
#include "console/ports.h"
#include "test_support.h"

namespace {

void planar_setup() {
    // The planar display as the intro sets it up: chain-4 off, byte mode, offset 80.
    set_video_mode(0x13);
    port_write(0x3C4, 0x04);
    port_write(0x3C5, static_cast<std::uint8_t>((port_read(0x3C5) & 0xC7) | 0x04));
    port_write(0x3D4, 0x14);
    port_write(0x3D5, static_cast<std::uint8_t>(port_read(0x3D5) & ~0x40));
    port_write(0x3D4, 0x17);
    port_write(0x3D5, static_cast<std::uint8_t>(port_read(0x3D5) | 0x40));
    port_write_word(0x3D4, 0x5013);
}

TEST(Vga, PlaneWriteAddressesThePlanarScreen) {
    test::Rig rig;
    planar_setup();
    struct Case { std::uint16_t x, y; int plane; int offset; };
    const Case cases[] = {{0, 0, 0, 0}, {3, 0, 3, 0}, {4, 0, 0, 1}, {0, 1, 0, 160}, {639, 399, 3, 63999}};
    std::uint8_t colour = 10;
    for (const Case& c : cases) {
        rig.machine.vga.clear_planes();
        plane_write(c.x, c.y, colour);
        EXPECT_EQ(rig.machine.vga.planes[c.plane][c.offset], colour) << c.x << "," << c.y;
        for (int p = 0; p < 4; ++p) {
            if (p != c.plane) {
                EXPECT_EQ(rig.machine.vga.planes[p][c.offset], 0) << "plane " << p;
            }
        }
        ++colour;
    }
}

TEST(Vga, ChainedWritesSpreadOverThePlanes) {
    test::Rig rig;
    set_video_mode(0x13);
    video_store(321, 7);  // pixel (1, 1)
    EXPECT_EQ(rig.machine.vga.planes[1][320], 7);
    EXPECT_EQ(rig.machine.vga.window_read(321), 7);
}

TEST(Vga, DacTakesRedGreenBlueAndMovesOn) {
    test::Rig rig;
    set_dac_color(5, 1, 2, 3);
    port_write(0x3C9, 63);  // the next entry's red
    const auto& dac = rig.machine.vga.dac;
    EXPECT_EQ(dac[15], 1);
    EXPECT_EQ(dac[16], 2);
    EXPECT_EQ(dac[17], 3);
    EXPECT_EQ(dac[18], 63);
    set_dac_color(0, 200, 64, 65);  // components are 6-bit
    EXPECT_EQ(dac[0], 200 & 63);
    EXPECT_EQ(dac[1], 0);
    // Read back from the index given to 0x3C7: red, green, blue, then the next entry's.
    port_write(0x3C7, 5);
    std::vector<int> read;
    for (int i = 0; i < 4; ++i) read.push_back(port_read(0x3C9));
    EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 63}));
}

TEST(Vga, RetraceBitChangesOncePerFrame) {
    test::Rig rig;
    set_video_mode(0x13);
    int rises = 0;
    bool last = port_read(0x3DA) & 8;
    const pc::Micros start = rig.machine.now();
    while (rig.machine.now() < start + 10 * 1'000'000 / 70) {
        const std::uint8_t status = port_read(0x3DA);
        const bool bit = status & 8;
        if (bit && !last) ++rises;
        last = bit;
        ASSERT_EQ(status & 1, bit ? 1 : 0) << "the display is off in the retrace";
    }
    EXPECT_GE(rises, 9);
    EXPECT_LE(rises, 10);
    // And a retrace wait returns at the start of the next frame.
    const auto frame = rig.machine.frame_number();
    wait_vertical_retrace();
    EXPECT_EQ(rig.machine.frame_number(), frame + 1);
    EXPECT_TRUE(rig.machine.in_retrace());
}

TEST(Vga, DisplayStartTakesEffectOnTheNextFrame) {
    test::Rig rig;
    planar_setup();
    wait_vertical_retrace();
    set_display_start(14280);
    EXPECT_EQ(rig.machine.vga.start_address(), 14280);
    EXPECT_EQ(rig.machine.vga.displayed_start, 0);
    wait_vertical_retrace();
    EXPECT_EQ(rig.machine.vga.displayed_start, 14280);
}

TEST(Vga, ModeSetClearsVideoMemoryAndLoadsTheColourTable) {
    test::Rig rig;
    set_video_mode(0x13);
    video_store(100, 9);
    set_dac_color(1, 63, 63, 63);
    set_video_mode(0x13);
    EXPECT_EQ(rig.machine.vga.window_read(100), 0);
    EXPECT_EQ(rig.machine.vga.dac[3], 0);
    EXPECT_EQ(rig.machine.vga.dac[5], 0x2A);  // colour 1 is blue
    EXPECT_EQ(rig.machine.vga.dac[15 * 3], 0x3F);
}

// ---------------------------------------------------------------- DOS

TEST(Dos, HostFilesAreLookedUpCaseInsensitively) {
    test::ScratchDir dir;
    { std::ofstream("News.KLW") << "abc"; }
    pc::Machine m;
    m.dos.set_disk(pc::make_host_disk());
    std::uint8_t attributes = 0;
    EXPECT_EQ(m.dos.get_attributes("news.klw", attributes), 0);
    std::uint16_t handle = 0;
    ASSERT_EQ(m.dos.open("NEWS.KLW", 0, handle), 0);
    std::uint8_t buffer[8];
    std::uint16_t got = 0;
    EXPECT_EQ(m.dos.read(handle, buffer, 8, got), 0);
    EXPECT_EQ(got, 3);
    EXPECT_EQ(m.dos.close(handle), 0);
    EXPECT_EQ(m.dos.open("missing.txt", 0, handle), pc::dos_error::file_not_found);
    // Only reading is offered: an open for writing or for both is refused, the file kept.
    for (const int mode : {1, 2})
        EXPECT_EQ(m.dos.open("NEWS.KLW", static_cast<std::uint8_t>(mode), handle), pc::dos_error::access_denied) << mode;
    EXPECT_EQ(std::filesystem::file_size("News.KLW"), 3u);
}

// A file being read: its place moves with reads and seeks across the pieces the drive
// reads ahead, and its size is the one it had when opened; cutting it drops what was read.
TEST(Dos, AFileBeingReadKeepsItsPlaceAndItsSize) {
    test::ScratchDir dir;
    std::string bytes(200'000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
    { std::ofstream("big.dat", std::ios::binary) << bytes; }
    pc::Machine m;
    m.dos.set_disk(pc::make_host_disk());
    std::uint16_t handle = 0;
    ASSERT_EQ(m.dos.open("big.dat", 0, handle), 0);
    { std::ofstream("big.dat", std::ios::binary | std::ios::app) << "grown after the open"; }

    std::vector<std::uint8_t> buffer(10'000);
    std::uint16_t got = 0;
    std::uint32_t at = 0;
    auto read_at = [&](std::int32_t offset, int whence, std::uint16_t count) {
        EXPECT_EQ(m.dos.seek(handle, whence, offset, at), 0);
        EXPECT_EQ(m.dos.read(handle, buffer.data(), count, got), 0);
        return std::string(buffer.begin(), buffer.begin() + got);
    };
    EXPECT_EQ(read_at(65'000, 0, 10'000), bytes.substr(65'000, 10'000));  // over a piece's end
    EXPECT_EQ(read_at(-20'000, 1, 100), bytes.substr(55'000, 100));
    EXPECT_EQ(read_at(-100, 2, 10'000), bytes.substr(199'900));           // the size at the open
    EXPECT_EQ(m.dos.seek(handle, 1, 0, at), 0);
    EXPECT_EQ(at, 200'000u);
    EXPECT_EQ(read_at(0, 0, 10), bytes.substr(0, 10));
    EXPECT_NE(m.dos.seek(handle, 1, -11, at), 0);                         // before the start

    std::uint16_t writer = 0;
    ASSERT_EQ(m.dos.create("big.dat", 0, writer), 0);  // cut to nothing
    EXPECT_EQ(read_at(0, 0, 10), "");
    EXPECT_EQ(m.dos.close(writer), 0);
    EXPECT_EQ(m.dos.close(handle), 0);
}

TEST(Dos, NamesOutsideTheCurrentDirectoryAreRefused) {
    test::ScratchDir dir;
    // The folder is there: the host would make a/b.app, so only DOS's own rule refuses it.
    std::filesystem::create_directory(dir.path / "a");
    pc::Machine m;
    m.dos.set_disk(pc::make_host_disk());
    std::uint16_t handle = 0;
    for (const char* name : {"../x.app", "a/b.app", "c:x.app", "..", ".app", "a\\b", "tab\tname", ""})
        EXPECT_EQ(m.dos.create(name, 0, handle), pc::dos_error::path_not_found) << name;
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / "a"));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path), std::filesystem::directory_iterator()), 1);
    EXPECT_FALSE(std::filesystem::exists(dir.path.parent_path() / "x.app"));
}

TEST(Dos, Cp437NamesBecomeUtf8OnTheHost) {
    test::ScratchDir dir;
    pc::Machine m;
    m.dos.set_disk(pc::make_host_disk());
    std::uint16_t handle = 0;
    ASSERT_EQ(m.dos.create("\x84T.app", 0, handle), 0);
    EXPECT_EQ(m.dos.close(handle), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.path / "\xC3\xA4T.app"));
}

TEST(Dos, CreateInAMissingDirectoryIsPathNotFound) {
    test::ScratchDir dir;
    std::filesystem::create_directory(dir.path / "gone");
    std::filesystem::current_path(dir.path / "gone");
    std::filesystem::remove(dir.path / "gone");
    pc::Machine m;
    m.dos.set_disk(pc::make_host_disk());
    std::uint16_t handle = 0;
    EXPECT_EQ(m.dos.create("NEO.app", 0, handle), pc::dos_error::path_not_found);
    std::filesystem::current_path(dir.path);
}

TEST(Dos, FullAndWriteProtectedDisks) {
    test::ScratchDir dir;
    pc::Machine m;
    pc::DosConfig config;
    config.disk_free_bytes = 10;
    m.dos.configure(config);
    m.dos.set_disk(pc::make_host_disk());
    std::uint16_t handle = 0;
    ASSERT_EQ(m.dos.create("full.txt", 0, handle), 0);
    const std::uint8_t bytes[16] = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9', 'a', 'b'};
    std::uint16_t written = 0;
    EXPECT_EQ(m.dos.write(handle, bytes, 16, written), 0);
    EXPECT_EQ(written, 10);  // the disk takes only part of it
    m.dos.close(handle);
    EXPECT_EQ(std::filesystem::file_size(dir.path / "full.txt"), 10u);

    config = {};
    config.write_protected = true;
    m.dos.configure(config);
    EXPECT_EQ(m.dos.create("wp.txt", 0, handle), 150);
}

// File positions are signed 32-bit: a write that would take a file past the largest one
// is cut there, a short write as on a full disk.
TEST(Dos, AWriteEndsAtTheLargestFile) {
    constexpr auto end = static_cast<std::uint32_t>(pc::max_file_bytes);
    const struct {
        std::uint32_t at;
        std::uint16_t count, written;
    } cases[] = {
        {end - 10, 10, 10},  // ending exactly there
        {end - 10, 11, 10},  // one byte over
        {end - 1, 65'535, 1},
        {end, 1, 0},
        {0, 65'535, 65'535},
    };
    test::ScratchDir dir;
    pc::Machine m;
    m.dos.set_disk(pc::make_host_disk());
    const std::vector<std::uint8_t> bytes(65'535, 'x');
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.count) + " bytes at " + std::to_string(c.at));
        std::uint16_t handle = 0, written = 0;
        std::uint32_t position = 0;
        ASSERT_EQ(m.dos.create("big.dat", 0, handle), 0);
        ASSERT_EQ(m.dos.seek(handle, 0, static_cast<std::int32_t>(c.at), position), 0);
        EXPECT_EQ(m.dos.write(handle, bytes.data(), c.count, written), 0);
        EXPECT_EQ(written, c.written);
        EXPECT_EQ(m.dos.seek(handle, 1, 0, position), 0);
        EXPECT_EQ(position, c.at + c.written);
        EXPECT_EQ(m.dos.close(handle), 0);
        // A write that takes nothing leaves the new file empty.
        EXPECT_EQ(std::filesystem::file_size(dir.path / "big.dat"), c.written ? c.at + c.written : 0u);
    }
}

TEST(Dos, TooManyOpenFiles) {
    test::ScratchDir dir;
    pc::Machine m;
    pc::DosConfig config;
    config.file_handles = 7;  // two beyond the standard devices
    m.dos.configure(config);
    m.dos.set_disk(pc::make_host_disk());
    std::uint16_t a = 0, b = 0, c = 0;
    EXPECT_EQ(m.dos.create("a", 0, a), 0);
    EXPECT_EQ(m.dos.create("b", 0, b), 0);
    EXPECT_EQ(m.dos.create("c", 0, c), pc::dos_error::too_many_open_files);
}

TEST(Dos, ArenaGivesAndTakesBackBlocks) {
    pc::Machine m;
    pc::DosConfig config;
    config.free_paragraphs = 20000;
    m.dos.configure(config);
    std::uint16_t seg = 0, largest = 0, seg2 = 0;
    ASSERT_EQ(m.dos.allocate(15000, seg, largest), 0);
    EXPECT_NE(seg, 0);
    EXPECT_EQ(m.dos.allocate(15000, seg2, largest), pc::dos_error::insufficient_memory);
    EXPECT_EQ(largest, 5000);
    EXPECT_EQ(m.dos.release(seg), 0);
    EXPECT_EQ(m.dos.allocate(15000, seg2, largest), 0);
    EXPECT_EQ(seg2, seg);
    EXPECT_EQ(m.dos.release(0x1234), pc::dos_error::invalid_block);
}

}  // namespace

namespace {

TEST(Bios, ScrollsInAGraphicsModeMovePixelCells) {
    test::Rig rig;
    set_video_mode(0x13);
    TextAttr = 0x07;
    clear_screen();  // the BIOS paints the 80 x 25 window's cells that fit: all 320 x 200
    EXPECT_EQ(rig.machine.vga.window_read(0), 7);
    EXPECT_EQ(rig.machine.vga.window_read(199 * 320 + 319), 7);
    video_store(3 * 320 + 5, 42);  // a pixel in cell row 0
    rig.machine.bios_scroll_down(1, 9, 0, 0, 24, 39);
    EXPECT_EQ(rig.machine.vga.window_read(11 * 320 + 5), 42);  // one cell row lower
    EXPECT_EQ(rig.machine.vga.window_read(3 * 320 + 5), 9);    // the top row takes the fill
    rig.machine.bios_scroll_up(1, 0, 0, 0, 24, 39);
    EXPECT_EQ(rig.machine.vga.window_read(3 * 320 + 5), 42);
}

TEST(Bios, TextScrollsMoveRowsWithinTheWindow) {
    test::Rig rig;
    goto_xy(3, 2);
    write_text("ab");
    rig.machine.bios_scroll_down(2, 0x1E, 1, 2, 5, 2);  // column 3 only, rows 2-6
    EXPECT_EQ(rig.ch(3, 4), 'a');
    EXPECT_EQ(rig.ch(4, 2), 'b');  // outside the window
    EXPECT_EQ(rig.attr(3, 2), 0x1E);
    EXPECT_EQ(rig.attr(3, 3), 0x1E);
}

// DOS output on the bottom row (a run-time failure line, say) scrolls the screen up, and
// the new row takes the attribute of the cell under the cursor.
TEST(Bios, TeletypeOnTheBottomRowScrollsWithTheAttributeUnderTheCursor) {
    test::Rig rig;
    pc::Machine& m = rig.machine;
    m.bios_set_cursor_position(0, 24, 0);
    m.text_memory[(24 * 80 + 3) * 2 + 1] = 0x4E;  // where the cursor stands after "abc"
    m.standard_output("abc\n");
    EXPECT_EQ(rig.row_text(24, 1, 3), "abc");
    EXPECT_EQ(rig.row_text(25), std::string(80, ' '));
    for (const int x : {1, 4, 80}) EXPECT_EQ(rig.attr(x, 25), 0x4E) << x;
    EXPECT_EQ(m.bios.cursor_row[0], 24);
    EXPECT_EQ(m.bios.cursor_column[0], 3);
}

}  // namespace

namespace {

TEST(Clock, AHostAskingForAnInstantPastDoesNotStopTime) {
    struct StuckHost : pc::HostLink {
        int calls = 0;
        pc::Micros next_event(const pc::Machine&) override { return 0; }
        void time_passed(pc::Machine&) override { ++calls; }
        void wait_for_key(pc::Machine&) override {}
    } host;
    pc::Machine m;
    m.attach({&host});
    m.advance_to(50'000);
    EXPECT_EQ(m.now(), 50'000u);
    EXPECT_LT(host.calls, 100);
    m.attach({});
}

// The first frame whose picture is taken at an instant or later, around the picture
// instants and the frame starts, early in a run and very late in one.
TEST(Clock, TheNextPictureIsTheFirstTakenAtTheInstantOrLater) {
    EXPECT_EQ(pc::picture_instant_us(1), 15'462u);  // frame 1 starts at 14 286 (rounded up)
    EXPECT_EQ(pc::next_picture_frame(0), 0u);
    for (const std::uint64_t n : {1ull, 2ull, 69ull, 70ull, 71ull, 123'456'789ull, 10'000'000'000'000ull}) {
        const pc::Micros picture = pc::picture_instant_us(n), start = pc::frame_start_us(n);
        const struct {
            const char* what;
            pc::Micros t;
            std::uint64_t frame;
        } cases[] = {
            {"just before the picture", picture - 1, n},
            {"at the picture", picture, n},
            {"just after the picture", picture + 1, n + 1},
            {"at the frame's start", start, n},
            {"just before the frame", start - 1, n},
            {"just before the next frame", pc::frame_start_us(n + 1) - 1, n + 1},
        };
        for (const auto& c : cases) EXPECT_EQ(pc::next_picture_frame(c.t), c.frame) << c.what << " of frame " << n;
    }
    // Every instant of the first second and of a second some thousands of years on.
    for (const pc::Micros first : {pc::Micros{0}, pc::frame_start_us(10'000'000'000'000ull)}) {
        for (pc::Micros t = first; t < first + 1'000'000; ++t) {
            const std::uint64_t n = pc::next_picture_frame(t);
            ASSERT_GE(pc::picture_instant_us(n), t);
            ASSERT_TRUE(n == 0 || pc::picture_instant_us(n - 1) < t) << t;
        }
    }
}

TEST(Clock, AnObserverSeesEachFrameAtItsPictureInstantAndEveryBell) {
    struct Watcher : pc::DisplayObserver {
        std::vector<std::pair<std::uint64_t, pc::Micros>> pictures;
        std::vector<pc::Micros> bells;
        void picture(const pc::Machine& m, std::uint64_t frame) override { pictures.emplace_back(frame, m.now()); }
        void bell(const pc::Machine& m) override { bells.push_back(m.now()); }
    } watcher;
    pc::Machine m;
    m.advance_to(5'000);  // past frame 0's picture: the first one seen is frame 1's
    m.attach({.observer = &watcher});
    m.advance_to(50'000);
    m.beep();
    const std::vector<std::pair<std::uint64_t, pc::Micros>> expected = {
        {1, pc::frame_start_us(1) + 1'176}, {2, pc::frame_start_us(2) + 1'176}, {3, pc::frame_start_us(3) + 1'176}};
    EXPECT_EQ(watcher.pictures, expected);
    EXPECT_EQ(watcher.bells, std::vector<pc::Micros>{50'000});
    m.attach({});
    m.advance_to(100'000);
    m.beep();
    EXPECT_EQ(watcher.pictures.size(), 3u);
    EXPECT_EQ(watcher.bells.size(), 1u);
}

}  // namespace
