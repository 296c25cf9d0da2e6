// The web host's pieces that need no browser: the page's key codes, the shared keyboard
// frame by frame as the page feeds it, and the watch on the files a program writes. The page itself is driven in
// headless Chromium by tests/web/test_web_page.py.
#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "host_tap.h"
#include "hosts/files/host_disk.h"
#include "hosts/web/canvas_pixels.h"
#include "hosts/web/web_keys.h"
#include "hosts/web/written_files.h"
#include "machine/machine.h"
#include "test_support.h"

namespace {

// ---------------------------------------------------------------- key codes

TEST(PageKeys, TheCodesOfA104KeyKeyboardReachEveryPcKey) {
    // The codes run along the keyboard row by row, with the navigation keys and the keypad taken
    // in at the end of each row. The extra ISO and Japanese keys are left out, as a 104-key board
    // has none; the table in the next test holds them.
    const char* codes[] = {
        "Escape", "F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12",
        "PrintScreen", "ScrollLock", "Pause",
        "Backquote", "Digit1", "Digit2", "Digit3", "Digit4", "Digit5", "Digit6", "Digit7", "Digit8", "Digit9",
        "Digit0", "Minus", "Equal", "Backspace", "Insert", "Home", "PageUp", "NumLock", "NumpadDivide",
        "NumpadMultiply", "NumpadSubtract",
        "Tab", "KeyQ", "KeyW", "KeyE", "KeyR", "KeyT", "KeyY", "KeyU", "KeyI", "KeyO", "KeyP", "BracketLeft",
        "BracketRight", "Backslash", "Delete", "End", "PageDown", "Numpad7", "Numpad8", "Numpad9", "NumpadAdd",
        "CapsLock", "KeyA", "KeyS", "KeyD", "KeyF", "KeyG", "KeyH", "KeyJ", "KeyK", "KeyL", "Semicolon", "Quote",
        "Enter", "Numpad4", "Numpad5", "Numpad6",
        "ShiftLeft", "KeyZ", "KeyX", "KeyC", "KeyV", "KeyB", "KeyN", "KeyM", "Comma", "Period", "Slash",
        "ShiftRight", "ArrowUp", "Numpad1", "Numpad2", "Numpad3", "NumpadEnter",
        "ControlLeft", "MetaLeft", "AltLeft", "Space", "AltRight", "MetaRight", "ContextMenu", "ControlRight",
        "ArrowLeft", "ArrowDown", "ArrowRight", "Numpad0", "NumpadDecimal",
    };
    ASSERT_EQ(std::size(codes), 104u);
    // Two maps are checked in a chain: page code to USB usage, then usage to make code. The second
    // set needs the extended flag beside the make code, because Enter and the keypad's Enter share
    // 0x1C and differ only there.
    std::set<int> usages;
    std::set<std::pair<int, bool>> pc_keys;
    for (const char* code : codes) {
        SCOPED_TRACE(code);
        const int usage = pc::usb_usage_of_code(code);
        // Zero is the answer for an unknown code. The ASSERT ends the test here, so a missing code
        // is not counted as a usage of its own.
        ASSERT_NE(usage, 0);
        EXPECT_TRUE(usages.insert(usage).second) << "shared by another code";
        // A usage with no PC key adds nothing. A pair shared by two codes raises no failure at
        // this line, but leaves the set short, and the count after the loop catches it.
        if (const auto key = pc::pc_key_for_usb_usage(usage)) pc_keys.insert({key->make, key->extended});
    }
    // Print Screen and Pause are the host's to handle; the other 102 are keys of their own.
    EXPECT_EQ(pc_keys.size(), 102u);
}

// The usages run in sequence: letters from 4, so KeyZ is 4 + 25 = 29, and digits from 30 with the
// zero last, at 39. Near misses such as F0, F13, a trailing character, a wrong case or the empty
// name must give 0 and not a neighbouring key.
TEST(PageKeys, CodesAndTheirUsages) {
    const struct {
        const char* code;
        int usage;
    } cases[] = {
        {"KeyA", 4},          {"KeyZ", 29},     {"Digit1", 30},      {"Digit0", 39},    {"Numpad1", 89},
        {"Numpad0", 98},      {"F1", 58},       {"F10", 67},         {"F11", 68},       {"F12", 69},
        {"IntlBackslash", 100}, {"IntlRo", 135}, {"IntlYen", 137},    {"OSLeft", 227},   {"OSRight", 231},
        {"F13", 0},           {"F0", 0},        {"F1x", 0},          {"Keya", 0},       {"Key", 0},
        {"KeyAB", 0},         {"Digit", 0},     {"NumpadEqual", 0},  {"Fn", 0},         {"", 0},
    };
    for (const auto& c : cases) EXPECT_EQ(pc::usb_usage_of_code(c.code), c.usage) << c.code;
}

// ---------------------------------------------------------------- the keyboard

pc::PageKey down(const char* code, char32_t text = 0) {
    // The kind is left at its default, which the tests take to be a press. A text of 0 stands for
    // a key that types no character.
    pc::PageKey key;
    key.usage = pc::usb_usage_of_code(code);
    key.text = text;
    return key;
}
pc::PageKey up(const char* code) {
    pc::PageKey key;
    key.kind = pc::PageKey::Kind::up;
    key.usage = pc::usb_usage_of_code(code);
    return key;
}

// A page event as the web host hands it to the shared keyboard.
void feed(pc::LiveKeyboard& keyboard, const pc::PageKey& key) {
    // An event that translates to nothing is dropped here and never reaches the keyboard.
    if (const auto event = pc::page_key_event(key)) keyboard.on_event(*event);
}

// Ctrl goes in twice, as a key of its own and as the modifier flag on Pause. It is not released,
// so a caller still has Ctrl held afterwards; the focus test uses that.
void ctrl_pause(pc::LiveKeyboard& keyboard) {
    pc::PageKey pause = down("Pause");
    pause.ctrl = true;
    feed(keyboard, down("ControlLeft"));
    feed(keyboard, pause);
}

// This empties the BIOS queue as it reads, so a second call gives only what came in since, and the
// next frame finds room again.
std::vector<pc::KeyEntry> queued(pc::Machine& machine) {
    std::vector<pc::KeyEntry> entries;
    while (const auto entry = machine.keyboard.pop()) entries.push_back(*entry);
    return entries;
}

// Both events arrive before the first frame, and each apply() is one frame. Were the release
// applied along with the press, a program that polls port 60h would see only the release.
TEST(PageKeyboard, AKeyPressedAndReleasedAtOnceStaysDownForItsFrame) {
    pc::Machine machine;
    pc::LiveKeyboard keyboard(machine);
    feed(keyboard, down("Escape"));
    feed(keyboard, up("Escape"));
    keyboard.apply();
    EXPECT_EQ(machine.keyboard.port60(), pc::scan::esc);
    EXPECT_TRUE(keyboard.pending());
    keyboard.apply();
    // A release is the make code with bit 7 set, so Esc goes from 0x01 to 0x81. It queues no
    // entry, which is why one entry is expected below for two codes on the port.
    EXPECT_EQ(machine.keyboard.port60(), pc::scan::esc | 0x80);
    EXPECT_FALSE(keyboard.pending());
    const auto entries = queued(machine);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].character, 0x1B);
    EXPECT_EQ(entries[0].scan_code, pc::scan::esc);
}

