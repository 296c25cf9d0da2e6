// The decoder is a byte-at-a-time state machine in ECMA-48's terms: ground (text and
// control codes), escape, control sequence (parameters, intermediates, final), SS3, and
// the control strings (OSC, DCS, APC, PM, SOS), which are swallowed up to their string
// terminator. A sequence is kept in a bounded buffer; one too long is still framed to
// its end, but not kept. The terminal's terminfo key strings are matched on the whole
// sequence first, so a terminal's own forms (the Linux console's ESC [ [ A for F1) win.
// (A little over 500 lines: the states and the key forms they end in are read together.)
#include "hosts/terminal/terminal_keys.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>

#include "hosts/output/unicode.h"
#include "hosts/keys/us_layout.h"
#include "hosts/terminal/terminfo_keys.h"
#include "machine/keyboard.h"

namespace pc {
namespace {

constexpr std::size_t sequence_limit = 64;        // any key or reply fits
constexpr std::size_t control_string_limit = 4096;  // the graphics protocol's answers fit

KeyPress plain_key(std::uint8_t make, bool extended = false) {
    KeyPress k;
    k.make = make;
    k.extended = extended;
    return k;
}

KeyPress ctrl_break() {
    KeyPress k;
    k.kind = KeyPress::Kind::ctrl_break;
    return k;
}

std::optional<KeyPress> function_key(int number) {
    bool shift = false;
    if (number >= 13 && number <= 24) {  // terminfo's F13-F24 are Shift+F1-F12
        number -= 12;
        shift = true;
    }
    if (number < 1 || number > 12) return std::nullopt;
    KeyPress k = plain_key(number <= 10 ? static_cast<std::uint8_t>(scan::f1 + number - 1)
                                        : number == 11 ? scan::f11 : scan::f12);
    k.shift = shift;
    return k;
}

std::optional<KeyPress> character_key(char32_t c, bool ctrl, bool alt) {
    if (c >= 0x80) {
        const int code = unicode_to_cp437(c);
        if (code <= 0) return std::nullopt;
        KeyPress k;
        k.kind = KeyPress::Kind::character;
        k.character = static_cast<std::uint8_t>(code);
        return k;
    }
    if (ctrl) {
        const char32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        if (lower == 'c') return ctrl_break();
        // The two control codes a terminal's Backspace and Enter may send.
        if (lower == 'h') return plain_key(scan::backspace);
        if (lower == 'j') return plain_key(scan::enter);
        if (lower == ' ' || lower == '@') c = '2';  // NUL: Ctrl+2 on a PC
        else c = lower;
    }
    const auto us = us_key(c);
    if (!us) return std::nullopt;
    KeyPress k = plain_key(us->make);
    k.shift = us->shift;
    k.ctrl = ctrl;
    k.alt = alt;
    return k;
}

// A C0 control code or DEL as a key.
std::optional<KeyPress> control_key(std::uint8_t b, bool alt) {
    std::optional<KeyPress> k;
    switch (b) {
    case 0x7F:
    case 0x08: k = plain_key(scan::backspace); break;
    case 0x09: k = plain_key(scan::tab); break;
    case 0x0A:
    case 0x0D: k = plain_key(scan::enter); break;
    case 0x1B: k = plain_key(scan::esc); break;
    case 0x00: k = character_key(U'2', true, false); break;
    case 0x1C: k = character_key(U'\\', true, false); break;
    case 0x1D: k = character_key(U']', true, false); break;
    case 0x1E: k = character_key(U'^', true, false); break;
    case 0x1F: k = character_key(U'_', true, false); break;
    default:
        if (b >= 0x01 && b <= 0x1A) k = character_key(static_cast<char32_t>('a' + b - 1), true, false);
        break;
    }
    if (k && alt && k->kind == KeyPress::Kind::key) k->alt = true;
    return k;
}

// xterm's modifier parameter: 1 + shift 1, alt 2, ctrl 4, meta 8.
void apply_modifiers(KeyPress& k, int parameter) {
    if (parameter < 2 || k.kind != KeyPress::Kind::key) return;
    const int bits = parameter - 1;
    k.shift = k.shift || (bits & 1) != 0;
    k.alt = (bits & 2) != 0 || (bits & 8) != 0;
    k.ctrl = (bits & 4) != 0;
}

// The keys that CSI and SS3 name by a letter.
std::optional<KeyPress> letter_key(std::uint8_t final) {
    switch (final) {
    case 'A': return plain_key(scan::up, true);
    case 'B': return plain_key(scan::down, true);
    case 'C': return plain_key(scan::right, true);
    case 'D': return plain_key(scan::left, true);
    case 'H': return plain_key(scan::home, true);
    case 'F': return plain_key(scan::end, true);
    case 'E': return plain_key(0x4C);  // keypad 5, "begin"
    case 'P': return function_key(1);
    case 'Q': return function_key(2);
    case 'R': return function_key(3);
    case 'S': return function_key(4);
    default: return std::nullopt;
    }
}

// CSI n ~: the VT220 editing keys and the function keys.
std::optional<KeyPress> tilde_key(int n) {
    switch (n) {
    // VT220 keyboards call the keys above the arrows Find and Select; terminals that
    // send ESC [1~ and ESC [4~ mean Home and End by them.
    case 1:
    case 7: return plain_key(scan::home, true);
    case 2: return plain_key(scan::ins, true);
    case 3: return plain_key(scan::del, true);
    case 4:
    case 8: return plain_key(scan::end, true);
    case 5: return plain_key(scan::pgup, true);
    case 6: return plain_key(scan::pgdn, true);
    case 11: case 12: case 13: case 14: case 15: return function_key(n - 10);
    case 17: case 18: case 19: case 20: case 21: return function_key(n - 11);
    case 23: case 24: return function_key(n - 12);
    case 25: case 26: return function_key(n - 12);  // F13 F14: Shift+F1, Shift+F2
    case 28: case 29: return function_key(n - 13);
    case 31: case 32: case 33: case 34: return function_key(n - 14);
    default: return std::nullopt;
    }
}

// SS3 with a keypad letter, in the keypad's application mode: the key's character.
std::optional<char32_t> keypad_character(std::uint8_t final) {
    if (final >= 'p' && final <= 'y') return static_cast<char32_t>('0' + (final - 'p'));
    switch (final) {
    case 'j': return U'*';
    case 'k': return U'+';
    case 'l': return U',';
    case 'm': return U'-';
    case 'n': return U'.';
    case 'o': return U'/';
    case 'X': return U'=';
    default: return std::nullopt;
    }
}

// What a terminfo key capability names.
std::optional<KeyPress> capability_key(const std::string& name) {
    if (name == "kcuu1") return plain_key(scan::up, true);
    if (name == "kcud1") return plain_key(scan::down, true);
    if (name == "kcub1") return plain_key(scan::left, true);
    if (name == "kcuf1") return plain_key(scan::right, true);
    if (name == "khome" || name == "kfnd") return plain_key(scan::home, true);
    if (name == "kend" || name == "kslt") return plain_key(scan::end, true);
    if (name == "kpp") return plain_key(scan::pgup, true);
    if (name == "knp") return plain_key(scan::pgdn, true);
    if (name == "kich1") return plain_key(scan::ins, true);
    if (name == "kdch1") return plain_key(scan::del, true);
    if (name == "kbs") return plain_key(scan::backspace);
    if (name == "kent") return plain_key(scan::enter, true);
    if (name == "kb2") return plain_key(0x4C);
    if (name == "kcbt") {
        KeyPress k = plain_key(scan::tab);
        k.shift = true;
        return k;
    }
    if (name.size() > 2 && name.compare(0, 2, "kf") == 0) return function_key(std::atoi(name.c_str() + 2));
    return std::nullopt;
}

}  // namespace

struct TerminalInput::Decoder {
    enum class State { ground, escape, csi, ss3, control_string, string_escape, terminfo, utf8 };

