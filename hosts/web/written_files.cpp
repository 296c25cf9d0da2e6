/*
 * Wraps a disk so that each file created through it is handed to a callback, whole, once it closes
 * successfully and can be read back. Calls pass straight to the inner disk; create also notes the
 * name under the new handle, and close uses that note to read the file again. Files opened with
 * open_read are not reported.
 */
#include "hosts/web/written_files.h"

#include <map>

namespace pc {
namespace {

class WatchedDisk final : public Disk {
public:
    WatchedDisk(std::unique_ptr<Disk> disk, FileWritten written) : disk_(std::move(disk)), written_(std::move(written)) {}

    int lookup(std::string_view name, Entry& entry) override { return disk_->lookup(name, entry); }
    int create(std::string_view name, int& file) override {
        const int e = disk_->create(name, file);
        // Noted only on success, when the handle is valid; assignment replaces any older name
        // under the same number.
        if (e == 0) created_[file] = std::string(name);
        return e;
    }
    int open_read(std::string_view name, int& file) override { return disk_->open_read(name, file); }
    int read(int file, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) override {
        return disk_->read(file, buffer, count, got);
    }
    int write(int file, const std::uint8_t* buffer, std::uint16_t count, std::uint16_t& written) override {
        return disk_->write(file, buffer, count, written);
    }
    int seek(int file, int whence, std::int32_t offset, std::uint32_t& position) override {
        return disk_->seek(file, whence, offset, position);
    }
    int close(int file) override {
        // The inner close comes first, so that the read-back sees the finished file.
        const int e = disk_->close(file);
        const auto it = created_.find(file);
        if (it == created_.end()) return e;
        const std::string name = std::move(it->second);
        // Forgotten even when the close failed, or a later open_read given the same number would
        // be reported as written.
        created_.erase(it);
        if (e == 0) hand_on(name);
        return e;
    }

private:
    // What the drive holds under that name now, as the program would read it back.
    void hand_on(const std::string& name) {
        // Opened on the inner disk directly, so this handle never enters created_.
        int file = -1;
        if (disk_->open_read(name, file) != 0) return;
        std::vector<std::uint8_t> bytes;
        std::uint8_t block[4096];
        int e = 0;
        // A 10000-byte file comes as 4096, 4096 and 1808 bytes, then a read of 0 ends the loop
        // with e still 0.
        for (std::uint16_t got = 0; (e = disk_->read(file, block, sizeof block, got)) == 0 && got > 0;)
            bytes.insert(bytes.end(), block, block + got);
        disk_->close(file);
        // A failed read reports nothing rather than a cut-off file; an empty file is reported with
        // no bytes.
        if (e == 0) written_(name, bytes);
    }

    std::unique_ptr<Disk> disk_;
    FileWritten written_;
    std::map<int, std::string> created_;  // open files this drive created, by handle
};

}  // namespace

std::unique_ptr<Disk> watch_written_files(std::unique_ptr<Disk> disk, FileWritten written) {
    return std::make_unique<WatchedDisk>(std::move(disk), std::move(written));
}

}  // namespace pc
