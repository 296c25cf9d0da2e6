// The terminal host. Output goes through one writer thread, a frame per write(), so a
// slow terminal (or link) makes frames drop instead of slowing the machine's clock.
// Keys come through libtermkey; the terminal is restored on every way out, signals
// included.
#include "console/host/terminal_host.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <termkey.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

#include "console/host/host.h"
#include "console/machine/cp437.h"
#include "console/machine/machine.h"

namespace pc {
namespace {

// ------------------------------------------------------------------ colours

bool contains(const char* s, const char* part) { return s != nullptr && std::strstr(s, part) != nullptr; }
// A null string matches nothing, so getenv results can be passed straight in when a variable is
// unset.
bool equals(const char* s, const char* v) { return s != nullptr && std::strcmp(s, v) == 0; }

struct Rgb {
    std::uint8_t r, g, b;
};

// The VGA's standard 16 colours: what the 16-colour fallback approximates.
constexpr std::array<Rgb, 16> vga16 = {{{0, 0, 0},       {0, 0, 170},     {0, 170, 0},
                                        {0, 170, 170},   {170, 0, 0},     {170, 0, 170},
                                        {170, 85, 0},    {170, 170, 170}, {85, 85, 85},
                                        {85, 85, 255},   {85, 255, 85},   {85, 255, 255},
                                        {255, 85, 85},   {255, 85, 255},  {255, 255, 85},
                                        {255, 255, 255}}};
// VGA colour order (blue is bit 0) to ANSI order (red is bit 0).
constexpr std::array<int, 8> vga_to_ansi = {0, 4, 2, 6, 1, 5, 3, 7};

// The squared distance orders colours just as the true distance would, so no root is taken. The
// largest value, black to white, is 3 * 255 * 255 = 195075, well within an int.
int distance2(int r, int g, int b, Rgb c) {
    const int dr = r - c.r, dg = g - c.g, db = b - c.b;
    return dr * dr + dg * dg + db * db;
}

// The result is an index in VGA order, not ANSI order; set_pen converts it when it writes the
// escape sequence. On a tie the lower index wins, because a candidate must be strictly closer to
// replace the best.
int nearest_vga16(int r, int g, int b) {
    int best = 0;
    for (int i = 1; i < 16; ++i)
        if (distance2(r, g, b, vga16[i]) < distance2(r, g, b, vga16[best])) best = i;
    return best;
}

// The xterm 256-colour cube (16-231) and grey ramp (232-255); the first 16 are left
// out because every terminal themes them differently.
int nearest_xterm256(int r, int g, int b) {
    // The cube's steps are uneven, so the cut-offs are the midpoints between neighbouring levels:
    // 48 and 115 by hand, then every 40 from there. For example 200 gives (200 - 35) / 40 = 4,
    // level 215, which is nearer than 175.
    static constexpr int levels[6] = {0, 95, 135, 175, 215, 255};
    auto level = [](int v) { return v < 48 ? 0 : v < 115 ? 1 : (v - 35) / 40; };
    const int lr = level(r), lg = level(g), lb = level(b);
    const int cube = 16 + 36 * lr + 6 * lg + lb;
    const int cube_d = distance2(r, g, b, Rgb{static_cast<std::uint8_t>(levels[lr]),
                                              static_cast<std::uint8_t>(levels[lg]),
                                              static_cast<std::uint8_t>(levels[lb])});
    // The grey ramp runs from 8 to 238 in steps of 10, and the clamp keeps very dark and very
    // light averages on it. For (128, 128, 128) the step is 12 and the grey is exactly 128, so
    // entry 244 beats the cube's 135. Ties go to the cube, which has the true black and white the
    // ramp lacks.
    const int average = (r + g + b) / 3;
    const int grey_step = std::clamp((average - 3) / 10, 0, 23);
    const auto grey_v = static_cast<std::uint8_t>(8 + 10 * grey_step);
    const int grey_d = distance2(r, g, b, Rgb{grey_v, grey_v, grey_v});
    return grey_d < cube_d ? 232 + grey_step : cube;
}

// Twelve bytes hold the longest int, "-2147483648", with its terminator, so n is the full length
// and the append stays inside the buffer.
void append_number(std::string& out, int v) {
    char digits[12];
    const int n = std::snprintf(digits, sizeof digits, "%d", v);
    out.append(digits, static_cast<std::size_t>(n));
}

// The branches pick a length of one to four bytes by the size of the code point; the first byte
// carries the length mark and each later one six bits. The full block 0x2588 takes the third
// branch and becomes E2 96 88.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// ------------------------------------------------------------------ keys

struct UsKey {
    std::uint8_t make;
    bool shift;
};

// The US key that types a printable ASCII character.
std::optional<UsKey> us_key(char32_t c) {
    // Scan codes run upwards along each row of a US keyboard, so the position in the string plus
    // the row's first code gives the key. 'e' is at index 2 of the second row: 0x10 + 2 = 0x12.
    // The two tables must stay aligned character by character, since the same index serves both.
    static constexpr const char* rows[] = {"1234567890-=", "qwertyuiop[]", "asdfghjkl;'", "zxcvbnm,./"};
    static constexpr const char* shifted[] = {"!@#$%^&*()_+", "QWERTYUIOP{}", "ASDFGHJKL:\"", "ZXCVBNM<>?"};
    static constexpr std::uint8_t first_make[] = {0x02, 0x10, 0x1E, 0x2C};
    if (c == ' ') return UsKey{scan::space, false};
    if (c == '`') return UsKey{0x29, false};
    if (c == '~') return UsKey{0x29, true};
    if (c == '\\') return UsKey{0x2B, false};
    if (c == '|') return UsKey{0x2B, true};
    for (int r = 0; r < 4; ++r) {
        for (int i = 0; rows[r][i] != 0; ++i) {
            const auto make = static_cast<std::uint8_t>(first_make[r] + i);
            if (c == static_cast<unsigned char>(rows[r][i])) return UsKey{make, false};
            if (c == static_cast<unsigned char>(shifted[r][i])) return UsKey{make, true};
        }
    }
    // Control characters and anything else not on the US layout end here, and the caller drops
    // them.
    return std::nullopt;
}

TerminalKey plain_key(std::uint8_t make, bool extended = false) {
    TerminalKey k;
    k.make = make;
    k.extended = extended;
    return k;
}

// The second argument marks the keys that a PC keyboard sends with an extended prefix, which is
// how the separate arrows and Enter differ from the keypad's. A symbol without a PC key gives
// nullopt.
std::optional<TerminalKey> symbol_key(TermKeySym sym) {
    switch (sym) {
    // Many terminals send DEL for the Backspace key, so both symbols mean Backspace. The real
    // Delete key arrives as a symbol of its own, further down.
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

// Number 15 becomes 3 with Shift, that is Shift+F3. Numbers outside 1 to 24 have no key.
std::optional<TerminalKey> function_key(int number) {
    bool shift = false;
    if (number >= 13 && number <= 24) {  // terminfo's F13-F24 are Shift+F1-F12
        number -= 12;
        shift = true;
    }
    if (number < 1 || number > 12) return std::nullopt;
    // F1 to F10 have consecutive scan codes, but F11 and F12 do not follow on from them, so those
    // two are chosen by name.
    TerminalKey k = plain_key(number <= 10 ? static_cast<std::uint8_t>(scan::f1 + number - 1)
                                           : number == 11 ? scan::f11 : scan::f12);
    k.shift = shift;
    return k;
}

std::optional<TerminalKey> character_key(char32_t c, bool ctrl, bool alt) {
    // Non-ASCII characters have no US key, so they travel as a code page 437 character instead of
    // a scan code, and Ctrl and Alt are dropped. A character the code page lacks is ignored.
    if (c >= 0x80) {
        const int code = unicode_to_cp437(c);
        if (code <= 0) return std::nullopt;
        TerminalKey k;
        k.kind = TerminalKey::Kind::character;
        k.character = static_cast<std::uint8_t>(code);
        return k;
    }
    if (ctrl) {
        // Ctrl with a letter is looked up in lower case, so that us_key does not add a Shift
        // nobody pressed.
        const char32_t lower = (c >= 'A' && c <= 'Z') ? c + 32 : c;
        // Ctrl+C is reported as a break, not as a C key with Ctrl held, which lets KeyPresser put
        // it ahead of keys that are still waiting.
        if (lower == 'c') {
            TerminalKey k;
            k.kind = TerminalKey::Kind::ctrl_break;
            return k;
        }
        // The two control codes a terminal's Backspace and Enter may send.
        if (lower == 'h') return plain_key(scan::backspace);
        // As with Backspace above, the key is returned without Ctrl: the byte is the same either
        // way, so the plain key is assumed.
        if (lower == 'j') return plain_key(scan::enter);
        if (lower == ' ' || lower == '@') c = '2';  // NUL: Ctrl+2 on a PC
        else c = lower;
    }
    const auto us = us_key(c);
    if (!us) return std::nullopt;
    TerminalKey k = plain_key(us->make);
    // Shift comes from the character itself: '?' needs it and '/' does not. That is why the
    // terminal's own Shift flag is not passed in here.
    k.shift = us->shift;
    k.ctrl = ctrl;
    k.alt = alt;
    return k;
}

// Turns one libtermkey event into a PC key, or nullopt for events such as mouse reports that have
// none. Characters return early because character_key settles their modifiers; only named and
// function keys take them from the event below.
std::optional<TerminalKey> pc_key(const TermKeyKey& key) {
    const bool shift = (key.modifiers & TERMKEY_KEYMOD_SHIFT) != 0;
    const bool ctrl = (key.modifiers & TERMKEY_KEYMOD_CTRL) != 0;
    const bool alt = (key.modifiers & TERMKEY_KEYMOD_ALT) != 0;
    std::optional<TerminalKey> k;
    switch (key.type) {
    case TERMKEY_TYPE_UNICODE:
        return character_key(static_cast<char32_t>(key.code.codepoint), ctrl, alt);
    case TERMKEY_TYPE_KEYSYM: k = symbol_key(key.code.sym); break;
    case TERMKEY_TYPE_FUNCTION: k = function_key(key.code.number); break;
    default: return std::nullopt;
    }
    if (k) {
        // Shift is merged, not assigned, so the Shift that function_key derives from F13 to F24
        // survives when the event carries no Shift flag.
        k->shift = k->shift || shift;
        k->ctrl = ctrl;
        k->alt = alt;
    }
    return k;
}

// NOTERMIOS keeps libtermkey from changing the terminal modes, which this host sets and restores
// itself, also from signal handlers. CONVERTKP turns keypad keys into the characters on them.
constexpr int key_flags = TERMKEY_FLAG_UTF8 | TERMKEY_FLAG_CONVERTKP | TERMKEY_FLAG_NOTERMIOS;

void configure_termkey(TermKey* tk) {
    termkey_set_canonflags(tk, termkey_get_canonflags(tk) | TERMKEY_CANON_DELBS);
    // Esc alone is told from the start of a sequence by a pause this long.
    termkey_set_waittime(tk, 25);
}

// ------------------------------------------------------------------ painting

constexpr char32_t full_block = 0x2588;
// In graphics one cell shows two pixels: this glyph's foreground is the upper one and the cell's
// background the lower one.
constexpr char32_t upper_half = 0x2580;

// The right half of a character cell drawn two columns wide: what continues a line or
// a block to the right, else blank.
char32_t right_half(std::uint8_t code) {
    switch (code) {
    // Shades, the full block and the lower and upper halves look the same in both columns, so they
    // simply repeat. The right half block is different: its left column is blank and its right
    // column full.
    case 0xB0: case 0xB1: case 0xB2: case 0xDB: case 0xDC: case 0xDF: return cp437_to_unicode[code];
    case 0xDE: return full_block;
    // Box drawing with an arm to the right: single or double.
    case 0xC0: case 0xC1: case 0xC2: case 0xC3: case 0xC4: case 0xC5: case 0xC7: case 0xD0:
    // These characters have a single arm to the right and go on with a single line. Mixed ones are
    // sorted by that arm alone: 0xC7 has a double upright but a single arm, so it belongs here and
    // 0xC6 in the next group.
    case 0xD2: case 0xD3: case 0xD6: case 0xD7: case 0xDA: return cp437_to_unicode[0xC4];
    case 0xC6: case 0xC8: case 0xC9: case 0xCA: case 0xCB: case 0xCC: case 0xCD: case 0xCE:
    case 0xCF: case 0xD1: case 0xD4: case 0xD5: case 0xD8: return cp437_to_unicode[0xCD];
    default: return U' ';
    }
}

// A NUL sent to a terminal does not move the cursor, so code 0 is drawn as a space to keep the
// tracked column right.
char32_t glyph_of(std::uint8_t code) { return code == 0 ? U' ' : cp437_to_unicode[code]; }

}  // namespace

// ------------------------------------------------------------------ public pieces

std::optional<TerminalColours> terminal_colours(const char* setting, const char* colorterm,
                                                const char* term) {
    // An explicit setting overrides both terminal variables, and an empty one counts as unset. An
    // unknown value gives nullopt instead of a guess, which make_terminal_host turns into an error
    // message.
    if (setting != nullptr && *setting != 0) {
        if (equals(setting, "16")) return TerminalColours::ansi16;
        if (equals(setting, "256")) return TerminalColours::xterm256;
        if (equals(setting, "24") || equals(setting, "truecolor") || equals(setting, "24bit"))
            return TerminalColours::direct;
        return std::nullopt;
    }
    if (equals(colorterm, "truecolor") || equals(colorterm, "24bit")) return TerminalColours::direct;
    if (contains(term, "256color")) return TerminalColours::xterm256;
    return TerminalColours::ansi16;
}

// Runs bytes through the same libtermkey setup and pc_key mapping as the live host, but without a
// terminal. If libtermkey cannot be set up for the given terminal type, the result is empty.
std::vector<TerminalKey> decode_terminal_input(std::string_view bytes, const char* term) {
    std::vector<TerminalKey> keys;
    TermKey* tk = termkey_new_abstract(term, key_flags);
    if (tk == nullptr) return keys;
    configure_termkey(tk);
    termkey_push_bytes(tk, bytes.data(), bytes.size());
    TermKeyKey key;
    for (;;) {
        TermKeyResult r = termkey_getkey(tk, &key);
        // AGAIN means the bytes end inside what could be a longer sequence. No more input is
        // coming, so waiting is pointless and the bytes are taken as they stand; a lone Esc
        // becomes the Esc key this way.
        if (r == TERMKEY_RES_AGAIN) r = termkey_getkey_force(tk, &key);
        if (r != TERMKEY_RES_KEY) break;
        // Events with no PC equivalent are skipped, and decoding goes on with the next one.
        if (const auto k = pc_key(key)) keys.push_back(*k);
    }
    termkey_destroy(tk);
    return keys;
}

// Queues a key and tries to press it at once, so an idle presser adds no delay. The machine's
// clock governs all the timing here, not real time.
void KeyPresser::add(Machine& machine, const TerminalKey& key, bool holding) {
    if (key.kind == TerminalKey::Kind::ctrl_break) {
        // A break overtakes everything: keys typed before it are thrown away, and it is pressed
        // even when the keyboard queue is full or the screen is too small. A program that has
        // stopped reading keys can still be interrupted.
        backlog_.clear();
        blocked_since_.reset();
        press(machine, key);
        next_press_at_ = machine.now() + spacing_us;
        return;
    }
    // With the backlog full the new key is lost and a beep tells the user; the keys already
    // waiting keep their places.
    if (backlog_.size() >= backlog_limit) {
        machine.beep();
        return;
    }
    backlog_.push_back(key);
    run(machine, holding);
}

// Releases what has been held long enough, then presses at most one waiting key. It has to be
// called repeatedly, and next_due tells when the next call has work. Holding stops new presses but
// not releases, so no key stays stuck down.
void KeyPresser::run(Machine& machine, bool holding) {
    const Micros now = machine.now();
    if (!down_.empty() && now >= release_at_) release_all(machine);
    if (holding || backlog_.empty() || now < next_press_at_) return;
    const TerminalKey& key = backlog_.front();
    // When the program is not emptying its keyboard queue, the key waits, timed from the first
    // call that found the queue full. After full_queue_wait_us it is pressed anyway, and press
    // beeps if the keyboard refuses it.
    if (machine.keyboard.queued() >= Keyboard::queue_capacity) {
        if (!blocked_since_) blocked_since_ = now;
        if (now - *blocked_since_ < full_queue_wait_us) return;
    }
    blocked_since_.reset();
    // The key is a reference into the backlog, so it must be pressed before the front is popped.
    press(machine, key);
    backlog_.pop_front();
    next_press_at_ = now + spacing_us;
}

// The earlier of the pending release and the next press, in machine time, or nullopt when there is
// neither. The conditions mirror those in run and must change along with it, or the host would
// wake too late or for nothing.
std::optional<Micros> KeyPresser::next_due(bool holding) const {
    std::optional<Micros> due;
    if (!down_.empty()) due = release_at_;
    if (!holding && !backlog_.empty()) {
        Micros at = next_press_at_;
        if (blocked_since_) at = std::max(at, *blocked_since_ + full_queue_wait_us);
        due = due ? std::min(*due, at) : at;
    }
    return due;
}

void KeyPresser::press(Machine& machine, const TerminalKey& key) {
    Keyboard& keyboard = machine.keyboard;
    const Micros now = machine.now();
    // A character goes straight into the keyboard queue with no key going down, so nothing is
    // added to down_ and nothing needs a later release. Keys still held are let go first.
    if (key.kind == TerminalKey::Kind::character) {
        release_all(machine);
        if (!keyboard.type_character(key.character, 0)) machine.beep();
        return;
    }
    // The same key again while it is still down is sent as a second key-down without a key-up, the
    // way a real keyboard repeats a held key. Each repeat pushes the release time back.
    if (key.kind == TerminalKey::Kind::key && !down_.empty() && key == key_) {
        if (!keyboard.key_down(key.make, key.extended, now)) machine.beep();
        release_at_ = now + hold_us;
        return;
    }
    release_all(machine);
    // Each modifier pressed is also recorded in down_, so release_all is sure to lift it again.
    auto hold = [&](std::uint8_t make) {
        keyboard.key_down(make, false, now);
        down_.push_back({make, false});
    };
    if (key.kind == TerminalKey::Kind::ctrl_break) {
        hold(scan::ctrl);
        keyboard.ctrl_break();
    } else {
        // Modifiers go down before the key so that they are already in effect when its key-down
        // arrives.
        if (key.shift) hold(scan::lshift);
        if (key.ctrl) hold(scan::ctrl);
        if (key.alt) hold(scan::alt);
        if (!keyboard.key_down(key.make, key.extended, now)) machine.beep();
        // The key is recorded even if key_down reported failure, so a key-up still follows it.
        down_.push_back({key.make, key.extended});
    }
    key_ = key;
    release_at_ = now + hold_us;
}

// Releases in the reverse of the pressing order: the key comes up first and its modifiers after
// it, as fingers do with Shift+A.
void KeyPresser::release_all(Machine& machine) {
    for (auto it = down_.rbegin(); it != down_.rend(); ++it) machine.keyboard.key_up(it->make, it->extended);
    down_.clear();
}

// The 80 by 24 size gives both cell buffers valid contents until the host sets the real size.
TerminalPainter::TerminalPainter(TerminalColours colours) : colours_(colours) { resize(80, 24); }

// At least one row and column are kept, so the buffers are never empty. The new size makes the old
// picture of the terminal worthless, so both buffers are reset and the next paint starts from a
// cleared screen.
void TerminalPainter::resize(int columns, int rows) {
    columns_ = std::max(columns, 1);
    rows_ = std::max(rows, 1);
    const auto cells = static_cast<std::size_t>(columns_) * rows_;
    shown_.assign(cells, Cell{});
    next_.assign(cells, Cell{});
    invalidate();
}

// Forgets what the terminal is believed to show. The value -1 means unknown and equals no real
// position, visibility or style, so the next emit sends each of them afresh.
void TerminalPainter::invalidate() {
    shown_valid_ = false;
    cursor_row_ = cursor_column_ = -1;
    pen_known_ = false;
    cursor_visible_ = -1;
    cursor_style_ = -1;
}

// The number's meaning depends on the colour mode: packed RGB, an xterm index or a VGA index. For
// direct colour (170, 85, 0) is 0xAA5500. Only set_pen, which switches on the same mode, can read
// it back.
std::uint32_t TerminalPainter::colour(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
    switch (colours_) {
    case TerminalColours::direct: return (std::uint32_t{r} << 16) | (std::uint32_t{g} << 8) | b;
    case TerminalColours::xterm256: return static_cast<std::uint32_t>(nearest_xterm256(r, g, b));
    case TerminalColours::ansi16: break;
    }
    return static_cast<std::uint32_t>(nearest_vga16(r, g, b));
}

// Composes the wanted screen into next_, then appends to out the bytes that turn the shown screen
// into it. The buffer is not cleared here, so what the caller put there first, such as a bell,
// stays in front.
void TerminalPainter::paint(const Machine& machine, std::string& out) {
    std::fill(next_.begin(), next_.end(), Cell{});
    want_cursor_visible_ = false;
    const Layout before = layout_;
    const int key_before = layout_key_;
    if (machine.vga.graphics_mode) compose_graphics(machine);
    else compose_text(machine);
    // A new kind of screen or new dimensions start from a cleared terminal instead of being
    // patched cell by cell.
    if (layout_ != before || layout_key_ != key_before) shown_valid_ = false;
    emit(out);
}

void TerminalPainter::compose_message(const std::u32string& text) {
    layout_ = Layout::message;
    // Hashing the text gives different messages different keys, so a changed size report forces a
    // clean redraw. The mask keeps the value non-negative.
    layout_key_ = static_cast<int>(std::hash<std::u32string>{}(text) & 0x7FFFFFFF);
    // Word-wrapped to the width, each line centred, from the top line down.
    std::vector<std::u32string> lines;
    std::u32string line;
    std::size_t start = 0;
    // The test is <= so that empty text still makes one pass; the loop ends once start steps past
    // the last word's end.
    while (start <= text.size()) {
        std::size_t end = text.find(U' ', start);
        if (end == std::u32string::npos) end = text.size();
        const std::u32string word = text.substr(start, end - start);
        // A word moves to a new line when it and its space would not fit. At width 20, "terminal
        // is 20x10;" fills 18 columns and "this" would need 23, so it wraps. A word wider than the
        // terminal gets its own line and is cut off when drawn.
        if (!line.empty() && line.size() + 1 + word.size() > static_cast<std::size_t>(columns_)) {
            lines.push_back(line);
            line.clear();
        }
        if (!line.empty()) line += U' ';
        line += word;
        start = end + 1;
    }
    lines.push_back(line);
    rows_used_ = 0;
    // Lines below the bottom of the terminal are left out. rows_used_ follows the last line drawn,
    // because leave_sequence places the cursor by it.
    for (std::size_t r = 0; r < lines.size() && static_cast<int>(r) < rows_; ++r) {
        const std::u32string& l = lines[r];
        const int width = std::min(static_cast<int>(l.size()), columns_);
        const int left = (columns_ - width) / 2;
        for (int i = 0; i < width; ++i) next_[r * columns_ + left + i].glyph = l[i];
        rows_used_ = static_cast<int>(r) + 1;
    }
}

void TerminalPainter::compose_text(const Machine& machine) {
    const Vga& vga = machine.vga;
    const bool wide = vga.dot_clock_halved();
    const int mode_columns = wide ? 40 : 80;
    const int height = vga.max_scan_line() + 1;
    // The number of rows that fit in 400 scan lines, rounded up: character height 16 gives 25
    // rows, 8 gives 50, and 14 gives 29 with the last one partial.
    const int mode_rows = (400 + height - 1) / height;
    // Eighty columns are needed even in 40-column modes, because each character is then drawn two
    // columns wide.
    if (columns_ < 80 || rows_ < mode_rows) {
        const std::string size = "terminal is " + std::to_string(columns_) + "x" +
                                 std::to_string(rows_) + "; this screen needs 80x" +
                                 std::to_string(mode_rows);
        compose_message(std::u32string(size.begin(), size.end()) + U" \u2014 enlarge the window");
        return;
    }
    layout_ = Layout::text;
    // Going from 25 to 50 rows, for instance, changes the key from 80025 to 80050, and paint then
    // clears the screen.
    layout_key_ = mode_columns * 1000 + mode_rows;
    rows_used_ = mode_rows;

    std::array<Cell, 16> attribute{};  // colours of the 16 attribute palette entries
    for (int i = 0; i < 16; ++i) {
        // An attribute colour passes through two tables: the attribute palette picks one of the
        // first 64 DAC entries, and the DAC holds its red, green and blue. Doing this once per
        // paint spares the colour search for each cell.
        const std::uint8_t* c = &vga.dac[3 * (vga.attr_palette[i] & 0x3F)];
        attribute[i].fg = colour(dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2]));
    }
    auto pal = [&](int i) { return attribute[i & 15].fg; };

