// The window host on SDL2. Virtual time follows real time frame by frame: at each frame's
// first displayed line the host sleeps until that instant comes in real time, takes the
// platform's events, and shows the scan-out if it changed. Between those points the
// program runs freely, at most one frame ahead of the clock on the wall.
#include "console/host/window_host.h"

#include <SDL.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "console/host/host.h"
#include "console/host/png_writer.h"
#include "console/machine/cp437.h"
#include "console/machine/scanout.h"

namespace pc {
namespace {

namespace fs = std::filesystem;

// The first displayed line comes 37 scan lines of 31.78 us after the retrace starts: a
// frame shows the memory, registers and DAC of that instant, so a palette written in the
// retrace is seen in the same frame, as on the monitor.
constexpr Micros active_display_us = 1'176;
constexpr Micros picture_instant(std::uint64_t frame) { return frame_start_us(frame) + active_display_us; }

// Further behind real time than this, the program has been busy with work that costs no
// virtual time: take up from now instead of racing through the lost frames.
constexpr std::int64_t late_limit_ns = 40'000'000;

constexpr int picture_lines = 400;

// The bell: the PC speaker at the BIOS beep's timer divisor, for a fifth of a second.
constexpr double bell_hz = 1'193'182.0 / 1331.0;
constexpr double bell_seconds = 0.2;
constexpr double bell_amplitude = 0.2;  // of full scale: audible, not startling

// Sound back ends report a missing card on standard error; a machine without sound is
// to run on silently, so they are not heard while the device is looked for.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

std::int64_t real_ns() {
    using namespace std::chrono;
    return duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
}

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return (v && *v) ? v : nullptr;
}

// Code points of a UTF-8 text; malformed bytes are skipped.
std::vector<char32_t> code_points(std::string_view utf8) {
    std::vector<char32_t> out;
    for (std::size_t i = 0; i < utf8.size();) {
        const auto b = static_cast<unsigned char>(utf8[i]);
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + static_cast<std::size_t>(extra) >= utf8.size()) {
            ++i;
            continue;
        }
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        bool ok = true;
        for (int k = 1; k <= extra; ++k) {
            const auto t = static_cast<unsigned char>(utf8[i + k]);
            if ((t >> 6) != 2) ok = false;
            c = (c << 6) | (t & 0x3F);
        }
        i += ok ? static_cast<std::size_t>(extra) + 1 : 1;
        if (ok) out.push_back(c);
    }
    return out;
}

// What the keyboard would queue for `key` with the machine's shift state (and, with
// `chords`, its Ctrl and Alt) on the US layout.
std::optional<KeyEntry> us_entry(const Keyboard& state, bool caps_lock, PcKey key, bool chords) {
    Keyboard probe;
    if (state.shift()) probe.key_down(scan::lshift, false, 0);
    if (caps_lock) probe.key_down(scan::caps_lock, false, 0);
    if (chords && state.ctrl_down()) probe.key_down(scan::ctrl, false, 0);
    if (chords && state.alt_down()) probe.key_down(scan::alt, false, 0);
    probe.key_down(key.make, key.extended, 0);
    return probe.pop();
}

bool printable(const std::optional<KeyEntry>& entry) {
    return entry && entry->character >= 0x20 && entry->character < 0x7F;
}

struct Rgb {
    std::uint8_t r = 0, g = 0, b = 0;
    bool operator==(const Rgb&) const = default;
};

Rgb attribute_colour(const Vga& vga, unsigned index) {
    const std::uint8_t* c = &vga.dac[3 * (vga.attr_palette[index & 15] & 0x3F)];
    return {dac_to_8bit(c[0]), dac_to_8bit(c[1]), dac_to_8bit(c[2])};
}

// A cell's colours as the monitor shows them (mode 7 knows only its few attributes).
void cell_colours(const Vga& vga, std::uint8_t attr, Rgb& fg, Rgb& bg) {
    if (vga.mono_attributes) {
        const std::uint8_t kind = attr & 0x77;
        const Rgb black = attribute_colour(vga, 0);
        if (kind == 0x00) {
            fg = bg = black;
        } else if (kind == 0x70) {
            fg = black;
            bg = attribute_colour(vga, 0x07);
        } else {
            fg = attribute_colour(vga, (attr & 0x08) ? 0x0F : 0x07);
            bg = black;
        }
        return;
    }
    fg = attribute_colour(vga, attr & 0x0F);
    bg = attribute_colour(vga, vga.blink_enabled ? (attr >> 4) & 0x07 : attr >> 4);
}

// The user's pictures folder: XDG_PICTURES_DIR, else the one user-dirs.dirs names, else
// ~/Pictures.
std::string pictures_folder() {
    if (const char* dir = env("XDG_PICTURES_DIR")) return dir;
    const char* home = env("HOME");
    if (!home) return {};
    const std::string config = env("XDG_CONFIG_HOME") ? env("XDG_CONFIG_HOME") : std::string(home) + "/.config";
    std::ifstream dirs(config + "/user-dirs.dirs");
    for (std::string line; std::getline(dirs, line);) {
        constexpr std::string_view key = "XDG_PICTURES_DIR=\"";
        if (line.rfind(key, 0) != 0 || line.back() != '"') continue;
        std::string value = line.substr(key.size(), line.size() - key.size() - 1);
        if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
        if (!value.empty() && value[0] == '/') return value;
    }
    return std::string(home) + "/Pictures";
}

enum class Scaling { fit, integer };

// The picture's place in a drawable of this size: the CRT's 4:3, whatever the dot count
// of the mode, in the middle; with whole-factor scaling, a whole number of pixel rows for
// each scan line.
SDL_Rect picture_rect(int drawable_w, int drawable_h, Scaling scaling) {
    int h = std::min(drawable_h, drawable_w * 3 / 4);
    if (scaling == Scaling::integer && h >= picture_lines) h -= h % picture_lines;
    h = std::max(h, 1);
    const int w = std::clamp((h * 4 + 1) / 3, 1, std::max(drawable_w, 1));
    return SDL_Rect{(drawable_w - w) / 2, (drawable_h - h) / 2, w, h};
}

// How 8-bit components sit in a 32-bit pixel of an SDL format.
struct Packing {
    explicit Packing(Uint32 format) {
        int bpp = 0;
        Uint32 r = 0, g = 0, b = 0, a = 0;
        if (SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a) == SDL_FALSE || bpp != 32) return;
        red = r ? std::countr_zero(r) : 16;
        green = g ? std::countr_zero(g) : 8;
        blue = b ? std::countr_zero(b) : 0;
        alpha = a;
    }
    std::uint32_t pack(std::uint8_t r, std::uint8_t g, std::uint8_t b) const {
        return alpha | (std::uint32_t{r} << red) | (std::uint32_t{g} << green) | (std::uint32_t{b} << blue);
    }
    int red = 16, green = 8, blue = 0;
    std::uint32_t alpha = 0;
};

