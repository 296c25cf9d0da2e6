// What each program makes of the pointer and of a file given to it, for every host that runs it.
#pragma once

#include "hosts/interface/host.h"
#include "newsview/newsview.h"

// newsview's page moves a line with each Up and Down key; a file given to it takes the
// news file's place.
inline constexpr pc::ProgramTraits newsview_traits{.scrolls_by_cursor_keys = true, .shown_file = news_file_name};
inline constexpr pc::ProgramTraits dravint_traits{};