    const std::uint64_t frame = machine.frame_number();
    const bool blink_on = frame % 32 < 16;  // the VGA's character blink: 16 frames on, 16 off
    const std::uint32_t start = vga.start_address();
    for (int row = 0; row < mode_rows; ++row) {
        for (int col = 0; col < mode_columns; ++col) {
            // The display may start anywhere in text memory, which is how programs scroll or flip
            // pages. The address wraps at the end by the mask, which needs text_memory_bytes to be
            // a power of two. Each character takes two bytes, the code and then the attribute.
            const std::uint32_t counter = start + static_cast<std::uint32_t>(row * mode_columns + col);
            const std::uint32_t at = (counter * 2) & (Machine::text_memory_bytes - 1);
            const std::uint8_t code = machine.text_memory[at];
            const std::uint8_t attr = machine.text_memory[at + 1];
            Cell cell;
            if (vga.mono_attributes) {
                // What a monochrome monitor makes of the attribute.
                const std::uint8_t kind = attr & 0x77;
                // Equal foreground and background make the character invisible without changing
                // its code.
                if (kind == 0x00) {
                    cell.fg = cell.bg = pal(0);
                } else if (kind == 0x70) {
                    cell.fg = pal(0);
                    // Bit 7 makes the background bright only when blinking is off; otherwise the
                    // same bit makes the character blink.
                    cell.bg = (!vga.blink_enabled && (attr & 0x80)) ? pal(15) : pal(7);
                } else {
                    cell.fg = (attr & 0x08) ? pal(15) : pal(7);
                    cell.bg = pal(0);
                    // On a monochrome display, blue as the foreground means underlined: 0x01 and
                    // the bright 0x09 both qualify.
                    cell.underline = (attr & 0x07) == 0x01;
                }
            } else {
                cell.fg = pal(attr);
                // Bit 7 is either blink or the background's fourth bit. Attribute 0x9E is yellow
                // on blue, blinking, when blink is enabled, and yellow on bright blue, steady,
                // when it is not.
                cell.bg = pal(vga.blink_enabled ? (attr >> 4) & 7 : attr >> 4);
            }
            // In the off phase a blinking cell loses its glyph and underline but keeps its
            // background colour.
            const bool hidden = vga.blink_enabled && (attr & 0x80) && !blink_on;
            if (hidden) cell.underline = false;
            if (!wide) {
                cell.glyph = hidden ? U' ' : glyph_of(code);
                next_[row * columns_ + col] = cell;
                continue;
            }
            Cell left = cell, right = cell;
            // The left half block fills the whole left column and the right half block leaves it
            // empty; right_half supplies the matching second column.
            left.glyph = hidden ? U' ' : code == 0xDD ? full_block : code == 0xDE ? U' ' : glyph_of(code);
            right.glyph = hidden ? U' ' : right_half(code);
            next_[row * columns_ + 2 * col] = left;
            next_[row * columns_ + 2 * col + 1] = right;
        }
    }

