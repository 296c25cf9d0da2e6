/*
 * Turns the text of a key script into the list of steps a headless run plays. parse_key_script
 * walks the bytes once: a plain character becomes a key step through the US layout, and a braced
 * group goes to parse_braced, which splits it into words and picks the step by the first. Helpers
 * check counts, names and hex digits and report failure by return value; parse_braced words the
 * reason, and the caller adds line and column. Nothing is kept between calls, and the first error
 * ends the parse.
 */
#include "hosts/headless/key_script.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <limits>
#include <optional>

#include "hosts/keys/us_layout.h"
#include "hosts/output/printable.h"
#include "machine/keyboard.h"

namespace pc {
namespace {

struct NamedKey {
    std::string_view name;  // lower case
    std::uint8_t make;
    bool extended;
};

// Names are compared with a lower-cased word, so an entry holding a capital could never match. F1
// to F9 are counted up from scan::f1; F10 to F12 use constants of their own.
constexpr NamedKey named_keys[] = {
    {"enter", scan::enter, false},  {"esc", scan::esc, false},
    {"backspace", scan::backspace, false},
    {"tab", scan::tab, false},      {"space", scan::space, false},
    {"up", scan::up, true},         {"down", scan::down, true},
    {"left", scan::left, true},     {"right", scan::right, true},
    {"home", scan::home, true},     {"end", scan::end, true},
    {"pgup", scan::pgup, true},     {"pgdn", scan::pgdn, true},
    {"ins", scan::ins, true},       {"del", scan::del, true},
    {"f1", scan::f1, false},        {"f2", scan::f1 + 1, false},
    {"f3", scan::f1 + 2, false},    {"f4", scan::f1 + 3, false},
    {"f5", scan::f1 + 4, false},    {"f6", scan::f1 + 5, false},
    {"f7", scan::f1 + 6, false},    {"f8", scan::f1 + 7, false},
    {"f9", scan::f1 + 8, false},    {"f10", scan::f10, false},
    {"f11", scan::f11, false},      {"f12", scan::f12, false},
};

std::string lower(std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The result points into the static table, so it stays valid; null means the word names no key.
const NamedKey* find_named_key(std::string_view word) {
    const std::string name = lower(word);
    for (const NamedKey& key : named_keys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

// Takes plain decimal digits only: from_chars accepts neither a plus sign nor leading blanks, and
// the end check turns down "12ms". Ten characters are enough for 4294967295, so longer words are
// refused even when padded with zeros. On failure `value` is left untouched.
bool parse_count(std::string_view word, std::uint32_t& value) {
    if (word.empty() || word.size() > 10) return false;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    if (ec != std::errc{} || end != word.data() + word.size()) return false;
    // 4294967296 also has ten digits, so the length test alone would let it through to be cut to
    // 0.
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

// Of a step's name, which is read in lower case.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Snapshots land in the dump folder and nowhere else.
bool plain_snap_name(std::string_view name) {
    // Refusing a leading dot rules out "." and ".."; a slash fails the character test below.
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    return std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// The words are views into `s` and last only as long as its text. Runs of blanks count as one
// separator, so no word is empty.
std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// Leaves `frames` at the default of 5 set in ScriptStep; {hold} overwrites it.
ScriptStep key_step(std::uint8_t make, bool extended, bool shift) {
    ScriptStep step;
    step.kind = ScriptStep::Kind::key;
    step.make = make;
    step.extended = extended;
    step.shift = shift;
    return step;
}

// The inside of one {...}; false with the reason.
bool parse_braced(std::string_view inside, ScriptStep& step, std::string& why) {
    const auto words = words_of(inside);
    if (words.empty()) {
        why = "an empty step";
        return false;
    }
    // Only the first word is lowered here: a snapshot's name keeps its case, and find_named_key
    // lowers its own argument.
    const std::string head = lower(words[0]);
    if (head == "wait") {
        step = ScriptStep{};
        step.kind = ScriptStep::Kind::wait;
        if (words.size() != 2 || !parse_count(words[1], step.ms)) {
            why = "{wait N} takes a number of milliseconds";
            return false;
        }
        return true;
    }
    if (head == "hold") {
        std::uint32_t frames = 0;
        if (words.size() != 3 || !parse_count(words[2], frames) || frames == 0) {
            why = "{hold KEY N} takes a key and a number of frames (at least 1)";
            return false;
        }
        // Names are tried before single characters. {hold A 10} holds the A key with shift down; a
        // space can be held only as "space", since a blank separates words.
        if (const NamedKey* key = find_named_key(words[1])) {
            step = key_step(key->make, key->extended, false);
        } else if (words[1].size() == 1 && us_key(static_cast<unsigned char>(words[1][0]))) {
            const UsKey typed = *us_key(static_cast<unsigned char>(words[1][0]));
            step = key_step(typed.make, false, typed.shift);
        } else {
            why = "{hold} names no key: '" + printable(words[1]) + "'";
            return false;
        }
        // Must follow key_step, which returns a step of kind `key` with the default frames.
        step.kind = ScriptStep::Kind::hold;
        step.frames = frames;
        return true;
    }
    if (head == "snap") {
        if (words.size() != 2 || !plain_snap_name(words[1])) {
            why = "{snap NAME} takes a plain file name (letters, digits, '-', '_', '.')";
            return false;
        }
        step = ScriptStep{};
        step.kind = ScriptStep::Kind::snap;
        step.name = std::string(words[1]);
        return true;
    }
    // Every step from here on is a single word, so "{enter 3}" is refused.
    if (words.size() != 1) {
        why = "unknown step";
        return false;
    }
    step = ScriptStep{};
    if (head == "idle") {
        step.kind = ScriptStep::Kind::idle;
        return true;
    }
    if (head == "ctrl-break") {
        step.kind = ScriptStep::Kind::ctrl_break;
        return true;
    }
    if (head.size() == 3 && head[0] == 'x' && hex_digit(head[1]) >= 0 && hex_digit(head[2]) >= 0) {
        step.kind = ScriptStep::Kind::character;
        // {x9B} arrives as "x9b" and gives 9 * 16 + 11 = 155.
        step.character = static_cast<std::uint8_t>(hex_digit(head[1]) * 16 + hex_digit(head[2]));
        return true;
    }
    if (const NamedKey* key = find_named_key(head)) {
        step = key_step(key->make, key->extended, false);
        return true;
    }
    why = "unknown key name";
    return false;
}

}  // namespace

bool parse_key_script(std::string_view text, std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    int line = 1;
    std::size_t line_start = 0;
    // Reads `line` and `line_start` as they stand at the call. Columns count bytes from 1: offset
    // 12 on a line starting at 10 is column 3.
    auto fail = [&](std::size_t at, const std::string& what) {
        error = "key script, line " + std::to_string(line) + ", column " +
                std::to_string(at - line_start + 1) + ": " + what;
        // Steps already parsed are dropped, so a failed parse never leaves half a script.
        steps.clear();
        return false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A line break types nothing and only moves the position used in messages; Enter has to be
        // written {enter}.
        if (c == '\n') {
            ++i;
            ++line;
            line_start = i;
            continue;
        }
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '{') {
            // Tested before any step, so "{{enter}" is a literal brace followed by plain
            // characters, not the Enter key.
            if (i + 1 < text.size() && text[i + 1] == '{') {
                const UsKey key = *us_key(U'{');
                steps.push_back(key_step(key.make, false, key.shift));
                i += 2;
                continue;
            }
            // A step ends on its own line, so a forgotten brace cannot swallow the rest.
            const std::size_t close = text.find_first_of("}\r\n", i + 1);
            // The npos test has to come first, as it is no valid index into `text`.
            if (close == std::string_view::npos || text[close] != '}') {
                return fail(i, "'{' without its '}' (a literal brace is written {{)");
            }
            const std::string_view inside = text.substr(i + 1, close - i - 1);
            ScriptStep step;
            std::string why;
            if (!parse_braced(inside, step, why)) {
                return fail(i, why + ": {" + std::string(inside) + "}");
            }
            steps.push_back(std::move(step));
            i = close + 1;
            continue;
        }
        // Without the cast, a byte of 0x80 or more would be sign-extended where char is signed and
        // looked up as a huge code.
        const auto key = us_key(static_cast<unsigned char>(c));
        if (!key) {
            char code[8];
            // Always two digits, so the step suggested in the message is one that parse_braced
            // accepts.
            std::snprintf(code, sizeof code, "%02X", static_cast<unsigned char>(c));
            return fail(i, std::string("byte 0x") + code +
                               " is not a key of the US keyboard (queue a character code as {x" +
                               code + "})");
        }
        steps.push_back(key_step(key->make, false, key->shift));
        ++i;
    }
    error.clear();
    return true;
}

}  // namespace pc
