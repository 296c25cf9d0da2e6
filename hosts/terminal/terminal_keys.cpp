#include "hosts/terminal/terminal_keys.h"

#include <termkey.h>

#include <cstdint>
#include <optional>

#include "hosts/common/unicode.h"
#include "hosts/common/us_layout.h"
#include "machine/keyboard.h"

namespace pc {
namespace {

KeyPress plain_key(std::uint8_t make, bool extended = false) {
    KeyPress k;
    k.make = make;
    k.extended = extended;
    return k;
}

std::optional<KeyPress> symbol_key(TermKeySym sym) {
    switch (sym) {
    case TERMKEY_SYM_BACKSPACE:
    case TERMKEY_SYM_DEL: return plain_key(scan::backspace);
    case TERMKEY_SYM_TAB: return plain_key(scan::tab);
    case TERMKEY_SYM_ENTER: return plain_key(scan::enter);
    case TERMKEY_SYM_KPENTER: return plain_key(scan::enter, true);
    case TERMKEY_SYM_ESCAPE: return plain_key(scan::esc);
    case TERMKEY_SYM_SPACE: return plain_key(scan::space);
    case TERMKEY_SYM_UP: return plain_key(scan::up, true);
    case TERMKEY_SYM_DOWN: return plain_key(scan::down, true);
    case TERMKEY_SYM_LEFT: return plain_key(scan::left, true);
    case TERMKEY_SYM_RIGHT: return plain_key(scan::right, true);
    // VT220 keyboards call the keys above the arrows Find and Select; terminals that
    // send ESC [1~ and ESC [4~ mean Home and End by them.
    case TERMKEY_SYM_HOME:
    case TERMKEY_SYM_FIND: return plain_key(scan::home, true);
    case TERMKEY_SYM_END:
    case TERMKEY_SYM_SELECT: return plain_key(scan::end, true);
    case TERMKEY_SYM_PAGEUP: return plain_key(scan::pgup, true);
    case TERMKEY_SYM_PAGEDOWN: return plain_key(scan::pgdn, true);
    case TERMKEY_SYM_INSERT: return plain_key(scan::ins, true);
    case TERMKEY_SYM_DELETE: return plain_key(scan::del, true);
    case TERMKEY_SYM_BEGIN: return plain_key(0x4C);  // keypad 5
    default: return std::nullopt;
    }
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
        if (lower == 'c') {
            KeyPress k;
            k.kind = KeyPress::Kind::ctrl_break;
            return k;
        }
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

std::optional<KeyPress> pc_key(const TermKeyKey& key) {
    const bool shift = (key.modifiers & TERMKEY_KEYMOD_SHIFT) != 0;
    const bool ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
    const bool alt = (key.modifiers & TERMKEY_KEYMOD_ALT) != 0;
    std::optional<KeyPress> k;
    switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
        return character_key(static_cast<char32_t>(key.code.codepoint), ctrl, alt);
    case TERMKEY_TYPE_KEYSYM: k = symbol_key(key.code.sym); break;
    case TERMKEY_TYPE_FUNCTION: k = function_key(key.code.number); break;
    default: return std::nullopt;
    }
    if (k) {
        k->shift = k->shift || shift;
        k->ctrl = ctrl;
        k->alt = alt;
    }
    return k;
}

constexpr int key_flags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOTERMIOS;

void configure_termkey(TermKey* tk) {
    termkey_set_canonflags(tk, termkey_get_canonflags(tk) | TERMKEY_CANON_DELBS);
    // Esc alone is told from the start of a sequence by a pause this long.
    termkey_set_waittime(tk, 25);
}

}  // namespace

struct TerminalInput::Decoder {
    TermKey* tk = nullptr;
};

TerminalInput::TerminalInput(const char* term) : decoder_(std::make_unique<Decoder>()) {
    decoder_->tk = termkey_new_abstract(term, key_flags);
    if (decoder_->tk) configure_termkey(decoder_->tk);
}

TerminalInput::~TerminalInput() {
    if (decoder_->tk) termkey_destroy(decoder_->tk);
}

bool TerminalInput::ok() const { return decoder_->tk != nullptr; }

void TerminalInput::push(std::string_view bytes) {
    if (decoder_->tk) termkey_push_bytes(decoder_->tk, bytes.data(), bytes.size());
}

std::vector<KeyPress> TerminalInput::take(bool force) {
    std::vector<KeyPress> keys;
    TermKey* tk = decoder_->tk;
    pending_ = false;
    if (!tk) return keys;
    TermKeyKey key;
    for (;;) {
        TermKeyResult r = termkey_getkey(tk, &key);
        if (r == TERMKEY_RES_AGAIN) {
            if (!force) {
                pending_ = true;
                break;
            }
            r = termkey_getkey_force(tk, &key);
        }
        if (r != TERMKEY_RES_KEY) break;
        if (const auto k = pc_key(key)) keys.push_back(*k);
    }
    return keys;
}

std::vector<KeyPress> decode_terminal_input(std::string_view bytes, const char* term) {
    TerminalInput input(term);
    input.push(bytes);
    return input.take(true);
}

}  // namespace pc
