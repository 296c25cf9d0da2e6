// Files, memory and the command line through the modelled DOS, with the runtime's
// I/O result: checked at the call site, or kept for io_result() when checks are off.
#include <algorithm>

#include "console/console.h"
#include "machine/machine.h"

namespace {

// Carries file calls to DOS handles and turns their error numbers into either a program exit or a
// stored result. A file is assigned a name, opened by rewrite_file or reset_file, used and then
// closed; the calls after assignment share console.pending_io and do nothing while it is nonzero,
// until io_result clears it. Text output collects in the file's buffer and leaves through
// flush_text, while byte files read directly. Attribute queries, memory and the command line stay
// outside that error state.
constexpr std::size_t file_name_max = 79;  // what a file record keeps of a name
constexpr std::size_t text_buffer_bytes = 128;
constexpr int file_not_open = 103;  // the runtime's own error, as 101 is

pc::Dos& dos() { return console.machine->dos; }

// The outcome of one I/O call: a failure ends the program or waits for io_result().
void io_outcome(int error, const SourceLocation& loc) {
    if (error == 0) return;
    // run_time_failure does not return, so the store below is reached only with checks off. The
    // callers leave early while an error is pending, which keeps the first error from being
    // overwritten.
    if (console.io_checks) run_time_failure(error, loc);
    console.pending_io = error;
}

// The result is a view into the given string, so it must not outlive that string or a change to
// it.
std::string_view dos_name(const ShortString& name) {
    // DOS takes the name as ASCIIZ: it ends at the first NUL.
    std::string_view n = name;
    if (const auto nul = n.find('\0'); nul != std::string_view::npos) n = n.substr(0, nul);
    return n;
}

int flush_text(TextFile& file, std::size_t count) {
    const std::uint16_t n = static_cast<std::uint16_t>(std::min(count, file.buffer.size()));
    std::uint16_t written = 0;
    const int e = dos().write(file.handle, reinterpret_cast<const std::uint8_t*>(file.buffer.data()), n, written);
    // Only the bytes DOS accepted are removed, even on an error; the rest stay at the front of the
    // buffer. A short write without an error code is reported as disk_write_error.
    file.buffer.erase(0, written);
    if (e) return e;
    return written < n ? pc::dos_error::disk_write_error : 0;
}

}  // namespace

void set_io_checks(bool on) { console.io_checks = on; }

int io_result() {
    const int e = console.pending_io;
    console.pending_io = 0;
    return e;
}

// ---------------------------------------------------------------- text files

void assign_file(TextFile& file, std::string_view name) {
    // This resets the record without flushing or closing, so an open file must be closed before it
    // is assigned again.
    file = TextFile{};
    file.name = ShortString(name.substr(0, std::min(name.size(), file_name_max)));
}

bool file_name_usable(std::string_view name) {
    const ShortString kept(name.substr(0, std::min(name.size(), file_name_max)));
    const std::string_view handed = dos_name(kept);
    return handed.empty() || pc::Dos::plain_name(handed);
}

void rewrite_file(TextFile& file, SourceLocation loc) {
    if (console.pending_io) return;
    file.buffer.clear();
    const std::string_view name = dos_name(file.name);
    // An empty name opens handle 1 without asking DOS, unlike reset_file, which reports
    // file_not_found for it.
    if (name.empty()) {  // standard output
        file.handle = 1;
        file.open = true;
        return;
    }
    std::uint16_t handle = 0;
    const int e = dos().create(name, 0, handle);
    if (e == 0) {
        file.handle = handle;
        file.open = true;
    }
    io_outcome(e, loc);
}

void write_file_line(TextFile& file, std::string_view text, SourceLocation loc) {
    if (console.pending_io) return;
    if (!file.open) return io_outcome(file_not_open, loc);
    file.buffer.append(text);
    file.buffer.append("\r\n");
    int e = 0;
    if (file.handle == 1) {
        e = flush_text(file, file.buffer.size());  // a device gets every line at once
    } else {
        while (e == 0 && file.buffer.size() >= text_buffer_bytes) e = flush_text(file, text_buffer_bytes);
    }
    io_outcome(e, loc);
}

