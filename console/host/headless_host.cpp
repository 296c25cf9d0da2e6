/*
 * Drives the machine without a display or a person. A key script from a file or standard input
 * becomes a list of steps, which run_due_steps plays into the keyboard as virtual time reaches
 * them. next_event reports when the host next has work, time_passed does that work, and
 * wait_for_key advances the clock itself until a key is queued. They share one timeline:
 * step_time_, next_step_ and the pending releases. The constructor registers the host and its
 * trace with the machine; finish writes the last state and closes the trace, and the destructor
 * removes whatever is still registered.
 */
#include "console/host/headless_host.h"

#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <system_error>

#include <unistd.h>

#include "console/host/png_writer.h"
#include "console/machine/cp437.h"
#include "console/machine/scanout.h"

namespace pc {
namespace {

// --- the script

constexpr std::uint8_t lshift_make = scan::lshift;

struct UsKey {
    std::uint8_t make = 0;  // 0: not on the keyboard
    bool shift = false;
};

// Printable ASCII on a US keyboard, indexed by character - 0x20.
constexpr std::array<UsKey, 0x5F> us_keys = [] {
    // The rows and the single puts below together fill all 95 entries, so no printable character
    // is left with make 0.
    std::array<UsKey, 0x5F> keys{};
    // The index is the character minus 0x20, so ' ' is entry 0 and '~' is entry 0x5E.
    auto put = [&keys](char c, std::uint8_t make, bool shift) {
        keys[static_cast<unsigned char>(c) - 0x20] = {make, shift};
    };
    const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
    const char* shifted_rows[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
    // Make codes run consecutively along a row, so a row needs just its first one: 'e' is third in
    // the row that starts at 0x10 and gets 0x12. Both tables must keep their characters in the
    // same positions, because 'e' and 'E' take their code from the same index.
    const std::uint8_t first_make[] = {0x02, 0x10, 0x1E, 0x2C};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i] != 0; ++i) {
            put(rows[r][i], static_cast<std::uint8_t>(first_make[r] + i), false);
            put(shifted_rows[r][i], static_cast<std::uint8_t>(first_make[r] + i), true);
        }
    }
    put('`', 0x29, false);
    put('~', 0x29, true);
    put('\\', 0x2B, false);
    put('|', 0x2B, true);
    put(' ', scan::space, false);
    return keys;
}();

// Control characters, DEL and bytes above 0x7E give nothing, so a tab or an accented letter in a
// script is an error rather than a key. The cast comes first because a plain char may be negative
// and would slip below the range.
std::optional<UsKey> us_key(char c) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u > 0x7E) return std::nullopt;
    return us_keys[u - 0x20];
}

struct NamedKey {
    std::string_view name;  // lower case
    std::uint8_t make;
    bool extended;
};

// The flag marks keys sent behind E0. F2 to F9 are counted up from scan::f1, while F10 to F12 have
// constants of their own. Names must be lower case here, since find_named_key lowers the word
// before it compares.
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
    // std::tolower is undefined for negative values, hence the cast to unsigned char.
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// The pointer leads into the static table, so it stays valid; null means the word names no key.
const NamedKey* find_named_key(std::string_view word) {
    const std::string name = lower(word);
    for (const NamedKey& key : named_keys) {
        if (key.name == name) return &key;
    }
    return nullptr;
}

// Ten characters are enough for 4294967295 and too few to overflow the 64-bit value, so the range
// test below sees the true number: 4294967296 passes the length test and fails there. On failure
// the caller's value is left alone.
bool parse_count(std::string_view word, std::uint32_t& value) {
    if (word.empty() || word.size() > 10) return false;
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(word.data(), word.data() + word.size(), v);
    // The end test refuses trailing text such as "12x"; from_chars itself takes no sign or leading
    // blank for an unsigned value.
    if (ec != std::errc{} || end != word.data() + word.size()) return false;
    if (v > std::numeric_limits<std::uint32_t>::max()) return false;
    value = static_cast<std::uint32_t>(v);
    return true;
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Snapshots land in the dump folder and nowhere else.
bool plain_snap_name(std::string_view name) {
    // Refusing a leading dot rules out "." and "..", and the character set below has no slash, so
    // the name cannot lead to another directory.
    if (name.empty() || name.size() > 100 || name.front() == '.') return false;
    return std::ranges::all_of(name, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
    });
}

