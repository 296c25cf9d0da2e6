// DOS as the programs see it through INT 21h: file handles in the current directory,
// file attributes, the memory arena of functions 48h/49h, the command line, standard
// output and the exit code. Errors carry DOS numbers; a critical error (INT 24h)
// comes back as 150 + its code, the way the programs' run-time reports it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace pc {

namespace dos_error {
inline constexpr int file_not_found = 2, path_not_found = 3, too_many_open_files = 4,
                     access_denied = 5, invalid_handle = 6, insufficient_memory = 8,
                     invalid_block = 9;
inline constexpr int disk_write_error = 101;      // the disk took only part of a write
inline constexpr int critical_base = 150;         // + INT 24h error code
inline constexpr int critical_write_protect = 0;  // 150
inline constexpr int critical_not_ready = 2;      // 152
inline constexpr int critical_write_fault = 10;   // 160
inline constexpr int critical_read_fault = 11;    // 161
inline constexpr int critical_general = 12;       // 162
}  // namespace dos_error

// The largest file this DOS has. The programs' runtime keeps file positions and sizes
// as signed 32-bit numbers, which end here: a larger file on the host's disk is not on
// this one, and a file grows no further (what would go beyond is refused, as by a full
// disk).
inline constexpr std::int64_t max_file_bytes = 0x7FFFFFFF;

namespace dos_attr {
inline constexpr std::uint8_t read_only = 0x01, hidden = 0x02, system = 0x04, volume = 0x08,
                              directory = 0x10, archive = 0x20;
}

// The drive behind the current directory. Hosts supply one over the real file system;
// tests may supply their own. Names arrive already checked as plain DOS names (CP437).
class Disk {
public:
    virtual ~Disk() = default;
    struct Entry {
        bool found = false;
        std::uint8_t attributes = 0;
    };
    // Every call returns 0 or a DOS error number (or critical_base + code).
    virtual int lookup(std::string_view name, Entry& entry) = 0;
    virtual int create(std::string_view name, int& file) = 0;  // new, or cut to 0
    virtual int open_read(std::string_view name, int& file) = 0;
    virtual int read(int file, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got) = 0;
    // A full disk takes fewer bytes than asked and returns 0.
    virtual int write(int file, const std::uint8_t* buffer, std::uint16_t count,
                      std::uint16_t& written) = 0;
    virtual int close(int file) = 0;
    // INT 21h 42h: whence 0 start, 1 current, 2 end; the new position.
    virtual int seek(int file, int whence, std::int32_t offset, std::uint32_t& position) = 0;
};

// A failure a test asks for: the nth call of an operation ("create", "open", "read",
// "write", "close", "seek", "attributes") answers with this error (1 to 255) instead.
struct DosFault {
    std::string op;
    int nth = 1;
    int error = 0;
};

struct DosConfig {
    // Free conventional memory for the arena, in paragraphs. A typical 640 KiB machine
    // with DOS, drivers and the program loaded leaves about 560 KiB.
    std::uint32_t free_paragraphs = 560 * 64;
    int file_handles = 20;  // FILES=20; handles 0-4 are taken by the standard devices
    // Bytes the disk can still take; no limit when negative.
    std::int64_t disk_free_bytes = -1;
    bool write_protected = false;
    std::vector<DosFault> faults;
};

class Machine;

class Dos {
public:
    static constexpr std::uint16_t arena_segment = 0x1000;  // first free paragraph

    Dos();
    void configure(const DosConfig& config);
    void set_disk(std::unique_ptr<Disk> disk) { disk_ = std::move(disk); }
    Disk* disk() { return disk_.get(); }

    // Handle calls: 0 or a DOS error number.
    int create(std::string_view name, std::uint8_t attributes, std::uint16_t& handle);  // 3Ch
    int open(std::string_view name, std::uint8_t mode, std::uint16_t& handle);          // 3Dh
    int close(std::uint16_t handle);                                                     // 3Eh
    int read(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t count, std::uint16_t& got);
    int write(std::uint16_t handle, const std::uint8_t* buffer, std::uint16_t count,
              std::uint16_t& written);
    int seek(std::uint16_t handle, int whence, std::int32_t offset, std::uint32_t& position);
    int get_attributes(std::string_view name, std::uint8_t& attributes);                // 4300h

    // Memory arena, in paragraphs; the block lives in the machine's conventional memory.
    int allocate(std::uint16_t paragraphs, std::uint16_t& segment, std::uint16_t& largest);
    int release(std::uint16_t segment);

    // A name DOS accepts as a plain file in the current directory.
    static bool plain_name(std::string_view name);

    std::vector<std::string> arguments;  // the program's command line, without its name
    std::string program_name;

    // Standard output (handle 1): the machine routes it to the screen or the host.
    Machine* machine = nullptr;

private:
    struct Handle {
        bool open = false;
        bool device = false;  // standard output
        bool writable = false;
        int file = -1;
        std::string name;
    };
    struct Block {
        std::uint16_t segment;
        std::uint16_t paragraphs;
    };
    int file_call(std::string_view op, std::string_view name, int result);
    int injected(std::string_view op);  // a requested failure of this call, or 0
    std::vector<int> fault_counts_;
    int new_handle();

    DosConfig config_;
    std::unique_ptr<Disk> disk_;
    std::vector<Handle> handles_;
    std::vector<Block> blocks_;  // in address order
    std::int64_t disk_used_ = 0;
};

}  // namespace pc
