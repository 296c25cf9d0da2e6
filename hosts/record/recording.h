// Recordings of what the monitor shows (PC_RECORD, the window's record key): one video
// frame per VGA frame, 70 a second, each the picture of its frame's picture instant
// (machine/clock.h) brought to 1600 x 1200, and the bell as the sound. The encoder is a
// module, kelwarn-record.so, opened only when a recording starts: a run that records
// nothing loads no video library.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "machine/machine.h"

namespace pc {

// Every frame of a recording has this size, 4:3 with square pixels, whatever the mode:
// pixel (x, y) shows dot x * w / 1600 of scan line y / 3 (rounded down) of the monitor's
// picture of w dots by 400 lines. Each scan line becomes three rows; a pixel of the
// 320-pixel graphics modes (two dots) a block of 5 x 6, a character cell of 9 dots 20
// columns.
inline constexpr int recording_width = 1600;
inline constexpr int recording_height = 1200;

// What the file name asks for: .mp4 (H.264), .webm (VP9), .mkv (lossless).
enum class VideoKind { mp4, webm, mkv };
std::optional<VideoKind> video_kind_of(std::string_view path);

// Whether a recording can go to `path`: a name of a known kind in a folder that takes new
// files. False with the reason (what is checked before a run starts).
bool recording_path_usable(const std::string& path, std::string& reason);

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

// What the recorder module hands out. One built from other sources is refused.
struct RecorderModule {
    int abi;
    std::size_t machine_bytes;
    std::size_t options_bytes;
    Recording* (*start)(Machine& machine, const RecordingOptions& options, std::string& error);
};
inline constexpr int recorder_module_abi = 2;

}  // namespace pc
