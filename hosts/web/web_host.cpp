// The web host. Virtual time follows the page's clock frame by frame: at each frame's
// first displayed line the program sleeps (emscripten_sleep: its stack is unwound, the
// browser runs, the stack is rewound) until that instant comes in real time, then takes
// the page's keys and draws the scan-out if it changed. The page's side is Module.page
// (page.js); every call into it is below.
#include "hosts/web/web_host.h"

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "hosts/output/bell.h"
#include "hosts/process/host.h"
#include "hosts/files/host_disk.h"
#include "hosts/files/sauce.h"
#include "hosts/pacing/pacer.h"
#include "hosts/process/program_run.h"
#include "hosts/output/unicode.h"
#include "hosts/web/vga_glyphs.h"
#include "hosts/web/web_keys.h"
#include "hosts/web/written_files.h"
#include "machine/machine.h"
#include "machine/scanout.h"

// clang-format off
EM_JS(void, page_present, (const std::uint8_t* rgba, int width, int height, double frame), {
    Module.page.present(rgba ? HEAPU8.subarray(rgba, rgba + width * height * 4) : null, width, height, frame);
});
// fields: kind (0 down, 1 up, 2 blur), text, flags (1 dead, 2 ctrl, 4 alt, 8 AltGraph, 16 Caps Lock, 32 repeat)
EM_JS(int, page_take_key, (int* fields, char* code, int code_bytes), {
    const key = Module.page.takeKey();
    if (!key) return 0;
    HEAP32[fields >> 2] = key.kind;
    HEAP32[(fields >> 2) + 1] = key.text;
    HEAP32[(fields >> 2) + 2] = key.flags;
    stringToUTF8(key.code, code, code_bytes);
    return 1;
});
EM_JS(void, page_idle, (int idle), { Module.page.idle(!!idle); });
EM_JS(int, page_audio_rate, (), { return Module.page.audioRate(); });
EM_JS(void, page_bell, (const std::int16_t* samples, int count, int rate), {
    Module.page.bell(HEAP16.subarray(samples >> 1, (samples >> 1) + count), rate);
});
EM_JS(void, page_file_written, (const char* name, const std::uint8_t* bytes, int size), {
    Module.page.fileWritten(UTF8ToString(name), HEAPU8.slice(bytes, bytes + size));
});
EM_JS(void, page_ended, (int code), { Module.page.ended(code); });
EM_JS(void, page_caption, (const char* text), { Module.page.caption(UTF8ToString(text)); });
EM_JS(int, page_stop_requested, (), { return Module.page.stopRequested() ? 1 : 0; });
// clang-format on

namespace pc {
namespace {

// The first displayed line comes 37 scan lines of 31.78 us after the retrace starts: a
// frame shows the memory, registers and DAC of that instant, as the window host does.
constexpr Micros active_display_us = 1'176;
constexpr Micros picture_instant(std::uint64_t frame) { return frame_start_us(frame) + active_display_us; }

// Hands the browser the thread until the real instant `target_us`; it always yields, so
// that the page draws and takes input even when the program is behind.
void sleep_until(std::int64_t target_us) {
    const std::int64_t left = target_us - RealTimePacer::real_now_us();
    emscripten_sleep(left > 0 ? static_cast<unsigned>((left + 500) / 1000) : 0);
}

class WebHost final : public Host {
public:
    explicit WebHost(Machine& machine) : machine_(machine), keyboard_(machine), pacer_(machine.now()) {
        const std::uint64_t n = frame_at(machine.now());
        next_picture_ = picture_instant(n) > machine.now() ? picture_instant(n) : picture_instant(n + 1);
    }

    Micros next_event(const Machine&) override { return next_picture_; }
    void time_passed(Machine& machine) override {
        if (machine.now() >= next_picture_) frame(machine);
    }
    void wait_for_key(Machine& machine) override {
        // Frame by frame, as the keys come at frame instants.
        while (machine.keyboard.queue_empty()) {
            set_idle(!keyboard_.pending());
            machine.advance_to(next_picture_);
        }
        set_idle(false);
    }
    void bell(Machine&) override;
    int finish(int exit_code, bool abandoned) override;

private:
    void frame(Machine& machine);
    void take_keys();
    void show(std::uint64_t frame_number);
    void set_idle(bool idle) {
        if (idle != idle_) page_idle(idle);
        idle_ = idle;
    }