    State state = State::ground;
    std::string sequence;  // the bytes of the sequence being read, ESC first
    bool overlong = false;  // more than sequence_limit: framed to its end, then dropped
    // UTF-8 being read.
    char32_t code_point = 0;
    int continuation = 0;
    bool alt_pending = false;  // ESC followed by a character: Alt with it
    std::string control_string;
    char string_kind = 0;  // ']', 'P', '_', '^', 'X'
    std::size_t csi_length = 0;  // terminfo: where the control sequence itself ended

    std::vector<std::pair<std::string, KeyPress>> terminfo;
    std::vector<KeyPress> keys;
    std::vector<TerminalReply> replies;

    void key(std::optional<KeyPress> k) {
        if (k) keys.push_back(*k);
    }

    bool terminfo_prefix(std::string_view s) const {
        return std::any_of(terminfo.begin(), terminfo.end(), [&](const auto& t) {
            return t.first.size() > s.size() && t.first.compare(0, s.size(), s) == 0;
        });
    }
    const KeyPress* terminfo_match(std::string_view s) const {
        for (const auto& t : terminfo)
            if (t.first == s) return &t.second;
        return nullptr;
    }

    void begin_sequence(std::uint8_t b, State next) {
        sequence.assign("\x1b");
        sequence += static_cast<char>(b);
        overlong = false;
        state = next;
    }

