// Files the hosts write for themselves (screenshots, dumps, traces): made under a
// temporary name with O_EXCL in the target folder and renamed into place, so that a
// symlink or a hard link planted under the name is replaced, never followed or written
// through, and a reader never sees half a file.
#pragma once

#include <string>
#include <string_view>

namespace pc {

class NewFile {
public:
    // A new temporary file beside `path`; check ok() before use.
    explicit NewFile(std::string path);
    ~NewFile();  // a file never put in place is removed
    NewFile(const NewFile&) = delete;
    NewFile& operator=(const NewFile&) = delete;

    bool ok() const { return fd_ >= 0; }
    int fd() const { return fd_; }
    bool write(std::string_view bytes);
    // Puts the file under its name; with `replace`, in place of what stands there, else
    // only where nothing does (false when the name is taken).
    bool commit(bool replace);
    // Gives the descriptor up to the caller (who then closes it).
    int release();

private:
    std::string path_, temporary_;
    int fd_ = -1;
    bool placed_ = false;
};

// The whole file at once; false if it could not be written or put in place.
bool write_new_file(const std::string& path, std::string_view bytes, bool replace);

}  // namespace pc
