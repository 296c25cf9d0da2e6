#include "hosts/window/window_screen.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <vector>

namespace pc {

SDL_Rect picture_rect(int drawable_w, int drawable_h, Scaling scaling) {
    int h = std::min(drawable_h, drawable_w * 3 / 4);
    if (scaling == Scaling::integer && h >= picture_lines) h -= h % picture_lines;
    h = std::max(h, 1);
    const int w = std::clamp((h * 4 + 1) / 3, 1, std::max(drawable_w, 1));
    return SDL_Rect{(drawable_w - w) / 2, (drawable_h - h) / 2, w, h};
}

namespace {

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

}  // namespace

std::unique_ptr<Screen> make_renderer_screen(SDL_Renderer* renderer, Scaling scaling) {
    return std::make_unique<RendererScreen>(renderer, scaling);
}

std::unique_ptr<Screen> make_surface_screen(SDL_Window* window, Scaling scaling) {
    return std::make_unique<SurfaceScreen>(window, scaling);
}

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

}  // namespace pc
