// Files the hosts write for themselves and for the user (screenshots, recordings, dumps,
// traces): each is written as a new file in the target folder without a name (O_TMPFILE;
// where the system has none, a hidden ".NAME.XXXXXX" created exclusively, never through a
// link someone left there) and put under its name when complete, which replaces an old
// file or link of that name and never writes through it. A reader never sees half a
// file, and a process killed before the end leaves none; but for those put under their
// name while they are written (place), each at a point where what it holds is whole.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

namespace pc {

// The process's umask, read without changing it (umask() would, for every thread).
mode_t current_umask();

class NewFile {
public:
    NewFile() = default;
    ~NewFile() { discard(); }
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    // Creates the file for `path`; false with the reason.
    bool create(const std::string& path, std::string& error);
    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    const std::string& path() const { return path_; }
    bool write(std::string_view bytes);

    // Puts the file under its name while it stays open, for a file written as a run goes
    // (a trace, a recording once it plays): with `replace`, in place of what stands there,
    // else only where nothing does.
    bool place(bool replace, std::string& error);
    bool placed() const { return placed_; }
    // Completes the file and puts it under its name (see place), unless it is there
    // already; false with the reason. When the file cannot be completed it is removed,
    // unless `keep_partial`: a recording keeps what it has.
    bool commit(std::string& error, bool keep_partial = false, bool replace = true);
    // Gives the descriptor up to the caller, who closes it (once the file is placed).
    int release();
    // Removes what was written, if it was not put in place.
    void discard();

private:
    int fd_ = -1;
    bool unnamed_ = false;  // not yet placed, and has no name
    bool placed_ = false;   // under its name while open
    std::string path_, part_;  // part_: its own name, when it has one
};

// The whole file at once; false if it could not be written or put in place.
bool write_new_file(const std::string& path, std::string_view bytes, bool replace);

// The folder part of a path ("." for a plain name).
std::string folder_of(const std::string& path);

// "FOLDER/STEM-NNNN.EXT" for the first number from `number` on that is not taken;
// `number` is left at it. Empty when all are.
std::string next_numbered_path(const std::string& folder, const std::string& stem, const std::string& ext,
                               int& number);

}  // namespace pc