    void add_to_sequence(std::uint8_t b) {
        if (sequence.size() < sequence_limit) sequence += static_cast<char>(b);
        else overlong = true;
    }

    void byte(std::uint8_t b, bool expect_cursor_report) {
        switch (state) {
        case State::ground: ground(b, false); return;
        case State::utf8: utf8(b); return;
        case State::escape: escape(b); return;
        case State::csi: csi(b, expect_cursor_report); return;
        case State::ss3: ss3(b); return;
        case State::terminfo: terminfo_byte(b); return;
        case State::control_string: string_byte(b); return;
        case State::string_escape:
            if (b == '\\') {
                end_control_string();
                state = State::ground;
                return;
            }
            // ESC ends the string (ECMA-48) and begins what follows.
            end_control_string();
            state = State::escape;
            escape(b);
            return;
        }
    }

    void ground(std::uint8_t b, bool alt) {
        if (b == 0x1B) {
            state = State::escape;
            return;
        }
        if (b < 0x20 || b == 0x7F) return key(control_key(b, alt));
        if (b < 0x80) return key(character_key(b, false, alt));
        // UTF-8: a lead byte and its continuations; what is malformed is dropped.
        alt_pending = alt;
        if ((b >> 5) == 6) begin_utf8(b & 0x1F, 1);
        else if ((b >> 4) == 14) begin_utf8(b & 0x0F, 2);
        else if ((b >> 3) == 30) begin_utf8(b & 0x07, 3);
    }

    void begin_utf8(char32_t bits, int more) {
        code_point = bits;
        continuation = more;
        state = State::utf8;
    }

    void utf8(std::uint8_t b) {
        if ((b >> 6) != 2) {  // not a continuation: drop what was begun, read this afresh
            state = State::ground;
            return ground(b, false);
        }
        code_point = (code_point << 6) | (b & 0x3F);
        if (--continuation > 0) return;
        state = State::ground;
        if (code_point <= 0x10FFFF) key(character_key(code_point, false, alt_pending));
    }

    void escape(std::uint8_t b) {
        switch (b) {
        case '[': return begin_sequence(b, State::csi);
        case 'O': return begin_sequence(b, State::ss3);
        case ']': case 'P': case '_': case '^': case 'X':
            string_kind = static_cast<char>(b);
            control_string.clear();
            state = State::control_string;
            return;
        case 0x1B:
            key(plain_key(scan::esc));  // the first was the Esc key; the second begins again
            return;
        default:
            state = State::ground;
            if (const KeyPress* k = terminfo_match(std::string("\x1b") + static_cast<char>(b))) return key(*k);
            ground(b, true);  // Alt with the key
        }
    }

    void csi(std::uint8_t b, bool expect_cursor_report) {
        if (b >= 0x20 && b <= 0x3F) return add_to_sequence(b);  // parameters, intermediates
        if (b >= 0x40 && b <= 0x7E) {
            add_to_sequence(b);
            if (!overlong && terminfo_prefix(sequence)) {
                csi_length = sequence.size();
                state = State::terminfo;
                return;
            }
            state = State::ground;
            if (!overlong) finish_csi(expect_cursor_report);
            return;
        }
        cancel_sequence(b);
    }

    // A byte that cannot be in a sequence: CAN and SUB cancel it, ESC begins another,
    // any other control code is taken as itself after the sequence is dropped.
    void cancel_sequence(std::uint8_t b) {
        state = State::ground;
        if (b == 0x18 || b == 0x1A) return;
        ground(b, false);
    }