// Where the pictures go: an accelerated renderer, or the window's own pixels when the
// only renderer would rasterise in software anyway.
class Screen {
public:
    virtual ~Screen() = default;
    virtual const char* name() const = 0;
    // Shows `picture`, whose content changes with `serial`; `exposed`: draw all again.
    virtual void show(const Picture& picture, std::uint64_t serial, bool exposed) = 0;
};

// The scan-out as a texture, magnified by whole factors with nearest neighbour into a
// target texture, then one linear step to the picture's size: the dots keep square
// edges at any size.
class RendererScreen final : public Screen {
public:
    RendererScreen(SDL_Renderer* renderer, Scaling scaling) : renderer_(renderer), scaling_(scaling) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer_, &info) == 0) {
            name_ = info.name ? info.name : "";
            targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
            if (info.max_texture_width > 0)
                max_texture_ = static_cast<int>(std::min(info.max_texture_width, info.max_texture_height));
            // A 32-bit format the renderer takes as it is, so uploads need no conversion.
            for (Uint32 preferred : {SDL_PIXELFORMAT_ARGB8888, SDL_PIXELFORMAT_RGB888, SDL_PIXELFORMAT_ABGR8888,
                                     SDL_PIXELFORMAT_BGR888}) {
                const Uint32* end = info.texture_formats + info.num_texture_formats;
                if (std::find(static_cast<const Uint32*>(info.texture_formats), end, preferred) != end) {
                    format_ = preferred;
                    break;
                }
            }
        }
    }
    ~RendererScreen() override {
        for (Source& s : sources_) {
            if (s.native) SDL_DestroyTexture(s.native);
            if (s.magnified) SDL_DestroyTexture(s.magnified);
        }
        SDL_DestroyRenderer(renderer_);
    }
    RendererScreen(const RendererScreen&) = delete;
    RendererScreen& operator=(const RendererScreen&) = delete;

    const char* name() const override { return name_.c_str(); }

    void show(const Picture& picture, std::uint64_t serial, bool exposed) override {
        if (exposed) {
            // The textures of a lost device are gone too.
            for (Source& s : sources_) s.uploaded = s.magnified_from = 0;
        }
        int dw = 0, dh = 0;
        if (SDL_GetRendererOutputSize(renderer_, &dw, &dh) != 0 || dw <= 0 || dh <= 0) return;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        SDL_RenderClear(renderer_);
        Source& source = source_for(picture.width);
        if (source.native) {
            upload(source, picture, serial);
            draw(source, picture_rect(dw, dh, scaling_));
        }
        SDL_RenderPresent(renderer_);
    }

private:
    // Each picture width (720 text, 640 graphics) has its own textures, so that the mode
    // flicker does not rebuild them.
    struct Source {
        int width = 0;
        SDL_Texture* native = nullptr;     // the scan-out, one texel a dot
        SDL_Texture* magnified = nullptr;  // the same at whole factors
        int magnified_w = 0, magnified_h = 0;
        std::uint64_t uploaded = 0;        // picture serial in `native`
        std::uint64_t magnified_from = 0;  // picture serial in `magnified`
    };

    Source& source_for(int width) {
        for (Source& s : sources_)
            if (s.width == width) return s;
        Source& s = sources_.emplace_back();
        s.width = width;
        s.native = SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_STREAMING, width, picture_lines);
        return s;
    }

    void upload(Source& source, const Picture& picture, std::uint64_t serial) {
        if (source.uploaded == serial) return;
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(source.native, nullptr, &pixels, &pitch) != 0) return;
        const Packing packing(format_);
        const std::uint8_t* in = picture.rgb.data();
        for (int y = 0; y < picture.height; ++y) {
            auto* row = reinterpret_cast<Uint32*>(static_cast<std::uint8_t*>(pixels) +
                                                  static_cast<std::ptrdiff_t>(y) * pitch);
            for (int x = 0; x < picture.width; ++x, in += 3) row[x] = packing.pack(in[0], in[1], in[2]);
        }
        SDL_UnlockTexture(source.native);
        source.uploaded = serial;
    }

    void draw(Source& source, const SDL_Rect& dst) {
        const int kx = std::max(1, (dst.w + source.width - 1) / source.width);
        const int ky = std::max(1, (dst.h + picture_lines - 1) / picture_lines);
        const int mw = kx * source.width, mh = ky * picture_lines;
        const bool exact = dst.w == mw && dst.h == mh;
        if (exact || !targets_ || mw > max_texture_ || mh > max_texture_ || (kx == 1 && ky == 1)) {
            SDL_SetTextureScaleMode(source.native, exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
            SDL_RenderCopy(renderer_, source.native, nullptr, &dst);
            return;
        }
        if (!source.magnified || source.magnified_w != mw || source.magnified_h != mh) {
            if (source.magnified) SDL_DestroyTexture(source.magnified);
            source.magnified = SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, mw, mh);
            source.magnified_w = mw;
            source.magnified_h = mh;
            source.magnified_from = 0;
            if (!source.magnified) {
                targets_ = false;
                draw(source, dst);
                return;
            }
            SDL_SetTextureScaleMode(source.magnified, SDL_ScaleModeLinear);
        }
        if (source.magnified_from != source.uploaded) {
            SDL_SetTextureScaleMode(source.native, SDL_ScaleModeNearest);
            SDL_SetRenderTarget(renderer_, source.magnified);
            SDL_RenderCopy(renderer_, source.native, nullptr, nullptr);
            SDL_SetRenderTarget(renderer_, nullptr);
            source.magnified_from = source.uploaded;
        }
        SDL_RenderCopy(renderer_, source.magnified, nullptr, &dst);
    }

    SDL_Renderer* renderer_;
    Scaling scaling_;
    std::string name_;
    Uint32 format_ = SDL_PIXELFORMAT_RGB888;
    bool targets_ = false;
    int max_texture_ = 4096;
    std::vector<Source> sources_;
};

// The same sharp magnification done on the CPU straight into the window's pixels, which
// SDL hands to the X server by shared memory: without a GPU this is several times
// cheaper than a renderer, whose every path ends in a software rasteriser.
class SurfaceScreen final : public Screen {
public:
    SurfaceScreen(SDL_Window* window, Scaling scaling) : window_(window), scaling_(scaling) {}

    const char* name() const override { return "window surface"; }