    Machine& machine_;
    PageKeyboard keyboard_;
    RealTimePacer pacer_;
    Micros next_picture_ = 0;
    Picture picture_;
    std::vector<std::uint32_t> rgba_;
    PictureStamp shown_;
    bool idle_ = false;
    std::vector<std::int16_t> bell_samples_;
    int bell_rate_ = 0;
};

void WebHost::frame(Machine& machine) {
    const Micros at = machine.now();
    const std::uint64_t n = frame_at(at);
    next_picture_ = picture_instant(n) > at ? picture_instant(n) : picture_instant(n + 1);
    sleep_until(pacer_.due(at));
    // A new run, or the page going away, ends this one where it stands.
    if (page_stop_requested()) throw ProgramExit{255, true};
    take_keys();
    show(n);
}

void WebHost::take_keys() {
    int fields[3];
    char code[32];
    while (page_take_key(fields, code, sizeof code)) {
        PageKey key;
        key.kind = fields[0] == 1 ? PageKey::Kind::up : fields[0] == 2 ? PageKey::Kind::blur : PageKey::Kind::down;
        key.usage = usb_usage_of_code(code);
        key.text = static_cast<char32_t>(fields[1]);
        const int flags = fields[2];
        key.dead = flags & 1;
        key.ctrl = flags & 2;
        key.alt = flags & 4;
        key.alt_graph = flags & 8;
        key.caps_lock = flags & 16;
        key.repeat = flags & 32;
        keyboard_.on_event(key);
    }
    keyboard_.apply();
}

void WebHost::show(std::uint64_t frame_number) {
    // The picture changes when the machine's display does, or a blink or cursor phase shows.
    const PictureStamp key = picture_stamp(machine_, frame_number);
    if (key == shown_ && !rgba_.empty()) {
        page_present(nullptr, picture_.width, picture_.height, static_cast<double>(frame_number));
        return;
    }
    shown_ = key;
    scan_out_at_frame(machine_, frame_number, picture_);
    const std::size_t dots = static_cast<std::size_t>(picture_.width) * static_cast<std::size_t>(picture_.height);
    // The canvas takes RGBA: a word a dot (WebAssembly is little-endian, red first).
    rgba_.resize(dots);
    const std::uint8_t* rgb = picture_.rgb.data();
    for (std::size_t i = 0; i < dots; ++i, rgb += 3)
        rgba_[i] = 0xFF000000u | std::uint32_t{rgb[2]} << 16 | std::uint32_t{rgb[1]} << 8 | rgb[0];
    page_present(reinterpret_cast<const std::uint8_t*>(rgba_.data()), picture_.width, picture_.height,
                 static_cast<double>(frame_number));
}

void WebHost::bell(Machine&) {
    // Web Audio runs once the visitor has touched the page; until then the bell is silent.
    const int rate = page_audio_rate();
    if (rate <= 0) return;
    if (rate != bell_rate_) {
        bell_samples_ = bell_samples(rate);
        bell_rate_ = rate;
    }
    page_bell(bell_samples_.data(), static_cast<int>(bell_samples_.size()), rate);
}

int WebHost::finish(int exit_code, bool abandoned) {
    if (abandoned) return exit_code;
    page_ended(exit_code);
    // The last screen stays, its cursor and blink going on, until the page runs another.
    const std::uint64_t first = machine_.frame_number();
    const std::int64_t start = RealTimePacer::real_now_us();
    for (std::uint64_t i = 1; !page_stop_requested(); ++i) {
        sleep_until(start + static_cast<std::int64_t>(i * 1'000'000ull / frame_hz));
        show(first + i);
    }
    return exit_code;
}

std::string dos_program_name(const char* name) {
    std::string upper;
    for (const char* c = name; *c; ++c) upper += (*c >= 'a' && *c <= 'z') ? static_cast<char>(*c - 32) : *c;
    return upper + ".EXE";
}

}  // namespace

int run_in_page(const char* name, void (*program)(), const char* file_name) {
    auto machine = std::make_unique<Machine>();
    machine->dos.program_name = dos_program_name(name);
    std::memcpy(machine->font.glyphs_8x16.data(), web::vga_glyphs_8x16, machine->font.glyphs_8x16.size());
    std::memcpy(machine->font.glyphs_8x8.data(), web::vga_glyphs_8x8, machine->font.glyphs_8x8.size());
    machine->font.loaded = true;
    // The drive is the page's in-memory folder; what the program writes is offered for download.
    machine->dos.set_disk(watch_written_files(make_host_disk(), [](const std::string& dos_name,
                                                                   const std::vector<std::uint8_t>& bytes) {
        page_file_written(cp437_to_utf8(dos_name).c_str(), bytes.data(), static_cast<int>(bytes.size()));
    }));
    if (file_name)
        if (const auto sauce = read_sauce(*make_host_disk(), file_name)) page_caption(sauce_caption(*sauce).c_str());
    WebHost host(*machine);
    return run_on_host(*machine, host, program);
}

}  // namespace pc