TEST(PageKeyboard, WhatTheLayoutTypesArrivesAsItsCp437Character) {
    // The key is taken by value and the changed copy returned, so a case can set modifier flags
    // inside the table's initializer.
    auto with = [](pc::PageKey key, auto change) {
        change(key);
        return key;
    };
    // The character comes from the layout's text and the scan code from the key's place: z typed
    // on the US Y key is 'z' with 0x15. An empty list of entries means that nothing may be typed.
    const struct {
        const char* what;
        std::vector<pc::PageKey> keys;
        std::vector<std::pair<int, int>> entries;  // (character, scan code)
    } cases[] = {
        {"US letter", {down("KeyA", U'a'), up("KeyA")}, {{'a', 0x1E}}},
        {"German z on the US y key", {down("KeyY", U'z'), up("KeyY")}, {{'z', 0x15}}},
        {"French e-acute on the 2 key", {down("Digit2", U'\u00E9'), up("Digit2")}, {{0x82, 0x03}}},
        {"AltGr q, reported with Ctrl and Alt, is @",
         {with(down("KeyQ", U'@'), [](auto& k) { k.ctrl = k.alt = k.alt_graph = true; })}, {{'@', 0x10}}},
        {"Ctrl+A keeps its BIOS code", {down("ControlLeft"), with(down("KeyA", U'a'), [](auto& k) { k.ctrl = true; })},
         {{0x01, 0x1E}}},
        {"a dead key types nothing; the composed character comes with the next key",
         {with(down("BracketLeft"), [](auto& k) { k.dead = true; }), up("BracketLeft"), down("KeyE", U'\u00EA')},
         {{0x88, 0x12}}},
        {"a character CP437 lacks is not typed as anything else", {down("KeyE", U'\u20AC')}, {}},
        {"the platform's repeats are the machine's own affair",
         {down("KeyB", U'b'), with(down("KeyB", U'b'), [](auto& k) { k.repeat = true; })}, {{'b', 0x30}}},
        {"Caps Lock on in the page before the run", {with(down("KeyA", U'A'), [](auto& k) { k.caps_lock = true; })},
         {{'A', 0x1E}}},
        {"a key no PC has types its character", {down("NumpadEqual", U'=')}, {{'=', 0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A fresh machine for each case, since some cases leave keys down: the Ctrl+A case never
        // lets Ctrl go, and it would turn the letters of the next cases into control codes.
        pc::Machine machine;
        pc::LiveKeyboard keyboard(machine);
        for (const auto& key : c.keys) feed(keyboard, key);
        while (keyboard.pending()) keyboard.apply();
        std::vector<std::pair<int, int>> got;
        for (const auto& entry : queued(machine)) got.emplace_back(entry.character, entry.scan_code);
        EXPECT_EQ(got, c.entries);
    }
}

TEST(PageKeyboard, CtrlPauseIsCtrlBreakAndLosingFocusLetsEveryKeyGo) {
    pc::Machine machine;
    pc::LiveKeyboard keyboard(machine);
    ctrl_pause(keyboard);
    keyboard.apply();
    EXPECT_TRUE(machine.keyboard.break_flag);

    // Shift is seen held before the blur, so its absence afterwards proves a release. Ctrl is
    // still down from ctrl_pause(), so the blur has two keys to let go.
    feed(keyboard, down("ShiftLeft"));
    keyboard.apply();
    EXPECT_TRUE(machine.keyboard.shift());
    pc::PageKey blur;
    blur.kind = pc::PageKey::Kind::blur;
    feed(keyboard, blur);
    keyboard.apply();
    EXPECT_FALSE(machine.keyboard.shift());
    EXPECT_FALSE(machine.keyboard.ctrl_down());
}

// A flood of keys (2,000 pressed and released before the next frame) keeps what the BIOS
// queue has room for and a queue's worth more, and refuses the rest with the bell; Esc and
// Ctrl+Pause behind it take effect in the next frame, where without the bound they would
// wait 2,000 frames.
TEST(PageKeyboard, AFloodKeepsABiosQueueAndAQueueWorthMoreAndEscAndCtrlPauseWaitBehindNothing) {
    const int flood = 2000;
    const std::string letters = "abcdefghijklmnopqrstuvwxyz";
    auto flood_keyboard = [&](pc::LiveKeyboard& keyboard) {
        for (int i = 0; i < flood; ++i) {
            const char c = letters[static_cast<std::size_t>(i) % letters.size()];
            // Subtracting 32 turns a small ASCII letter into its capital: 'a' is 97, 'A' is 65,
            // and the code becomes "KeyA".
            const std::string code = std::string("Key") + static_cast<char>(c - 32);
            feed(keyboard, down(code.c_str(), static_cast<char32_t>(c)));
            feed(keyboard, up(code.c_str()));
        }
    };
    {
        SCOPED_TRACE("Esc");
        pc::Machine machine;
        test::BellCounter bell;
        machine.attach({&bell});
        pc::LiveKeyboard keyboard(machine);
        flood_keyboard(keyboard);
        // Each refused press rings once and releases ring nothing, so the bells are the presses
        // less those kept. No frame has run yet: the limits act as the keys are fed.
        EXPECT_EQ(bell.bells, flood - pc::LiveKeyboard::waiting_limit - pc::Keyboard::queue_capacity);
        feed(keyboard, down("Escape"));
        feed(keyboard, up("Escape"));
        keyboard.apply();
        EXPECT_EQ(machine.keyboard.port60(), pc::scan::esc);  // down for the rest of the frame
        std::string typed;
        for (const auto& entry : queued(machine)) typed += static_cast<char>(entry.character);
        // The oldest letters are kept and later ones refused. The scrolling test shows 15 entries
        // to a full queue, so this is "abcdefghijklmno".
        EXPECT_EQ(typed, letters.substr(0, pc::Keyboard::queue_capacity));  // the Esc found it full
        keyboard.apply();
        EXPECT_EQ(machine.keyboard.port60(), pc::scan::esc | 0x80);
        EXPECT_FALSE(keyboard.pending());
        // The bell is declared after the machine and so destroyed before it. Detaching it first
        // leaves the machine no pointer to a dead object.
        machine.attach({});
    }
    {
        SCOPED_TRACE("Ctrl+Pause");
        pc::Machine machine;
        pc::LiveKeyboard keyboard(machine);
        flood_keyboard(keyboard);
        ctrl_pause(keyboard);
        keyboard.apply();
        EXPECT_TRUE(machine.keyboard.break_flag);
    }
}

// ---------------------------------------------------------------- the canvas

// After every frame the canvas holds the picture, and the lines drawn again hold every
// line that changed, the last one too.
TEST(PageCanvas, HoldsThePictureAfterEveryFrameAndRedrawsEveryLineThatChanged) {
    pc::Machine m;
    m.bios_set_mode(0x13);
    // Mode 13h has one byte a dot and 320 to a row. The last dot is at 199 * 320 + 319 = 63999,
    // which fits the 16-bit offset.
    auto put = [&](int x, int y, std::uint8_t colour) { m.vga.window_write(static_cast<std::uint16_t>(y * 320 + x), colour); };
    // The steps build on each other, so their order matters. The palette step turns entry 9 to
    // full red (63, 0, 0), which changes the dot set on the last row without a write to video
    // memory. The closing step changes nothing and must redraw nothing.
    const struct {
        const char* name;
        std::function<void()> change;
        bool redrawn;
    } steps[] = {
        {"the first picture", [] {}, true},
        {"a dot on the first row", [&] { put(10, 0, 4); }, true},
        {"a dot on the last row", [&] { put(319, 199, 9); }, true},
        {"a block in the middle", [&] { for (int y = 90; y < 110; ++y) for (int x = 100; x < 140; ++x) put(x, y, 14); }, true},
        {"a colour of the palette", [&] { m.port_write(0x3C8, 9); m.port_write(0x3C9, 63); m.port_write(0x3C9, 0); m.port_write(0x3C9, 0); }, true},
        {"nothing", [] {}, false},
    };
    // The picture is laid out as the canvas wants it, so its dots can be compared with the
    // canvas's pixels directly. Both live through all the steps, as what changed is judged against
    // the frame before.
    pc::PixelPicture picture(pc::canvas_layout);
    pc::CanvasPixels canvas;
    bool first = true;
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        step.change();
        // The change is made first, then the clock moves to the start of the next frame, so the
        // scan-out is for a new frame that shows it.
        m.advance_to(pc::frame_start_us(m.frame_number() + 1));
        pc::scan_out_pixels(m, m.frame_number(), picture);
        // This must be a copy. A reference would show the pixels after update() too, and no line
        // would ever seem changed.
        const std::vector<std::uint32_t> before = canvas.pixels();
        const pc::DirtyRect lines = canvas.update(picture, picture.dirty(), first);
        first = false;
        EXPECT_EQ(!lines.empty(), step.redrawn);
        const int width = picture.width();
        const auto& after = canvas.pixels();
        ASSERT_EQ(after.size(), static_cast<std::size_t>(width) * picture.height());
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < width; ++x) ASSERT_EQ(after[static_cast<std::size_t>(y) * width + x], picture.dot(x, y)) << x << "," << y;
            // A different size counts as a change of every line. It is tested first, so that
            // std::equal does not read past the end of a smaller earlier picture.
            const bool changed = before.size() != after.size() ||
                                 !std::equal(after.begin() + y * width, after.begin() + (y + 1) * width, before.begin() + y * width);
            // The check goes one way: a changed line must be within the lines drawn again, but an
            // unchanged one may be. y1 is one past the last line, so a change on the bottom line
            // needs y1 equal to the height.
            if (changed) {
                EXPECT_TRUE(y >= lines.y0 && y < lines.y1) << "line " << y << " changed and is not drawn again";
            }
        }
    }
}