    void show(const Picture& picture, std::uint64_t, bool exposed) override {
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return;
        // 8 bits a component is what the blend below assumes; anything else goes through
        // a surface of that kind.
        SDL_Surface* target = surface;
        if (surface->format->BytesPerPixel != 4 || surface->format->Rloss || surface->format->Gloss ||
            surface->format->Bloss) {
            if (!staging_ || staging_->w != surface->w || staging_->h != surface->h) {
                if (staging_) SDL_FreeSurface(staging_);
                staging_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
                exposed = true;
            }
            if (!staging_) return;
            target = staging_;
        }
        const bool resized = surface != last_surface_ || surface->w != last_w_ || surface->h != last_h_;
        if (resized || exposed) SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        last_surface_ = surface;
        last_w_ = surface->w;
        last_h_ = surface->h;

        const SDL_Rect dst = picture_rect(target->w, target->h, scaling_);
        if (columns_.source != picture.width || columns_.target != dst.w) columns_ = taps(picture.width, dst.w);
        if (rows_.source != picture.height || rows_.target != dst.h) rows_ = taps(picture.height, dst.h);
        if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
        draw(picture, Packing(target->format->format), target, dst);
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        if (target != surface) SDL_BlitSurface(target, nullptr, surface, nullptr);
        if (resized || exposed || target != surface) SDL_UpdateWindowSurface(window_);
        else SDL_UpdateWindowSurfaceRects(window_, &dst, 1);
    }

    ~SurfaceScreen() override {
        if (staging_) SDL_FreeSurface(staging_);
    }
    SurfaceScreen(const SurfaceScreen&) = delete;
    SurfaceScreen& operator=(const SurfaceScreen&) = delete;

private:
    // For each target pixel, the two source pixels it blends and the weight of the second
    // (0-256): whole-factor magnification first, then linear, as one table.
    struct Taps {
        int source = 0, target = 0;
        std::vector<int> first, second;
        std::vector<std::uint32_t> weight;
    };

    static Taps taps(int source, int target) {
        Taps t;
        t.source = source;
        t.target = target;
        t.first.resize(target);
        t.second.resize(target);
        t.weight.resize(target);
        const int k = std::max(1, (target + source - 1) / source);
        const double step = static_cast<double>(k) * source / target;
        for (int x = 0; x < target; ++x) {
            const double u = std::max(0.0, (x + 0.5) * step - 0.5);
            const int i = static_cast<int>(u);
            const int a = std::min(i / k, source - 1), b = std::min((i + 1) / k, source - 1);
            const auto w = static_cast<std::uint32_t>(std::lround((u - i) * 256));
            t.first[x] = a;
            t.second[x] = b;
            t.weight[x] = a == b ? 0 : w;
        }
        return t;
    }

    static std::uint32_t blend(std::uint32_t p, std::uint32_t q, std::uint32_t w) {
        const std::uint32_t v = 256 - w;
        const std::uint32_t rb = (((p & 0xFF00FFu) * v + (q & 0xFF00FFu) * w) >> 8) & 0xFF00FFu;
        const std::uint32_t ag = (((p >> 8) & 0xFF00FFu) * v + ((q >> 8) & 0xFF00FFu) * w) & 0xFF00FF00u;
        return rb | ag;
    }

    void draw(const Picture& picture, const Packing& packing, SDL_Surface* target, const SDL_Rect& dst) {
        // Every source line once across, then the lines down: copies, or blends of two.
        // Lines the scan-out repeated (the 200-line modes) are scaled once.
        const auto width = static_cast<std::size_t>(dst.w);
        const auto source_bytes = static_cast<std::size_t>(picture.width) * 3;
        lines_.resize(width * static_cast<std::size_t>(picture.height));
        packed_.resize(static_cast<std::size_t>(picture.width));
        for (int y = 0; y < picture.height; ++y) {
            const std::uint8_t* in = picture.rgb.data() + static_cast<std::size_t>(y) * source_bytes;
            std::uint32_t* out = lines_.data() + static_cast<std::size_t>(y) * width;
            if (y > 0 && std::memcmp(in, in - source_bytes, source_bytes) == 0) {
                std::memcpy(out, out - width, width * 4);
                continue;
            }
            for (int x = 0; x < picture.width; ++x) packed_[x] = packing.pack(in[3 * x], in[3 * x + 1], in[3 * x + 2]);
            for (int x = 0; x < dst.w; ++x) {
                const std::uint32_t a = packed_[columns_.first[x]];
                const std::uint32_t w = columns_.weight[x];
                out[x] = w == 0 ? a : blend(a, packed_[columns_.second[x]], w);
            }
        }
        auto* base = static_cast<std::uint8_t*>(target->pixels);
        for (int y = 0; y < dst.h; ++y) {
            auto* row =
                reinterpret_cast<std::uint32_t*>(base + static_cast<std::ptrdiff_t>(dst.y + y) * target->pitch) + dst.x;
            const std::uint32_t* a = lines_.data() + static_cast<std::size_t>(rows_.first[y]) * width;
            const std::uint32_t w = rows_.weight[y];
            if (w == 0) {
                std::memcpy(row, a, width * 4);
                continue;
            }
            const std::uint32_t* b = lines_.data() + static_cast<std::size_t>(rows_.second[y]) * width;
            for (std::size_t x = 0; x < width; ++x) row[x] = blend(a[x], b[x], w);
        }
    }

    SDL_Window* window_;
    Scaling scaling_;
    SDL_Surface* staging_ = nullptr;
    const SDL_Surface* last_surface_ = nullptr;
    int last_w_ = 0, last_h_ = 0;
    Taps columns_, rows_;
    std::vector<std::uint32_t> packed_;  // one source line in the target's format
    std::vector<std::uint32_t> lines_;   // the source lines scaled across
};

struct Stats {
    bool enabled = false;
    std::int64_t first_frame_ns = 0;
    std::int64_t last_frame_ns = 0;
    std::uint64_t frames = 0;
    std::uint64_t presented = 0;
    std::uint64_t resyncs = 0;
};

class WindowHost final : public Host {
public:
    WindowHost(Machine& machine, SDL_Window* window, std::unique_ptr<Screen> screen);
    ~WindowHost() override;
    WindowHost(const WindowHost&) = delete;
    WindowHost& operator=(const WindowHost&) = delete;

    Micros next_event(const Machine&) override { return next_picture_; }
    void time_passed(Machine& machine) override {
        if (machine.now() >= next_picture_) frame(machine);
    }
    void wait_for_key(Machine& machine) override;
    void bell(Machine& machine) override;
    bool standard_output(std::string_view bytes) override;
    int finish(int exit_code, bool abandoned) override;

private:
    struct ShownKey {
        std::uint64_t generation = ~0ull;
        std::uint16_t start = 0;
        std::uint64_t phase = 0;
        bool operator==(const ShownKey&) const = default;
    };

