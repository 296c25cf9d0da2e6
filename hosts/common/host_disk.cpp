// DOS names are looked up case-insensitively, as on a DOS disk; CP437 in a name becomes
// UTF-8 on the host. Host errors are mapped to what DOS would have answered.
#include "hosts/common/host_disk.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "hosts/common/unicode.h"

namespace pc {
namespace {

// Folds ASCII letters only; the bytes of a multi-byte UTF-8 character have to match exactly.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (fold(a[i]) != fold(b[i])) return false;
    return true;
}

// The caller chooses what ENOENT means: for create it is a missing path, since the file itself
// need not exist, while for open_read it is a missing file.
int dos_error_of(int err, int not_found) {
    switch (err) {
    case ENOENT: return not_found;
    case ENOTDIR: return dos_error::path_not_found;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EEXIST:
    case ETXTBSY: return dos_error::access_denied;
    case EMFILE:
    case ENFILE: return dos_error::too_many_open_files;
    case EROFS: return dos_error::critical_base + dos_error::critical_write_protect;
    case EIO: return dos_error::critical_base + dos_error::critical_general;
    case ENAMETOOLONG: return dos_error::path_not_found;
    default: return dos_error::access_denied;
    }
}

// Works in the process's current directory and keeps no state of its own. The file numbers it
// gives out are the host's descriptors, so the caller has to pass each one back to close.
class HostDisk final : public Disk {
public:
    // The host name of a DOS name: an existing entry that matches it case-insensitively,
    // else the name itself in UTF-8.
    std::string host_name(std::string_view dos_name, bool& exists) {
        const std::string wanted = cp437_to_utf8(dos_name);
        exists = false;
        DIR* dir = opendir(".");
        // An unreadable directory looks like one without the file: exists stays false and the name
        // is used as given.
        if (!dir) return wanted;
        std::string found = wanted;
        while (dirent* e = readdir(dir)) {
            // Among several names that differ only in case, the last one read is kept unless an
            // exact match ends the search.
            if (same_name(e->d_name, wanted)) {
                found = e->d_name;
                exists = true;
                if (found == wanted) break;  // an exact match wins over a folded one
            }
        }
        closedir(dir);
        return found;
    }

    // A missing file is not an error here: the result is 0 and entry.found stays false.
    int lookup(std::string_view name, Entry& entry) override {
        bool exists = false;
        const std::string host = host_name(name, exists);
        entry = Entry{};
        struct stat st {};
        // stat follows links, so a link whose target is gone also counts as not found.
        if (!exists || stat(host.c_str(), &st) != 0) return 0;
        entry.found = true;
        entry.attributes = dos_attr::archive;
        // A directory replaces the archive attribute, whereas read-only is added to either.
        if (S_ISDIR(st.st_mode)) entry.attributes = dos_attr::directory;
        if (access(host.c_str(), W_OK) != 0) entry.attributes |= dos_attr::read_only;
        return 0;
    }

    int create(std::string_view name, int& file) override {
        bool exists = false;
        const std::string host = host_name(name, exists);
        // The name may be an existing entry in another case: creating NEWS.APP where news.app
        // exists empties that file instead of adding a second one.
        const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (fd < 0) return dos_error_of(errno, dos_error::path_not_found);
        file = fd;
        return 0;
    }

    int open_read(std::string_view name, int& file) override {
        bool exists = false;
        const std::string host = host_name(name, exists);
        if (!exists) return dos_error::file_not_found;
        struct stat st {};
        // POSIX lets a directory be opened for reading, so it has to be turned away before the
        // open.
        if (stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return dos_error::access_denied;
        const int fd = ::open(host.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) return dos_error_of(errno, dos_error::file_not_found);
        file = fd;
        return 0;
    }

    int read(int file, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) override {
        got = 0;
        // The host may return fewer bytes than asked for, so reading goes on until count is met or
        // the file ends. A got below count with result 0 therefore means end of file.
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
        while (written < count) {
            const ssize_t n = ::write(file, buffer + written, count - written);
            if (n < 0) {
                if (errno == EINTR) continue;
                // Reported as success with written below count, so the caller has to compare the
                // two to notice a full disk.
                if (errno == ENOSPC || errno == EDQUOT || errno == EFBIG) return 0;  // a full disk
                return dos_error::critical_base + dos_error::critical_write_fault;
            }
            written = static_cast<std::uint16_t>(written + n);
        }
        return 0;
    }

    int close(int file) override {
        // An interrupted close counts as done; on Linux the descriptor is already released, and a
        // second close could hit a reused number.
        if (::close(file) != 0 && errno != EINTR) {
            // Some file systems report a lack of space only at close, after the writes seemed to
            // succeed.
            return errno == ENOSPC ? dos_error::disk_write_error
                                   : dos_error::critical_base + dos_error::critical_write_fault;
        }
        return 0;
    }

    int seek(int file, int whence, std::int32_t offset, std::uint32_t& position) override {
        // 0 seeks from the start, 1 from the current position, and other values from the end.
        const int w = whence == 0 ? SEEK_SET : whence == 1 ? SEEK_CUR : SEEK_END;
        const off_t at = ::lseek(file, offset, w);
        if (at < 0) return dos_error::critical_base + dos_error::critical_general;
        position = static_cast<std::uint32_t>(at);
        return 0;
    }
};

}  // namespace

std::unique_ptr<Disk> make_host_disk() { return std::make_unique<HostDisk>(); }

}  // namespace pc