    void ss3(std::uint8_t b) {
        if (b >= '0' && b <= '9') return add_to_sequence(b);  // a modifier, on some terminals
        if (b < 0x40 || b > 0x7E) return cancel_sequence(b);
        add_to_sequence(b);
        state = State::ground;
        if (const KeyPress* k = terminfo_match(sequence)) return key(*k);
        const int modifier = sequence.size() > 3 ? std::atoi(sequence.c_str() + 2) : 0;
        if (b == 'M') return key(plain_key(scan::enter, true));  // keypad Enter
        std::optional<KeyPress> k = letter_key(b);
        if (!k) {
            if (const auto c = keypad_character(b)) k = character_key(*c, false, false);
        }
        if (k) apply_modifiers(*k, modifier);
        key(k);
    }

    void terminfo_byte(std::uint8_t b) {
        add_to_sequence(b);
        if (const KeyPress* k = terminfo_match(sequence)) {
            state = State::ground;
            return key(*k);
        }
        if (!overlong && terminfo_prefix(sequence)) return;
        // Not the terminal's key after all: the sequence was whole before this byte.
        state = State::ground;
        ground(b, false);
    }

    void string_byte(std::uint8_t b) {
        if (b == 0x1B) {
            state = State::string_escape;
            return;
        }
        if (b == 0x07 && string_kind == ']') {  // OSC may end with BEL
            end_control_string();
            state = State::ground;
            return;
        }
        if (b == 0x18 || b == 0x1A) {
            state = State::ground;
            return;
        }
        if (control_string.size() < control_string_limit) control_string += static_cast<char>(b);
    }

    void end_control_string() {
        if (control_string.size() < control_string_limit) control_string_reply();
        control_string.clear();
    }

    // The answers among the control strings: the graphics protocol's (APC G), a palette
    // colour's (OSC 4), a setting's (DECRPSS) and a capability's (XTGETTCAP).
    void control_string_reply() {
        using Kind = TerminalReply::Kind;
        const std::string_view s(control_string);
        if (string_kind == '_' && s.starts_with("G")) {
            replies.push_back({Kind::graphics, {}, std::string(s.substr(1))});
        } else if (string_kind == ']' && s.starts_with("4;")) {
            const auto colour = s.find(';', 2);
            const std::string_view index = s.substr(2, colour == std::string_view::npos ? 0 : colour - 2);
            if (colour == std::string_view::npos || index.empty() || index.size() > 3 ||
                index.find_first_not_of("0123456789") != std::string_view::npos)
                return;
            replies.push_back({Kind::palette_colour, {std::atoi(std::string(index).c_str())},
                               std::string(s.substr(colour + 1))});
        } else if (string_kind == 'P' && s.size() >= 3 && (s[0] == '0' || s[0] == '1') && s[2] == 'r' &&
                   (s[1] == '$' || s[1] == '+')) {
            replies.push_back({s[1] == '$' ? Kind::setting : Kind::capability, {s[0] - '0'}, std::string(s.substr(3))});
        } else if (string_kind == 'P' && s.starts_with(">|")) {
            replies.push_back({Kind::version, {}, std::string(s.substr(2))});
        }
    }

    // CSI [private] params [intermediates] final, as a key or a reply.
    void finish_csi(bool expect_cursor_report) {
        if (const KeyPress* k = terminfo_match(sequence)) return key(*k);
        std::string_view body(sequence);
        body.remove_prefix(2);
        const char final = body.back();
        body.remove_suffix(1);
        char marker = 0;  // ? > < =
        if (!body.empty() && body.front() >= 0x3C && body.front() <= 0x3F) {
            marker = body.front();
            body.remove_prefix(1);
        }
        // Intermediate bytes name other functions than keys: framed whole, then dropped.
        for (char c : body)
            if (c >= 0x20 && c <= 0x2F) return;
        std::vector<int> params;
        int value = -1;  // -1: not given
        for (char c : body) {
            if (c >= '0' && c <= '9') {
                value = std::min((value < 0 ? 0 : value) * 10 + (c - '0'), 1'000'000);
            } else if (c == ';' || c == ':') {
                params.push_back(value);
                value = -1;
            } else {
                return;  // a parameter byte no key uses
            }
        }
        params.push_back(value);
        auto param = [&](std::size_t i, int otherwise) {
            return i < params.size() && params[i] >= 0 ? params[i] : otherwise;
        };
        if (marker == '?' && final == 'c') return reply(TerminalReply::Kind::device_attributes, params);
        if (marker == '>' && final == 'c') return reply(TerminalReply::Kind::secondary_attributes, params);
        if (marker == '?' && final == 'S' && params.size() >= 3)
            return reply(TerminalReply::Kind::graphics_attributes, params);
        if (marker != 0) return;
        if (final == 'n' && params.size() == 1 && params[0] == 0) return reply(TerminalReply::Kind::status, params);
        if (final == 't' && params.size() >= 3) {
            switch (param(0, 0)) {
            case 4: return reply(TerminalReply::Kind::window_pixels, params);
            case 6: return reply(TerminalReply::Kind::cell_pixels, params);
            case 8: return reply(TerminalReply::Kind::window_cells, params);
            default: return;
            }
        }
        if (final == 'R' && expect_cursor_report && params.size() == 2)
            return reply(TerminalReply::Kind::cursor_position, params);
        std::optional<KeyPress> k;
        if (final == '~') k = tilde_key(param(0, 0));
        else if (final == 'Z') {
            k = plain_key(scan::tab);  // Shift+Tab
            k->shift = true;
        } else if (final == 'u') k = unicode_key(param(0, 0));
        else k = letter_key(static_cast<std::uint8_t>(final));
        if (k) apply_modifiers(*k, param(1, 1));
        key(k);
    }