pc::PageKey typed(char32_t c) {
    pc::PageKey key;
    key.kind = pc::PageKey::Kind::text;
    key.text = c;
    return key;
}
// Positive lines become Down keys, negative ones Up.
pc::PageKey scrolled(int lines) {
    pc::PageKey key;
    key.kind = pc::PageKey::Kind::scroll;
    key.lines = lines;
    return key;
}

// What a phone's keyboard sends (input events, no key): each character as CP437 types it,
// one CP437 lacks dropped without a trace (the page takes back only what was typed).
TEST(PageKeyboard, TextOfNoKeyIsTypedAsItsCp437Character) {
    pc::Machine machine;
    pc::LiveKeyboard keyboard(machine);
    for (char32_t c : std::u32string(U"n\u00E9\U0001F600o\u2591")) {
        // The emoji is the only one of the five that cannot be typed. It is fed all the same, to
        // show that the keyboard drops it and goes on with the 'o' after it.
        EXPECT_EQ(pc::typeable(c), c != U'\U0001F600');
        feed(keyboard, typed(c));
    }
    while (keyboard.pending()) keyboard.apply();
    std::vector<int> characters;
    for (const auto& entry : queued(machine)) characters.push_back(entry.character);
    EXPECT_EQ(characters, (std::vector<int>{'n', 0x82, 'o', 0xB0}));
    EXPECT_FALSE(pc::typeable(0x1B));  // a control is a key's, never text's
}