    const int first = vga.cursor_start() & 0x1F, last = vga.cursor_end() & 0x1F;
    // Masking to 16 bits turns a cursor placed before the visible page into a large index. With
    // the cursor at 10 and the page at 80 it is 65466, which fails the range test below, so the
    // cursor is hidden.
    const int index = static_cast<int>((vga.cursor_location() - start) & 0xFFFF);
    // Bit 5 of the cursor start register switches the cursor off, and a start line below the end
    // line also leaves nothing to show.
    if ((vga.cursor_start() & 0x20) == 0 && first <= last && index < mode_columns * mode_rows) {
        want_cursor_visible_ = true;
        want_cursor_row_ = index / mode_columns;
        want_cursor_column_ = (index % mode_columns) * (wide ? 2 : 1);
        // DECSCUSR: 1 a blinking block, 3 a blinking underline, as the VGA cursor blinks.
        want_cursor_style_ = (last - first + 1) * 2 >= height ? 1 : 3;
    }
}

void TerminalPainter::compose_graphics(const Machine& machine) {
    scan_out(machine, picture_);
    const int source_w = picture_.width, source_h = picture_.height;
    // Half blocks give square pixels on the usual 1:2 cell: fit 4:3 into columns x 2 rows.
    const int avail_h = rows_ * 2;
    // On 80 by 24 cells the height is 48 pixels, so the width is limited to 64 and the picture
    // fills 24 rows. On 80 by 50 the width is the limit: 80 by 60 pixels, 30 rows. The height is
    // rounded up to even because each row holds two pixels.
    int w = std::min(columns_, avail_h * 4 / 3);
    int h = (w * 3 / 4 + 1) & ~1;
    if (h > avail_h) {
        h = avail_h;
        w = std::min(columns_, h * 4 / 3);
    }
    // Even on a tiny terminal the picture keeps one column and one pair of pixels, so the
    // divisions by w and h below are valid.
    w = std::max(w, 1);
    h = std::max(h, 2);
    const int cell_rows = std::min(h / 2, rows_);
    const int x0 = (columns_ - w) / 2;
    const int y0 = (rows_ - cell_rows) / 2;
    layout_ = Layout::graphics;
    layout_key_ = w * 10000 + h;
    rows_used_ = y0 + cell_rows;
    // With no picture to scale, next_ keeps the blank cells that paint put there.
    if (source_w <= 0 || source_h <= 0) return;

    // Each terminal pixel is the average of the dots it covers.
    std::vector<int> xs(static_cast<std::size_t>(w) + 1);
    // Holds w + 1 boundaries, so pixel x covers the dots from xs[x] up to xs[x + 1]. With 320 dots
    // on 64 columns each pixel is 5 dots wide.
    for (int x = 0; x <= w; ++x) xs[x] = x * source_w / w;
    auto average_row = [&](int y, std::vector<Rgb>& row) {
        const int sy0 = y * source_h / h;
        // When the terminal has more pixels than the picture has dots, a range can come out empty.
        // Taking at least one row, and below at least one column, repeats the dot and keeps n from
        // being zero.
        const int sy1 = std::max(sy0 + 1, (y + 1) * source_h / h);
        for (int x = 0; x < w; ++x) {
            const int sx0 = xs[x], sx1 = std::max(sx0 + 1, xs[x + 1]);
            unsigned r = 0, g = 0, b = 0;
            for (int sy = sy0; sy < sy1; ++sy) {
                const std::uint8_t* p = &picture_.rgb[(static_cast<std::size_t>(sy) * source_w + sx0) * 3];
                for (int sx = sx0; sx < sx1; ++sx, p += 3) {
                    r += p[0];
                    g += p[1];
                    b += p[2];
                }
            }
            const unsigned n = static_cast<unsigned>((sy1 - sy0) * (sx1 - sx0));
            row[x] = Rgb{static_cast<std::uint8_t>(r / n), static_cast<std::uint8_t>(g / n),
                         static_cast<std::uint8_t>(b / n)};
        }
    };
    std::vector<Rgb> upper(static_cast<std::size_t>(w)), lower(static_cast<std::size_t>(w));
    for (int cy = 0; cy < cell_rows; ++cy) {
        average_row(2 * cy, upper);
        average_row(2 * cy + 1, lower);
        for (int x = 0; x < w; ++x) {
            Cell& cell = next_[(y0 + cy) * columns_ + x0 + x];
            cell.glyph = upper_half;
            // Averaging is done in full RGB and only the result is reduced to the terminal's
            // colours; averaging palette indexes would give meaningless colours.
            cell.fg = colour(upper[x].r, upper[x].g, upper[x].b);
            cell.bg = colour(lower[x].r, lower[x].g, lower[x].b);
        }
    }
}

// Sends nothing when the cursor is already there. A move right within the row uses the shorter
// relative form, so column 5 to 9 is ESC [4C; anything else, or an unknown position, uses the
// absolute form, which counts from 1.
void TerminalPainter::move_to(int row, int column, std::string& out) {
    if (row == cursor_row_ && column == cursor_column_) return;
    if (row == cursor_row_ && cursor_column_ >= 0 && column > cursor_column_) {
        out += "\x1b[";
        if (column - cursor_column_ > 1) append_number(out, column - cursor_column_);
        out += 'C';
    } else {
        out += "\x1b[";
        append_number(out, row + 1);
        out += ';';
        append_number(out, column + 1);
        out += 'H';
    }
    cursor_row_ = row;
    cursor_column_ = column;
}

// Sends only the attributes that differ from the pen the terminal already has. An unknown pen is
// first reset to a known default, since a difference from an unknown state means nothing.
void TerminalPainter::set_pen(const Cell& cell, std::string& out) {
    std::string params;
    auto add = [&params](const std::string& p) {
        if (!params.empty()) params += ';';
        params += p;
    };
    if (!pen_known_) {
        out += "\x1b[0m";
        pen_ = Cell{};
        pen_known_ = true;
    }
    auto colour_param = [this](std::uint32_t c, bool background) {
        if (c == default_colour) return std::string(background ? "49" : "39");
        switch (colours_) {
        case TerminalColours::direct:
            return std::string(background ? "48;2;" : "38;2;") + std::to_string((c >> 16) & 0xFF) + ';' +
                   std::to_string((c >> 8) & 0xFF) + ';' + std::to_string(c & 0xFF);
        case TerminalColours::xterm256:
            return std::string(background ? "48;5;" : "38;5;") + std::to_string(c);
        case TerminalColours::ansi16: break;
        }
        // VGA colour 9, bright blue, has low bits 1, which is ANSI 4. Bit 3 selects the bright
        // range, so it becomes 94 as a foreground and 104 as a background.
        const int ansi = vga_to_ansi[c & 7];
        const int base = (c & 8) ? (background ? 100 : 90) : (background ? 40 : 30);
        return std::to_string(base + ansi);
    };
    if (cell.fg != pen_.fg) add(colour_param(cell.fg, false));
    if (cell.bg != pen_.bg) add(colour_param(cell.bg, true));
    if (cell.underline != pen_.underline) add(cell.underline ? "4" : "24");
    if (params.empty()) return;
    out += "\x1b[";
    out += params;
    out += 'm';
    pen_.fg = cell.fg;
    pen_.bg = cell.bg;
    pen_.underline = cell.underline;
}

void TerminalPainter::emit(std::string& out) {
    // The drawing is built apart so that the cursor can be hidden in front of it, and left alone
    // when no cell has changed.
    std::string body;
    if (!shown_valid_) {
        // Clearing paints with the current background: reset the pen first.
        body += "\x1b[0m\x1b[H\x1b[2J";
        // After the clear the terminal holds default cells with the cursor at the top left, and
        // the tracked state must say the same. Blank cells then compare equal below and cost no
        // bytes.
        std::fill(shown_.begin(), shown_.end(), Cell{});
        pen_ = Cell{};
        pen_known_ = true;
        cursor_row_ = cursor_column_ = 0;
        shown_valid_ = true;
    }
    for (int row = 0; row < rows_; ++row) {
        for (int col = 0; col < columns_; ++col) {
            const std::size_t i = static_cast<std::size_t>(row) * columns_ + col;
            // The skip leaves the cursor behind, and move_to closes the gap at the next changed
            // cell. A run of changed cells needs no moves, since each glyph advances the cursor by
            // one column.
            if (next_[i] == shown_[i]) continue;
            move_to(row, col, body);
            set_pen(next_[i], body);
            append_utf8(body, next_[i].glyph);
            shown_[i] = next_[i];
            // At the last column the terminal holds a pending wrap: position unknown.
            if (++cursor_column_ >= columns_) cursor_row_ = cursor_column_ = -1;
        }
    }
    // Hides the cursor while cells are drawn, so it does not flicker across the screen. An unknown
    // visibility, -1, is treated as visible.
    if (!body.empty() && cursor_visible_ != 0) {
        out += "\x1b[?25l";
        cursor_visible_ = 0;
    }
    out += body;
    if (want_cursor_visible_ && want_cursor_row_ < rows_ && want_cursor_column_ < columns_) {
        if (want_cursor_style_ != cursor_style_) {
            out += "\x1b[";
            append_number(out, want_cursor_style_);
            out += " q";
            cursor_style_ = want_cursor_style_;
        }
        // The position is set after the body because move_to works from where the last glyph left
        // the cursor; the order of calls must match the order of the bytes.
        move_to(want_cursor_row_, want_cursor_column_, out);
        if (cursor_visible_ != 1) {
            out += "\x1b[?25h";
            cursor_visible_ = 1;
        }
    } else if (cursor_visible_ != 0) {
        out += "\x1b[?25l";
        cursor_visible_ = 0;
    }
}

// Resets the colours and moves below the used rows, so the shell prompt appears under the last
// screen. It changes no tracked state, so paint can ask for it after each frame and keep it ready
// for the signal handlers.
std::string TerminalPainter::leave_sequence() const {
    std::string out = "\x1b[0m";
    if (rows_used_ > 0) {
        out += "\x1b[";
        append_number(out, rows_used_);
        out += ";1H";
    }
    out += "\r\n";
    // The default cursor style is sent only if a style was set since the last invalidate.
    if (cursor_style_ != -1) out += "\x1b[0 q";
    out += "\x1b[?25h";
    return out;
}

// ------------------------------------------------------------------ the terminal

namespace {

// What the signal handlers need: all of it set up before they are installed, and the
// bytes that restore the terminal prepared in advance (a handler may only write()).
struct TerminalState {
    termios saved{};
    termios raw{};
    // True while the terminal needs restoring. Each way out claims the job with exchange(false),
    // so a signal, an exit and a stop cannot restore it twice.
    std::atomic<bool> active{false};
    struct Text {
        char bytes[192];
        std::size_t size;
    };
    // Two copies, so that a handler interrupting an update still finds a whole text in the current
    // one.
    Text restore[2]{};
    std::atomic<int> current{0};
    std::atomic<bool> resized{false};
    std::atomic<bool> resumed{false};
    // The writer thread's frame against a handler's restore: whichever comes second
    // sees the other (both sequentially consistent), so no frame lands after it.
    std::atomic<bool> closing{false};
    std::atomic<bool> writing{false};
};
TerminalState state;
// A crash can happen on the writer thread itself, during a write. The restore must not wait there
// for a write that can no longer finish.
thread_local bool on_writer_thread = false;

// CAN ends an escape sequence a frame write may have left half sent. Then the painter's
// leave sequence, and the keypad back in its normal mode.
void set_restore_text(const std::string& leave) {
    const std::string text = "\x18" + leave + "\x1b[?1l\x1b>";
    const int next = 1 - state.current.load();
    TerminalState::Text& t = state.restore[next];
    t.size = std::min(text.size(), sizeof t.bytes);
    std::memcpy(t.bytes, text.data(), t.size);
    // The switch comes after the copy is complete; the other order would let a handler send
    // half-filled bytes.
    state.current.store(next);
}

// One write() may take only part of the data, so it loops until everything is out. It uses nothing
// but write() and errno, because signal handlers call it too.
void write_all(int fd, const char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;  // the terminal is gone: nothing more can be shown
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
}

// Async-signal-safe.
void restore_terminal_now() {
    state.closing.store(true);
    // A frame being written goes out whole first (a terminal that reads nothing gets
    // a second, then the restore regardless).
    for (int i = 0; i < 1000 && state.writing.load() && !on_writer_thread; ++i) {
        const timespec ms{0, 1'000'000};
        nanosleep(&ms, nullptr);
    }
    const TerminalState::Text& t = state.restore[state.current.load()];
    write_all(STDOUT_FILENO, t.bytes, t.size);
    tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
}

void on_fatal_signal(int sig) {
    const int saved_errno = errno;
    if (state.active.exchange(false)) restore_terminal_now();
    // The default action once the handler returns: the parent sees this signal.
    signal(sig, SIG_DFL);
    raise(sig);
    errno = saved_errno;
}

void on_stop_signal(int sig) {
    const int saved_errno = errno;
    const bool was_active = state.active.exchange(false);
    if (was_active) restore_terminal_now();
    signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    // A signal is blocked while its own handler runs, so without this the raise would stay pending
    // and the process would not stop here.
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    raise(sig);  // stopped here until continued
    struct sigaction again {};
    again.sa_handler = on_stop_signal;
    sigemptyset(&again.sa_mask);
    sigaction(sig, &again, nullptr);
    if (was_active) {
        // After the continue, raw mode returns first, then frames are allowed again, then the host
        // counts as active. resumed makes the main loop redraw the screen, which the shell has
        // used in the meantime.
        tcsetattr(STDIN_FILENO, TCSANOW, &state.raw);
        state.closing.store(false);
        state.active.store(true);
        state.resumed.store(true);
    }
    errno = saved_errno;
}

// Covers stops that cannot be caught, such as SIGSTOP: active is then still true and raw mode may
// have been lost. After a stop handled by on_stop_signal, active is false at this point and that
// handler does the work.
void on_continue(int) {
    const int saved_errno = errno;
    if (state.active.load()) {
        tcsetattr(STDIN_FILENO, TCSANOW, &state.raw);
        state.resumed.store(true);
    }
    errno = saved_errno;
}

void on_resize(int) { state.resized.store(true); }

// Covers a program that calls exit() without going through finish; after a normal end active is
// already false and nothing happens.
void restore_at_exit() {
    if (state.active.exchange(false)) restore_terminal_now();
}

constexpr int fatal_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr int other_signals[] = {SIGTSTP, SIGCONT, SIGWINCH};

// The signals only the main thread takes (the writer thread blocks them).
sigset_t main_thread_signals() {
    sigset_t set;
    sigemptyset(&set);
    // Crash signals such as SIGSEGV are not listed, because they are delivered to the thread that
    // faulted and blocking them would keep its handler from running.
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP, SIGCONT, SIGWINCH}) sigaddset(&set, s);
    return set;
}

