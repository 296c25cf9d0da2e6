// The headless host: the key script's grammar, its timeline against a real machine,
// and the dump and trace a run leaves behind.

#include "hosts/headless/headless_host.h"
#include "hosts/headless/dump_folder.h"
#include "hosts/headless/text_dump.h"
#include "hosts/output/screen_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include "headless_run.h"
#include "machine/machine.h"

namespace {

using pc::ScriptStep;
using Kind = ScriptStep::Kind;

// The check is an EXPECT because ASSERT cannot be used in a function that returns a value. After a
// failure the caller still gets whatever steps there are.
std::vector<ScriptStep> parse_ok(std::string_view text) {
    std::vector<ScriptStep> steps;
    std::string error;
    EXPECT_TRUE(pc::parse_key_script(text, steps, error)) << text << ": " << error;
    return steps;
}

// Fields not set here keep their defaults, which expect_same compares too. A step that carried a
// stray value would therefore be noticed.
ScriptStep key(std::uint8_t make, bool shift = false, bool extended = false) {
    ScriptStep s;
    s.kind = Kind::key;
    s.make = make;
    s.shift = shift;
    s.extended = extended;
    return s;
}

void expect_same(const std::vector<ScriptStep>& got, const std::vector<ScriptStep>& want,
                 std::string_view text) {
    // Guards the indexing below. It leaves this helper only, so the calling test goes on with its
    // next case.
    ASSERT_EQ(got.size(), want.size()) << text;
    for (std::size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE(std::string(text) + ", step " + std::to_string(i));
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].make, want[i].make);
        EXPECT_EQ(got[i].extended, want[i].extended);
        EXPECT_EQ(got[i].shift, want[i].shift);
        EXPECT_EQ(got[i].character, want[i].character);
        EXPECT_EQ(got[i].frames, want[i].frames);
        EXPECT_EQ(got[i].ms, want[i].ms);
        EXPECT_EQ(got[i].name, want[i].name);
    }
}

// --------------------------------------------------------------- grammar

TEST(KeyScript, ParsesStepsAsTabled) {
    auto wait = [](std::uint32_t ms) {
        ScriptStep s;
        s.kind = Kind::wait;
        s.ms = ms;
        return s;
    };
    // Starts from a plain key step and changes its kind, since a held key has the same make code
    // and flags and adds a number of frames.
    auto hold = [](std::uint8_t make, std::uint32_t frames, bool shift = false, bool ext = false) {
        ScriptStep s = key(make, shift, ext);
        s.kind = Kind::hold;
        s.frames = frames;
        return s;
    };
    auto character = [](std::uint8_t c) {
        ScriptStep s;
        s.kind = Kind::character;
        s.character = c;
        return s;
    };
    auto of_kind = [](Kind k, std::string name = {}) {
        ScriptStep s;
        s.kind = k;
        s.name = std::move(name);
        return s;
    };
    struct Case {
        std::string text;
        std::vector<ScriptStep> steps;
    };
    // Step names ignore case and surrounding spaces. An upper-case letter sets shift, even inside
    // {hold A 3}. "{{" types a brace, so "{{}" is two keys: that brace and a plain "}". Line ends,
    // CR or LF, type nothing, and {wait 0} is allowed.
    const std::vector<Case> cases = {
        {"", {}},
        {"aA1! -.@[\\", {key(0x1E), key(0x1E, true), key(0x02), key(0x02, true), key(0x39),
                         key(0x0C), key(0x34), key(0x03, true), key(0x1A), key(0x2B)}},
        {"{Enter}{Esc}{Backspace}{Tab}{Space}",
         {key(0x1C), key(0x01), key(0x0E), key(0x0F), key(0x39)}},
        {"{Up}{Down}{Left}{Right}{Home}{End}{PgUp}{PgDn}{Ins}{Del}",
         {key(0x48, false, true), key(0x50, false, true), key(0x4B, false, true),
          key(0x4D, false, true), key(0x47, false, true), key(0x4F, false, true),
          key(0x49, false, true), key(0x51, false, true), key(0x52, false, true),
          key(0x53, false, true)}},
        {"{F1}{F2}{F9}{F10}{F11}{F12}",
         {key(0x3B), key(0x3C), key(0x43), key(0x44), key(0x57), key(0x58)}},
        {"{ENTER}{pgdn}{ esc }", {key(0x1C), key(0x51, false, true), key(0x01)}},
        {"{Ctrl-Break}{ctrl-break}", {of_kind(Kind::ctrl_break), of_kind(Kind::ctrl_break)}},
        {"{x84}{X0d}{x00}{xfe}{xbc}{xda}{xFE}{xBC}{xDA}",
         {character(0x84), character(0x0D), character(0x00), character(0xFE), character(0xBC), character(0xDA),
          character(0xFE), character(0xBC), character(0xDA)}},
        {"{wait 1000}{wait 0}", {wait(1000), wait(0)}},
        {"{hold Esc 30}{hold A 3}{hold Right 2}{hold { 1}",
         {hold(0x01, 30), hold(0x1E, 3, true), hold(0x4D, 2, false, true), hold(0x1A, 1, true)}},
        {"{idle}{snap a}{snap after-menu_2.x}",
         {of_kind(Kind::idle), of_kind(Kind::snap, "a"), of_kind(Kind::snap, "after-menu_2.x")}},
        {"{{}", {key(0x1A, true), key(0x1B, true)}},
        {"a\r\nb\n\nc\r", {key(0x1E), key(0x30), key(0x2E)}},
    };
    for (const Case& c : cases) expect_same(parse_ok(c.text), c.steps, c.text);
}