// The words are views into s and last only as long as its text does.
std::vector<std::string_view> words_of(std::string_view s) {
    std::vector<std::string_view> words;
    std::size_t i = 0;
    while (i < s.size()) {
        while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < s.size() && s[i] != ' ' && s[i] != '\t') ++i;
        // Trailing blanks leave start equal to i, and no empty word is added.
        if (i > start) words.push_back(s.substr(start, i - start));
    }
    return words;
}

// The step keeps the default length in frames; {hold} puts its own count in afterwards.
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
    // Just the head is lowered: {WAIT 5} works, while a snap name keeps the case it was written
    // in.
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
        // A zero count is refused so that the key stays down for at least one frame.
        if (words.size() != 3 || !parse_count(words[2], frames) || frames == 0) {
            why = "{hold KEY N} takes a key and a number of frames (at least 1)";
            return false;
        }
        // Names are tried before single characters. No name is one letter long, so the two cannot
        // clash: {hold up 10} takes the cursor key, {hold A 10} takes the letter with shift.
        if (const NamedKey* key = find_named_key(words[1])) {
            step = key_step(key->make, key->extended, false);
        } else if (words[1].size() == 1 && us_key(words[1][0])) {
            const UsKey typed = *us_key(words[1][0]);
            step = key_step(typed.make, false, typed.shift);
        } else {
            why = "{hold} names no key: '" + std::string(words[1]) + "'";
            return false;
        }
        // This must follow key_step, which returns a step of kind key with the default frame
        // count.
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
    // The forms from here on take no argument, so {enter 3} stops here.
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
        // The head is already lower case: {x1B} arrives as "x1b" and gives 1 * 16 + 11 = 27.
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

// --- the trace and the dump

// Virtual milliseconds with up to three decimals: 14.285, 3000.
std::string format_ms(Micros us) {
    std::string s = std::to_string(us / 1000);
    if (const Micros frac = us % 1000; frac != 0) {
        char digits[4];
        // The padding keeps leading zeros: 1050 us leaves 50, printed as "050", and the result is
        // 1.05 rather than 1.5. Since the fraction is not zero, stripping trailing zeros stops at
        // a digit.
        std::snprintf(digits, sizeof digits, "%03u", static_cast<unsigned>(frac));
        std::string_view d(digits, 3);
        while (d.back() == '0') d.remove_suffix(1);
        s += '.';
        s += d;
    }
    return s;
}

// Works like format_ms with six decimals: 1500000 us becomes 1.5, and whole seconds get no point.
std::string format_seconds(Micros us) {
    std::string s = std::to_string(us / 1'000'000);
    if (const Micros frac = us % 1'000'000; frac != 0) {
        char digits[7];
        std::snprintf(digits, sizeof digits, "%06u", static_cast<unsigned>(frac));
        std::string_view d(digits, 6);
        while (d.back() == '0') d.remove_suffix(1);
        s += '.';
        s += d;
    }
    return s;
}

std::string sha1_hex(const std::uint8_t* data, std::size_t size) {
    sha1_ctx ctx;
    sha1_init(&ctx);
    sha1_update(&ctx, size, data);
    std::uint8_t digest[SHA1_DIGEST_SIZE];
    sha1_digest(&ctx, SHA1_DIGEST_SIZE, digest);
    static constexpr char hex[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : digest) {
        out += hex[b >> 4];
        out += hex[b & 15];
    }
    return out;
}

bool write_whole_file(const std::string& path, std::string_view bytes) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool wrote = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose stands first so that the file is closed even after a short write. Its result counts
    // too, because buffered bytes may reach the disk, and fail to, only at closing.
    return std::fclose(file) == 0 && wrote;
}

// Appends to text and leaves the file open for the caller to close.
bool read_whole_file(std::FILE* file, std::string& text) {
    char buffer[65536];
    std::size_t got;
    while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, got);
    // fread returns 0 at the end of the file and on an error alike; ferror tells them apart.
    return std::ferror(file) == 0;
}

// The text screen the dump covers, kept inside text memory whatever the mode said.
void text_extent(const Machine& machine, int& columns, int& rows) {
    // Columns are bounded first because the row limit divides by them. A cell takes two bytes, so
    // at 80 columns a row is 160 bytes and the rows stop at the memory size divided by 160.
    columns = std::clamp(machine.text_columns, 1, 132);
    rows = std::clamp(machine.text_rows, 1,
                      static_cast<int>(Machine::text_memory_bytes) / (2 * columns));
}

}  // namespace

