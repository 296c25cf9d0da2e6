// DOS names are looked up case-insensitively, as on a DOS disk; CP437 in a name becomes
// UTF-8 on the host. Host errors are mapped to what DOS would have answered.
//
// No entry of the directory is trusted: only regular files are ever opened, never
// through a symlink, and every open is checked again on the descriptor it gave, so an
// entry swapped in between cannot lead elsewhere. A name a DOS disk could not use as a
// file (a symlink, a FIFO, a socket, a device) is refused as access denied, without
// being opened; a file larger than DOS has (max_file_bytes) is not found. A file given
// on the command line stands under its one DOS name, read-only, as an open descriptor:
// no path of it ever goes through a DOS name.
#include "hosts/files/host_disk.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

#include "hosts/files/safe_file.h"
#include "hosts/output/unicode.h"

namespace pc {
namespace {

constexpr off_t dos_file_limit = max_file_bytes;
constexpr std::size_t read_ahead_bytes = 64 * 1024;

char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

int dos_error_of(int err, int not_found) {
    switch (err) {
    case ENOENT: return not_found;
    case ENOTDIR: return dos_error::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ELOOP:  // a symlink where a file was looked for
    case ENXIO:  // a FIFO without a reader, a device without its driver
    case ETXTBSY: return dos_error::access_denied;
    case EMFILE:
    case ENFILE: return dos_error::too_many_open_files;
    case EROFS: return dos_error::critical_base + dos_error::critical_write_protect;
    case EIO: return dos_error::critical_base + dos_error::critical_general;
    case ENAMETOOLONG: return dos_error::path_not_found;
    default: return dos_error::access_denied;
    }
}

// DOS's read-only attribute is the file's own permission: no write bit, whoever asks.
bool read_only(const struct stat& st) { return (st.st_mode & 0222) == 0; }

// What DOS may do with an entry of the directory.
enum class EntryUse { file, directory, refused, too_large };

EntryUse use_of(const struct stat& st) {
    if (S_ISDIR(st.st_mode)) return EntryUse::directory;
    if (!S_ISREG(st.st_mode)) return EntryUse::refused;
    if (st.st_size > dos_file_limit) return EntryUse::too_large;
    return EntryUse::file;
}

class HostDisk final : public Disk {
public:
    explicit HostDisk(GivenFile given) : given_(std::move(given)), umask_(current_umask()) {}
    ~HostDisk() override {
        if (given_.fd >= 0) ::close(given_.fd);
    }
    HostDisk(const HostDisk&) = delete;
    HostDisk& operator=(const HostDisk&) = delete;

    // The host name of a DOS name: an existing entry that matches it case-insensitively,
    // else the name itself in UTF-8.
    std::string host_name(std::string_view dos_name, bool& exists) {
        const std::string wanted = cp437_to_utf8(dos_name);
        exists = false;
        DIR* dir = opendir(".");
        if (!dir) return wanted;
        std::string found = wanted;
        while (dirent* e = readdir(dir)) {
            if (same_name(e->d_name, wanted)) {
                found = e->d_name;
                exists = true;
                if (found == wanted) break;  // an exact match wins over a folded one
            }
        }
        closedir(dir);
        return found;
    }