// Every printable character, typed by its step on the machine's own keyboard, comes
// out as itself: the script's US layout and the BIOS translation agree.
TEST(KeyScript, EveryPrintableCharacterTypesItself) {
    for (int c = 0x20; c <= 0x7E; ++c) {
        // A single '{' would open a step, so this character has to be doubled.
        const std::string text = c == '{' ? "{{" : std::string(1, static_cast<char>(c));
        const auto steps = parse_ok(text);
        ASSERT_EQ(steps.size(), 1u) << text;
        // A new keyboard for each character starts with an empty queue and no shift left down from
        // the one before.
        pc::Keyboard keyboard;
        // Shift must be down before the key, because the translation uses the shift state at the
        // moment of the press.
        if (steps[0].shift) keyboard.key_down(pc::scan::lshift, false, 0);
        keyboard.key_down(steps[0].make, steps[0].extended, 0);
        const auto entry = keyboard.pop();
        ASSERT_TRUE(entry) << text;
        EXPECT_EQ(entry->character, c) << text;
        EXPECT_EQ(entry->scan_code, steps[0].make) << text;
    }
}

TEST(KeyScript, MalformedStepsAreRefusedWithTheirPlace) {
    struct Case {
        std::string text;
        std::string message_part;
    };
    const std::vector<Case> cases = {
        {"{Bogus}", "{Bogus}"},
        {"{}", "empty"},
        {"{wait}", "{wait}"},
        {"{wait x}", "milliseconds"},
        {"{wait 1 2}", "milliseconds"},
        {"{wait 99999999999}", "milliseconds"},
        {"{hold Esc}", "frames"},
        {"{hold Esc 0}", "frames"},
        {"{hold Bogus 3}", "Bogus"},
        {"{snap}", "file name"},
        {"{snap ../x}", "file name"},
        {"{snap .hidden}", "file name"},
        {"{x8}", "{x8}"},
        {"{xZZ}", "{xZZ}"},
        {"{idle now}", "{idle now}"},
        {"abc{", "'{' without its '}'"},
        {"{Enter\n}", "'{' without its '}'"},
        {"a\tb", "0x09"},
        {"\xC3\xA9", "0xC3"},
        {"ab\ncd{Bogus}", "line 2, column 3"},
    };
    for (const Case& c : cases) {
        // One step is put in beforehand, so the empty list at the end shows that a failed parse
        // clears what was there.
        std::vector<ScriptStep> steps{key(1)};
        std::string error;
        EXPECT_FALSE(pc::parse_key_script(c.text, steps, error)) << c.text;
        EXPECT_NE(error.find(c.message_part), std::string::npos) << c.text << " -> " << error;
        EXPECT_TRUE(steps.empty()) << c.text;
    }
}

