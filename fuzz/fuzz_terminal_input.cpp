// libFuzzer target: whatever bytes a terminal may send, through the terminal host's own
// path: the decoder, in reads of any size, forced at any point as the Esc timeout does,
// every key it gives tapped on the live hosts' keyboard frame by frame, and every reply
// taken as an answer to the host's start-up queries.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "hosts/keys/live_keyboard.h"
#include "hosts/terminal/terminal_probe.h"
#include "hosts/terminal/terminal_keys.h"
#include "machine/machine.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const char* const terms[] = {"xterm-256color", "linux", "tmux-256color", "screen", "vt220", "dumb"};
    static pc::Machine machine;
    if (size < 2) return 0;
    const char* term = terms[data[0] % std::size(terms)];
    const std::size_t chunk = 1 + data[1] % 64;
    data += 2;
    size -= 2;

    machine.keyboard = pc::Keyboard{};
    pc::TerminalInput input(term);
    pc::LiveKeyboard keyboard(machine);
    pc::TerminalAnswers answers;
    input.expect_cursor_report(chunk % 2 == 0);
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = std::min(chunk, size - at);
        input.push(std::string_view(reinterpret_cast<const char*>(data + at), n));
        // The last byte of a read says whether the pause before the next one ran out.
        const bool force = (data[at + n - 1] & 0x40) != 0;
        for (const pc::KeyPress& key : input.take(force)) keyboard.on_event(pc::KeyEvent::tapped(key));
        for (const pc::TerminalReply& reply : input.take_replies()) answers.take(reply);
        machine.advance_by(1'000'000 / pc::frame_hz);
        keyboard.apply();
        while (machine.keyboard.pop()) {
        }
    }
    keyboard.release_all();
    return 0;
}
