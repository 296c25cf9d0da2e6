// Recordings (PC_RECORD) of headless runs read back with FFmpeg: the lossless kind frame
// for frame against the {snap} pictures of the same run, its frames and rate against the
// trace, the same bytes from the same run, the bell in the sound, the lossy kinds against
// the lossless one, the settings refused before the run, a disk that fills up, and the
// signals that end a run.
#ifdef KELWARN_RECORDER

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "headless_run.h"
#include "png_read.h"
#include "test_support.h"
#include "trace.h"
#include "hosts/output/bell.h"
#include "hosts/output/standard_output.h"
#include "hosts/record/recording.h"
#include "hosts/record/run_signals.h"
#include "machine/clock.h"
#include "video_decode.h"

namespace {

namespace fs = std::filesystem;

constexpr int frame_width = pc::recording_width, frame_height = pc::recording_height;

// The recordings' rule: pixel (x, y) shows dot x * w / 1440 of scan line y * h / 1080.
std::vector<std::uint8_t> by_the_rule(const std::vector<std::uint8_t>& dots, int w, int h) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frame_width) * frame_height * 3);
    for (int y = 0; y < frame_height; ++y)
        for (int x = 0; x < frame_width; ++x)
            for (int c = 0; c < 3; ++c)
                out[(static_cast<std::size_t>(y) * frame_width + x) * 3 + c] =
                    dots[(static_cast<std::size_t>(y * h / frame_height) * w + x * w / frame_width) * 3 + c];
    return out;
}

double psnr(double squared_error, std::size_t values) {
    return 10 * std::log10(255.0 * 255.0 * static_cast<double>(values) / squared_error);
}

// The length an MP4's moov gives the movie (its mvhd), read here rather than by FFmpeg,
// which finds a fragmented file's length from its fragments: what a player learns at
// once. -1 without one.
double mp4_movie_seconds(const fs::path& file) {
    const std::string data = test::read_file(file);
    auto number = [&](std::size_t at, int bytes) {
        std::uint64_t value = 0;
        for (int i = 0; i < bytes; ++i) value = value << 8 | static_cast<std::uint8_t>(data[at + i]);
        return value;
    };
    auto find = [&](std::size_t at, std::size_t end, const char* type) -> std::size_t {
        while (at + 8 <= end) {
            const std::uint64_t size = number(at, 4);
            if (data.compare(at + 4, 4, type) == 0) return at;
            if (size < 8) break;
            at += size;
        }
        return std::string::npos;
    };
    const std::size_t moov = find(0, data.size(), "moov");
    if (moov == std::string::npos) return -1;
    const std::size_t mvhd = find(moov + 8, moov + number(moov, 4), "mvhd");
    if (mvhd == std::string::npos) return -1;
    const bool wide = data[mvhd + 8] == 1;
    const std::uint64_t scale = number(mvhd + (wide ? 28 : 20), 4);
    return scale ? static_cast<double>(number(mvhd + (wide ? 32 : 24), wide ? 8 : 4)) / static_cast<double>(scale) : -1;
}

// ---------------------------------------------------------------- one scripted run of dravint

// Snaps in the intro and in the form, sixteen characters typed into the intro (the BIOS
// queue takes fifteen: the sixteenth beeps), and Ctrl-Break once the form waits.
constexpr pc::Micros key_us = 71'429;  // a key is held for 5 frames
const std::string script =
    "{wait 505}{snap intro1}{wait 212}{snap intro2}" + [] {
        std::string keys;
        for (int i = 0; i < 16; ++i) keys += "{x61}";
        return keys;
    }() + "{Esc}{wait 1400}{snap form1}{wait 300}{snap form2}{Ctrl-Break}";