    void frame(Machine& machine);
    void show(std::uint64_t frame_number);

    // Takes the platform's events and sleeps until the real instant `target_ns`.
    void wait_until(std::int64_t target_ns);
    void handle(const SDL_Event& event);
    // Platform keys as they came, given to the machine frame by frame.
    struct KeyEvent {
        enum class Kind { down, up, text, release_all } kind;
        SDL_Scancode code = SDL_SCANCODE_UNKNOWN;
        Uint16 mod = 0;
        std::string text;  // down: the text the key made; text: text without a key
    };
    void key_down_event(const SDL_KeyboardEvent& key);
    void apply_key_events();
    void key_pressed(const KeyEvent& key);
    void key_released(SDL_Scancode code);
    void text_typed(std::string_view utf8);
    void window_closed();
    void release_all_keys();
    void sync_caps_lock();
    void toggle_fullscreen();
    void screenshot();
    void print_last_screen() const;
    void print_stats() const;

    Machine& machine_;
    SDL_Window* window_;
    std::unique_ptr<Screen> screen_;

    Picture picture_;
    std::uint64_t picture_serial_ = 0;
    ShownKey shown_;
    bool redraw_ = true;
    bool exposed_ = true;

    Micros next_picture_ = 0;
    Micros virtual_base_ = 0;
    std::int64_t real_base_ns_ = 0;

    bool final_wait_ = false;
    bool final_done_ = false;
    bool caps_lock_ = false;
    bool text_input_seen_ = false;
    std::array<std::optional<PcKey>, SDL_NUM_SCANCODES> sent_{};  // keys down in the machine
    std::array<bool, SDL_NUM_SCANCODES> swallowed_{};             // host keys down
    std::deque<KeyEvent> key_events_;

    int saved_x_ = 0, saved_y_ = 0, saved_w_ = 0, saved_h_ = 0;
    std::string program_;
    int next_shot_ = 1;

    enum class Audio { unopened, open, unavailable } audio_state_ = Audio::unopened;
    SDL_AudioDeviceID audio_ = 0;
    std::vector<std::int16_t> bell_samples_;

    Stats stats_;
};

WindowHost::WindowHost(Machine& machine, SDL_Window* window, std::unique_ptr<Screen> screen)
    : machine_(machine), window_(window), screen_(std::move(screen)) {
    std::string name = machine.dos.program_name;
    if (const auto dot = name.find('.'); dot != std::string::npos) name.erase(dot);
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    program_ = name.empty() ? "screen" : name;
    stats_.enabled = env("PC_WINDOW_STATS") && std::strcmp(env("PC_WINDOW_STATS"), "0") != 0;

    virtual_base_ = machine.now();
    real_base_ns_ = real_ns();
    const std::uint64_t n = frame_at(machine.now());
    next_picture_ = picture_instant(n) > machine.now() ? picture_instant(n) : picture_instant(n + 1);
    sync_caps_lock();
}

WindowHost::~WindowHost() {
    if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    screen_.reset();
    SDL_DestroyWindow(window_);
    SDL_Quit();
}

// --- time and pictures

void WindowHost::frame(Machine& machine) {
    const Micros at = machine.now();
    const std::uint64_t n = frame_at(at);
    next_picture_ = picture_instant(n) > at ? picture_instant(n) : picture_instant(n + 1);
    std::int64_t target = real_base_ns_ + static_cast<std::int64_t>(at - virtual_base_) * 1000;
    if (real_ns() > target + late_limit_ns) {
        virtual_base_ = at;
        real_base_ns_ = target = real_ns();
        ++stats_.resyncs;
    }
    wait_until(target);
    show(n);
}

void WindowHost::show(std::uint64_t frame_number) {
    const Vga& vga = machine_.vga;
    // Text modes change every 8 frames by themselves: cursor and character blink.
    const ShownKey key{machine_.display_generation(), vga.graphics_mode ? vga.displayed_start : std::uint16_t{0},
                       vga.graphics_mode ? 0 : frame_number / 8};
    const std::int64_t now = real_ns();
    if (stats_.frames++ == 0) stats_.first_frame_ns = now;
    stats_.last_frame_ns = now;
    if (key != shown_ || picture_.rgb.empty()) {
        scan_out_at_frame(machine_, frame_number, picture_);
        ++picture_serial_;
        shown_ = key;
        redraw_ = true;
    }
    if (!redraw_) return;
    screen_->show(picture_, picture_serial_, exposed_);
    ++stats_.presented;
    redraw_ = exposed_ = false;
}

// --- events

void WindowHost::wait_until(std::int64_t target_ns) {
    SDL_Event event;
    while (SDL_PollEvent(&event)) handle(event);
    // A plain sleep, not SDL_WaitEventTimeout: that one has SDL post wake-up messages to
    // the window on a second X connection, which can reach the server after the window
    // is gone and end the process with an X error. Keys wait at most until this frame.
    const std::int64_t left = target_ns - real_ns();
    if (left > 0) std::this_thread::sleep_for(std::chrono::nanoseconds(left));
    while (SDL_PollEvent(&event)) handle(event);
    apply_key_events();
}

void WindowHost::handle(const SDL_Event& event) {
    switch (event.type) {
    case SDL_QUIT: window_closed(); break;
    case SDL_WINDOWEVENT:
        switch (event.window.event) {
        case SDL_WINDOWEVENT_CLOSE: window_closed(); break;
        case SDL_WINDOWEVENT_EXPOSED:
        case SDL_WINDOWEVENT_SIZE_CHANGED:
        case SDL_WINDOWEVENT_RESIZED:
        case SDL_WINDOWEVENT_RESTORED: redraw_ = exposed_ = true; break;
        case SDL_WINDOWEVENT_FOCUS_GAINED: sync_caps_lock(); break;
        case SDL_WINDOWEVENT_FOCUS_LOST:
            key_events_.push_back({KeyEvent::Kind::release_all, SDL_SCANCODE_UNKNOWN, 0, {}});
            break;
        default: break;
        }
        break;
    case SDL_RENDER_TARGETS_RESET:
    case SDL_RENDER_DEVICE_RESET: redraw_ = exposed_ = true; break;
    case SDL_KEYDOWN: key_down_event(event.key); break;
    case SDL_KEYUP:
        if (const SDL_Scancode code = event.key.keysym.scancode; code >= 0 && code < SDL_NUM_SCANCODES) {
            if (swallowed_[code]) swallowed_[code] = false;
            else key_events_.push_back({KeyEvent::Kind::up, code, 0, {}});
        }
        break;
    case SDL_TEXTINPUT:
        text_input_seen_ = true;
        key_events_.push_back({KeyEvent::Kind::text, SDL_SCANCODE_UNKNOWN, 0, event.text.text});
        break;
    default: break;
    }
}

