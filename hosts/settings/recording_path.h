// Where a recording may go (PC_RECORD, and the window's numbered recordings): what a file
// name's ending asks for, and whether the folder takes the file. Checked before a run
// starts, so it stands here with the other settings' values; the recorder takes the kind.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pc {

// What the file name asks for: .mp4 (H.264), .webm (VP9), .mkv (lossless).
enum class VideoKind { mp4, webm, mkv };
std::optional<VideoKind> video_kind_of(std::string_view path);

// Whether a recording can go to `path`: a name of a known kind in a folder that takes new
// files. False with the reason.
bool recording_path_usable(const std::string& path, std::string& reason);

}  // namespace pc