// The monotonic clock is used so that setting the system time does not make the machine jump or
// stall.
std::int64_t real_us() {
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000 + ts.tv_nsec / 1000;
}

bool terminal_size(int& columns, int& rows) {
    winsize ws{};
    // A reported size of zero counts as a failure, and the arguments then keep their values, so
    // the caller's 80 by 24 or previous size stands.
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return false;
    columns = ws.ws_col;
    rows = ws.ws_row;
    return true;
}

// Writes frames on its own thread: the machine hands a frame over only when the last
// one is out, and drops it otherwise.
class FrameWriter {
public:
    FrameWriter() {
        // Signals go to the main thread, whose handlers know the machine.
        const sigset_t set = main_thread_signals();
        sigset_t previous;
        // A new thread inherits the signal mask, so blocking before the start leaves no moment in
        // which the writer could take a signal. The creating thread's own mask is put back
        // afterwards.
        pthread_sigmask(SIG_BLOCK, &set, &previous);
        thread_ = std::thread([this] {
            on_writer_thread = true;
            run();
        });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    }
    ~FrameWriter() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        changed_.notify_all();
        // A frame already submitted is still written before the thread ends, because run looks at
        // busy_ before stop_.
        thread_.join();
    }
    FrameWriter(const FrameWriter&) = delete;
    FrameWriter& operator=(const FrameWriter&) = delete;

    bool idle() const { return !busy_.load(std::memory_order_acquire); }
    // Only when idle(): takes the bytes (leaves `bytes` empty).
    void submit(std::string& bytes) {
        {
            // Must be called only with busy_ false, or a frame that is still waiting would be
            // swapped out and lost. busy_ stays true from here until the bytes have been written.
            std::lock_guard lock(mutex_);
            pending_.swap(bytes);
            busy_.store(true, std::memory_order_release);
        }
        changed_.notify_all();
        bytes.clear();
    }
    // Blocks until the last frame is out. The main thread needs this before it writes to the
    // terminal itself, or the two outputs would mix.
    void drain() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return !busy_.load(); });
    }

