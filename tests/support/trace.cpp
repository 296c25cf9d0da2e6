/*
 * Reads each line with one regular expression in place of a JSON parser, which suits flat objects
 * of strings and numbers; escapes in strings stay as written.
 */
#include "trace.h"

#include <regex>

#include "headless_run.h"

namespace test {

std::vector<TraceEvent> parse_trace(const std::string& jsonl) {
    static const std::regex field(R"re("(\w+)":("((?:[^"\\]|\\.)*)"|[-0-9.]+))re");
    std::vector<TraceEvent> events;
    for (const std::string& line : lines_of(jsonl)) {
        TraceEvent e;
        for (auto it = std::sregex_iterator(line.begin(), line.end(), field); it != std::sregex_iterator(); ++it) {
            const std::string key = (*it)[1];
            // Group 3 takes part only for a quoted value, even an empty one, and leaves the quotes
            // off.
            const std::string value = (*it)[3].matched ? (*it)[3].str() : (*it)[2].str();
            if (key == "t")
                e.t = std::stod(value);
            else if (key == "ev")
                e.ev = value;
            else
                e.fields[key] = value;
        }
        events.push_back(e);
    }
    return events;
}

}  // namespace test
