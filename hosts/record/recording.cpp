#include "hosts/record/recording.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "hosts/modules/module_loader.h"
#include "hosts/files/safe_file.h"
#include "hosts/output/printable.h"

namespace pc {

std::optional<VideoKind> video_kind_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (ext == "mp4") return VideoKind::mp4;
    if (ext == "webm") return VideoKind::webm;
    if (ext == "mkv") return VideoKind::mkv;
    return std::nullopt;
}

int recording_rows(VideoKind kind) { return kind == VideoKind::webm ? 800 : recording_height; }

bool recording_path_usable(const std::string& path, std::string& reason) {
    if (!video_kind_of(path)) {
        reason = "a file name ending in .mp4 (H.264), .webm (VP9) or .mkv (lossless)";
        return false;
    }
    struct stat st {};
    if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        reason = "a file name, not a folder";
        return false;
    }
    const std::string folder = folder_of(path);
    const bool found = stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        reason = "a file in a folder that exists (" + printable(folder) + ": " +
                 (found ? "not a folder" : std::strerror(errno)) + ")";
        return false;
    }
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = "a file in a folder that can be written (" + printable(folder) + ": " + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

namespace {

constexpr const char* recorder_entry = "kelwarn_recorder_module";

bool same_build(const RecorderModule& module) {
    return module.abi == recorder_module_abi && module.machine_bytes == sizeof(Machine) &&
           module.options_bytes == sizeof(RecordingOptions);
}

// The recorder module if a recording has opened it.
const RecorderModule* open_recorder() {
    const auto* module = static_cast<const RecorderModule*>(loaded_module("record", recorder_entry));
    return module && same_build(*module) ? module : nullptr;
}

}  // namespace

void finish_recordings_now(const char* why) {
    if (const RecorderModule* module = open_recorder()) module->finish_all(why);
}

int recorded_run_ending_signal() {
    const RecorderModule* module = open_recorder();
    return module ? module->ending_signal() : 0;
}

std::unique_ptr<Recording> start_recording(Machine& machine, const RecordingOptions& options, std::string& error) {
    std::string why;
    const auto* module = static_cast<const RecorderModule*>(open_module(
        "record", recorder_entry,
        "libavcodec59 libavformat59 libswscale6 libswresample4 (to build: their -dev packages)", why));
    if (module == nullptr) {
        error = "cannot record: " + why;
        return nullptr;
    }
    if (!same_build(*module)) {
        error = "cannot record: the recorder was built from other sources than this program; rebuild both";
        return nullptr;
    }
    return std::unique_ptr<Recording>(module->start(machine, options, error));
}

}  // namespace pc