private:
    void run() {
        std::unique_lock lock(mutex_);
        for (;;) {
            changed_.wait(lock, [this] { return busy_.load() || stop_; });
            if (!busy_.load()) return;
            std::string frame;
            frame.swap(pending_);
            // The lock is released during the write, so a slow terminal holds up this thread
            // alone.
            lock.unlock();
            // writing is set before closing is read, while the restore does the reverse. Swapping
            // these two lines would let a frame slip out after the terminal was restored.
            state.writing.store(true);
            if (!state.closing.load()) write_all(STDOUT_FILENO, frame.data(), frame.size());
            state.writing.store(false);
            lock.lock();
            busy_.store(false, std::memory_order_release);
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::string pending_;
    std::atomic<bool> busy_{false};
    bool stop_ = false;
    std::thread thread_;
};

// Ties the machine to the terminal: service paces its clock against real time and reads keys, and
// paint hands frames to the writer. It takes ownership of the TermKey and uses the one global
// TerminalState.
class TerminalHost final : public Host {
public:
    TerminalHost(Machine& machine, TermKey* keys, TerminalColours colours, int columns, int rows)
        : machine_(machine), keys_(keys), painter_(colours) {
        painter_.resize(columns, rows);
        // The handlers go in before raw mode is set, so a signal in between cannot leave the
        // terminal raw.
        install_signals();
        tcsetattr(STDIN_FILENO, TCSANOW, &state.raw);
        termkey_start(keys_);
        writer_ = std::make_unique<FrameWriter>();
        base_real_ = real_us();
        base_virtual_ = machine.now();
        // The screen as DOS left it, at once: the program may compute a while first.
        paint(machine);
    }

    bool shows_glyphs() const override { return false; }  // the terminal's own font

    ~TerminalHost() override {
        if (!finished_) leave_terminal("");
        writer_.reset();
        termkey_destroy(keys_);
    }

    Micros next_event(const Machine&) override {
        return presser_.next_due(painter_.too_small()).value_or(std::numeric_limits<Micros>::max());
    }

    void time_passed(Machine& machine) override {
        // The hot path: the program polls ports every few microseconds.
        if (machine.now() < wake_at_) return;
        // service sets wake_at_ again at its end, so the calls up to that moment cost one
        // comparison.
        service(machine);
    }

    void wait_for_key(Machine& machine) override {
        while (machine.keyboard.queue_empty()) machine.advance_to(frame_start_us(machine.frame_number() + 1));
    }

    // The bell is only noted here and goes out in front of the next frame, so it cannot land
    // inside an escape sequence the writer is sending.
    void bell(Machine&) override { bell_pending_ = true; }

    void frame_started(Machine& machine) override {
        service(machine);
        // Behind real time: the machine catches up first; the frame is not drawn.
        if (real_us() - real_target(machine.now()) > 1'000'000 / frame_hz) return;
        // A frame dropped here is not lost for good: painted_generation_ keeps its old value, so
        // the next frame that finds the writer idle paints the newest screen.
        if (!writer_->idle()) return;
        const std::uint64_t generation = machine.display_generation();
        // Blinking changes the picture although memory does not. The phase flips every 16 frames,
        // in step with blink_on in compose_text.
        const bool blink_phase = machine.vga.blink_enabled && (machine.frame_number() / 16) % 2 != 0;
        if (generation == painted_generation_ && blink_phase == painted_blink_ && !repaint_ &&
            !bell_pending_)
            return;
        paint(machine);
    }

    int finish(int exit_code, bool abandoned) override {
        if (finished_) return exit_code;
        // The last frame has to be out before the final one is composed and written directly,
        // since the painter's differences assume the earlier bytes arrived.
        writer_->drain();
        std::string out;
        if (!abandoned) {
            take_signals(machine_);
            painter_.paint(machine_, out);
        }
        leave_terminal(out);
        return exit_code;
    }

private:
    void install_signals() {
        struct sigaction action {};
        sigemptyset(&action.sa_mask);
        action.sa_handler = on_fatal_signal;
        for (int s : fatal_signals) sigaction(s, &action, &previous_[s]);
        action.sa_handler = on_stop_signal;
        sigaction(SIGTSTP, &action, &previous_[SIGTSTP]);
        // The handlers for continue and resize let interrupted calls such as write resume. ppoll
        // is not restarted even so, which is why a resize ends the sleep in service early.
        action.sa_flags = SA_RESTART;
        action.sa_handler = on_continue;
        sigaction(SIGCONT, &action, &previous_[SIGCONT]);
        action.sa_handler = on_resize;
        sigaction(SIGWINCH, &action, &previous_[SIGWINCH]);
        static bool at_exit_registered = false;
        if (!at_exit_registered) {
            std::atexit(restore_at_exit);
            at_exit_registered = true;
        }
        // Set last, so the handlers leave the terminal alone until their installation is complete.
        state.closing.store(false);
        state.active.store(true);
    }

    void uninstall_signals() {
        for (int s : fatal_signals) sigaction(s, &previous_[s], nullptr);
        for (int s : other_signals) sigaction(s, &previous_[s], nullptr);
    }

    // The last output, then the terminal as it was.
    void leave_terminal(std::string out) {
        // Marked first, so the destructor does not leave the terminal a second time.
        finished_ = true;
        writer_->drain();
        // From here the normal path does the restoring; clearing active keeps a signal or exit
        // from adding its own restore in the middle.
        state.active.store(false);
        out += painter_.leave_sequence();
        write_all(STDOUT_FILENO, out.data(), out.size());
        termkey_stop(keys_);
        tcsetattr(STDIN_FILENO, TCSANOW, &state.saved);
        uninstall_signals();
    }

    void paint(Machine& machine) {
        frame_.clear();
        if (bell_pending_) frame_ += '\a';
        bell_pending_ = false;
        const bool was_small = painter_.too_small();
        painter_.paint(machine, frame_);
        if (was_small && !painter_.too_small()) wake_at_ = 0;  // the held keys are due now
        // The rows used and the cursor style can change with a frame, so the handlers' text is
        // refreshed before the frame is submitted. Most frames leave it equal and skip the copy.
        if (std::string leave = painter_.leave_sequence(); leave != restore_leave_) {
            set_restore_text(leave);
            restore_leave_ = std::move(leave);
        }
        painted_generation_ = machine.display_generation();
        painted_blink_ = machine.vga.blink_enabled && (machine.frame_number() / 16) % 2 != 0;
        repaint_ = false;
        if (!frame_.empty()) writer_->submit(frame_);
    }

    // The real time at which the machine should reach the given virtual time, counted from the
    // last common starting point.
    std::int64_t real_target(Micros virtual_now) const {
        return base_real_ + static_cast<std::int64_t>(virtual_now - base_virtual_);
    }

    void take_signals(Machine&) {
        // exchange clears the flag before the size is read, so a resize arriving during this step
        // is seen by the next call.
        if (state.resized.exchange(false)) {
            int columns = 0, rows = 0;
            if (terminal_size(columns, rows)) painter_.resize(columns, rows);
            repaint_ = true;
        }
        if (state.resumed.exchange(false)) {
            painter_.invalidate();
            repaint_ = true;
        }
    }

    // Feeds the keys that have arrived; true if one was pressed.
    bool read_keys(Machine& machine) {
        bool pressed = false;
        TermKeyKey key;
        TermKeyResult r;
        while ((r = termkey_getkey(keys_, &key)) == TERMKEY_RES_KEY) {
            // handle stands on the left of ||, so it runs for each key even after one has been
            // pressed.
            pressed = handle(machine, key) || pressed;
        }
        if (r != TERMKEY_RES_AGAIN) {
            partial_since_ = 0;
            return pressed;
        }
        const std::int64_t now = real_us();
        // An incomplete sequence starts a timer, and if the rest has not come within the wait time
        // the bytes are taken as they are. Wait time is in milliseconds, so 25 becomes 25000
        // microseconds.
        if (partial_since_ == 0) partial_since_ = now;
        if (now - partial_since_ >= termkey_get_waittime(keys_) * 1000) {
            partial_since_ = 0;
            if (termkey_getkey_force(keys_, &key) == TERMKEY_RES_KEY) pressed = handle(machine, key) || pressed;
            // Bytes may remain behind the forced key, so reading starts over with the timer
            // cleared.
            return read_keys(machine) || pressed;
        }
        return pressed;
    }

    bool handle(Machine& machine, const TermKeyKey& key) {
        const auto k = pc_key(key);
        if (!k) return false;
        presser_.add(machine, *k, painter_.too_small());
        return true;
    }

    // Waits up to timeout_us for input; true if some was read.
    bool wait_input(std::int64_t timeout_us) {
        pollfd fd{STDIN_FILENO, POLLIN, 0};
        timespec ts{static_cast<time_t>(timeout_us / 1'000'000), static_cast<long>(timeout_us % 1'000'000) * 1000};
        // A signal that interrupts the wait gives a negative result, which is reported as no
        // input; the caller then looks at the signal flags.
        const int n = ppoll(&fd, 1, &ts, nullptr);
        if (n <= 0) return false;
        // A hangup counts only when nothing is left to read, so keys sent just before it are still
        // delivered.
        if ((fd.revents & POLLIN) == 0 && (fd.revents & (POLLHUP | POLLERR)) != 0) terminal_gone();
        if (termkey_advisereadable(keys_) == TERMKEY_RES_EOF) terminal_gone();
        return true;
    }

    [[noreturn]] void terminal_gone() { throw ProgramExit{255, true}; }

    void service(Machine& machine) {
        take_signals(machine);
        // Keys typed while the screen cannot be shown wait until the terminal grows.
        presser_.run(machine, painter_.too_small());
        // Input is also read when nothing new has come but a sequence is unfinished, or a lone Esc
        // would wait for the next key.
        if (wait_input(0)) read_keys(machine);
        else if (partial_since_ != 0) read_keys(machine);

        // Virtual time follows real time: sleep (watching the keyboard) while ahead;
        // after a long stretch without virtual time, start again from here.
        std::int64_t real = real_us();
        const std::int64_t target = real_target(machine.now());
        // After more than 60 ms of lag the machine restarts its pace from now instead of racing to
        // catch up. Smaller lags are made good simply by not sleeping.
        if (real - target > rebase_us) {
            base_real_ = real;
            base_virtual_ = machine.now();
        } else {
            // Leads of 200 microseconds or less are not slept off; they carry over to the next
            // call, since the target is computed from the fixed base.
            while (target - real > 200) {
                std::int64_t timeout = target - real;
                if (partial_since_ != 0)
                    timeout = std::clamp<std::int64_t>(partial_since_ + termkey_get_waittime(keys_) * 1000 - real, 0, timeout);
                const bool input = wait_input(timeout);
                // A key press ends the sleep so the program sees it at once. The rest of the lead
                // is still in the base times and is slept off later.
                if ((input || partial_since_ != 0) && read_keys(machine)) break;
                if (state.resized.load() || state.resumed.load()) break;
                real = real_us();
            }
        }
        take_signals(machine);
        const Micros now = machine.now();
        wake_at_ = now + service_interval_us;
        // Brings the next service forward if a press or release falls due before the regular 1000
        // microseconds are up.
        wake_at_ = std::min(wake_at_, presser_.next_due(painter_.too_small()).value_or(wake_at_));
    }

    static constexpr Micros service_interval_us = 1000;
    static constexpr std::int64_t rebase_us = 60'000;

    Machine& machine_;
    TermKey* keys_;
    TerminalPainter painter_;
    KeyPresser presser_;
    std::unique_ptr<FrameWriter> writer_;
    std::string frame_;
    // Indexed by signal number, with room for 0 to 64.
    std::array<struct sigaction, 65> previous_{};
    std::int64_t base_real_ = 0;
    Micros base_virtual_ = 0;
    Micros wake_at_ = 0;
    std::int64_t partial_since_ = 0;  // real time an unfinished sequence began
    std::uint64_t painted_generation_ = ~std::uint64_t{0};
    bool painted_blink_ = false;
    bool repaint_ = true;
    bool bell_pending_ = false;
    std::string restore_leave_;  // what the signal handlers' restore text ends with
    bool finished_ = false;
};

}  // namespace

