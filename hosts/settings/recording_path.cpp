/*
 * Judges a recording's path in two steps: the kind of video comes from the name alone, and only a
 * name of a known kind goes on to the file system checks. The file itself is neither created nor
 * opened here. A refusal's reason is worded as what was expected, so it can follow "expected" in
 * the settings' error line.
 */
#include "hosts/settings/recording_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

namespace pc {

std::optional<VideoKind> video_kind_of(std::string_view path) {
    const auto slash = path.find_last_of('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    // A dot in front makes a hidden name, not an ending: ".mp4" has no kind.
    if (dot == std::string_view::npos || dot == 0) return std::nullopt;
    std::string ext(name.substr(dot + 1));
    for (char& c : ext) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    if (ext == "mp4") return VideoKind::mp4;
    if (ext == "webm") return VideoKind::webm;
    if (ext == "mkv") return VideoKind::mkv;
    return std::nullopt;
}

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
    std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare "run.mp4" has no parent path; it goes to the current folder.
    if (folder.empty()) folder = ".";
    const bool found = stat(folder.c_str(), &st) == 0;
    if (!found || !S_ISDIR(st.st_mode)) {
        reason = "a file in a folder that exists (" + folder + ": " + (found ? "not a folder" : std::strerror(errno)) + ")";
        return false;
    }
    // Making a file needs both write and search permission on its folder.
    if (access(folder.c_str(), W_OK | X_OK) != 0) {
        reason = "a file in a folder that can be written (" + folder + ": " + std::strerror(errno) + ")";
        return false;
    }
    return true;
}

}  // namespace pc
