/*
 * Writes a file under a temporary name beside its destination and renames it once complete, so a
 * failed write leaves what stood there untouched. The constructor creates the temporary file,
 * write() fills it and commit() moves it; the destructor unlinks what was not placed.
 * write_new_file() runs these in order, closing the released descriptor before the rename.
 */
#include "hosts/common/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <random>

namespace pc {

NewFile::NewFile(std::string path) : path_(std::move(path)) {
    const auto slash = path_.find_last_of('/');
    // The slash stays with the folder: "out/a.png" gives "out/" and "a.png", while a plain name
    // gives an empty folder.
    const std::string folder = slash == std::string::npos ? std::string() : path_.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? path_ : path_.substr(slash + 1);
    std::random_device random;
    for (int attempt = 0; attempt < 16 && fd_ < 0; ++attempt) {
        temporary_ = folder + "." + base + "." + std::to_string(random() % 1'000'000'000) + ".part";
        fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        // Only a taken name is worth another draw.
        if (fd_ < 0 && errno != EEXIST) break;
    }
}

NewFile::~NewFile() {
    if (fd_ >= 0) ::close(fd_);
    if (!placed_ && !temporary_.empty()) ::unlink(temporary_.c_str());
}

bool NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        // A write may take fewer bytes than asked; the rest goes next time round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

namespace {

// A rename that never takes another file's place.
int rename_no_replace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE) && !defined(__EMSCRIPTEN__)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    // link() fails if the name exists, where rename() would replace it.
    if (::link(from, to) != 0) return -1;
    return ::unlink(from);
#endif
}

}  // namespace

bool NewFile::commit(bool replace) {
    if (fd_ < 0 && temporary_.empty()) return false;
    const int result = replace ? ::rename(temporary_.c_str(), path_.c_str())
                               : rename_no_replace(temporary_.c_str(), path_.c_str());
    placed_ = result == 0;
    return placed_;
}

int NewFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

bool write_new_file(const std::string& path, std::string_view bytes, bool replace) {
    NewFile file(path);
    if (!file.ok() || !file.write(bytes)) return false;
    const int fd = file.release();
    // close() can report a late write error, so it is checked before anything is placed.
    if (::close(fd) != 0) return false;
    return file.commit(replace);
}

}  // namespace pc
