// A headless run's trace.jsonl read back: one event a line, its time in milliseconds,
// its kind and its other fields as text.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace test {

struct TraceEvent {
    double t = 0;
    std::string ev;
    std::map<std::string, std::string> fields;
    long num(const std::string& key) const { return std::stol(fields.at(key)); }
};

std::vector<TraceEvent> parse_trace(const std::string& jsonl);

}  // namespace test
