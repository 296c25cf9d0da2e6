// The application program's shared state: the applicant's answers and the pacing of
// the closing effects.
#pragma once

#include <array>
#include <cstdint>

#include "console/console.h"

struct ApplicationRecord {
    ShortString alias;
    ShortString abbreviation;
    ShortString real_name;
    ShortString gender;
    ShortString email;
    std::array<ShortString, 3> reason;  // reason[1] ... reason[3] are reason[0] ... reason[2]
};

extern ApplicationRecord application;
extern std::uint16_t typewriter_delay;  // ms after each word of the mode flicker

// The program's whole run, from console start-up to exit code 0.
void dravint_program();