const std::map<std::string, pc::Micros> snap_times = {
    {"intro1", 505'000},
    {"intro2", 717'000},
    {"form1", 717'000 + 17 * key_us + 1'400'000},
    {"form2", 717'000 + 17 * key_us + 1'700'000}};
constexpr pc::Micros bell_us = 717'000 + 15 * key_us;

// One run of the script, its lossless recording read back: the pictures at the snaps,
// the frames against the trace, the bell in the sound.
TEST(Recording, LosslessIsTheRunFrameForFrameAndItsBellSampleForSample) {
    test::ScratchDir scratch;
    const fs::path dir = scratch.path / "run";
    const auto run = test::run_headless("dravint", dir, dir, script, {"PC_RECORD=" + (dir / "run.mkv").string()});
    ASSERT_EQ(run.exit_code, 255) << run.err;

    std::map<std::uint64_t, std::string> snap_at;
    for (const auto& [name, t] : snap_times) snap_at[pc::frame_at(t)] = name;
    test::VideoReader reader(dir / "run.mkv");
    EXPECT_EQ(reader.video_codec(), "h264");
    EXPECT_EQ(reader.width(), frame_width);
    EXPECT_EQ(reader.height(), frame_height);
    EXPECT_EQ(reader.rate_num(), 70);
    EXPECT_EQ(reader.rate_den(), 1);
    std::vector<double> times;
    std::vector<std::uint8_t> rgb;
    double seconds = 0;
    std::size_t snaps_seen = 0;
    while (reader.next(rgb, seconds)) {
        const std::uint64_t n = times.size();
        times.push_back(seconds);
        const auto snap = snap_at.find(n);
        if (snap == snap_at.end()) continue;
        // The program writes in the retrace, so a snap after the picture instant shows it.
        const std::string& name = snap->second;
        ASSERT_GE(snap_times.at(name), pc::frame_start_us(n) + 1'176) << name;
        const auto dots = test::read_png(run.dump / (name + ".png"));
        ASSERT_TRUE(dots) << name;
        EXPECT_EQ(dots->width, name.starts_with("intro") ? 640 : 720) << name;
        EXPECT_TRUE(rgb == by_the_rule(dots->rgb, dots->width, dots->height)) << "frame " << n << " is not the snap " << name;
        ++snaps_seen;
    }
    EXPECT_EQ(reader.error(), "");
    EXPECT_EQ(snaps_seen, snap_times.size());

    // Frames 0 .. N shown while the program ran (N the last whose picture instant came
    // before its exit), and the screen as it left it in frame N + 1.
    const std::vector<test::TraceEvent> events = test::parse_trace(run.trace);
    ASSERT_FALSE(events.empty());
    ASSERT_EQ(events.back().ev, "exit");
    const auto end = static_cast<pc::Micros>(std::llround(events.back().t * 1000));
    ASSERT_GT(end, 1'176u);
    EXPECT_EQ(times.size(), pc::frame_at(end - 1'176) + 2);
    for (std::size_t n = 0; n < times.size(); ++n)
        ASSERT_NEAR(times[n], static_cast<double>(n) / 70, 0.0006) << n;  // the container counts milliseconds
    std::uint64_t last_traced = 0;
    for (const test::TraceEvent& e : events)
        if (e.ev == "frame") last_traced = static_cast<std::uint64_t>(e.num("n"));
    EXPECT_GT(last_traced, 100u);
    EXPECT_LT(last_traced, times.size());

    // The bell, as the window plays it, from its instant; silence everywhere else. The Esc
    // right behind it beeps too (the queue is full) while more than half of the first bell
    // is still to sound: that one is not heard again.
    EXPECT_EQ(reader.sound_codec(), "flac");
    ASSERT_EQ(reader.sound_rate(), 48'000);
    const std::vector<std::int16_t>& sound = reader.sound();
    const std::vector<std::int16_t> tone = pc::bell_samples(48'000);
    const std::size_t start = bell_us * 48'000 / 1'000'000;
    ASSERT_GT(sound.size(), start + tone.size());
    EXPECT_TRUE(std::equal(tone.begin(), tone.end(), sound.begin() + static_cast<std::ptrdiff_t>(start)));
    auto silent = [&](std::size_t from, std::size_t to) {
        return std::all_of(sound.begin() + static_cast<std::ptrdiff_t>(from),
                           sound.begin() + static_cast<std::ptrdiff_t>(to), [](std::int16_t v) { return v == 0; });
    };
    EXPECT_TRUE(silent(0, start));
    EXPECT_TRUE(silent(start + tone.size(), sound.size()));
    EXPECT_NEAR(static_cast<double>(sound.size()) / 48'000, static_cast<double>(times.size()) / 70, 0.03);
}

// ---------------------------------------------------------------- the lossy kinds

// The intro alone, its first `seconds`: the hardest picture to encode, every dot moving
// every frame. The recording is dir/NAME.
test::HeadlessRun intro_run(const fs::path& dir, const std::string& name, int seconds = 1,
                            std::uint64_t file_bytes_limit = 0) {
    return test::run_headless("dravint", dir, dir, "",
                              {"PC_TIME_LIMIT=" + std::to_string(seconds), "PC_RECORD=" + (dir / name).string()}, {},
                              file_bytes_limit);
}

TEST(Recording, TheSameRunGivesTheSameLosslessBytes) {
    test::ScratchDir scratch;
    ASSERT_EQ(intro_run(scratch.path / "a", "intro.mkv").exit_code, 124);
    ASSERT_EQ(intro_run(scratch.path / "b", "intro.mkv").exit_code, 124);
    const std::string a = test::read_file(scratch.path / "a/intro.mkv"), b = test::read_file(scratch.path / "b/intro.mkv");
    EXPECT_GT(a.size(), 100'000u);
    EXPECT_TRUE(a == b) << "the two recordings differ";
}

// The rows of a frame of `rows` showing each scan line: the first of the lossless
// frame's rows that shows the same line (every row of a line is the same).
std::vector<int> lossless_rows_for(int rows) {
    std::vector<int> at(static_cast<std::size_t>(rows));
    for (int y = 0; y < rows; ++y) at[static_cast<std::size_t>(y)] = (y * 400 / rows * frame_height + 399) / 400;
    return at;
}

// A lossy recording against the lossless one of the same run, frame for frame: the PSNR
// of every `every`th frame, and the share of their pixels whose colour is off by more
// than 64 in some component (a colour taken from a neighbour).
struct Likeness {
    double psnr_db = 0;
    double off_share = 0;
    std::size_t frames = 0;
};
Likeness compare_with_lossless(const fs::path& lossless_file, const fs::path& lossy_file, std::size_t first,
                               std::size_t every) {
    test::VideoReader lossless(lossless_file), lossy(lossy_file);
    const std::vector<int> rows = lossless_rows_for(lossy.height());
    std::vector<std::uint8_t> a, b;
    double ta = 0, tb = 0;
    std::uint64_t squared_error = 0;
    std::size_t values = 0, off = 0;
    Likeness likeness;
    for (; lossless.next(a, ta); ++likeness.frames) {
        if (!lossy.next(b, tb)) {
            ADD_FAILURE() << "frame " << likeness.frames << " is missing";
            return likeness;
        }
        EXPECT_NEAR(ta, tb, 0.001);
        // Every third frame or so: the sum over all pixels of every frame is slow in a
        // sanitizer build.
        if (likeness.frames < first || (likeness.frames - first) % every != 0) continue;
        for (std::size_t y = 0; y < rows.size(); ++y) {
            const std::uint8_t* p = a.data() + static_cast<std::size_t>(rows[y]) * frame_width * 3;
            const std::uint8_t* q = b.data() + y * frame_width * 3;
            for (int x = 0; x < frame_width; ++x, p += 3, q += 3) {
                int worst = 0;
                for (int c = 0; c < 3; ++c) {
                    const int d = p[c] - q[c];
                    squared_error += static_cast<std::uint64_t>(d * d);
                    worst = std::max(worst, std::abs(d));
                }
                off += worst > 64;
            }
        }
        values += rows.size() * frame_width * 3;
    }
    EXPECT_FALSE(lossy.next(b, tb)) << "more frames than the lossless recording";
    EXPECT_EQ(lossy.error(), "");
    likeness.psnr_db = psnr(static_cast<double>(squared_error), values);
    likeness.off_share = static_cast<double>(off) / static_cast<double>(values / 3);
    return likeness;
}

// What players and phones take: H.264 High and VP9 profile 0, 4:2:0, at 4:3; the
// .mp4's full colour only when asked for.
TEST(Recording, LossyKindsArePlayableEverywhereAndKeepThePictureAt38DecibelsOrMore) {
    test::ScratchDir scratch;
    const fs::path& work = scratch.path;
    ASSERT_EQ(intro_run(work, "intro.mkv").exit_code, 124);
    const struct {
        const char* file;
        const char* setting;
        const char* codec;
        const char* profile;
        const char* pixels;
        int level, rows;
        const char* sound;
    } kinds[] = {
        {"intro.mp4", "", "h264", "High", "yuv420p", 42, 1080, "aac"},
        {"intro-444.mp4", "PC_RECORD_CHROMA=444", "h264", "High 4:4:4 Predictive", "yuv444p", 42, 1080, "aac"},
        {"intro.webm", "", "vp9", "Profile 0", "yuv420p", -99, 800, "opus"},
    };
    for (const auto& kind : kinds) {
        SCOPED_TRACE(kind.file);
        const fs::path dir = work / (std::string(kind.file) + "-run");
        const auto run = test::run_headless("dravint", dir, dir, "",
                                            {"PC_TIME_LIMIT=1", "PC_RECORD=" + (dir / kind.file).string(), kind.setting});
        ASSERT_EQ(run.exit_code, 124) << run.err;
        {
            test::VideoReader lossy(dir / kind.file);
            EXPECT_EQ(lossy.video_codec(), kind.codec);
            EXPECT_EQ(lossy.profile(), kind.profile);
            EXPECT_EQ(lossy.pixel_format(), kind.pixels);
            EXPECT_EQ(lossy.level(), kind.level);
            EXPECT_EQ(lossy.sound_codec(), kind.sound);
            EXPECT_EQ(lossy.width(), frame_width);
            EXPECT_EQ(lossy.height(), kind.rows);
            // Exactly (a .webm's display size of 1067 x 800 would be 1.33375).
            EXPECT_NEAR(lossy.width() * lossy.pixel_aspect() / lossy.height(), 4.0 / 3, 1e-9);
            EXPECT_EQ(lossy.rate_num(), 70);
            EXPECT_EQ(lossy.rate_den(), 1);
        }
        const Likeness likeness = compare_with_lossless(work / "intro.mkv", dir / kind.file, 0, 3);
        const std::size_t frames = pc::frame_at(1'000'000 - 1'176) + 2;
        EXPECT_EQ(likeness.frames, frames);
        EXPECT_GE(likeness.psnr_db, 38.0);
        // The .mp4's moov says how long it is, as every player then shows at once.
        if (std::string(kind.codec) == "h264") {
            EXPECT_NEAR(mp4_movie_seconds(dir / kind.file), static_cast<double>(frames) / 70, 0.0015);
        }
    }
}

// Text whose dots alternate in colour, lines of bright yellow dots one dot wide on blue
// in every cell of the screen (newsview's page of "║"): with 4:2:0 a dot keeps its colour
// only where each two by two pixels show one dot. (The 1600-column frames before gave
// this screen 16 dB, a fifth of its pixels grey.)
TEST(Recording, LossyKindsKeepEachTextDotsColour) {
    test::ScratchDir scratch;
    const fs::path& work = scratch.path;
    const fs::path dir = work / "run";
    fs::create_directories(dir);
    std::ofstream(dir / "news1197.klw", std::ios::binary)
        << "\x1b[0;1;33;44m" << std::string(80 * 30, '\xBA') << "\x1b[0m\x1a";
    for (const char* name : {"text.mkv", "text.mp4", "text.webm"}) {
        SCOPED_TRACE(name);
        const auto run = test::run_headless("newsview", dir, dir, "{wait 500}{Esc}", {"PC_RECORD=" + (work / name).string()});
        ASSERT_EQ(run.exit_code, 0) << run.err;
    }
    for (const char* name : {"text.mp4", "text.webm"}) {
        SCOPED_TRACE(name);
        // From the frame after the first, which shows the page before it is drawn.
        const Likeness likeness = compare_with_lossless(work / "text.mkv", work / name, 10, 5);
        EXPECT_GT(likeness.frames, 30u);
        EXPECT_GE(likeness.psnr_db, 38.0);
        EXPECT_LT(likeness.off_share, 0.001);
    }
}

// ---------------------------------------------------------------- refusals and failures

TEST(Recording, UnusableFilesAreRefusedBeforeTheRun) {
    test::ScratchDir scratch;
    const fs::path& work = scratch.path;
    fs::create_directories(work / "folder.mp4");
    std::vector<std::pair<std::string, std::string>> cases = {
        {"intro.avi", ".mp4 (H.264), .webm (VP9) or .mkv (lossless)"},
        {"intro", ".mp4 (H.264), .webm (VP9) or .mkv (lossless)"},
        {(work / "missing/intro.mkv").string(), "a folder that exists"},
        {(work / "folder.mp4").string(), "not a folder"},
    };
    if (geteuid() != 0) {  // a folder without write permission stops only those who are not root
        fs::create_directories(work / "locked");
        fs::permissions(work / "locked", fs::perms::owner_read | fs::perms::owner_exec);
        cases.emplace_back((work / "locked/intro.mp4").string(), "a folder that can be written");
    }
    for (const auto& [value, why] : cases) {
        SCOPED_TRACE(value);
        const fs::path dir = work / "run";
        fs::remove_all(dir);
        const auto run = test::run_headless("dravint", dir, dir, "", {"PC_RECORD=" + value});
        EXPECT_EQ(run.exit_code, 2);
        EXPECT_NE(run.err.find("PC_RECORD=" + value + ": expected"), std::string::npos) << run.err;
        EXPECT_NE(run.err.find(why), std::string::npos) << run.err;
        EXPECT_FALSE(fs::exists(run.dump / "trace.jsonl")) << "the program ran";
    }
}

// A disk that fills up (a file size limit) stops the recording, not the program: what
// was written whole stays, cut back to its last whole second and playable, and the line
// says how much; a file with no whole second in it does not stay, and the line says so.
TEST(Recording, AFullDiskKeepsOnlyWhatPlaysAndSaysSo) {
    test::ScratchDir scratch;
    const struct {
        const char* file;
        std::uint64_t bytes;
        bool plays;
    } cases[] = {
        // The first second whole, the second cut.
        {"intro.mkv", 6'000'000, true},
        {"intro.mp4", 1'200'000, true},
        {"intro.webm", 600'000, true},
        // Not a second's worth (the tmpfs of 16 KiB of a report): nothing that plays.
        {"intro.mp4", 16 * 1024, false},
        {"intro.mkv", 16 * 1024, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.file) + " in " + std::to_string(c.bytes) + " bytes");
        const fs::path dir = scratch.path / (std::string(c.file) + "-" + std::to_string(c.bytes)), file = dir / c.file;
        const auto run = intro_run(dir, c.file, 3, c.bytes);
        EXPECT_EQ(run.exit_code, 124);
        std::smatch said;
        if (!c.plays) {
            EXPECT_NE(run.err.find("recording not saved: " + file.string() + ": cannot write: File too large"),
                      std::string::npos)
                << run.err;
            EXPECT_EQ(run.err.find("kept"), std::string::npos) << run.err;
            EXPECT_FALSE(fs::exists(file));
        } else {
            ASSERT_TRUE(std::regex_search(run.err, said,
                                          std::regex("recording (\\S+) stopped: cannot write: File too large; its "
                                                     "first (\\d+) frames, [0-9.]+ s are kept, and play\n")))
                << run.err;
            EXPECT_EQ(said[1].str(), file.string());
            const int frames = std::stoi(said[2].str());
            EXPECT_EQ(frames % 70, 0) << "not whole seconds";
            EXPECT_GE(frames, 70);
            EXPECT_LT(frames, 3 * 70);
            EXPECT_EQ(test::ffprobe_frames(file), frames);
            EXPECT_LE(fs::file_size(file), c.bytes);
            if (std::string(c.file).ends_with(".mp4")) {
                EXPECT_NEAR(mp4_movie_seconds(file), frames / 70.0, 0.0015);
            }
        }
        // Nothing is left beside it.
        for (const auto& entry : fs::directory_iterator(dir))
            EXPECT_FALSE(entry.path().filename().string().starts_with(".")) << entry.path();
    }
}

// The signals' rules around a recording (hosts/record/run_signals.h), each case in a
// process of its own, as the handlers are the process's: a signal while a file is not
// yet finished waits for it, the first one counting; once the last is finished, one that
// no run has ended by (it came after the program's end, or after the recording stopped)
// ends the process then; one a run has ended by is the runtime's to end the process by;
// with no file unfinished, a signal does what it did before.
TEST(RunSignals, ASignalWaitsForTheFileAndThenEndsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            pc::recording_in_progress();
            raise(SIGUSR1);
            raise(SIGTERM);
            if (pc::ending_signal() != SIGUSR1) _exit(1);
            pc::recording_finished();
            _exit(2);
        },
        testing::KilledBySignal(SIGUSR1), "");
    EXPECT_EXIT(
        {
            pc::recording_in_progress();
            pc::recording_in_progress();  // two recordings: the signal waits for both
            raise(SIGHUP);
            pc::recording_finished();
            if (pc::take_ending_signal() != SIGHUP) _exit(1);
            pc::recording_finished();
            _exit(3);
        },
        testing::ExitedWithCode(3), "");
    EXPECT_EXIT(
        {
            static int handled = 0;
            signal(SIGUSR2, [](int) { ++handled; });
            pc::recording_in_progress();
            raise(SIGUSR2);
            pc::recording_finished();  // given on to the handler, which takes it
            if (handled != 1) _exit(1);
            raise(SIGUSR2);
            _exit(handled == 2 ? 4 : 1);
        },
        testing::ExitedWithCode(4), "");
}

// Every signal that ends a process by default ends a recorded run in order: the
// recording finished at its name with what was recorded until then, told on standard
// error, and the process then ends as the signal ends it. A second signal while the file
// is being finished waits for it. One that cannot be answered (SIGKILL) leaves the file
// as far as it was written whole: under its name since its first second.
TEST(Recording, EverySignalThatEndsTheProcessLeavesAFileThatPlays) {
    test::ScratchDir scratch;
    const rlimit no_core{0, 0};
    setrlimit(RLIMIT_CORE, &no_core);  // SIGQUIT's, SIGXCPU's and SIGXFSZ's
    const struct {
        int signal;
        int tries = 1;
        bool twice = false;  // a second one once the first is taken (a supervisor repeating its stop)
    } cases[] = {
        {SIGTERM},   {SIGTERM, 5, true}, {SIGQUIT, 5}, {SIGINT},  {SIGHUP},  {SIGUSR1}, {SIGUSR2},
        {SIGALRM},   {SIGPIPE},          {SIGVTALRM},  {SIGXCPU}, {SIGXFSZ}, {SIGPROF}, {SIGPWR},
        {SIGRTMIN + 1}, {SIGKILL},
    };
    int run_number = 0;
    for (const auto& c : cases) {
        for (int attempt = 0; attempt < c.tries; ++attempt) {
            const std::string name = pc::signal_name(c.signal) + (c.twice ? " twice" : "");
            SCOPED_TRACE(name + ", try " + std::to_string(attempt + 1));
            const fs::path dir = scratch.path / std::to_string(run_number++), file = dir / "run.mp4";
            fs::create_directories(dir / "run");
            std::ofstream(dir / "run/keys.txt") << "{wait 600000}";
            test::Child child;
            test::spawn(child, {KELWARN_BUILD_DIR "/dravint"},
                        {"PC_HOST=headless", "PC_KEYS=run/keys.txt", "PC_TIME_LIMIT=600", "PC_RECORD=" + file.string()},
                        dir, dir / "run/out.txt", dir / "run/err.txt");
            // The first second is written whole, under the file's name: the recording is under way.
            ASSERT_TRUE(test::wait_until([&] { return fs::exists(file) && test::recorded_frames(file) >= 70; },
                                         std::chrono::seconds(60)))
                << test::read_file(dir / "run/err.txt");
            test::send_and_see_taken(child.pid, c.signal);
            if (c.twice) kill(child.pid, c.signal);
            EXPECT_EQ(child.wait(std::chrono::seconds(60)), 128 + c.signal);
            const std::string err = test::read_file(dir / "run/err.txt");
            std::vector<std::string> left;
            for (const auto& entry : fs::directory_iterator(dir)) left.push_back(entry.path().filename().string());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"run", "run.mp4"}));
            if (c.signal == SIGKILL) {
                EXPECT_GE(test::recorded_frames(file), 70u);
                continue;
            }
            std::smatch said;
            ASSERT_TRUE(std::regex_search(err, said, std::regex(R"(recording saved: (\S+) \((\d+) frames, [0-9.]+ s\): )"
                                                                R"(the run was ended by (\S+)\n)")))
                << err;
            EXPECT_EQ(said[1].str(), file.string());
            EXPECT_EQ(said[3].str(), pc::signal_name(c.signal));
            const int frames = std::stoi(said[2].str());
            EXPECT_GE(frames, 70);
            EXPECT_EQ(test::ffprobe_frames(file), frames);
            EXPECT_NEAR(mp4_movie_seconds(file), frames / 70.0, 0.0015);
        }
    }
}

}  // namespace

#endif  // KELWARN_RECORDER
