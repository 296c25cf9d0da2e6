// The PC_* settings: every variable the hosts and the modelled DOS read, each with the
// values it takes. They are checked all alike before anything runs: a value that cannot
// be used stops the run with one line naming the variable, the value and what it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pc {

// Checks every PC_* variable that is set; false with the line to print. An unknown
// PC_* name is told on standard error (a typo would otherwise go unnoticed) and left.
bool check_settings(std::string& error);
// The same for one variable.
bool check_setting(const char* name, std::string& error);

// The value of a checked setting, or none when it is unset or empty. For words the
// value as given; for numbers and seconds the number; for flags 0 or 1.
std::optional<std::string> setting_text(const char* name);
std::optional<std::uint64_t> setting_number(const char* name);
std::optional<double> setting_seconds(const char* name);
bool setting_flag(const char* name);

// What one variable takes, for its line in an error ("16, 256 or 24 (colours)").
std::string setting_expectation(const char* name);

}  // namespace pc
