// Files the hosts write for the user (recordings, screenshots): each appears under its
// name only once it is complete. It is written as a new hidden file in the same folder,
// created exclusively (never through a link someone left there), then renamed over the
// name, which replaces an old file or link of that name and never writes through it.
#pragma once

#include <string>

namespace pc {

class NewFile {
public:
    NewFile() = default;
    ~NewFile() { discard(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates ".NAME.XXXXXX" beside `path`; false with the reason.
    bool create(const std::string& path, std::string& error);
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Puts what was written under the name; false with the reason. When the file cannot
    // be completed it is removed, unless `keep_partial`: a recording keeps what it has.
    bool commit(std::string& error, bool keep_partial = false);
    // Removes what was written.
    void discard();

private:
    int fd_ = -1;
    std::string path_, part_;
};

// The folder part of a path ("." for a plain name).
std::string folder_of(const std::string& path);

// "FOLDER/STEM-NNNN.EXT" for the first number from `number` on that is not taken;
// `number` is left at it. Empty when all are.
std::string next_numbered_path(const std::string& folder, const std::string& stem, const std::string& ext,
                               int& number);

}  // namespace pc
