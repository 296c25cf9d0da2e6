// libFuzzer target: whatever bytes a terminal may send, through the terminal host's own
// path: the decoder, in reads of any size and at any pauses between them on its clock
// (answers asked for now and then), every key it gives tapped on the live hosts'
// keyboard frame by frame, and every reply taken as an answer to the host's start-up
// queries.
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
    input.expect_reply(pc::TerminalReply::Kind::device_attributes, 0, std::int64_t{pc::late_answers_ms} * 1000);
    std::int64_t now_us = 0;
    for (std::size_t at = 0; at < size; at += chunk) {
        const std::size_t n = std::min(chunk, size - at);
        input.push_at(std::string_view(reinterpret_cast<const char*>(data + at), n), now_us);
        // The last byte of a read says how long the pause after it is, and whether the
        // host asks for a status report then.
        const std::uint8_t last = data[at + n - 1];
        for (const pc::KeyPress& key : input.take_at(now_us)) keyboard.on_event(pc::KeyEvent::tapped(key));
        now_us += std::int64_t{last & 0x3F} * 20'000;
        if ((last & 0x40) != 0) input.expect_reply(pc::TerminalReply::Kind::status, now_us, now_us + 5'000'000);
        for (const pc::KeyPress& key : input.take_at(now_us)) keyboard.on_event(pc::KeyEvent::tapped(key));
        for (const pc::TerminalReply& reply : input.take_replies()) answers.take(reply);
        machine.advance_by(1'000'000 / pc::frame_hz);
        keyboard.apply();
        while (machine.keyboard.pop()) {
        }
    }
    keyboard.release_all();
    return 0;
}
