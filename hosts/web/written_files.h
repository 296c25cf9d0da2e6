// A DOS drive that tells when a program has written a file: each file it created, once
// closed, is read back whole through the same drive and handed on with its DOS name.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "machine/dos.h"

namespace pc {

using FileWritten = std::function<void(const std::string& dos_name, const std::vector<std::uint8_t>& bytes)>;

std::unique_ptr<Disk> watch_written_files(std::unique_ptr<Disk> disk, FileWritten written);

}  // namespace pc
