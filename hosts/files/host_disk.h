// The DOS drive over the process's current directory on the host's file system.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "machine/dos.h"

namespace pc {

// A file of the host's that the program finds under one DOS name (newsview FILE): that
// name reads the open descriptor `fd`, which the disk then owns, and cannot be written;
// every other name is the current directory's, as always.
struct GivenFile {
    std::string dos_name;
    int fd = -1;
};

std::unique_ptr<Disk> make_host_disk(GivenFile given = {});

// Opens `path` (named by the user: a symlink is followed) for a GivenFile: a regular file
// of at most `max_bytes`, checked on the descriptor it opened. -1 and why not (the file
// is missing, a folder, a FIFO or a device, too large, unreadable).
int open_given_file(const std::string& path, std::uint64_t max_bytes, std::string& why);

}  // namespace pc
