#include "hosts/files/safe_file.h"
#include "hosts/output/printable.h"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <vector>

namespace pc {

mode_t current_umask() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8));
    return 022;
}

namespace {

// A rename that never takes another file's place.
int rename_no_replace(const char* from, const char* to) {
#if defined(RENAME_NOREPLACE) && !defined(__EMSCRIPTEN__)
    return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
#else
    if (::link(from, to) != 0) return -1;
    return ::unlink(from);
#endif
}

// ".NAME.XXXXXX" beside `path`, as mkostemp fills it in.
std::string part_pattern(const std::string& path) {
    const auto slash = path.find_last_of('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return folder_of(path) + "/." + name + ".XXXXXX";
}

#if defined(O_TMPFILE) && !defined(__EMSCRIPTEN__)
constexpr bool unnamed_files = true;

// Names an unnamed file (O_TMPFILE) `to`, which must not exist.
int link_unnamed(int fd, const std::string& to) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, to.c_str(), AT_SYMLINK_FOLLOW);
}
#else
constexpr bool unnamed_files = false;
int link_unnamed(int, const std::string&) {
    errno = ENOTSUP;
    return -1;
}
#endif

// Names an unnamed file `to`, in place of what stands there: first under a name of its
// own beside it, which the rename then moves.
int link_unnamed_replacing(int fd, const std::string& to) {
    std::string part = part_pattern(to);
    std::mt19937 random(std::random_device{}());
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    for (int tries = 0; tries < 100; ++tries) {
        for (std::size_t i = part.size() - 6; i < part.size(); ++i) part[i] = letters[random() % (sizeof letters - 1)];
        if (link_unnamed(fd, part) != 0) {
            if (errno == EEXIST) continue;
            return -1;
        }
        if (std::rename(part.c_str(), to.c_str()) == 0) return 0;
        const int saved = errno;
        ::unlink(part.c_str());
        errno = saved;
        return -1;
    }
    errno = EEXIST;
    return -1;
}

}  // namespace

std::string folder_of(const std::string& path) {
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

bool NewFile::create(const std::string& path, std::string& error) {
    discard();
    const std::string folder = folder_of(path);
    // Without a name until it is put in place, where the system can: a run that is killed
    // before then leaves nothing behind (the file goes with the process).
    if (unnamed_files && access("/proc/self/fd", X_OK) == 0) {
        // Read too: a writer may go back over what it wrote (a recording's header).
        const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);  // the umask applies
        if (fd >= 0) {
            fd_ = fd;
            path_ = path;
            unnamed_ = true;
            return true;
        }
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
            error = "cannot write in " + printable(folder) + ": " + std::strerror(errno);
            return false;
        }
    }
    std::string part = part_pattern(path);
    std::vector<char> buffer(part.begin(), part.end());
    buffer.push_back(0);
    // mkostemp creates with O_CREAT | O_EXCL: a link at that name fails, it is not followed.
    const int fd = mkostemp(buffer.data(), O_CLOEXEC);
    if (fd < 0) {
        error = "cannot write in " + printable(folder) + ": " + std::strerror(errno);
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
    int result = -1;
    if (unnamed_) {
        result = replace ? link_unnamed_replacing(fd_, path_) : link_unnamed(fd_, path_);
        if (result == 0) unnamed_ = false;
    } else if (!part_.empty()) {
        result = replace ? std::rename(part_.c_str(), path_.c_str()) : rename_no_replace(part_.c_str(), path_.c_str());
        if (result == 0) part_.clear();
    } else {
        error = "nothing was written";
        return false;
    }
    if (result != 0) {
        error = "cannot put " + printable(path_) + " in place: " + std::strerror(errno);
        return false;
    }
    placed_ = true;
    return true;
}

bool NewFile::commit(std::string& error, bool keep_partial, bool replace) {
    if (fd_ < 0) {
        error = "nothing was written";
        return false;
    }
    auto failed = [&](const char* what) { error = std::string(what) + printable(path_) + ": " + std::strerror(errno); };
    bool complete = fsync(fd_) == 0 || errno == EINVAL;
    if (!complete) failed("cannot write ");
    if (placed_) {
        // Under its name already: only what the system keeps of it is left to know.
        if (::close(fd_) != 0 && complete) {
            failed("cannot write ");
            complete = false;
        }
        fd_ = -1;
        if (!complete && !keep_partial) ::unlink(path_.c_str());
        return complete;
    }
    if (!complete && !keep_partial) {
        discard();
        return false;
    }
    // An unnamed file is named while it is open, one with a name of its own once closed.
    const bool named_open = unnamed_;
    if (named_open && !place(replace, error)) {
        discard();
        return false;
    }
    if (close(fd_) != 0 && complete) {
        failed("cannot write ");
        complete = false;
    }
    fd_ = -1;
    if (!complete && !keep_partial) {
        if (named_open) ::unlink(path_.c_str());  // what was just put there
        discard();
        return false;
    }
    if (!named_open && !place(replace, error)) {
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
    unnamed_ = false;
    placed_ = false;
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
