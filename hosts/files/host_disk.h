// The DOS drive over the process's current directory on the host's file system.
#pragma once

#include <memory>

#include "machine/dos.h"

namespace pc {

std::unique_ptr<Disk> make_host_disk();

}  // namespace pc