void close_file(TextFile& file, SourceLocation loc) {
    if (console.pending_io) return;
    if (!file.open) return io_outcome(file_not_open, loc);
    // The handle is closed even when the flush fails, and the flush error takes precedence over
    // one from the close. The open flag is cleared before io_outcome because that call may throw.
    int e = file.buffer.empty() ? 0 : flush_text(file, file.buffer.size());
    const int c = dos().close(file.handle);
    if (e == 0) e = c;
    file.open = false;
    io_outcome(e, loc);
}

// ---------------------------------------------------------------- byte files

void assign_file(ByteFile& file, std::string_view name) {
    file = ByteFile{};
    file.name = ShortString(name.substr(0, std::min(name.size(), file_name_max)));
}

void reset_file(ByteFile& file, SourceLocation loc) {
    if (console.pending_io) return;
    std::uint16_t handle = 0;
    const std::string_view name = dos_name(file.name);
    // FileMode is read at this moment, so it must be set before the call.
    const int e = name.empty() ? pc::dos_error::file_not_found : dos().open(name, FileMode, handle);
    if (e == 0) {
        file.handle = handle;
        file.open = true;
    }
    io_outcome(e, loc);
}

void block_read(ByteFile& file, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got,
                SourceLocation loc) {
    // Cleared first, so a call that returns early reports no bytes. The buffer must have room for
    // count bytes.
    got = 0;
    if (console.pending_io) return;
    if (!file.open) return io_outcome(file_not_open, loc);
    io_outcome(dos().read(file.handle, buffer, count, got), loc);
}

bool end_of_file(ByteFile& file, SourceLocation loc) {
    if (console.pending_io) return true;
    if (!file.open) {
        io_outcome(file_not_open, loc);
        return true;
    }
    // As the runtime does it: the position against the size, then back.
    std::uint32_t position = 0, size = 0, back = 0;
    // Seek method 1 asks for the current position, 2 moves to the end to get the size, and 0 goes
    // back. In a 100-byte file, position 99 gives false and 100 gives true.
    int e = dos().seek(file.handle, 1, 0, position);
    if (e == 0) e = dos().seek(file.handle, 2, 0, size);
    if (e == 0) e = dos().seek(file.handle, 0, static_cast<std::int32_t>(position), back);
    io_outcome(e, loc);
    // A failure also counts as the end, so a read loop stops when checks are off.
    return e != 0 || position >= size;
}

void close_file(ByteFile& file, SourceLocation loc) {
    if (console.pending_io) return;
    if (!file.open) return io_outcome(file_not_open, loc);
    file.open = false;
    io_outcome(dos().close(file.handle), loc);
}

int get_file_attributes(std::string_view name, std::uint8_t& attributes) {
    // The error goes straight to the caller and neither ends the program nor touches pending_io.
    return dos().get_attributes(name, attributes);
}

// ---------------------------------------------------------------- memory, command line

std::uint16_t dos_allocate(std::uint16_t paragraphs) {
    std::uint16_t segment = 0, largest = 0;
    return dos().allocate(paragraphs, segment, largest) == 0 ? segment : 0;
}

void dos_release(std::uint16_t segment) { dos().release(segment); }

std::uint8_t* segment_pointer(std::uint16_t segment) {
    // A segment counts 16-byte paragraphs: 0x1000 points 65536 bytes into conventional memory. No
    // range check is made here.
    return console.machine->conventional.data() + static_cast<std::size_t>(segment) * 16;
}

std::string param_str(int index) {
    const auto& args = dos().arguments;
    if (index <= 0) return dos().program_name;
    // Arguments count from 1, so index 1 is args[0].
    return static_cast<std::size_t>(index) <= args.size() ? args[index - 1] : std::string();
}