void WindowHost::key_down_event(const SDL_KeyboardEvent& event) {
    const SDL_Scancode code = event.keysym.scancode;
    // SDL puts a key's text right behind it; a layout's character belongs to the key.
    std::string text;
    SDL_Event next;
    while (SDL_PeepEvents(&next, 1, SDL_PEEKEVENT, SDL_FIRSTEVENT, SDL_LASTEVENT) == 1 &&
           next.type == SDL_TEXTINPUT) {
        SDL_PeepEvents(&next, 1, SDL_GETEVENT, SDL_TEXTINPUT, SDL_TEXTINPUT);
        text += next.text.text;
    }
    if (!text.empty()) text_input_seen_ = true;
    if (event.repeat) return;  // the machine's typematic repeats held keys
    if (code < 0 || code >= SDL_NUM_SCANCODES) return;
    // The host's own keys act at once and never reach the machine.
    if ((code == SDL_SCANCODE_RETURN || code == SDL_SCANCODE_KP_ENTER) && (event.keysym.mod & KMOD_ALT)) {
        swallowed_[code] = true;
        toggle_fullscreen();
        return;
    }
    if (code == SDL_SCANCODE_PRINTSCREEN) {
        swallowed_[code] = true;
        screenshot();
        return;
    }
    key_events_.push_back({KeyEvent::Kind::down, code, event.keysym.mod, std::move(text)});
}

// The keys of this frame go to the machine in order; a key that went down stays down
// for the rest of the frame, so that a program polling port 60h once a frame sees its
// make code however briefly it was pressed. The rest waits for the next frame.
void WindowHost::apply_key_events() {
    std::vector<SDL_Scancode> went_down;
    while (!key_events_.empty()) {
        KeyEvent& e = key_events_.front();
        if (e.kind == KeyEvent::Kind::up && std::find(went_down.begin(), went_down.end(), e.code) != went_down.end())
            return;
        switch (e.kind) {
        case KeyEvent::Kind::down:
            key_pressed(e);
            went_down.push_back(e.code);
            break;
        case KeyEvent::Kind::up: key_released(e.code); break;
        case KeyEvent::Kind::text: text_typed(e.text); break;
        case KeyEvent::Kind::release_all: release_all_keys(); break;
        }
        key_events_.pop_front();
    }
}

void WindowHost::window_closed() {
    if (final_wait_) {
        final_done_ = true;
        return;
    }
    throw ProgramExit{255, true};
}

bool modifier_or_lock(SDL_Scancode code) {
    switch (code) {
    case SDL_SCANCODE_LSHIFT: case SDL_SCANCODE_RSHIFT: case SDL_SCANCODE_LCTRL: case SDL_SCANCODE_RCTRL:
    case SDL_SCANCODE_LALT: case SDL_SCANCODE_RALT: case SDL_SCANCODE_LGUI: case SDL_SCANCODE_RGUI:
    case SDL_SCANCODE_CAPSLOCK: case SDL_SCANCODE_NUMLOCKCLEAR: case SDL_SCANCODE_SCROLLLOCK:
    case SDL_SCANCODE_MODE:
        return true;
    default: return false;
    }
}

void WindowHost::key_pressed(const KeyEvent& event) {
    const SDL_Scancode code = event.code;
    const std::string& text = event.text;
    if (final_wait_) {
        if (!modifier_or_lock(code)) final_done_ = true;
        return;
    }
    Keyboard& keyboard = machine_.keyboard;
    if (code == SDL_SCANCODE_PAUSE) {
        // Ctrl+Pause sends E0 46, the Break key; a plain Pause is the BIOS's own affair.
        if (keyboard.ctrl_down()) {
            keyboard.key_down(scan::scroll_lock, true, machine_.now());
            sent_[code] = PcKey{scan::scroll_lock, true};
        }
        return;
    }
    const std::vector<char32_t> chars = code_points(text);
    const auto key = pc_key_for_usb_usage(code);
    if (!key) {
        text_typed(text);
        return;
    }
    const Uint16 mod = event.mod;
    const bool chord = (mod & (KMOD_CTRL | KMOD_LALT)) != 0;
    const bool right_alt_only = (mod & KMOD_RALT) != 0 && !chord;
    const char32_t first = chars.empty() ? 0 : chars.front();
    bool send = true;
    std::optional<KeyEntry> typed;
    if (!chord && first != 0) {
        typed = layout_entry(keyboard, caps_lock_, *key, first, chord, right_alt_only);
        // A character the PC cannot show is not typed as anything else either.
        send = typed || unicode_to_cp437(first) >= 0;
    } else if (!chord && !right_alt_only && text_input_seen_ &&
               printable(us_entry(keyboard, caps_lock_, *key, false))) {
        // A character key that made no text: a dead key, or a character still being composed.
        send = false;
    }
    if (send) {
        if (key->make == scan::caps_lock) caps_lock_ = !caps_lock_;
        if (!keyboard.key_down(key->make, key->extended, machine_.now(), typed)) machine_.beep();
        sent_[code] = *key;
    }
    for (std::size_t i = 1; i < chars.size(); ++i) {
        const int c = unicode_to_cp437(chars[i]);
        if (c > 0 && !keyboard.type_character(static_cast<std::uint8_t>(c), 0)) machine_.beep();
    }
}

void WindowHost::key_released(SDL_Scancode code) {
    if (const auto key = sent_[code]) {
        sent_[code].reset();
        machine_.keyboard.key_up(key->make, key->extended);
    }
}

// Text without a key of its own (an input method, a character put on a spare key).
void WindowHost::text_typed(std::string_view utf8) {
    if (final_wait_ || utf8.empty()) return;
    for (char32_t c : code_points(utf8)) {
        const int cp = unicode_to_cp437(c);
        if (cp > 0 && !machine_.keyboard.type_character(static_cast<std::uint8_t>(cp), 0)) machine_.beep();
    }
}

void WindowHost::release_all_keys() {
    for (auto& key : sent_) {
        if (key) machine_.keyboard.key_up(key->make, key->extended);
        key.reset();
    }
    swallowed_.fill(false);
}

