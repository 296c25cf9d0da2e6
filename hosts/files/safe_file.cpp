#include "hosts/files/safe_file.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <vector>

namespace pc {
namespace {

// The process's umask, read without changing it (umask() would, for every thread).
mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

// A rename that never takes another file's place.
int rename_no_replace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE) && !defined(__EMSCRIPTEN__)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    if (::link(from, to) != 0) return -1;
    return ::unlink(from);
#endif
}

}  // namespace

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool NewFile::create(const std::string& path, std::string& error) {
    discard();
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::string folder = folder_of(path);
    std::string part = folder + "/." + name + ".XXXXXX";
    std::vector<char> buffer(part.begin(), part.end());
    buffer.push_back(0);
    // mkostemp creates with O_CREAT | O_EXCL: a link at that name fails, it is not followed.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write in " + folder + ": " + std::strerror(errno);
        return false;
    }
    // As any new file of the user's: mkostemp's 0600 widened to what the umask allows.
    fchmod(fd, 0666 & ~current_umask());
    fd_ = fd;
    path_ = path;
    part_ = buffer.data();
    return true;
}

bool NewFile::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool NewFile::place(bool replace, std::string& error) {
    if (part_.empty()) {
        error = "nothing was written";
        return false;
    }
    const int result = replace ? std::rename(part_.c_str(), path_.c_str())
                               : rename_no_replace(part_.c_str(), path_.c_str());
    if (result != 0) {
        error = "cannot put " + path_ + " in place: " + std::strerror(errno);
        return false;
    }
    part_.clear();
    return true;
}

bool NewFile::commit(std::string& error, bool keep_partial, bool replace) {
    if (fd_ < 0) {
        error = "nothing was written";
        return false;
    }
    const bool synced = fsync(fd_) == 0 || errno == EINVAL;
    const int sync_errno = errno;
    const bool closed = close(fd_) == 0;
    const int close_errno = errno;
    fd_ = -1;
    const bool complete = synced && closed;
    if (!complete) {
        error = std::string("cannot write ") + path_ + ": " + std::strerror(synced ? close_errno : sync_errno);
        if (!keep_partial) {
            discard();
            return false;
        }
    }
    if (!place(replace, error)) {
        discard();
        return false;
    }
    return complete;
}

int NewFile::release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
}

void NewFile::discard() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
    if (!part_.empty()) unlink(part_.c_str());
    part_.clear();
}

bool write_new_file(const std::string& path, std::string_view bytes, bool replace) {
    NewFile file;
    std::string error;
    return file.create(path, error) && file.write(bytes) && file.commit(error, false, replace);
}

std::string next_numbered_path(const std::string& folder, const std::string& stem, const std::string& ext,
                               int& number) {
    for (; number < 100'000; ++number) {
        char digits[16];
        std::snprintf(digits, sizeof digits, "-%04d", number);
        const std::string path = folder + "/" + stem + digits + ext;
        struct stat st {};
        if (lstat(path.c_str(), &st) != 0 && errno == ENOENT) return path;
    }
    return {};
}

}  // namespace pc
