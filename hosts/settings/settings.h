// The PC_* settings: every variable the hosts and the modelled DOS read, each with the
// values it takes. They are checked all alike before anything runs: a value that cannot
// be used stops the run with one line naming the variable, the value and what it takes.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "machine/dos.h"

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
// The DOS calls PC_DOS_FAULT makes fail, none when it is unset.
std::vector<DosFault> setting_dos_faults();

// A PC_DOS_FAULT list, "op:nth:error[,op:nth:error...]": false, with the first item that
// is not one, when any is malformed (the list then asks for nothing).
bool parse_dos_faults(std::string_view text, std::vector<DosFault>& faults, std::string& bad_item);

// What one variable takes, for its line in an error ("16, 256 or 24 (colours)").
std::string setting_expectation(const char* name);

// The least and the most value each number and seconds setting takes (seconds in
// microseconds), straight from the table the checks use.
struct SettingRange {
    const char* name;
    bool seconds;
    std::uint64_t min, max;
};
std::vector<SettingRange> setting_ranges();

}  // namespace pc
