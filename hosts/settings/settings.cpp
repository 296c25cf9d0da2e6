/*
 * One table of rules drives the checks, the error texts and the ranges handed out, so a setting is
 * added or changed there. check_settings() tries the variables of the table first and then looks
 * through the environment for PC_ names the table lacks. The setting_ functions read the
 * environment afresh at each call, with the same parsers but without the table's words and limits.
 * They therefore count on a check having passed before.
 */
#include "hosts/settings/settings.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "hosts/settings/recording_path.h"
#include "hosts/settings/host_env.h"

extern char** environ;

namespace pc {
namespace {

enum class Kind { word, number, seconds, flag, text, fault_list, recording };

// Which fields count depends on the kind: words for word, min and max for number and seconds. The
// 0 and 1 given for a flag are not consulted, as valid() compares the text itself.
struct Rule {
    const char* name;
    Kind kind;
    std::vector<std::string_view> words;  // word: the values it takes
    std::uint64_t min = 0, max = 0;       // number; seconds in microseconds
    const char* what;                     // what the value means, for the error line
};

// Every setting of the project, in one place.
const std::vector<Rule>& rules() {
    // Built at the first call and constant from then on, which lets rule_of() hand out pointers
    // into it.
    static const std::vector<Rule> table = {
        {"PC_HOST", Kind::word, {"window", "terminal", "headless"}, 0, 0, "the host that shows the machine"},
        {"PC_KEYS", Kind::text, {}, 0, 0, "the key script of a headless run"},
        {"PC_DUMP", Kind::text, {}, 0, 0, "the dump folder of a headless run"},
        {"PC_TIME_LIMIT", Kind::seconds, {}, 1, 86'400'000'000, "virtual seconds without a key from the script"},
        {"PC_DOS_FREE_KB", Kind::number, {}, 0, 576, "KiB of free conventional memory"},
        {"PC_DISK_FREE", Kind::number, {}, 0, 1ull << 62, "bytes the disk can still take"},
        {"PC_DISK_READONLY", Kind::flag, {}, 0, 1, "the disk is write-protected"},
        {"PC_DOS_FAULT", Kind::fault_list, {}, 0, 0, "DOS calls that fail"},
        {"PC_FONT_DIR", Kind::text, {}, 0, 0, "the folder of the console fonts"},
        {"PC_RECORD", Kind::recording, {}, 0, 0, "the video file the run is recorded to"},
        {"PC_RECORD_CHROMA", Kind::word, {"420", "444"}, 0, 0,
         "an .mp4's colour for each two by two pixels, or for every pixel (for editing)"},
        {"PC_WINDOW_SCALE", Kind::word, {"fit", "integer"}, 0, 0, "how the window scales the picture"},
        {"PC_WINDOW_STATS", Kind::flag, {}, 0, 1, "frame statistics at exit"},
        {"PC_SCREENSHOT", Kind::word, {"4:3", "vga"}, 0, 0,
         "what the window's screenshots hold: the monitor's 4:3 picture, or the VGA's own dots"},
        {"PC_TERM_COLORS", Kind::word, {"16", "256", "24", "truecolor", "24bit"}, 0, 0,
         "the colours the terminal shows"},
        {"PC_TERM_GRAPHICS", Kind::word, {"kitty", "sixel", "blocks"}, 0, 0,
         "how the terminal shows the 256-colour modes"},
        {"PC_TERM_STATS", Kind::flag, {}, 0, 1, "frame and link statistics at exit"},
    };
    return table;
}

// The match is exact, case included; null means the name is no setting.
const Rule* rule_of(std::string_view name) {
    for (const Rule& r : rules())
        if (name == r.name) return &r;
    return nullptr;
}

bool parse_number(std::string_view s, std::uint64_t& value) {
    if (s.empty()) return false;
    // For an unsigned value from_chars takes no sign and no leading space, so "-5" and " 5" fail,
    // and a number beyond 64 bits comes back as an error. The end test refuses a tail such as
    // "12k", but value already holds 12 by then: use it only after a true return.
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
    return ec == std::errc{} && end == s.data() + s.size();
}

constexpr std::string_view fault_ops[] = {"create", "open", "read", "write", "close", "seek", "attributes"};
// The largest 32-bit int, so that the cast in parse_fault() keeps the number.
constexpr std::uint64_t fault_nth_max = 0x7FFFFFFF;
constexpr std::uint64_t fault_error_max = 255;  // DOS errors are a byte, as the exit code is

// One "op:nth:error" item, all three fields and nothing more.
bool parse_fault(std::string_view item, DosFault& fault) {
    const auto a = item.find(':');
    // Without a first colon b takes over npos too, so the one test below catches either colon
    // missing.
    const auto b = a == std::string_view::npos ? a : item.find(':', a + 1);
    if (b == std::string_view::npos) return false;
    const std::string_view op = item.substr(0, a);
    std::uint64_t nth = 0, error = 0;
    // A colon too many ends up in the last field: "read:3:5:1" leaves "5:1", which is not a
    // number.
    if (!parse_number(item.substr(a + 1, b - a - 1), nth) || !parse_number(item.substr(b + 1), error)) return false;
    if (std::find(std::begin(fault_ops), std::end(fault_ops), op) == std::end(fault_ops)) return false;
    // Both limits are tested while the numbers are still 64 bits wide, ahead of the casts to int.
    // The count starts at 1, so 0 is refused.
    if (nth < 1 || nth > fault_nth_max || error < 1 || error > fault_error_max) return false;
    fault = DosFault{std::string(op), static_cast<int>(nth), static_cast<int>(error)};
    return true;
}

// Seconds with up to six decimals, as microseconds.
bool parse_seconds(std::string_view s, std::uint64_t& us) {
    char* end = nullptr;
    // strtod needs a terminated string, which a view does not promise.
    const std::string text(s);
    const double seconds = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != 0 || !std::isfinite(seconds) || seconds < 0) return false;
    // strtod also reads exponents, hexadecimal, signs and leading spaces. Allowing digits and the
    // point only refuses "1e3", which it would have taken as 1000.
    if (text.find_first_not_of("0123456789.") != std::string::npos) return false;
    // "1.5" becomes 1500000. Further decimals are rounded: "0.0000004" gives 0, which a minimum of
    // 1 then refuses.
    us = static_cast<std::uint64_t>(std::llround(seconds * 1e6));
    return true;
}

std::string expectation(const Rule& r) {
    switch (r.kind) {
    case Kind::word: {
        std::string s;
        for (std::size_t i = 0; i < r.words.size(); ++i) {
            // The last word is joined by "or", the ones before it by commas: "window, terminal or
            // headless".
            if (i > 0) s += i + 1 == r.words.size() ? " or " : ", ";
            s += r.words[i];
        }
        return s + " (" + r.what + ")";
    }
    case Kind::number:
        return "a whole number from " + std::to_string(r.min) + " to " + std::to_string(r.max) + " (" + r.what + ")";
    case Kind::seconds:
        // The lower bound is fixed text that matches a min of 1 microsecond, while the upper one
        // follows the table: 86'400'000'000 is shown as 86400. A rule with another min needs this
        // text changed as well.
        return std::string("a number of seconds from 0.000001 to ") + std::to_string(r.max / 1'000'000) + " (" +
               r.what + ")";
    case Kind::flag: return std::string("0 or 1 (") + r.what + ")";
    case Kind::fault_list: {
        std::string ops;
        for (const std::string_view op : fault_ops) ops += (ops.empty() ? "" : ", ") + std::string(op);
        return "op:nth:error[,...] with op one of " + ops + ", nth from 1 and error from 1 to " +
               std::to_string(fault_error_max) + " (" + std::string(r.what) + ")";
    }
    case Kind::text: return r.what;
    case Kind::recording:
        return "a file name ending in .mp4 (H.264), .webm (VP9) or .mkv (lossless) (" + std::string(r.what) + ")";
    }
    return {};
}

// Whether the value can be used; `reason`, when set, says better than the expectation why not.
bool valid(const Rule& r, std::string_view value, std::string& reason) {
    std::uint64_t n = 0;
    switch (r.kind) {
    case Kind::word:
        for (std::string_view w : r.words)
            if (value == w) return true;
        return false;
    case Kind::number: return parse_number(value, n) && n >= r.min && n <= r.max;
    case Kind::seconds: return parse_seconds(value, n) && n >= r.min && n <= r.max;
    case Kind::flag: return value == "0" || value == "1";
    case Kind::fault_list: {
        std::vector<DosFault> faults;
        std::string item;
        // The parsed list is dropped, as only its form matters here; setting_dos_faults() parses
        // the value again for use.
        if (parse_dos_faults(value, faults, item)) return true;
        reason = expectation(r) + "; \"" + item + "\" is not one";
        return false;
    }
    case Kind::text: return true;
    case Kind::recording: {
        std::string why;
        if (recording_path_usable(std::string(value), why)) return true;
        reason = why;
        return false;
    }
    }
    return false;
}

}  // namespace

bool check_setting(const char* name, std::string& error) {
    const Rule* r = rule_of(name);
    const char* v = env(name);
    std::string reason;
    // An unknown name passes just as an unset or empty variable does, and error is left as it was.
    if (!r || !v || valid(*r, v, reason)) return true;
    // PC_WINDOW_SCALE=big gives "PC_WINDOW_SCALE=big: expected fit or integer (how the window
    // scales the picture)".
    error = std::string(r->name) + "=" + v + ": expected " + (reason.empty() ? expectation(*r) : reason);
    return false;
}

// Stops at the first bad value in table order, so unknown names are told only once the known
// settings have passed.
bool check_settings(std::string& error) {
    for (const Rule& r : rules())
        if (!check_setting(r.name, error)) return false;
    for (char** e = environ; e && *e; ++e) {
        if (std::strncmp(*e, "PC_", 3) != 0) continue;
        const char* eq = std::strchr(*e, '=');
        // An entry reads "NAME=value", so the name has no terminator of its own; the view and the
        // "%.*s" below carry its length instead. An entry without "=" counts as a name throughout.
        const std::string_view name(*e, eq ? static_cast<std::size_t>(eq - *e) : std::strlen(*e));
        if (!rule_of(name))
            std::fprintf(stderr, "%.*s is not a setting of these programs; it is ignored\n",
                         static_cast<int>(name.size()), name.data());
    }
    return true;
}

std::optional<std::string> setting_text(const char* name) {
    const char* v = env(name);
    if (!v) return std::nullopt;
    return std::string(v);
}

// Only the form is tested: PC_DOS_FREE_KB=900 gives 900 here, though the check refuses it for
// being above 576.
std::optional<std::uint64_t> setting_number(const char* name) {
    std::uint64_t n = 0;
    const char* v = env(name);
    if (!v || !parse_number(v, n)) return std::nullopt;
    return n;
}

std::optional<double> setting_seconds(const char* name) {
    std::uint64_t us = 0;
    const char* v = env(name);
    if (!v || !parse_seconds(v, us)) return std::nullopt;
    // Going through whole microseconds gives the program the same rounded value that the check
    // compared with the limits.
    return static_cast<double>(us) / 1e6;
}

// Anything but exactly "1" is false, unset included.
bool setting_flag(const char* name) {
    const char* v = env(name);
    return v && std::strcmp(v, "1") == 0;
}

std::vector<DosFault> setting_dos_faults() {
    std::vector<DosFault> faults;
    std::string item;
    // The result can go unused because a malformed list leaves faults empty.
    if (const char* v = env("PC_DOS_FAULT")) parse_dos_faults(v, faults, item);
    return faults;
}

bool parse_dos_faults(std::string_view text, std::vector<DosFault>& faults, std::string& bad_item) {
    faults.clear();
    for (;;) {
        const auto comma = text.find(',');
        // With no comma left, the npos length takes the rest of the text as the last item.
        const std::string_view item = text.substr(0, comma);
        DosFault fault;
        // An empty item is malformed as well, so a trailing comma, as in "read:1:5,", fails the
        // whole list with an empty bad_item.
        if (!parse_fault(item, fault)) {
            // Drops the good items ahead of the bad one, so that no part of a refused list takes
            // effect.
            faults.clear();
            bad_item = std::string(item);
            return false;
        }
        faults.push_back(std::move(fault));
        if (comma == std::string_view::npos) return true;
        text.remove_prefix(comma + 1);
    }
}

std::string setting_expectation(const char* name) {
    const Rule* r = rule_of(name);
    return r ? expectation(*r) : std::string();
}

// Seconds stay in microseconds, as in the table; the flag beside each name tells the caller which
// unit applies.
std::vector<SettingRange> setting_ranges() {
    std::vector<SettingRange> ranges;
    for (const Rule& r : rules())
        if (r.kind == Kind::number || r.kind == Kind::seconds)
            ranges.push_back({r.name, r.kind == Kind::seconds, r.min, r.max});
    return ranges;
}

}  // namespace pc