// On success the error text is empty; on failure the steps are, so a caller never sees half a
// script.
bool parse_key_script(std::string_view text, std::vector<ScriptStep>& steps, std::string& error) {
    steps.clear();
    int line = 1;
    std::size_t line_start = 0;
    // Positions are reported from 1, and the column is measured from line_start, so the offset
    // passed in must lie on the current line.
    auto fail = [&](std::size_t at, const std::string& what) {
        error = "key script, line " + std::to_string(line) + ", column " +
                std::to_string(at - line_start + 1) + ": " + what;
        steps.clear();
        return false;
    };
    std::size_t i = 0;
    while (i < text.size()) {
        const char c = text[i];
        // A line break separates lines of the script and types nothing; the Enter key is written
        // {enter}.
        if (c == '\n') {
            ++i;
            ++line;
            line_start = i;
            continue;
        }
        // Dropping the carriage return makes files with CRLF line ends read like those with LF.
        if (c == '\r') {
            ++i;
            continue;
        }
        if (c == '{') {
            // This has to come before the search for '}', or the doubled brace would be read as
            // the start of a step.
            if (i + 1 < text.size() && text[i + 1] == '{') {
                // The lookup cannot fail for this character: it is at index 10 of the row starting
                // at 0x10, so make 0x1A with shift.
                const UsKey key = *us_key('{');
                steps.push_back(key_step(key.make, false, key.shift));
                i += 2;
                continue;
            }
            // A step ends on its own line, so a forgotten brace cannot swallow the rest.
            const std::size_t close = text.find_first_of("}\r\n", i + 1);
            if (close == std::string_view::npos || text[close] != '}') {
                return fail(i, "'{' without its '}' (a literal brace is written {{)");
            }
            // For "{wait 500}" at offset 0, close is 9 and the inside is the 8 characters "wait
            // 500"; reading goes on at offset 10.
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
        // A '}' outside a step also arrives here and is typed as itself.
        const auto key = us_key(c);
        if (!key) {
            char code[8];
            // Two digits suit both uses in the message: a tab is shown as 0x09 and suggested as
            // {x09}.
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

// An empty PC_KEYS or PC_TIME_LIMIT counts as unset. Standard input is read to its end, so a pipe
// holds up the start until its writer closes it. After a failure the options may be partly filled
// and are not to be used.
bool headless_options_from_environment(HeadlessOptions& options, std::string& error) {
    std::string script;
    const char* keys = std::getenv("PC_KEYS");
    if (keys != nullptr && *keys != 0) {
        std::FILE* file = std::fopen(keys, "rb");
        if (file == nullptr || !read_whole_file(file, script)) {
            // The condition above covers both a failed open and a failed read; only the second
            // leaves a file to close.
            if (file != nullptr) std::fclose(file);
            error = std::string("cannot read the key script PC_KEYS=") + keys;
            return false;
        }
        std::fclose(file);
    } else if (!isatty(0)) {
        // (A terminal on standard input is a person, not a script: that run gets no keys.)
        if (!read_whole_file(stdin, script)) {
            error = "cannot read the key script from standard input";
            return false;
        }
    }
    // An empty script is valid and gives no steps.
    if (!parse_key_script(script, options.script, error)) return false;

    if (const char* dump = std::getenv("PC_DUMP"); dump != nullptr) options.dump_dir = dump;

    if (const char* limit = std::getenv("PC_TIME_LIMIT"); limit != nullptr && *limit != 0) {
        char* end = nullptr;
        // strtod also accepts "inf", "nan" and a number followed by text such as "60s"; the tests
        // below turn these away before the conversion to an integer.
        const double seconds = std::strtod(limit, &end);
        // A day of virtual time is far beyond any run; the bound keeps the microseconds exact.
        if (end == limit || *end != 0 || !std::isfinite(seconds) || seconds <= 0 ||
            seconds > 86'400.0) {
            error = std::string("PC_TIME_LIMIT must be a number of virtual seconds, not '") +
                    limit + "'";
            return false;
        }
        options.time_limit_us = static_cast<Micros>(std::llround(seconds * 1e6));
        // A tiny positive limit such as 1e-7 s rounds to 0 us, so it is raised to the smallest
        // step of the clock.
        if (options.time_limit_us == 0) options.time_limit_us = 1;
    }
    return true;
}

// --- the trace file

class HeadlessHost::FileTrace final : public TraceSink {
public:
    // Takes over the open file. The buffering has to be set before anything is written to it.
    explicit FileTrace(std::FILE* file) : file_(file) {
        // Line buffered: a run that crashes still leaves every finished line behind.
        std::setvbuf(file_, nullptr, _IOLBF, 1 << 16);
    }
    ~FileTrace() override { std::fclose(file_); }
    FileTrace(const FileTrace&) = delete;
    FileTrace& operator=(const FileTrace&) = delete;

    // The fields are pasted in as they are, so they must be valid JSON members without the outer
    // braces: "ev":"exit","code":0 at 14285 us becomes {"t":14.285,"ev":"exit","code":0}.
    void event(Micros t, std::string_view fields_json) override {
        line_ = "{\"t\":";
        line_ += format_ms(t);
        line_ += ',';
        line_ += fields_json;
        line_ += "}\n";
        std::fwrite(line_.data(), 1, line_.size(), file_);
    }

private:
    std::FILE* file_;
    // Kept between events so that its storage can be reused.
    std::string line_;
};

// --- the host

HeadlessHost::HeadlessHost(Machine& machine, HeadlessOptions options)
    : machine_(machine), options_(std::move(options)) {
    if (!options_.dump_dir.empty()) {
        // A failure here is not reported by itself; it shows when the trace file cannot be opened.
        std::error_code ec;
        std::filesystem::create_directories(options_.dump_dir, ec);
        const std::string path = options_.dump_dir + "/trace.jsonl";
        std::FILE* file = std::fopen(path.c_str(), "wb");
        if (file == nullptr) {
            std::fprintf(stderr, "headless: cannot write %s; the run has no trace\n", path.c_str());
        } else {
            trace_ = std::make_unique<FileTrace>(file);
            machine_.trace = trace_.get();
        }
    }
    machine_.host = this;
}

HeadlessHost::~HeadlessHost() {
    // The pointers are cleared only if they still lead to this host and its trace, so a
    // registration made later by another host survives.
    if (machine_.host == this) machine_.host = nullptr;
    if (trace_ && machine_.trace == trace_.get()) machine_.trace = nullptr;
}

std::optional<Micros> HeadlessHost::next_due(Micros now) const {
    // A key that is down goes up before the next step begins.
    if (!releases_.empty()) return releases_.front().at;
    if (next_step_ >= options_.script.size()) return std::nullopt;
    // An {idle} that has been reached waits for the program, not for the clock.
    if (options_.script[next_step_].kind == ScriptStep::Kind::idle && step_time_ <= now) {
        return std::nullopt;
    }
    return step_time_;
}

Micros HeadlessHost::next_event(const Machine& machine) {
    // The time limit is the fallback, so there is a next event even when the script has nothing
    // left to do.
    Micros t = options_.time_limit_us;
    if (const auto due = next_due(machine.now())) t = std::min(t, *due);
    return t;
}

void HeadlessHost::time_passed(Machine& machine) {
    // Steps run before the limit is tested, so one due exactly at the limit is still performed.
    run_due_steps(machine);
    check_time_limit(machine);
}

void HeadlessHost::check_time_limit(const Machine& machine) {
    if (machine.now() < options_.time_limit_us) return;
    std::fprintf(stderr, "headless: virtual time limit of %s s reached; the program did not finish\n",
                 format_seconds(options_.time_limit_us).c_str());
    // Leaves by exception with the same code as a script that runs out in wait_for_key.
    throw ProgramExit{124};
}

// Performs everything due by now, as one call may cover several steps. For "ab", 'a' goes down and
// the pending release ends the call; once that release is due, one later call lets 'a' up and
// presses 'b'.
void HeadlessHost::run_due_steps(Machine& machine) {
    const Micros now = machine.now();
    for (;;) {
        while (!releases_.empty() && releases_.front().at <= now) {
            // A copy, because the erase below removes the element.
            const Release r = releases_.front();
            releases_.erase(releases_.begin());
            machine.keyboard.key_up(r.make, r.extended);
        }
        if (!releases_.empty() || next_step_ >= options_.script.size() || step_time_ > now) return;
        const ScriptStep& step = options_.script[next_step_];
        if (step.kind == ScriptStep::Kind::idle) {
            // Until the program waits for a key, an {idle} holds back all steps behind it.
            if (!in_key_wait_) return;
            // The timeline restarts here. If an {idle} reached at 1 s is satisfied at 4 s, a
            // following {wait 500} ends at 4.5 s; without this it would already be over.
            step_time_ = now;
            ++next_step_;
            continue;
        }
        ++next_step_;
        perform(machine, step);
    }
}

void HeadlessHost::press(Machine& machine, std::uint8_t make, bool extended, bool shift,
                         Micros until) {
    Keyboard& keyboard = machine.keyboard;
    // Shift goes down before the key and, by the order of the releases below, up after it, so the
    // key is under shift for its whole press.
    if (shift) keyboard.key_down(lshift_make, false, machine.now());
    // The release is queued even when the key was refused and the machine beeped.
    if (!keyboard.key_down(make, extended, machine.now())) machine.beep();
    releases_.push_back({until, make, extended});
    if (shift) releases_.push_back({until, lshift_make, false});
}

void HeadlessHost::perform(Machine& machine, const ScriptStep& step) {
    // Steps follow the script's own timeline, which a late clock does not stretch.
    const Micros at = step_time_;
    // The start time of frame N, counted from zero, serves as the length of N frames.
    const Micros until = at + frame_start_us(step.frames);
    switch (step.kind) {
    case ScriptStep::Kind::key:
    case ScriptStep::Kind::hold:
        press(machine, step.make, step.extended, step.shift, until);
        step_time_ = until;
        break;
    case ScriptStep::Kind::character:
        // A queued character has no key to release, but it still takes its frames, which spaces
        // out a run of them.
        if (!machine.keyboard.type_character(step.character, 0)) machine.beep();
        step_time_ = until;
        break;
    case ScriptStep::Kind::ctrl_break:
        // Only ctrl is pressed as a key and gets a release; the break itself is a single call.
        machine.keyboard.key_down(scan::ctrl, false, machine.now());
        machine.keyboard.ctrl_break();
        releases_.push_back({until, scan::ctrl, false});
        step_time_ = until;
        break;
    case ScriptStep::Kind::wait:
        // The widening comes before the product: 5000000 ms is 5000000000 us, more than 32 bits
        // hold.
        step_time_ = at + Micros{step.ms} * 1000;
        break;
    case ScriptStep::Kind::snap:
        // Takes no virtual time, so the next step is due at the same instant.
        snap(step.name);
        break;
    case ScriptStep::Kind::idle:
        break;  // run_due_steps handles it
    }
}

void HeadlessHost::wait_for_key(Machine& machine) {
    // Clears the flag on every way out, including the ProgramExit thrown below.
    struct KeyWait {
        bool& flag;
        explicit KeyWait(bool& f) : flag(f) { flag = true; }
        ~KeyWait() { flag = false; }
    } key_wait(in_key_wait_);

    // With the flag set, this passes an {idle} that was blocking, and the keys behind it may fill
    // the queue before the clock moves.
    run_due_steps(machine);
    while (machine.keyboard.queue_empty()) {
        auto t = next_due(machine.now());
        // A reached {idle} has just been passed by run_due_steps, so nothing due means that no
        // step and no release is left, and waiting longer could not bring a key.
        if (!t) {
            std::fprintf(stderr, "headless: the key script is used up and the program waits for a key\n");
            throw ProgramExit{124};
        }
        // A held key may repeat before it goes up.
        if (const auto repeat = machine.keyboard.next_repeat()) t = std::min(*t, *repeat);
        // The limit caps the jump, so the clock stops there even if the next step is far beyond
        // it. The extra microsecond guarantees progress when the due time is not later than now.
        const Micros target = std::max(std::min(*t, options_.time_limit_us), machine.now() + 1);
        machine.advance_to(target);
        run_due_steps(machine);
        check_time_limit(machine);
    }
}

void HeadlessHost::frame_started(Machine& machine) {
    // Text-mode frames are not traced: only the 256-colour displays move per frame.
    if (!trace_ || !machine.vga.graphics_mode) return;
    // The hash stands for the whole palette, so a palette change between two frames shows as a
    // different 40-digit value.
    std::string fields = "\"ev\":\"frame\",\"n\":" + std::to_string(machine.frame_number()) +
                         ",\"start\":" + std::to_string(machine.vga.displayed_start) +
                         ",\"dac_sha1\":\"" +
                         sha1_hex(machine.vga.dac.data(), machine.vga.dac.size()) + "\"";
    trace_->event(machine.now(), fields);
}

bool HeadlessHost::standard_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    // Flushing at each call keeps this output in step with the messages on stderr.
    std::fflush(stdout);
    return true;
}

// Without a dump folder the step is reported and skipped, and the run goes on.
void HeadlessHost::snap(const std::string& name) {
    if (options_.dump_dir.empty()) {
        std::fprintf(stderr, "headless: {snap %s} skipped: no dump folder (PC_DUMP)\n", name.c_str());
        return;
    }
    write_dump(name + ".txt", name + ".bin", name + ".png");
}

bool HeadlessHost::write_dump(const std::string& txt_name, const std::string& bin_name,
                              const std::string& png_name) {
    const std::string dir = options_.dump_dir + "/";
    bool ok = true;
    // A failed file is reported and the others are still tried; the result is false if one of them
    // failed.
    auto report = [&ok](const std::string& path) {
        std::fprintf(stderr, "headless: cannot write %s\n", path.c_str());
        ok = false;
    };
    if (!write_whole_file(dir + txt_name, screen_text(machine_))) report(dir + txt_name);
    if (!write_whole_file(dir + bin_name, text_bytes(machine_))) report(dir + bin_name);
    if (!write_png(machine_, dir + png_name)) report(dir + png_name);
    return ok;
}

int HeadlessHost::finish(int exit_code, bool) {
    // A repeated call writes nothing and hands back the code it was given.
    if (finished_) return exit_code;
    finished_ = true;
    // Has to be written before the trace is closed at the end of this method.
    if (trace_) trace_->event(machine_.now(), "\"ev\":\"exit\",\"code\":" + std::to_string(exit_code));
    if (!options_.dump_dir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(options_.dump_dir, ec);
        write_dump("screen.txt", "text.bin", "display.png");
    } else {
        // Without a dump a script still sees how the program left the screen.
        std::string text = screen_text(machine_);
        while (text.size() >= 2 && text[text.size() - 1] == '\n' && text[text.size() - 2] == '\n') text.pop_back();
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fflush(stdout);
    }
    if (trace_) {
        // The machine must let go of the trace before it is destroyed, or it would keep a dangling
        // pointer.
        if (machine_.trace == trace_.get()) machine_.trace = nullptr;
        trace_.reset();
    }
    return exit_code;
}

// The host keeps a reference to the machine and uses it in its destructor, so the machine must
// outlive it.
std::unique_ptr<Host> make_headless_host(Machine& machine, std::string& error) {
    HeadlessOptions options;
    if (!headless_options_from_environment(options, error)) return nullptr;
    return std::make_unique<HeadlessHost>(machine, std::move(options));
}

std::string HeadlessHost::screen_text(const Machine& machine) {
    int columns = 0, rows = 0;
    text_extent(machine, columns, rows);
    std::string out;
    std::string row_bytes(static_cast<std::size_t>(columns), ' ');
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < columns; ++c) {
            // Characters sit at even offsets and attributes at odd ones: at 80 columns, row 1,
            // column 2 is byte (80 + 2) * 2 = 164.
            row_bytes[c] = static_cast<char>(machine.text_memory[(r * columns + c) * 2]);
        }
        std::string line = cp437_to_utf8(row_bytes);  // shows NUL as a blank
        // On a blank row the search gives npos, and adding 1 wraps it to 0, which erases the whole
        // line.
        line.erase(line.find_last_not_of(' ') + 1);
        out += line;
        out += '\n';
    }
    return out;
}

std::string HeadlessHost::text_bytes(const Machine& machine) {
    int columns = 0, rows = 0;
    text_extent(machine, columns, rows);
    // The length is passed explicitly because the memory may hold zero bytes. Attributes are
    // included: 80 by 25 cells give 4000 bytes.
    return std::string(reinterpret_cast<const char*>(machine.text_memory.data()),
                       static_cast<std::size_t>(columns) * rows * 2);
}

bool HeadlessHost::write_png(const Machine& machine, const std::string& path) {
    Picture picture;
    scan_out(machine, picture);
    // The writer gets a bare pointer without a length, so the buffer must match the size here: 640
    // by 400 pixels need 768000 bytes. A picture without area counts as a failure.
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.rgb.size() != static_cast<std::size_t>(picture.width) * picture.height * 3) {
        return false;
    }
    return write_png_rgb(path, picture.width, picture.height, picture.rgb.data());
}

}  // namespace pc