// --------------------------------------------------------------- timeline

constexpr pc::Micros frames(std::uint64_t n) { return pc::frame_start_us(n); }
// Machine time is in microseconds, so one millisecond is 1000.
constexpr pc::Micros ms(std::uint64_t n) { return n * 1000; }

// Time here is the machine's own and moves when a test calls advance_to or when a key read has to
// wait. Moments can therefore be checked to the microsecond, without any real waiting.
class HeadlessTimeline : public ::testing::Test {
protected:
    std::unique_ptr<pc::Machine> owned = std::make_unique<pc::Machine>();
    // Bound to the object in the member above, so owned has to stay declared first. The host is
    // declared last and is destroyed before the machine it works on.
    pc::Machine& m = *owned;
    std::unique_ptr<pc::HeadlessHost> host;

    // Parses the script, builds the host and attaches it to the machine. The limit is ten minutes
    // of machine time unless a test sets another, and without a dump folder the host gets no
    // output. A failed ASSERT leaves this function only.
    void start(std::string_view script, pc::Micros limit_us = 600'000'000,
               std::string dump_dir = {}) {
        pc::HeadlessOptions options;
        std::string error;
        ASSERT_TRUE(pc::parse_key_script(script, options.script, error)) << error;
        options.time_limit_us = limit_us;
        std::unique_ptr<pc::HeadlessOutput> output;
        if (!dump_dir.empty()) output = std::make_unique<pc::DumpFolder>(m, dump_dir);
        host = std::make_unique<pc::HeadlessHost>(m, std::move(options), std::move(output));
        m.attach({host.get(), host->trace()});
    }
    // The exit code of a ProgramExit thrown by `run`, or -1.
    template <class F>
    int exit_code_of(F run) {
        // The machine ends a program by throwing, and the throw passes through whatever call was
        // running. -1 stands for a call that returned normally.
        try {
            run();
        } catch (const pc::ProgramExit& e) {
            return e.code;
        }
        return -1;
    }
};

TEST_F(HeadlessTimeline, KeyIsDownForExactlyFiveFrames) {
    start("a");
    // One microsecond is enough to carry out the press that is due at time 0.
    m.advance_to(1);
    EXPECT_EQ(m.keyboard.port60(), 0x1E);
    m.advance_to(frames(5) - 1);
    EXPECT_EQ(m.keyboard.port60(), 0x1E);
    m.advance_to(frames(5));
    // A release shows as the make code with the top bit set: 0x1E becomes 0x9E. It adds nothing to
    // the queue, hence the single entry.
    EXPECT_EQ(m.keyboard.port60(), 0x9E);
    EXPECT_EQ(m.keyboard.queued(), 1);
    EXPECT_EQ(m.bios_read_key().character, 'a');
}

TEST_F(HeadlessTimeline, ShiftGoesDownFirstAndUpLast) {
    start("A");
    m.advance_to(1);
    EXPECT_TRUE(m.keyboard.shift());
    m.advance_to(frames(5));
    EXPECT_FALSE(m.keyboard.shift());
    EXPECT_EQ(m.keyboard.port60(), 0xAA);  // left shift's break comes after the key's
    EXPECT_EQ(m.bios_read_key().character, 'A');
}

TEST_F(HeadlessTimeline, WaitDelaysTheNextPress) {
    start("a{wait 1000}b");
    m.advance_to(frames(5) + ms(1000) - 1);
    EXPECT_EQ(m.keyboard.port60(), 0x9E);
    // The wait is counted from the release and not from the press. At about 14.286 ms a frame, b
    // goes down near 1071 ms.
    m.advance_to(frames(5) + ms(1000));
    EXPECT_EQ(m.keyboard.port60(), 0x30);
}