// The machine's Caps Lock follows the platform's (set before the window had the keys).
void WindowHost::sync_caps_lock() {
    const bool on = (SDL_GetModState() & KMOD_CAPS) != 0;
    if (on == caps_lock_) return;
    machine_.keyboard.key_down(scan::caps_lock, false, machine_.now());
    machine_.keyboard.key_up(scan::caps_lock, false);
    caps_lock_ = on;
}

void WindowHost::wait_for_key(Machine& machine) {
    // Frame by frame, as the keys come at frame instants.
    while (machine.keyboard.queue_empty()) machine.advance_to(next_picture_);
}

// --- host keys

void WindowHost::toggle_fullscreen() {
    if ((SDL_GetWindowFlags(window_) & SDL_WINDOW_FULLSCREEN) == 0) {
        SDL_GetWindowPosition(window_, &saved_x_, &saved_y_);
        SDL_GetWindowSize(window_, &saved_w_, &saved_h_);
        if (SDL_SetWindowFullscreen(window_, SDL_WINDOW_FULLSCREEN_DESKTOP) == 0) SDL_ShowCursor(SDL_DISABLE);
    } else {
        SDL_SetWindowFullscreen(window_, 0);
        SDL_ShowCursor(SDL_ENABLE);
        if (saved_w_ > 0 && saved_h_ > 0) {
            SDL_SetWindowSize(window_, saved_w_, saved_h_);
            SDL_SetWindowPosition(window_, saved_x_, saved_y_);
        }
    }
    redraw_ = exposed_ = true;
}