    int lookup(std::string_view name, Entry& entry) override {
        entry = Entry{};
        if (is_given(name)) {
            entry.found = true;
            entry.attributes = dos_attr::archive | dos_attr::read_only;
            return 0;
        }
        bool exists = false;
        const std::string host = host_name(name, exists);
        struct stat st {};
        if (!exists || fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return 0;
        switch (use_of(st)) {
        case EntryUse::refused: return dos_error::access_denied;
        case EntryUse::too_large: return 0;  // not on this disk
        case EntryUse::directory: entry.attributes = dos_attr::directory; break;
        case EntryUse::file: entry.attributes = dos_attr::archive; break;
        }
        entry.found = true;
        if (read_only(st)) entry.attributes |= dos_attr::read_only;
        return 0;
    }

    int create(std::string_view name, int& file) override {
        if (is_given(name)) return dos_error::access_denied;
        forget_read_ahead();  // the file may be one being read, now cut
        // A name that appears between the look and the create is looked at again.
        for (int attempt = 0; attempt < 3; ++attempt) {
            bool exists = false;
            const std::string host = host_name(name, exists);
            const int e = exists ? rewrite(host, file) : create_new(host, file);
            if (e != -1) return e;
        }
        return dos_error::access_denied;
    }

    int open_read(std::string_view name, int& file) override {
        struct stat st {};
        int fd = -1;
        if (is_given(name)) {
            // Its own descriptor: read by position, as every file here is.
            fd = fcntl(given_.fd, F_DUPFD_CLOEXEC, 0);
            if (fd < 0) return dos_error_of(errno, dos_error::file_not_found);
        } else {
            bool exists = false;
            const std::string host = host_name(name, exists);
            if (!exists) return dos_error::file_not_found;
            if (fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                return dos_error_of(errno, dos_error::file_not_found);
            if (const int e = refusal(st, dos_error::file_not_found)) return e;
            // Non-blocking, so that an entry swapped for a FIFO cannot hold the machine; the
            // descriptor is checked again for what it really is.
            fd = ::open(host.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) return dos_error_of(errno, dos_error::file_not_found);
        }
        const int e = fstat(fd, &st) != 0 ? dos_error::access_denied : refusal(st, dos_error::file_not_found);
        if (e != 0) {
            ::close(fd);
            return e;
        }
        file = fd;
        ReadFile& reading = reading_[fd];
        reading = ReadFile{};
        reading.size = st.st_size;
        return 0;
    }

    int read(int file, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) override {
        got = 0;
        if (const auto r = reading_.find(file); r != reading_.end())
            return read_ahead(file, r->second, buffer, count, got);
        while (got < count) {
            const ssize_t n = ::read(file, buffer + got, count - got);
            if (n < 0) {
                if (errno == EINTR) continue;
                return dos_error::critical_base + dos_error::critical_read_fault;
            }
            if (n == 0) break;
            got = static_cast<std::uint16_t>(got + n);
        }
        return 0;
    }

    int write(int file, const std::uint8_t* buffer, std::uint16_t count, std::uint16_t& written) override {
        written = 0;
        forget_read_ahead();
        // A DOS file ends at its largest size: what would go beyond is what a full disk refuses.
        const off_t at = ::lseek(file, 0, SEEK_CUR);
        if (at >= 0 && at + count > dos_file_limit)
            count = static_cast<std::uint16_t>(std::max<off_t>(0, dos_file_limit - at));
        while (written < count) {
            const ssize_t n = ::write(file, buffer + written, count - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;  // a full disk
                return dos_error::critical_base + dos_error::critical_write_fault;
            }
            written = static_cast<std::uint16_t>(written + n);
        }
        return 0;
    }

    int close(int file) override {
        reading_.erase(file);
        if (::close(file) != 0 && errno != EINTR) {
            return errno == ENOSPC ? dos_error::disk_write_error
                                   : dos_error::critical_base + dos_error::critical_write_fault;
        }
        return 0;
    }

    int seek(int file, int whence, std::int32_t offset, std::uint32_t& position) override {
        off_t at = -1;
        if (const auto r = reading_.find(file); r != reading_.end()) {
            const off_t base = whence == 1 ? r->second.position : whence == 2 ? r->second.size : 0;
            if (base + offset >= 0) at = r->second.position = base + offset;
        } else {
            const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
            at = ::lseek(file, offset, w);
        }
        if (at < 0 || at > dos_file_limit) return dos_error::critical_base + dos_error::critical_general;
        position = static_cast<std::uint32_t>(at);
        return 0;
    }

private:
    bool is_given(std::string_view dos_name) const {
        return given_.fd >= 0 && same_name(cp437_to_utf8(dos_name), given_.dos_name);
    }

    GivenFile given_;

    // A file opened for reading is read ahead in large pieces and keeps its position and
    // its size here, as DOS keeps them in its file table: a program that reads small
    // blocks and asks for its place and the size after each (as a Pascal runtime's
    // end-of-file test does) then makes a system call for every 64 KiB, not four for
    // every block. The file is read as it was when opened: to the size it had then, and
    // what the program writes through this disk drops every piece read ahead.
    struct ReadFile {
        off_t size = 0;
        off_t position = 0;
        off_t piece_at = 0;  // where the piece read ahead starts in the file
        std::size_t piece_bytes = 0;
        std::unique_ptr<std::uint8_t[]> piece;
    };
    std::unordered_map<int, ReadFile> reading_;
    mode_t umask_;

    static int read_ahead(int fd, ReadFile& f, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) {
        while (got < count) {
            const off_t into = f.position - f.piece_at;
            if (into >= 0 && static_cast<std::size_t>(into) < f.piece_bytes) {
                const auto n = std::min<std::size_t>(f.piece_bytes - static_cast<std::size_t>(into), count - got);
                std::copy_n(f.piece.get() + into, n, buffer + got);
                got = static_cast<std::uint16_t>(got + n);
                f.position += static_cast<off_t>(n);
                continue;
            }
            if (f.position >= f.size) break;
            if (!f.piece) f.piece.reset(new std::uint8_t[read_ahead_bytes]);  // left unset: always written first
            const auto wanted = static_cast<std::size_t>(std::min<off_t>(read_ahead_bytes, f.size - f.position));
            const ssize_t n = ::pread(fd, f.piece.get(), wanted, f.position);
            if (n < 0) {
                if (errno == EINTR) continue;
                f.piece_bytes = 0;
                return dos_error::critical_base + dos_error::critical_read_fault;
            }
            f.piece_at = f.position;
            f.piece_bytes = static_cast<std::size_t>(n);
            if (n == 0) break;
        }
        return 0;
    }

    void forget_read_ahead() {
        for (auto& [fd, f] : reading_) f.piece_bytes = 0;
    }

    // 0 when the entry may be opened as a file; else the DOS error.
    static int refusal(const struct stat& st, int not_found) {
        switch (use_of(st)) {
        case EntryUse::file: return 0;
        case EntryUse::too_large: return not_found;
        case EntryUse::directory:
        case EntryUse::refused: return dos_error::access_denied;
        }
        return dos_error::access_denied;
    }

    // A name nothing stands under yet: made new, and never through an entry that
    // appeared meanwhile (O_EXCL refuses even a dangling symlink). -1: look again.
    static int create_new(const std::string& host, int& file) {
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd < 0) return errno == EEXIST ? -1 : dos_error_of(errno, dos_error::path_not_found);
        file = fd;
        return 0;
    }

    // An existing entry, cut to nothing as DOS's create does, but only a regular file of
    // this directory's own: a read-only one is refused, and one with other hard links
    // gets a new file under this name, so the other names keep their content.
    int rewrite(const std::string& host, int& file) const {
        struct stat st {};
        if (fstatat(AT_FDCWD, host.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? -1 : dos_error_of(errno, dos_error::path_not_found);
        if (const int e = refusal(st, dos_error::access_denied)) return e;
        if (read_only(st)) return dos_error::access_denied;
        if (st.st_nlink > 1) return replace(host, file);
        const int fd = ::open(host.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno == ENOENT ? -1 : dos_error_of(errno, dos_error::path_not_found);
        // Checked on the descriptor before anything is cut: what was opened is what was looked at.
        if (fstat(fd, &st) != 0 || use_of(st) != EntryUse::file || st.st_nlink > 1 || read_only(st)) {
            ::close(fd);
            return -1;
        }
        if (ftruncate(fd, 0) != 0) {
            const int e = dos_error_of(errno, dos_error::path_not_found);
            ::close(fd);
            return e;
        }
        // What DOS writes is a plain file: no set-user-ID, set-group-ID or execute bit of
        // the old one stays, and it is readable and writable by no more than a new file
        // would be, nor than the old one was. (Only the owner may change them; for anyone
        // else a write drops the set-ID bits.)
        const mode_t ordinary = st.st_mode & 0666 & ~umask_;
        if ((st.st_mode & 07777) != ordinary) fchmod(fd, ordinary);
        fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
        file = fd;
        return 0;
    }

    // A new file made beside the name and renamed over it.
    static int replace(const std::string& host, int& file) {
        std::string temporary;
        int fd = -1;
        for (int n = 0; n < 100 && fd < 0; ++n) {
            temporary = ".dos-" + std::to_string(getpid()) + "-" + std::to_string(n) + ".tmp";
            fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
            if (fd < 0 && errno != EEXIST) return dos_error_of(errno, dos_error::path_not_found);
        }
        if (fd < 0) return dos_error::access_denied;
        if (::rename(temporary.c_str(), host.c_str()) != 0) {
            const int e = dos_error_of(errno, dos_error::path_not_found);
            ::unlink(temporary.c_str());
            ::close(fd);
            return e;
        }
        file = fd;
        return 0;
    }
};

}  // namespace

std::unique_ptr<Disk> make_host_disk(GivenFile given) { return std::make_unique<HostDisk>(std::move(given)); }

int open_given_file(const std::string& path, std::uint64_t max_bytes, std::string& why) {
    struct stat st {};
    // Looked at before it is opened: opening a FIFO or a device may wait or do something.
    if (::stat(path.c_str(), &st) != 0) {
        why = errno == ENOENT ? "no such file" : std::strerror(errno);
        return -1;
    }
    const int fd = S_ISREG(st.st_mode) ? ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC) : -1;
    if (S_ISREG(st.st_mode) && (fd < 0 || fstat(fd, &st) != 0)) {
        why = std::strerror(errno);
        if (fd >= 0) ::close(fd);
        return -1;
    }
    if (S_ISDIR(st.st_mode)) why = "a folder, not a file";
    else if (!S_ISREG(st.st_mode)) why = "not a regular file (a FIFO, a socket or a device)";
    else if (static_cast<std::uint64_t>(st.st_size) > max_bytes)
        why = "larger than " + std::to_string(max_bytes >> 20) + " MiB";
    if (!why.empty()) {
        if (fd >= 0) ::close(fd);
        return -1;
    }
    return fd;
}

}  // namespace pc