    // CSI code ; modifiers u: a key by its Unicode code.
    static std::optional<KeyPress> unicode_key(int code) {
        switch (code) {
        case 27: return plain_key(scan::esc);
        case 13: return plain_key(scan::enter);
        case 9: return plain_key(scan::tab);
        case 127:
        case 8: return plain_key(scan::backspace);
        default: break;
        }
        if (code < 0x20 || code > 0x10FFFF) return std::nullopt;
        return character_key(static_cast<char32_t>(code), false, false);
    }

    void reply(TerminalReply::Kind kind, const std::vector<int>& params) { replies.push_back({kind, params, {}}); }

    // The timeout: what has begun counts as it stands.
    void force() {
        switch (state) {
        case State::escape: key(plain_key(scan::esc)); break;
        case State::csi:
        case State::ss3:
            // ESC [ or ESC O alone: Alt with the letter; anything longer was cut short.
            if (sequence.size() == 2) key(character_key(static_cast<unsigned char>(sequence[1]), false, true));
            break;
        case State::terminfo:
            // The sequence was whole before the terminfo key it might have begun.
            state = State::ground;
            if (sequence.size() == csi_length) finish_csi(false);
            break;
        case State::control_string:
        case State::string_escape:
            if (control_string.empty()) key(character_key(static_cast<unsigned char>(string_kind), false, true));
            break;
        case State::ground:
        case State::utf8: break;
        }
        state = State::ground;
        control_string.clear();
    }
};

TerminalInput::TerminalInput(const char* term) : decoder_(std::make_unique<Decoder>()) {
    // Read once for each terminal type: an entry does not change while the process runs.
    static std::map<std::string, std::vector<std::pair<std::string, KeyPress>>> entries;
    const std::string type = term ? term : "";
    auto found = entries.find(type);
    if (found == entries.end()) {
        std::vector<std::pair<std::string, KeyPress>> table;
        for (auto& [name, bytes] : terminfo_key_strings(term)) {
            // Only sequences: a plain control code (kbs as ^?, ^H) is decoded as itself.
            if (bytes.size() < 2 || bytes[0] != '\x1b') continue;
            if (const auto k = capability_key(name)) table.emplace_back(bytes, *k);
        }
        found = entries.emplace(type, std::move(table)).first;
    }
    decoder_->terminfo = found->second;
}

TerminalInput::~TerminalInput() = default;

void TerminalInput::push(std::string_view bytes) {
    for (char c : bytes) decoder_->byte(static_cast<std::uint8_t>(c), expect_cursor_report_);
}

std::vector<KeyPress> TerminalInput::take(bool force) {
    if (force && pending()) decoder_->force();
    std::vector<KeyPress> keys;
    keys.swap(decoder_->keys);
    return keys;
}

std::vector<TerminalReply> TerminalInput::take_replies() {
    std::vector<TerminalReply> replies;
    replies.swap(decoder_->replies);
    return replies;
}

bool TerminalInput::pending() const {
    using State = Decoder::State;
    return decoder_->state != State::ground && decoder_->state != State::utf8;
}

std::vector<KeyPress> decode_terminal_input(std::string_view bytes, const char* term) {
    TerminalInput input(term);
    input.push(bytes);
    return input.take(true);
}

}  // namespace pc