// The picture as the VGA puts it out, one pixel a dot, numbered in the current folder
// (else the pictures folder).
void WindowHost::screenshot() {
    if (picture_.rgb.empty()) scan_out(machine_, picture_);
    std::vector<std::string> folders = {"."};
    if (const std::string pictures = pictures_folder(); !pictures.empty()) folders.push_back(pictures);
    for (const std::string& folder : folders) {
        std::error_code ec;
        if (folder != ".") fs::create_directories(folder, ec);
        int n = next_shot_;
        auto name = [&](int i) {
            char buf[32];
            std::snprintf(buf, sizeof buf, "-%04d.png", i);
            return program_ + buf;
        };
        while (fs::exists(fs::path(folder) / name(n), ec) && n < 100'000) ++n;
        const fs::path path = fs::path(folder) / name(n);
        const fs::path part = fs::path(folder) / ("." + name(n) + ".part");
        if (!write_png_rgb(part.string(), picture_.width, picture_.height, picture_.rgb.data())) continue;
        fs::rename(part, path, ec);
        if (ec) {
            fs::remove(part, ec);
            continue;
        }
        next_shot_ = n + 1;
        const fs::path shown = fs::absolute(path, ec);
        std::fprintf(stderr, "screenshot saved: %s\n", (ec ? path : shown).lexically_normal().c_str());
        return;
    }
    std::fprintf(stderr, "screenshot not saved: cannot write in the current folder%s%s\n",
                 folders.size() > 1 ? " nor in " : "", folders.size() > 1 ? folders[1].c_str() : "");
}

// --- sound and output

void WindowHost::bell(Machine&) {
    if (audio_state_ == Audio::unopened) {
        // Opened at the first bell: a run that never beeps keeps no audio stream.
        audio_state_ = Audio::unavailable;
        SDL_AudioSpec want{}, have{};
        want.freq = 48'000;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        {
            const QuietStandardError quiet;
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
                audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        }
        if (audio_ == 0) {
            if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        const int count = static_cast<int>(have.freq * bell_seconds);
        const int ramp = have.freq / 500;  // 2 ms in and out, so the speaker does not click
        bell_samples_.resize(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            const double phase = std::fmod(i * bell_hz / have.freq, 1.0);
            const double envelope = std::min({1.0, double(i) / ramp, double(count - 1 - i) / ramp});
            bell_samples_[i] = static_cast<std::int16_t>((phase < 0.5 ? 1 : -1) * bell_amplitude * envelope * 32767);
        }
        SDL_PauseAudioDevice(audio_, 0);
        audio_state_ = Audio::open;
    }
    if (audio_state_ != Audio::open) return;
    const auto bytes = static_cast<Uint32>(bell_samples_.size() * sizeof(std::int16_t));
    // A bell while one sounds goes on sounding, as the speaker would.
    if (SDL_GetQueuedAudioSize(audio_) > bytes / 2) return;
    SDL_QueueAudio(audio_, bell_samples_.data(), bytes);
}

bool WindowHost::standard_output(std::string_view bytes) {
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
    std::fflush(stdout);
    return true;
}

// The last text screen goes to the terminal the program was started from: standard
// output if that is one, else standard error if that is one; a redirected standard
// output keeps only what the program wrote to it.
void WindowHost::print_last_screen() const {
    std::FILE* out = isatty(1) ? stdout : isatty(2) ? stderr : nullptr;
    if (out == nullptr) return;
    const std::string screen = terminal_text_screen(machine_, env("NO_COLOR") == nullptr);
    std::fwrite(screen.data(), 1, screen.size(), out);
    std::fflush(out);
}

void WindowHost::print_stats() const {
    if (!stats_.enabled) return;
    const double seconds = static_cast<double>(stats_.last_frame_ns - stats_.first_frame_ns) / 1e9;
    const double rate = seconds > 0 && stats_.frames > 1 ? static_cast<double>(stats_.frames - 1) / seconds : 0.0;
    std::fprintf(stderr,
                 "window: %llu frames in %.3f s of real time (%.2f per second), %llu pictures presented, "
                 "%llu resynchronisations (renderer %s)\n",
                 static_cast<unsigned long long>(stats_.frames), seconds, rate,
                 static_cast<unsigned long long>(stats_.presented), static_cast<unsigned long long>(stats_.resyncs),
                 screen_->name());
}

int WindowHost::finish(int exit_code, bool abandoned) {
    if (abandoned) {
        print_stats();
        return exit_code;
    }
    print_last_screen();
    // The last screen stays, as on a DOS machine, until a key or a close; its cursor and
    // blinking go on.
    // Keys typed ahead of the end were the program's; only a new one ends the wait.
    key_events_.clear();
    release_all_keys();
    final_wait_ = true;
    const std::uint64_t first = machine_.frame_number();
    const std::int64_t start = real_ns();
    for (std::uint64_t i = 1; !final_done_; ++i) {
        wait_until(start + static_cast<std::int64_t>(i * 1'000'000'000ull / frame_hz));
        if (!final_done_) show(first + i);
    }
    print_stats();
    return exit_code;
}

}  // namespace

// --- the parts without SDL types

std::optional<PcKey> pc_key_for_usb_usage(int usage) {
    // Letters and digits come in alphabetical order on USB, in keyboard rows on the PC.
    static constexpr std::uint8_t letters[26] = {0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17,
                                                 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, 0x19, 0x10, 0x13,
                                                 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C};
    if (usage >= SDL_SCANCODE_A && usage <= SDL_SCANCODE_Z) return PcKey{letters[usage - SDL_SCANCODE_A], false};
    if (usage >= SDL_SCANCODE_1 && usage <= SDL_SCANCODE_0)
        return PcKey{static_cast<std::uint8_t>(0x02 + usage - SDL_SCANCODE_1), false};
    if (usage >= SDL_SCANCODE_F1 && usage <= SDL_SCANCODE_F10)
        return PcKey{static_cast<std::uint8_t>(scan::f1 + usage - SDL_SCANCODE_F1), false};
    const auto plain = [](std::uint8_t make) { return PcKey{make, false}; };
    const auto grey = [](std::uint8_t make) { return PcKey{make, true}; };
    switch (static_cast<SDL_Scancode>(usage)) {
    case SDL_SCANCODE_ESCAPE: return plain(scan::esc);
    case SDL_SCANCODE_MINUS: return plain(0x0C);
    case SDL_SCANCODE_EQUALS: return plain(0x0D);
    case SDL_SCANCODE_BACKSPACE: return plain(scan::backspace);
    case SDL_SCANCODE_TAB: return plain(scan::tab);
    case SDL_SCANCODE_LEFTBRACKET: return plain(0x1A);
    case SDL_SCANCODE_RIGHTBRACKET: return plain(0x1B);
    case SDL_SCANCODE_RETURN: return plain(scan::enter);
    case SDL_SCANCODE_LCTRL: return plain(scan::ctrl);
    case SDL_SCANCODE_SEMICOLON: return plain(0x27);
    case SDL_SCANCODE_APOSTROPHE: return plain(0x28);
    case SDL_SCANCODE_GRAVE: return plain(0x29);
    case SDL_SCANCODE_LSHIFT: return plain(scan::lshift);
    case SDL_SCANCODE_BACKSLASH: return plain(0x2B);
    case SDL_SCANCODE_NONUSHASH: return plain(0x2B);  // the same key position on ISO boards
    case SDL_SCANCODE_COMMA: return plain(0x33);
    case SDL_SCANCODE_PERIOD: return plain(0x34);
    case SDL_SCANCODE_SLASH: return plain(0x35);
    case SDL_SCANCODE_RSHIFT: return plain(scan::rshift);
    case SDL_SCANCODE_KP_MULTIPLY: return plain(0x37);
    case SDL_SCANCODE_LALT: return plain(scan::alt);
    case SDL_SCANCODE_SPACE: return plain(scan::space);
    case SDL_SCANCODE_CAPSLOCK: return plain(scan::caps_lock);
    case SDL_SCANCODE_NUMLOCKCLEAR: return plain(scan::num_lock);
    case SDL_SCANCODE_SCROLLLOCK: return plain(scan::scroll_lock);
    case SDL_SCANCODE_KP_7: return plain(0x47);
    case SDL_SCANCODE_KP_8: return plain(0x48);
    case SDL_SCANCODE_KP_9: return plain(0x49);
    case SDL_SCANCODE_KP_MINUS: return plain(0x4A);
    case SDL_SCANCODE_KP_4: return plain(0x4B);
    case SDL_SCANCODE_KP_5: return plain(0x4C);
    case SDL_SCANCODE_KP_6: return plain(0x4D);
    case SDL_SCANCODE_KP_PLUS: return plain(0x4E);
    case SDL_SCANCODE_KP_1: return plain(0x4F);
    case SDL_SCANCODE_KP_2: return plain(0x50);
    case SDL_SCANCODE_KP_3: return plain(0x51);
    case SDL_SCANCODE_KP_0: return plain(0x52);
    case SDL_SCANCODE_KP_PERIOD: return plain(0x53);
    case SDL_SCANCODE_SYSREQ: return plain(0x54);  // Alt+Print Screen
    case SDL_SCANCODE_NONUSBACKSLASH: return plain(0x56);
    case SDL_SCANCODE_F11: return plain(scan::f11);
    case SDL_SCANCODE_F12: return plain(scan::f12);
    case SDL_SCANCODE_INTERNATIONAL2: return plain(0x70);  // katakana/hiragana
    case SDL_SCANCODE_INTERNATIONAL1: return plain(0x73);  // ro
    case SDL_SCANCODE_INTERNATIONAL4: return plain(0x79);  // henkan
    case SDL_SCANCODE_INTERNATIONAL5: return plain(0x7B);  // muhenkan
    case SDL_SCANCODE_INTERNATIONAL3: return plain(0x7D);  // yen
    case SDL_SCANCODE_KP_ENTER: return grey(scan::enter);
    case SDL_SCANCODE_RCTRL: return grey(scan::ctrl);
    case SDL_SCANCODE_KP_DIVIDE: return grey(0x35);
    case SDL_SCANCODE_RALT: return grey(scan::alt);
    case SDL_SCANCODE_HOME: return grey(scan::home);
    case SDL_SCANCODE_UP: return grey(scan::up);
    case SDL_SCANCODE_PAGEUP: return grey(scan::pgup);
    case SDL_SCANCODE_LEFT: return grey(scan::left);
    case SDL_SCANCODE_RIGHT: return grey(scan::right);
    case SDL_SCANCODE_END: return grey(scan::end);
    case SDL_SCANCODE_DOWN: return grey(scan::down);
    case SDL_SCANCODE_PAGEDOWN: return grey(scan::pgdn);
    case SDL_SCANCODE_INSERT: return grey(scan::ins);
    case SDL_SCANCODE_DELETE: return grey(scan::del);
    case SDL_SCANCODE_LGUI: return grey(0x5B);
    case SDL_SCANCODE_RGUI: return grey(0x5C);
    case SDL_SCANCODE_APPLICATION: return grey(0x5D);
    default: return std::nullopt;
    }
}

std::optional<KeyEntry> layout_entry(const Keyboard& keyboard, bool caps_lock, PcKey key, char32_t text,
                                     bool chord, bool right_alt_only) {
    if (text == 0 || chord) return std::nullopt;
    const int cp = unicode_to_cp437(text);
    if (cp <= 0) return std::nullopt;
    const auto us = us_entry(keyboard, caps_lock, key, true);
    if (us && us->character == cp) return std::nullopt;
    if (right_alt_only) {
        // Right Alt on a layout without AltGr: the plain letter, and Alt's code stands.
        const auto plain = us_entry(keyboard, caps_lock, key, false);
        if (plain && plain->character == cp) return std::nullopt;
    }
    return KeyEntry{static_cast<std::uint8_t>(cp), us ? us->scan_code : key.make};
}

std::string terminal_text_screen(const Machine& machine, bool colour) {
    if (!machine.text_mode()) return {};
    const int columns = std::clamp(machine.text_columns, 1, 132);
    const int rows = std::clamp(machine.text_rows, 1, static_cast<int>(Machine::text_memory_bytes) / (2 * columns));
    std::vector<std::string> lines;
    std::size_t last_used = 0;
    for (int r = 0; r < rows; ++r) {
        struct Shown {
            std::uint8_t code;
            Rgb fg, bg;
        };
        std::vector<Shown> cells;
        int last = -1;
        for (int c = 0; c < columns; ++c) {
            const std::size_t at = static_cast<std::size_t>(r * columns + c) * 2;
            Shown cell{machine.text_memory[at], {}, {}};
            cell_colours(machine.vga, machine.text_memory[at + 1], cell.fg, cell.bg);
            const bool blank = cell.code == 0x00 || cell.code == 0x20 || cell.code == 0xFF;
            if (!blank || (colour && !(cell.bg == Rgb{}))) last = c;
            cells.push_back(cell);
        }
        std::string line;
        std::optional<std::pair<Rgb, Rgb>> current;
        for (int c = 0; c <= last; ++c) {
            const Shown& cell = cells[c];
            if (colour && (!current || current->first != cell.fg || current->second != cell.bg)) {
                char sgr[64];
                std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%u;%u;%u;48;2;%u;%u;%um", cell.fg.r, cell.fg.g, cell.fg.b,
                              cell.bg.r, cell.bg.g, cell.bg.b);
                line += sgr;
                current = std::pair{cell.fg, cell.bg};
            }
            const char byte = static_cast<char>(cell.code);
            line += cp437_to_utf8(std::string_view(&byte, 1));
        }
        if (colour && last >= 0) line += "\x1b[0m";
        if (last >= 0) last_used = lines.size() + 1;
        lines.push_back(std::move(line));
    }
    std::string out;
    for (std::size_t i = 0; i < last_used; ++i) out += lines[i] + "\n";
    return out;
}

namespace {

// Mesa's llvmpipe and its kin: OpenGL drawn by the CPU.
bool software_rasteriser(SDL_Renderer* renderer) {
    SDL_RendererInfo info{};
    if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
    if (std::strcmp(info.name, "software") == 0) return true;
    if (std::strncmp(info.name, "opengl", 6) != 0) return false;
    using GetString = const unsigned char* (*)(unsigned int);
    const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
    constexpr unsigned int gl_renderer = 0x1F01;
    const char* name = get_string ? reinterpret_cast<const char*>(get_string(gl_renderer)) : nullptr;
    if (name == nullptr) return false;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR"})
        if (std::strstr(name, soft)) return true;
    return false;
}

SDL_Window* create_window(const std::string& title, int height) {
    // Hidden until the way of drawing is settled, so that a second try does not flash.
    return SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED, (height * 4 + 1) / 3,
                            height, SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI | SDL_WINDOW_HIDDEN);
}

}  // namespace

