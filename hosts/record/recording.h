// Recordings of what the monitor shows (PC_RECORD, the window's record key): one video
// frame per VGA frame, 70 a second, each the picture of its frame's picture instant
// (machine/clock.h) brought to 4:3 (1440 x 1080), and the bell as the sound. The encoder is a
// module, kelwarn-record.so, opened only when a recording starts: a run that records
// nothing loads no video library.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "hosts/settings/recording_path.h"
#include "machine/machine.h"

namespace pc {

// Every frame of a recording is 4:3 to look at, whatever the mode: pixel (x, y) of a
// frame of `rows` rows shows dot x * w / 1440 of scan line y * 400 / rows (rounded down)
// of the monitor's picture of w dots by 400 lines. A text mode's 720 dots are two pixels
// each, so that every dot's edges stand on even pixels and the colour 4:2:0 keeps for
// two by two pixels never spans two dots of a line; a pixel of the 320-pixel graphics
// modes is four or five columns.
inline constexpr int recording_width = 1440;
// .mp4 and .mkv: 1080 rows, square pixels, a scan line two or three rows. 1440 x 1080 at
// 70 frames a second is within H.264's level 4.2, which players and phones take (1600 x
// 1200 would need 5.0), and a 1080-line screen shows it pixel for pixel.
inline constexpr int recording_height = 1080;

// The rows a kind's frames have: recording_height, but for .webm 800, every scan line two
// rows (every text dot two by two pixels), the file saying that its pixels are shown 20
// wide to 27 tall. VP9's encoder keeps some 90 bytes for each pixel of the frame (its
// token buffer alone takes 75 MB at 1440 x 1080), more than a recording may hold.
int recording_rows(VideoKind kind);

struct RecordingOptions {
    std::string path;
    bool announce = false;   // say on standard error where the file went
    bool real_time = false;  // a person is watching: encode at least as fast as the frames come
    // Also told the line standard error gets when the file is done (saved, stopped, not
    // saved), from the recording's own thread, which ends before the recording is destroyed.
    std::function<void(const std::string& line)> told;
};

// A recording in progress. The machine shows it each frame and bell while it is the
// machine's observer (Machine::attach); the file is complete once the recording is
// destroyed.
class Recording : public DisplayObserver {
public:
    // The run or the recording ends: the screen as the machine shows it now is the last
    // frame. The machine must no longer show it anything.
    virtual void end(const Machine& machine) = 0;
};

// Loads the recorder and starts writing; null and a message when it cannot.
std::unique_ptr<Recording> start_recording(Machine& machine, const RecordingOptions& options, std::string& error);

// The process ends now without coming back through the run (the window's X server is
// gone): every recording not yet complete is finished, its file complete and said on
// standard error with `why` ("the window was lost").
void finish_recordings_now(const char* why);

// The signal (SIGTERM and every other that ends a process: run_signals.h) that ended a
// run while it was recorded, or 0: the run ended in order so that its recording was
// finished, and the process is to end by that signal once the host is gone.
int recorded_run_ending_signal();

// What the recorder module hands out. One built from other sources is refused.
struct RecorderModule {
    int abi;
    std::size_t machine_bytes;
    std::size_t options_bytes;
    Recording* (*start)(Machine& machine, const RecordingOptions& options, std::string& error);
    void (*finish_all)(const char* why);
    int (*ending_signal)();
};
inline constexpr int recorder_module_abi = 2;

}  // namespace pc
