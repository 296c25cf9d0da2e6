// The web host, on the live hosts' core (hosts/live/live_host.h): its waits hand the thread to
// the browser (emscripten_sleep: the program's stack is unwound, the browser runs, the
// stack is rewound), that takes the page's keys and draws into its canvas. The page's
// side is Module.page (page.js); every call into it is below.
#include "hosts/web/web_host.h"

#include <emscripten.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hosts/output/bell.h"
#include "hosts/output/screen_text.h"
#include "hosts/interface/host.h"
#include "hosts/files/host_disk.h"
#include "hosts/live/live_host.h"
#include "hosts/run/program_run.h"
#include "hosts/output/unicode.h"
#include "hosts/web/canvas_pixels.h"
#include "hosts/web/vga_glyphs.h"
#include "hosts/web/web_keys.h"
#include "hosts/web/written_files.h"
#include "machine/display.h"
#include "machine/machine.h"
#include "machine/scanout.h"

// clang-format off
// The canvas's pixels, of which lines [top, bottom) are new; none: nothing changed.
EM_JS(void, page_present, (const std::uint32_t* rgba, int width, int height, int top, int bottom), {
    Module.page.present(rgba ? HEAPU8.subarray(rgba, rgba + width * height * 4) : null, width, height, top, bottom);
});
// fields: kind (0 down, 1 up, 2 blur, 3 text, 4 scroll), text (scroll: lines), flags (1 dead, 2 ctrl, 4 alt, 8 AltGraph, 16 Caps Lock, 32 repeat)
EM_JS(int, page_take_key, (int* fields, char* code, int code_bytes), {
    const key = Module.page.takeKey();
    if (!key) return 0;
    HEAP32[fields >> 2] = key.kind;
    HEAP32[(fields >> 2) + 1] = key.text;
    HEAP32[(fields >> 2) + 2] = key.flags;
    stringToUTF8(key.code, code, code_bytes);
    return 1;
});
// The text screen, a line a row, of `columns` cells; none (null) in a graphics mode.
EM_JS(void, page_text, (const char* text, int columns), {
    Module.page.text(text ? UTF8ToString(text) : null, columns);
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
EM_JS(void, page_square_dots, (int on), { Module.page.squareDots(!!on); });
EM_JS(int, page_stop_requested, (), { return Module.page.stopRequested() ? 1 : 0; });
// clang-format on

namespace pc {
namespace {

class WebHost final : public LiveHost {
public:
    explicit WebHost(Machine& machine) : LiveHost(machine, wall_clock()) {}

    void bell(Machine&) override;
    int finish(int exit_code, bool abandoned) override {
        if (abandoned) return exit_code;
        // The page says the run has ended only with its last picture on the canvas.
        show_now();
        page_ended(exit_code);
        keep_last_screen();
        return exit_code;
    }

    // What the shown file says of itself, beside the picture and in its shape.
    void set_caption(const std::string& caption) override { page_caption(caption.c_str()); }
    void set_square_dots(bool on) override { page_square_dots(on); }

private:
    // Hands the browser the thread until then; it always yields, so that the page draws
    // and takes input even when the program is behind.
    void wait_until(std::int64_t target_us) override {
        const std::int64_t left = target_us - clock().now_us();
        emscripten_sleep(left > 0 ? static_cast<unsigned>((left + 500) / 1000) : 0);
        // A new run, or the page going away, ends this one where it stands.
        if (page_stop_requested()) closed();
        take_keys();
    }
    PixelLayout layout() const override { return canvas_layout; }
    bool present(const Frame& frame) override;
    // The last screen stays, its cursor and blink going on, until the page runs another.
    bool last_screen_over() const override { return screen_closed(); }
    void idle(bool idle) override {
        if (idle != idle_) page_idle(idle);
        idle_ = idle;
    }
    void take_keys();
    void tell_text();

    CanvasPixels canvas_;
    std::uint64_t text_generation_ = ~std::uint64_t{0};  // of the display, when text_ was taken
    std::optional<std::string> text_;                    // what the page has; none in a graphics mode
    bool idle_ = false;
    std::vector<std::int16_t> bell_samples_;
    int bell_rate_ = 0;
};

void WebHost::take_keys() {
    int fields[3];
    char code[32];
    bool took = false;
    while (page_take_key(fields, code, sizeof code)) {
        took = true;
        PageKey key;
        constexpr PageKey::Kind kinds[] = {PageKey::Kind::down, PageKey::Kind::up, PageKey::Kind::blur,
                                           PageKey::Kind::text, PageKey::Kind::scroll};
        key.kind = fields[0] >= 0 && fields[0] < 5 ? kinds[fields[0]] : PageKey::Kind::down;
        key.usage = usb_usage_of_code(code);
        if (key.kind == PageKey::Kind::scroll) key.lines = fields[1];
        else key.text = static_cast<char32_t>(fields[1]);
        const int flags = fields[2];
        key.dead = flags & 1;
        key.ctrl = flags & 2;
        key.alt = flags & 4;
        key.alt_graph = flags & 8;
        key.caps_lock = flags & 16;
        key.repeat = flags & 32;
        if (const auto event = page_key_event(key)) keyboard().on_event(*event);
    }
    // Keys taken are no longer the page's to wait on: the program is not idle until it
    // waits again with their screen shown (the core says so after its next frame).
    if (took) idle(false);
}

// Only the lines the scan-out changed are copied into the canvas's pixels, and only they
// are drawn; every frame is told to the page.
bool WebHost::present(const Frame& frame) {
    const PixelPicture& picture = *frame.picture;
    tell_text();
    const DirtyRect lines = canvas_.update(picture, frame.changed, frame.exposed);
    if (lines.empty()) {
        page_present(nullptr, picture.width(), picture.height(), 0, 0);
        return false;
    }
    page_present(canvas_.pixels().data(), picture.width(), picture.height(), lines.y0, lines.y1);
    return true;
}

// The screen's text beside the canvas, for reading, copying and screen readers: sent when
// a text mode shows and its text changed, and once when a graphics mode takes over.
void WebHost::tell_text() {
    if (machine_.display_generation() == text_generation_) return;
    text_generation_ = machine_.display_generation();
    if (!machine_.text_mode()) {
        if (text_) page_text(nullptr, 0);
        text_.reset();
        return;
    }
    TextScreen screen;
    decode_text(machine_, machine_.frame_number(), screen);
    std::string text = screen_text(screen);
    if (text == text_) return;
    text_ = std::move(text);
    page_text(text_->c_str(), screen.columns);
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

}  // namespace

int run_in_page(const char* name, void (*program)(), const ProgramTraits& traits) {
    // The drive is the page's in-memory folder; what the program writes is offered for download.
    auto machine = machine_for_run(name, watch_written_files(make_host_disk(), [](const std::string& dos_name,
                                                                                const std::vector<std::uint8_t>& bytes) {
        page_file_written(cp437_to_utf8(dos_name).c_str(), bytes.data(), static_cast<int>(bytes.size()));
    }));
    std::memcpy(machine->font.glyphs_8x16.data(), web::vga_glyphs_8x16, machine->font.glyphs_8x16.size());
    std::memcpy(machine->font.glyphs_8x8.data(), web::vga_glyphs_8x8, machine->font.glyphs_8x8.size());
    machine->font.loaded = true;
    const ShownFile shown = look_at_shown_file(*machine, traits);
    WebHost host(*machine);
    return run_on_host(*machine, host, program, traits, shown);
}

}  // namespace pc

// Whether a character the page types reaches the machine (one CP437 shows, as the shared
// keyboard takes it): the page counts only those as typed, to take back with Backspace.
extern "C" EMSCRIPTEN_KEEPALIVE int page_typeable(int code_point) {
    return code_point > 0 && pc::typeable(static_cast<char32_t>(code_point));
}
