// The scroll view: 25 lines of the VirtualScreen at a time on the text screen, moved by
// the cursor keys until Esc.
#pragma once

#include <cstdint>

inline constexpr std::uint16_t page_lines = 25;

// Where the page starts after an extended key with this scan code; other keys keep it.
std::uint16_t scrolled_first_line(std::uint16_t first_line, std::uint8_t scan_code,
                                  std::uint16_t line_count);

// Shows the document from its top; returns on Esc with the last page still on screen.
void scroll_view(const std::uint8_t* buffer, std::uint16_t line_count);

void hide_cursor();
void restore_cursor();  // the underline cursor, whatever shape there was before