TEST_F(HeadlessTimeline, IdleHoldsTheScriptUntilTheProgramWaitsForAKey) {
    start("a{idle}b{idle}c");
    m.advance_to(ms(10'000));
    EXPECT_EQ(m.keyboard.port60(), 0x9E);  // b is not pressed while the program is busy
    EXPECT_EQ(m.bios_read_key().character, 'a');
    EXPECT_EQ(m.bios_read_key().character, 'b');  // the wait satisfies {idle} at once
    // Both reads were met without waiting, so the clock has not moved.
    EXPECT_EQ(m.now(), ms(10'000));
    // Waiting while b is still down: the {idle} after it is met as soon as it is reached.
    EXPECT_EQ(m.bios_read_key().character, 'c');
    // c has to wait for b to go up, five frames after its press.
    EXPECT_EQ(m.now(), ms(10'000) + frames(5));
}

TEST_F(HeadlessTimeline, UsedUpScriptEndsTheRunWith124) {
    start("a");
    EXPECT_EQ(m.bios_read_key().character, 'a');
    // The message is captured so that its text can be checked.
    testing::internal::CaptureStderr();
    // Nothing is left that could press a key, so this wait could not end. The host ends the run
    // instead.
    EXPECT_EQ(exit_code_of([&] { m.bios_read_key(); }), 124);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("key script is used up"),
              std::string::npos);
    EXPECT_EQ(m.now(), frames(5));  // the key went up first
}

TEST_F(HeadlessTimeline, AWaitAtTheEndPassesBeforeTheScriptIsUsedUp) {
    start("a{wait 3000}");
    EXPECT_EQ(m.bios_read_key().character, 'a');
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_code_of([&] { m.bios_read_key(); }), 124);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("key script is used up"), std::string::npos);
    // Five frames for the key and the full three seconds after it: steps at the end still take
    // their time.
    EXPECT_EQ(m.now(), frames(5) + ms(3000));
}

TEST_F(HeadlessTimeline, TimeLimitEndsTheRunWith124) {
    // An empty script does not end the run as long as no key is waited for, so the limit is what
    // stops it here, halfway to the time asked for.
    start("", ms(2500));
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_code_of([&] { m.advance_to(ms(5000)); }), 124);
    EXPECT_NE(testing::internal::GetCapturedStderr().find("limit of 2.5 s"), std::string::npos);
    EXPECT_EQ(m.now(), ms(2500));
}

TEST_F(HeadlessTimeline, TimeLimitAlsoEndsAKeyWait) {
    // The key would come at 5000 ms, beyond the limit of 2000, so the wait is cut short before the
    // press.
    start("{wait 5000}a", ms(2000));
    testing::internal::CaptureStderr();
    EXPECT_EQ(exit_code_of([&] { m.bios_read_key(); }), 124);
    // Ends the capture; the text itself is not compared here.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(m.now(), ms(2000));
}

TEST_F(HeadlessTimeline, HeldKeyRepeatsUntilItGoesUp) {
    // 70 frames are about one second, long enough for the key to start repeating.
    start("{hold Esc 70}");
    m.advance_to(frames(70) - 1);
    EXPECT_EQ(m.keyboard.port60(), 0x01);
    const int while_held = m.keyboard.queued();
    EXPECT_GT(while_held, 2);  // typematic repeats after the first
    m.advance_to(frames(70));
    EXPECT_EQ(m.keyboard.port60(), 0x81);
    // Another 70 frames after the release must add no entry, or the repeat would have outlived the
    // key.
    m.advance_to(frames(140));
    EXPECT_EQ(m.keyboard.queued(), while_held);
}

TEST_F(HeadlessTimeline, NextKeyFollowsTheReleaseAtOnce) {
    start("ab");
    m.advance_to(frames(5));
    // a goes up and b goes down at the same moment. The port shows the later of the two, b's make
    // code.
    EXPECT_EQ(m.keyboard.port60(), 0x30);
    EXPECT_EQ(m.keyboard.queued(), 2);
}

TEST_F(HeadlessTimeline, CharacterCodeAndCtrlBreakReachTheQueue) {
    start("{x84}{Ctrl-Break}");
    m.advance_to(1);
    auto e = m.keyboard.pop();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->character, 0x84);
    // A character given by its code comes from no key, so its scan code is 0.
    EXPECT_EQ(e->scan_code, 0);
    // Looks just after frame 5, when the second step has begun and Ctrl is still down. By frame 10
    // it is up again.
    m.advance_to(frames(5) + 1);
    EXPECT_TRUE(m.keyboard.break_flag);
    EXPECT_TRUE(m.keyboard.ctrl_down());
    e = m.keyboard.pop();
    ASSERT_TRUE(e);
    // Ctrl-Break leaves an entry of two zeros in the queue besides setting the flag.
    EXPECT_EQ(e->character, 0);
    EXPECT_EQ(e->scan_code, 0);
    m.advance_to(frames(10));
    EXPECT_FALSE(m.keyboard.ctrl_down());
}

// --------------------------------------------------------------- dump and trace

using test::lines_of;
using test::read_file;

class HeadlessDump : public HeadlessTimeline {
protected:
    // Process number and test name together keep tests that run at the same time out of each
    // other's folders.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("pc_headless_test_" + std::to_string(::getpid()) + "_" +
                                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
    ~HeadlessDump() override { std::filesystem::remove_all(dir); }

    void put(int column, int row, std::uint8_t code) {
        // A cell takes two bytes, the character first and its attribute second, and this changes
        // the character only. Column 79 of row 1 is at (80 + 79) * 2 = 318.
        m.text_memory[(row * m.text_columns + column) * 2] = code;
    }
};

TEST_F(HeadlessDump, ScreenTextIsUtf8WithBlanksTrimmed) {
    put(0, 0, 'H');
    put(1, 0, 0);     // NUL shows blank
    put(2, 0, 0xB0);  // light shade
    put(3, 0, 0x01);  // smiley
    put(79, 1, 'z');
    const auto lines = lines_of(pc::screen_text(m));
    ASSERT_EQ(lines.size(), 25u);
    // The NUL inside the line becomes a space, while the blanks after the last character are cut
    // off.
    EXPECT_EQ(lines[0], "H \u2591\u263A");
    EXPECT_EQ(lines[1], std::string(79, ' ') + "z");
    EXPECT_EQ(lines[2], "");
    // The smaller font doubles the rows from 25 to 50, and both dumps must follow the machine's
    // current size.
    m.bios_load_8x8_font();
    EXPECT_EQ(lines_of(pc::screen_text(m)).size(), 50u);
    EXPECT_EQ(pc::text_bytes(m).size(), 80u * 50 * 2);
}

TEST_F(HeadlessDump, FinishWritesTheDumpAndTheTraceEndsWithTheExit) {
    // The snapshot is due at 100 ms. X is on the screen then and Y replaces it at 200 ms, so the
    // two sets of files show which moment each was taken at.
    start("{wait 100}{snap s}", 600'000'000, dir.string());
    put(0, 0, 'X');
    m.advance_to(ms(200));
    put(0, 0, 'Y');
    host->finish(3);
    host->finish(3);  // once only

    EXPECT_EQ(lines_of(read_file(dir / "s.txt"))[0], "X");
    EXPECT_EQ(lines_of(read_file(dir / "screen.txt"))[0], "Y");
    const std::string bin = read_file(dir / "text.bin");
    // 80 columns by 25 rows at two bytes a cell.
    ASSERT_EQ(bin.size(), 4000u);
    EXPECT_EQ(bin[0], 'Y');
    EXPECT_EQ(read_file(dir / "s.bin")[0], 'X');
    for (const char* png : {"s.png", "display.png"}) {
        // The first eight bytes are the signature that starts a PNG file; the picture itself is
        // not checked.
        EXPECT_EQ(read_file(dir / png).substr(0, 8), "\x89PNG\r\n\x1A\n") << png;
    }
    const auto trace = lines_of(read_file(dir / "trace.jsonl"));
    ASSERT_FALSE(trace.empty());
    EXPECT_EQ(trace.back(), R"({"t":200,"ev":"exit","code":3})");
    // The screen stayed in text mode, for which no frame lines are written.
    for (const auto& line : trace) EXPECT_EQ(line.find("\"frame\""), std::string::npos) << line;
}

TEST_F(HeadlessDump, GraphicsFramesAreTracedWithStartAndPaletteDigest) {
    start("", 600'000'000, dir.string());
    m.bios_set_mode(0x13);
    // The digest depends on the whole palette, so it is brought to a known state before the first
    // traced frame.
    m.vga.dac.fill(0);
    m.advance_to(frames(1));
    // These changes come after frame 1 has begun, so its line keeps the old values and frame 2 is
    // the first with the new ones. Register 0x0C is the high byte of the start address: 0x12 there
    // gives 0x1200, or 4608.
    m.vga.dac[5] = 63;
    m.port_write(0x3D4, 0x0C);
    m.port_write(0x3D5, 0x12);
    m.advance_to(ms(1234) + 500);
    host->finish(0);
    const auto trace = lines_of(read_file(dir / "trace.jsonl"));
    // Frame 0 began at power-on; frames 1 ... N follow, then the exit.
    ASSERT_EQ(trace.size(), 2 + pc::frame_at(ms(1234) + 500));
    EXPECT_EQ(trace[0], R"({"t":0,"ev":"mode","mode":19})");
    EXPECT_EQ(trace[1], R"({"t":14.286,"ev":"frame","n":1,"start":0,)"
                        R"("dac_sha1":"025a14a110e180aa74754a185dd7a06e11d380d5"})");
    // The first frame after the change shows the new start and palette.
    EXPECT_EQ(trace[2].substr(0, 8), R"({"t":28.)");
    EXPECT_NE(trace[2].find(R"("n":2,"start":4608,"dac_sha1":")"), std::string::npos) << trace[2];
    // The changed palette entry must give another digest.
    EXPECT_EQ(trace[2].find("025a14a110e180aa74754a185dd7a06e11d380d5"), std::string::npos);
    EXPECT_EQ(trace.back(), R"({"t":1234.5,"ev":"exit","code":0})");
}

TEST_F(HeadlessDump, RedirectedStandardOutputGoesToTheProcess) {
    start("");
    m.stdout_redirected = true;
    testing::internal::CaptureStdout();
    m.standard_output("hello\r\n");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "hello\r\n");
    // The first cell is still blank, so the text went to the process and not to the screen as
    // well.
    EXPECT_EQ(m.text_memory[0], ' ');
}

TEST_F(HeadlessDump, OptionsComeFromTheEnvironment) {
    std::filesystem::create_directories(dir);
    const auto script = dir / "keys.txt";
    std::ofstream(script) << "ab{Enter}";
    setenv("PC_KEYS", script.c_str(), 1);
    setenv("PC_DUMP", "out", 1);
    setenv("PC_TIME_LIMIT", "2.5", 1);
    pc::HeadlessOptions options;
    std::string error;
    EXPECT_TRUE(pc::headless_options_from_environment(options, error)) << error;
    // Two letters and {Enter} make three steps.
    EXPECT_EQ(options.script.size(), 3u);
    EXPECT_EQ(options.dump_dir, "out");
    EXPECT_EQ(options.time_limit_us, 2'500'000u);

    // Text, zero, a negative number and a number with a unit are refused, and the message names
    // the setting.
    for (const char* bad : {"abc", "0", "-1", "5s"}) {
        setenv("PC_TIME_LIMIT", bad, 1);
        EXPECT_FALSE(pc::headless_options_from_environment(options, error)) << bad;
        EXPECT_NE(error.find("PC_TIME_LIMIT"), std::string::npos) << bad;
    }
    // Removed first, so that the next refusal can come only from the missing script file.
    unsetenv("PC_TIME_LIMIT");
    setenv("PC_KEYS", (dir / "missing.txt").c_str(), 1);
    EXPECT_FALSE(pc::headless_options_from_environment(options, error));
    // The environment is shared by the whole process, so the settings are taken out again for the
    // tests that follow.
    unsetenv("PC_KEYS");
    unsetenv("PC_DUMP");
}

}  // namespace