// The wheel's and a swipe's lines: for a program that scrolls by the cursor keys, Down or
// Up a line, behind the keys that wait, as many a frame as the BIOS queue has room for;
// for any other, nothing.
TEST(PageKeyboard, ScrolledLinesAreCursorKeysForAProgramThatScrollsByThem) {
    auto scans = [](pc::Machine& machine) {
        std::vector<int> codes;
        for (const auto& entry : queued(machine)) codes.push_back(entry.scan_code);
        return codes;
    };
    {
        SCOPED_TRACE("dravint: the wheel does nothing");
        pc::Machine machine;
        pc::LiveKeyboard keyboard(machine);
        feed(keyboard, scrolled(6));
        keyboard.apply();
        EXPECT_TRUE(machine.keyboard.queue_empty());
    }
    pc::Machine machine;
    pc::LiveKeyboard keyboard(machine);
    // Scrolling by cursor keys is off until asked for, as the block above shows with a keyboard
    // left as made.
    keyboard.scroll_by_cursor_keys(true);
    feed(keyboard, scrolled(5));
    feed(keyboard, scrolled(-2));  // back up: what is left goes on
    feed(keyboard, down("KeyA", U'a'));
    keyboard.apply();
    // The lines are summed before they are sent: 5 - 2 leaves three Downs. The A was pressed after
    // the scrolling and still comes first, because keys go ahead of lines.
    EXPECT_EQ(scans(machine), (std::vector<int>{0x1E, pc::scan::down, pc::scan::down, pc::scan::down}));
    EXPECT_EQ(machine.keyboard.port60(), pc::scan::down | 0x80);  // each line let go at once

    feed(keyboard, scrolled(-40));
    // Forty lines go out as 15 + 15 + 10, a full BIOS queue at a time. scans() empties the queue
    // between frames; without that the next frame would have no room.
    for (const int frame : {15, 15, 10}) {
        keyboard.apply();
        EXPECT_EQ(scans(machine), std::vector<int>(static_cast<std::size_t>(frame), pc::scan::up));
    }

    // Past the end nothing is sent.
    feed(keyboard, scrolled(3));
    // The lines are already waiting when the final wait starts, and they are dropped. The queue
    // was emptied in the loop above, so anything in it now would be theirs.
    keyboard.start_final_wait();
    keyboard.apply();
    EXPECT_TRUE(machine.keyboard.queue_empty());
}

