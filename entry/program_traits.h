// What each program makes of the pointer, for every host that runs it.
#pragma once

#include "hosts/process/host.h"

// newsview's page moves a line with each Up and Down key.
inline constexpr pc::ProgramTraits newsview_traits{.scrolls_by_cursor_keys = true};
inline constexpr pc::ProgramTraits dravint_traits{};
