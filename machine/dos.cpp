/*
 * Answers the programs' file and memory calls with DOS error numbers, over a Disk that does the
 * real work. A handle call checks its name or handle and asks injected() for a requested fault
 * before it reaches the disk; most results leave through file_call, which also traces them. The
 * handle table keeps its first five slots for devices, which never touch the disk. Memory is a
 * separate matter: a sorted list of blocks given out, whose gaps are the free space. configure()
 * resets handles, blocks, disk usage and fault counts together.
 */
#include "machine/dos.h"

#include <algorithm>
#include <string>

#include "machine/machine.h"

namespace pc {
namespace {

constexpr int standard_handles = 5;  // stdin, stdout, stderr, aux, prn

// The parameter is unsigned so that CP437 characters from 0x80 up are accepted; as negative chars
// they would fall below 0x20. The colon, slash and backslash in the list are what keep drives and
// paths out.
bool reserved_character(unsigned char c) {
    static constexpr std::string_view reserved = "\"*+,/:;<=>?[\\]|";
    return c < 0x20 || c == 0x7F || reserved.find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

Dos::Dos() { configure(DosConfig{}); }

void Dos::configure(const DosConfig& config) {
    config_ = config;
    // The arena must end by segment 0xA000, where video memory begins: 0xA000 - 0x1000 leaves at
    // most 36864 paragraphs. The default of 35840 fits and ends at 0x9C00.
    const std::uint32_t top = 0xA000 - arena_segment;
    config_.free_paragraphs = std::min(config_.free_paragraphs, top);
    // At least five slots even when fewer are configured, because the loop below writes to handles
    // 0 to 4 unconditionally.
    handles_.assign(static_cast<std::size_t>(std::max(config_.file_handles, standard_handles)), Handle{});
    for (int h = 0; h < standard_handles; ++h) {
        handles_[h].open = true;
        handles_[h].device = true;
        handles_[h].writable = h != 0;
    }
    blocks_.clear();
    disk_used_ = 0;
    // Runs parallel to config_.faults, one count at the same index, so both must change together.
    fault_counts_.assign(config_.faults.size(), 0);
}

// A count moves only when the operation matches, and it equals nth once on its way up, so a fault
// strikes a single call and later calls go through.
int Dos::injected(std::string_view op) {
    for (std::size_t i = 0; i < config_.faults.size(); ++i)
        if (config_.faults[i].op == op && ++fault_counts_[i] == config_.faults[i].nth)
            return config_.faults[i].error;
    return 0;
}

bool Dos::plain_name(std::string_view name) {
    // Only a name in the current directory: no drive, no path, no "." or "..", and a base.
    if (name.empty() || name.front() == '.') return false;
    for (unsigned char c : name)
        if (reserved_character(c)) return false;
    return true;
}

// Hands the result back unchanged, so a caller can trace and return in one statement. Without a
// machine nothing is traced.
int Dos::file_call(std::string_view op, std::string_view name, int result) {
    if (machine) machine->emit(trace_event::FileCall{op, name, result});
    return result;
}

int Dos::new_handle() {
    // The lowest free slot wins, as in DOS. With 20 handles that gives 5 to 19, or 15 open files.
    for (std::size_t h = standard_handles; h < handles_.size(); ++h)
        if (!handles_[h].open) return static_cast<int>(h);
    return -1;
}

int Dos::create(std::string_view name, std::uint8_t, std::uint16_t& handle) {
    if (const int e = injected("create")) return file_call("create", name, e);
    if (!plain_name(name)) return file_call("create", name, dos_error::path_not_found);
    if (config_.write_protected)
        return file_call("create", name, dos_error::critical_base + dos_error::critical_write_protect);
    // The slot is found before the disk is asked: creating cuts an existing file to 0, which must
    // not happen when no handle is left to return.
    const int h = new_handle();
    if (h < 0) return file_call("create", name, dos_error::too_many_open_files);
    if (!disk_) return file_call("create", name, dos_error::path_not_found);
    int file = -1;
    if (const int e = disk_->create(name, file)) return file_call("create", name, e);
    // The slot is taken only after the disk has succeeded, so a failed create leaves it free and
    // the caller's handle untouched.
    handles_[h] = Handle{true, false, true, file, std::string(name)};
    handle = static_cast<std::uint16_t>(h);
    return file_call("create", name, 0);
}

int Dos::open(std::string_view name, std::uint8_t mode, std::uint16_t& handle) {
    if (const int e = injected("open")) return file_call("open", name, e);
    if (!plain_name(name)) return file_call("open", name, dos_error::file_not_found);
    // The low two bits of the mode are the access wanted, 0 for reading. A protected disk answers
    // 150 rather than 5, so the program sees the critical error.
    if ((mode & 3) != 0) {
        if (config_.write_protected)
            return file_call("open", name, dos_error::critical_base + dos_error::critical_write_protect);
        return file_call("open", name, dos_error::access_denied);  // only reading is offered
    }
    const int h = new_handle();
    if (h < 0) return file_call("open", name, dos_error::too_many_open_files);
    if (!disk_) return file_call("open", name, dos_error::file_not_found);
    int file = -1;
    if (const int e = disk_->open_read(name, file)) return file_call("open", name, e);
    handles_[h] = Handle{true, false, false, file, std::string(name)};
    handle = static_cast<std::uint16_t>(h);
    return file_call("open", name, 0);
}

int Dos::close(std::uint16_t handle) {
    if (handle >= handles_.size() || !handles_[handle].open) return dos_error::invalid_handle;
    Handle& h = handles_[handle];
    if (h.device) return 0;  // the standard devices stay open
    // An injected failure leaves the handle open, while an error from the disk itself still frees
    // the slot below.
    if (const int e = injected("close")) return file_call("close", h.name, e);
    const int e = disk_ ? disk_->close(h.file) : 0;
    // Copied because h refers to the table slot, whose name is wiped by the next line but still
    // needed for the trace.
    const std::string name = h.name;
    h = Handle{};
    return file_call("close", name, e);
}

int Dos::read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) {
    got = 0;
    if (handle >= handles_.size() || !handles_[handle].open) return dos_error::invalid_handle;
    Handle& h = handles_[handle];
    // Success with got at 0 reads as end of file.
    if (h.device) return 0;  // standard input is not wired to the keyboard here
    if (const int e = injected("read")) return file_call("read", h.name, e);
    return file_call("read", h.name, disk_->read(h.file, buffer, count, got));
}

int Dos::write(std::uint16_t handle, const std::uint8_t* buffer, std::uint16_t count,
               std::uint16_t& written) {
    written = 0;
    if (handle >= handles_.size() || !handles_[handle].open) return dos_error::invalid_handle;
    Handle& h = handles_[handle];
    if (h.device) {
        // What standard output does not take is a short write, as a full disk's is.
        const std::string_view bytes(reinterpret_cast<const char*>(buffer), count);
        // Only handles 1 and 2 reach the machine. The other devices, or any device without a
        // machine, swallow the bytes and report them all written.
        const bool output = handle == 1 || handle == 2;
        written = output && machine ? static_cast<std::uint16_t>(machine->standard_output(bytes)) : count;
        return 0;
    }
    if (!h.writable) return file_call("write", h.name, dos_error::access_denied);
    if (const int e = injected("write")) return file_call("write", h.name, e);
    if (config_.write_protected)
        return file_call("write", h.name, dos_error::critical_base + dos_error::critical_write_protect);
    std::uint16_t allowed = count;
    if (config_.disk_free_bytes >= 0) {
        // With 1000 bytes free and 900 used, a write of 200 is cut to 100. The result is still 0,
        // so the caller learns of the full disk only by comparing written with count.
        const std::int64_t left = std::max<std::int64_t>(0, config_.disk_free_bytes - disk_used_);
        allowed = static_cast<std::uint16_t>(std::min<std::int64_t>(count, left));
    }
    int e = 0;
    // With no room left the disk is not called, and written keeps the 0 set at the start.
    if (allowed > 0) e = disk_->write(h.file, buffer, allowed, written);
    disk_used_ += written;
    return file_call("write", h.name, e);
}

// Unlike read and write, a seek is not traced: its results go straight back to the caller.
int Dos::seek(std::uint16_t handle, int whence, std::int32_t offset, std::uint32_t& position) {
    position = 0;
    if (handle >= handles_.size() || !handles_[handle].open) return dos_error::invalid_handle;
    Handle& h = handles_[handle];
    if (h.device) return 0;
    if (const int e = injected("seek")) return e;
    return disk_->seek(h.file, whence, offset, position);
}

int Dos::get_attributes(std::string_view name, std::uint8_t& attributes) {
    attributes = 0;
    if (const int e = injected("attributes")) return file_call("attributes", name, e);
    if (!plain_name(name)) return file_call("attributes", name, dos_error::file_not_found);
    if (!disk_) return file_call("attributes", name, dos_error::file_not_found);
    Disk::Entry entry;
    // Two ways to fail: lookup may return an error of its own, or succeed with an entry that says
    // the name does not exist.
    if (const int e = disk_->lookup(name, entry)) return file_call("attributes", name, e);
    if (!entry.found) return file_call("attributes", name, dos_error::file_not_found);
    attributes = entry.attributes;
    return file_call("attributes", name, 0);
}

// On failure largest holds the biggest gap, so a program can ask for 0xFFFF paragraphs to learn
// what is free. A request for 0 is never placed and ends the same way.
int Dos::allocate(std::uint16_t paragraphs, std::uint16_t& segment, std::uint16_t& largest) {
    // First fit over the free gaps between the blocks given out, in address order.
    const std::uint32_t end = arena_segment + config_.free_paragraphs;
    std::uint32_t at = arena_segment;
    std::uint32_t best_gap = 0;
    std::size_t insert = 0;
    for (;; ++insert) {
        // After the last block the gap runs to the arena's end, so the loop makes one pass more
        // than there are blocks. With blocks at 0x1000 (0x100 long) and 0x1200 (0x80 long), a
        // request for 0x200 passes over gaps of 0 and 0x100 and lands at 0x1280.
        const std::uint32_t gap_end = insert < blocks_.size() ? blocks_[insert].segment : end;
        const std::uint32_t gap = gap_end > at ? gap_end - at : 0;
        if (paragraphs > 0 && gap >= paragraphs) {
            // Inserting at this index keeps blocks_ in address order, on which the gap walk
            // depends.
            blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(insert),
                           Block{static_cast<std::uint16_t>(at), paragraphs});
            segment = static_cast<std::uint16_t>(at);
            largest = paragraphs;
            return 0;
        }
        best_gap = std::max(best_gap, gap);
        if (insert >= blocks_.size()) break;
        at = blocks_[insert].segment + blocks_[insert].paragraphs;
    }
    segment = 0;
    largest = static_cast<std::uint16_t>(best_gap);
    return dos_error::insufficient_memory;
}

// Only the exact segment allocate returned will do. Neighbouring free gaps need no merging, since
// allocate works them out afresh from the remaining blocks.
int Dos::release(std::uint16_t segment) {
    const auto it = std::find_if(blocks_.begin(), blocks_.end(),
                                 [segment](const Block& b) { return b.segment == segment; });
    if (it == blocks_.end()) return dos_error::invalid_block;
    blocks_.erase(it);
    return 0;
}

}  // namespace pc