std::unique_ptr<Host> make_terminal_host(Machine& machine, std::string& error) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO)) {
        error = "the terminal host needs a terminal on standard input and output; run the program in a terminal, or use PC_HOST=headless with a key script";
        return nullptr;
    }
    const char* term = std::getenv("TERM");
    if (term == nullptr || *term == 0 || std::strcmp(term, "dumb") == 0) {
        error = "the terminal host needs a terminal that can move its cursor (TERM is \"" +
                std::string(term ? term : "") + "\")";
        return nullptr;
    }
    const auto colours = terminal_colours(std::getenv("PC_TERM_COLORS"), std::getenv("COLORTERM"), term);
    if (!colours) {
        // terminal_colours gives nullopt only for a setting that is present and not empty, so this
        // getenv result is not null.
        error = std::string("PC_TERM_COLORS must be 16, 256 or 24, not \"") + std::getenv("PC_TERM_COLORS") + "\"";
        return nullptr;
    }
    // The saved settings and handlers exist once per process. This test has to come before
    // tcgetattr, or a second host would save the raw mode as the state to restore.
    if (state.active.load()) {
        error = "a terminal host is already running in this process";
        return nullptr;
    }
    if (tcgetattr(STDIN_FILENO, &state.saved) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        return nullptr;
    }
    // Raw input: every key (Ctrl+C, Ctrl+S, Ctrl+Z too) reaches the program.
    state.raw = state.saved;
    // With CR translation off, Enter arrives as CR and stays distinct from Ctrl+J. Output
    // processing is left as it was, since only input and local flags change.
    state.raw.c_iflag &= ~static_cast<tcflag_t>(IXON | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK);
    state.raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO | ECHONL | ISIG | IEXTEN);
    state.raw.c_cc[VMIN] = 1;
    state.raw.c_cc[VTIME] = 0;

    int columns = 80, rows = 24;
    terminal_size(columns, rows);
    // NOSTART delays libtermkey's start to the TerminalHost constructor, after the handlers and
    // raw mode are in place.
    TermKey* keys = termkey_new(STDIN_FILENO, key_flags | TERMKEY_FLAG_NOSTART);
    if (keys == nullptr) {
        error = "cannot start reading keys from the terminal (libtermkey)";
        return nullptr;
    }
    configure_termkey(keys);
    return std::make_unique<TerminalHost>(machine, keys, *colours, columns, rows);
}

}  // namespace pc