// ---------------------------------------------------------------- written files

TEST(WrittenFiles, EachFileCreatedIsHandedOnWhenClosedWithItsExactBytes) {
    test::ScratchDir dir;
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> handed;
    // The callback writes to `handed` by reference, so `handed` is declared first and outlives the
    // disk.
    auto disk = pc::watch_written_files(pc::make_host_disk(), [&](const std::string& name, const auto& bytes) {
        handed.emplace_back(name, bytes);
    });
    // An ASSERT in this lambda leaves only the lambda, not the test. The size checks after each
    // call stop the test before it indexes an entry that never came.
    auto write = [&](const char* name, std::vector<std::uint8_t> bytes) {
        int file = -1;
        ASSERT_EQ(disk->create(name, file), 0);
        std::uint16_t written = 0;
        ASSERT_EQ(disk->write(file, bytes.data(), static_cast<std::uint16_t>(bytes.size()), written), 0);
        // Names are compared with their case. The second write uses "neo.app", so the "NEO.app"
        // handed on earlier does not trip this check.
        EXPECT_TRUE(handed.empty() || handed.back().first != name) << "handed on before it was closed";
        ASSERT_EQ(disk->close(file), 0);
    };
    // These are bytes that text handling would cut short or alter: a zero, DOS's end-of-file mark
    // 0x1A, 0xFF and a CR LF pair.
    const std::vector<std::uint8_t> first = {'N', 'E', 'O', 0x00, 0x1A, 0xFF, '\r', '\n'};
    write("NEO.app", first);
    ASSERT_EQ(handed.size(), 1u);
    EXPECT_EQ(handed[0].first, "NEO.app");
    EXPECT_EQ(handed[0].second, first);

    // Read back, a file is not offered again; written anew, it is, with what it holds now.
    int file = -1;
    // The name is given in another case than it was created with, and must still find the file.
    ASSERT_EQ(disk->open_read("neo.APP", file), 0);
    ASSERT_EQ(disk->close(file), 0);
    EXPECT_EQ(handed.size(), 1u);
    // One byte replaces eight, so a leftover of the old contents would show in the comparison
    // below.
    write("neo.app", {'x'});
    ASSERT_EQ(handed.size(), 2u);
    EXPECT_EQ(handed[1].second, std::vector<std::uint8_t>{'x'});
}

}  // namespace