std::unique_ptr<Host> make_window_host(Machine& machine, std::string& error) {
    Scaling scaling = Scaling::fit;
    if (const char* s = env("PC_WINDOW_SCALE")) {
        if (std::strcmp(s, "integer") == 0) scaling = Scaling::integer;
        else if (std::strcmp(s, "fit") != 0)
            std::fprintf(stderr, "PC_WINDOW_SCALE must be fit or integer, not \"%s\"; using fit\n", s);
    }
    if (!machine.font.loaded) {
        error = "cannot show text in a window without the VGA fonts (install console-setup-linux)";
        return nullptr;
    }
    SDL_SetHint(SDL_HINT_RENDER_VSYNC, "0");
    SDL_SetHint(SDL_HINT_VIDEO_ALLOW_SCREENSAVER, "1");
    if (SDL_Init(SDL_INIT_VIDEO) != 0) {
        error = std::string("cannot open a window: ") + SDL_GetError();
        return nullptr;
    }
    // SDL falls back to drivers that show nothing when no display answers; a window
    // nobody can see would run for ever. Only a user who asks for one gets it.
    const char* driver = SDL_GetCurrentVideoDriver();
    if (!env("SDL_VIDEODRIVER") && driver &&
        (std::strcmp(driver, "offscreen") == 0 || std::strcmp(driver, "dummy") == 0)) {
        error = "cannot open a window: no display answers (DISPLAY or WAYLAND_DISPLAY names none)";
        SDL_Quit();
        return nullptr;
    }
    // The largest whole number of 400-line pictures that fits the screen comfortably.
    SDL_Rect usable{0, 0, 1024, 768};
    SDL_GetDisplayUsableBounds(0, &usable);
    int height = picture_lines;
    while ((height + picture_lines) <= usable.h * 9 / 10 && (height + picture_lines) * 4 / 3 <= usable.w * 9 / 10)
        height += picture_lines;
    std::string title = machine.dos.program_name;
    if (const auto dot = title.find('.'); dot != std::string::npos) title.erase(dot);
    for (char& c : title) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (title.empty()) title = "pc";

    auto fail = [&error](const char* what) -> std::unique_ptr<Host> {
        error = std::string(what) + SDL_GetError();
        SDL_Quit();
        return nullptr;
    };
    SDL_Window* window = create_window(title, height);
    if (window == nullptr) return fail("cannot open a window: ");
    std::unique_ptr<Screen> screen;
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_TARGETTEXTURE);
    if (renderer == nullptr) renderer = SDL_CreateRenderer(window, -1, 0);
    // Without a GPU, draw into the window's pixels (unless the user chose a renderer).
    if (renderer == nullptr || (!env("SDL_RENDER_DRIVER") && software_rasteriser(renderer))) {
        if (renderer) SDL_DestroyRenderer(renderer);
        SDL_DestroyWindow(window);
        SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
        window = create_window(title, height);
        if (window == nullptr) return fail("cannot open a window: ");
        if (SDL_GetWindowSurface(window) == nullptr) {
            SDL_DestroyWindow(window);
            return fail("cannot draw in a window: ");
        }
        screen = std::make_unique<SurfaceScreen>(window, scaling);
    } else {
        screen = std::make_unique<RendererScreen>(renderer, scaling);
    }
    SDL_SetWindowMinimumSize(window, 160, 120);
    SDL_ShowWindow(window);
    return std::make_unique<WindowHost>(machine, window, std::move(screen));
}

}  // namespace pc
