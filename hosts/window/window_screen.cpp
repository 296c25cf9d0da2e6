/*
 * Puts the scanned-out picture into an SDL2 window in one of two ways: through a renderer's
 * textures, or by scaling on the CPU into the window's own surface. A caller gathers facts about
 * the renderer it tried to create, lets them decide which way suits, and makes that screen. Both
 * screens then take a picture with its changed rectangle, place it by the same rule in the middle
 * of the window, and lay the notice over it last. Both remember what they have already drawn, so
 * small changes cost little; `exposed` tells them to stop relying on that memory.
 */
#include "hosts/window/window_screen.h"

#include <algorithm>
#include <bit>
#include <string>
#include <vector>

#include "hosts/settings/host_env.h"
#include "hosts/window/scaler.h"

namespace pc {

// Takes the full width if the height then fits, else the full height, and derives the width back
// from the final height. At 4:3, a drawable of 1000 x 1000 gives h = (3000 + 2) / 4 = 750 and w =
// 1000; one 533 wide gives 1601 / 4 = 400 rows, where plain truncation would give 399.
SDL_Rect picture_rect(int drawable_w, int drawable_h, Scaling scaling, PictureShape shape) {
    // Rounded to the nearest row: a window made in the shape for 400 lines takes all 400 of them.
    int h = std::min(drawable_h, (drawable_w * shape.height + shape.width / 2) / shape.width);
    // Only the height is brought down to a multiple of the picture's lines; the width follows from
    // the shape and need not be a multiple of the dots. A window lower than one multiple keeps its
    // fractional size instead of shrinking to nothing.
    if (scaling == Scaling::integer && h >= picture_lines) h -= h % picture_lines;
    h = std::max(h, 1);
    // The inner max keeps the upper bound from falling below 1, since std::clamp is undefined with
    // its bounds crossed.
    const int w = std::clamp((h * shape.width + shape.height / 2) / shape.height, 1, std::max(drawable_w, 1));
    return SDL_Rect{(drawable_w - w) / 2, (drawable_h - h) / 2, w, h};
}

namespace {

// How 8-bit components sit in a 32-bit pixel of an SDL format.
PixelLayout layout_of(Uint32 format) {
    PixelLayout layout;
    int bpp = 0;
    Uint32 r = 0, g = 0, b = 0, a = 0;
    // SDL counts the padding byte here, so RGB888 reports 32 bits and passes. Formats of another
    // size leave with the default layout.
    if (SDL_PixelFormatEnumToMasks(format, &bpp, &r, &g, &b, &a) == SDL_FALSE || bpp != 32) return layout;
    // The shift is the number of zero bits under the mask: 0x00FF0000 gives 16. An empty mask
    // would count to 32, too far to shift a 32-bit value, hence the fallbacks.
    layout.red_shift = r ? std::countr_zero(r) : 16;
    layout.green_shift = g ? std::countr_zero(g) : 8;
    layout.blue_shift = b ? std::countr_zero(b) : 0;
    // Alpha is kept as the mask itself, not as a shift, and is zero for a format without alpha.
    layout.alpha = a;
    return layout;
}

// The scan-out in a streaming texture, magnified by whole factors with nearest neighbour
// into a target texture, then one linear step to the picture's size: the dots keep square
// edges at any size, and the GPU does the scaling.
class RendererScreen final : public Screen {
public:
    // Takes over the renderer, which the destructor destroys. If SDL cannot describe it, the
    // member defaults stand: RGB888, no target textures, and a limit of 4096.
    RendererScreen(SDL_Renderer* renderer, Scaling scaling, const RomFont& font)
        : Screen(font), renderer_(renderer), scaling_(scaling) {
        SDL_RendererInfo info{};
        if (SDL_GetRendererInfo(renderer_, &info) == 0) {
            name_ = info.name ? info.name : "";
            targets_ = (info.flags & SDL_RENDERER_TARGETTEXTURE) != 0;
            // Zero means the driver names no limit, so the default stays. The smaller of the two
            // limits serves for both directions.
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
        layout_ = layout_of(format_);
    }
    // The textures belong to the renderer and go first: destroying the renderer frees those left,
    // and their pointers would then dangle.
    ~RendererScreen() override {
        for (Source& s : sources_) {
            if (s.native) SDL_DestroyTexture(s.native);
            if (s.magnified) SDL_DestroyTexture(s.magnified);
        }
        if (notice_texture_) SDL_DestroyTexture(notice_texture_);
        SDL_DestroyRenderer(renderer_);
    }
    RendererScreen(const RendererScreen&) = delete;
    RendererScreen& operator=(const RendererScreen&) = delete;

    const char* name() const override { return name_.c_str(); }
    PixelLayout layout() const override { return layout_; }

    // Returns true only when a frame was presented. The steps build on each other: pick the
    // textures for this width, upload what they lack, clear, draw the picture, draw the notice,
    // present.
    bool show(const PixelPicture& picture, const DirtyRect& changed, bool exposed) override {
        if (exposed) {
            // The textures of a lost device are gone too.
            for (Source& s : sources_) s.valid = s.magnified_valid = false;
            notice_uploaded_ = false;
        }
        int dw = 0, dh = 0;
        if (SDL_GetRendererOutputSize(renderer_, &dw, &dh) != 0 || dw <= 0 || dh <= 0) return false;
        Source& source = source_for(picture.width());
        if (!source.native) return false;
        // A texture that showed the other width meanwhile missed that picture's changes.
        if (&source != current_) {
            source.valid = false;
            current_ = &source;
        }
        // A partial upload is right only on top of a texture that already holds the previous
        // picture; otherwise the whole picture goes up.
        const DirtyRect upload_rect = source.valid ? changed : DirtyRect{0, 0, picture.width(), picture.height()};
        // With nothing new the frame on show stands. A notice set or cleared over a still picture
        // therefore appears only when the caller passes `exposed`, or with the next change.
        if (upload_rect.empty() && !exposed) return false;
        const CpuStopwatch watch(costs ? &costs->present : nullptr);
        if (!upload(source, picture, upload_rect)) return false;
        SDL_SetRenderDrawColor(renderer_, 0, 0, 0, 255);
        // The back buffer's content is undefined after a present, so the whole frame is composed
        // anew even when a single line was uploaded. The clear also blackens the borders around
        // the picture.
        SDL_RenderClear(renderer_);
        const SDL_Rect dst = picture_rect(dw, dh, scaling_, shape_of(picture));
        draw(source, dst, !upload_rect.empty());
        draw_notice(dst);
        SDL_RenderPresent(renderer_);
        return true;
    }

private:
    // Each picture width (720 text, 640 graphics) has its own textures, so that the mode
    // flicker does not rebuild them.
    struct Source {
        int width = 0;
        SDL_Texture* native = nullptr;     // the scan-out, one texel a dot
        SDL_Texture* magnified = nullptr;  // the same at whole factors
        int magnified_w = 0, magnified_h = 0;
        bool valid = false;            // `native` holds the current picture
        bool magnified_valid = false;  // `magnified` holds `native`
    };

    // The returned reference, like current_, points into a vector that may move its elements when
    // it grows, so neither may be kept across a call that adds a width.
    Source& source_for(int width) {
        for (Source& s : sources_)
            if (s.width == width) return s;
        Source& s = sources_.emplace_back();
        s.width = width;
        s.native = SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_STREAMING, width, picture_lines);
        // The growth above may have left this pointer dangling. Null also matches no source, so
        // show() uploads the whole picture next.
        current_ = nullptr;
        return s;
    }

    // The changed lines, one texel a dot: the picture's pixels are in the texture's format.
    bool upload(Source& source, const PixelPicture& picture, const DirtyRect& rect) {
        if (rect.empty()) return true;
        // Whole lines are locked even if the change is narrower, because a locked streaming
        // texture need not hold its old pixels and whatever is locked must be written in full. y1
        // is exclusive: y0 = 10 and y1 = 12 lock two lines.
        SDL_Rect lines{0, rect.y0, picture.width(), rect.y1 - rect.y0};
        void* pixels = nullptr;
        int pitch = 0;
        if (SDL_LockTexture(source.native, &lines, &pixels, &pitch) != 0) return false;
        // `pixels` points at the first locked line, not at the texture's top, so rows count from
        // rect.y0. The pitch is in bytes and may be larger than the width times four.
        for (int y = rect.y0; y < rect.y1; ++y)
            picture.copy_dots(y, reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(pixels) +
                                                                  static_cast<std::ptrdiff_t>(y - rect.y0) * pitch));
        SDL_UnlockTexture(source.native);
        source.valid = true;
        source.magnified_valid = false;
        return true;
    }

    // The factors round up, so the linear step only ever shrinks. For 720 dots shown 1000 wide, kx
    // = (1000 + 719) / 720 = 2: the dots become 1440 texels, then shrink to 1000, and only the
    // edges between dots are blended.
    void draw(Source& source, const SDL_Rect& dst, bool fresh) {
        const int kx = std::max(1, (dst.w + source.width - 1) / source.width);
        const int ky = std::max(1, (dst.h + picture_lines - 1) / picture_lines);
        const int mw = kx * source.width, mh = ky * picture_lines;
        const bool exact = dst.w == mw && dst.h == mh;
        // One copy is enough when the size is a whole multiple, or when both factors are 1 and the
        // magnified texture would equal the native one. It is also the way out when targets are
        // missing or too small.
        if (exact || !targets_ || mw > max_texture_ || mh > max_texture_ || (kx == 1 && ky == 1)) {
            SDL_SetTextureScaleMode(source.native, exact ? SDL_ScaleModeNearest : SDL_ScaleModeLinear);
            SDL_RenderCopy(renderer_, source.native, nullptr, &dst);
            return;
        }
        // The magnified texture depends on the factors, not on the exact size, so resizing within
        // the same factors keeps it.
        if (!source.magnified || source.magnified_w != mw || source.magnified_h != mh) {
            if (source.magnified) SDL_DestroyTexture(source.magnified);
            source.magnified = SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_TARGET, mw, mh);
            source.magnified_w = mw;
            source.magnified_h = mh;
            source.magnified_valid = false;
            if (!source.magnified) {
                // Turning targets off sends the repeated call into the direct branch above, so the
                // recursion ends after one step, and later frames do not try again.
                targets_ = false;
                draw(source, dst, fresh);
                return;
            }
            SDL_SetTextureScaleMode(source.magnified, SDL_ScaleModeLinear);
        }
        if (!source.magnified_valid || fresh) {
            // The direct branch may have left this texture on linear, which would blur the dots
            // here.
            SDL_SetTextureScaleMode(source.native, SDL_ScaleModeNearest);
            SDL_SetRenderTarget(renderer_, source.magnified);
            SDL_RenderCopy(renderer_, source.native, nullptr, nullptr);
            // Drawing has to return to the window before the copy below and the notice; otherwise
            // they would land in the magnified texture.
            SDL_SetRenderTarget(renderer_, nullptr);
            source.magnified_valid = true;
        }
        SDL_RenderCopy(renderer_, source.magnified, nullptr, &dst);
    }

    void draw_notice(const SDL_Rect& dst) {
        if (!notice_.shown()) return;
        // image() must come before version(): it is the call that redraws a stale notice and
        // raises the version compared below.
        const NoticeImage& image = notice_.image(dst.w, dst.h, layout_);
        if (image.empty()) return;
        if (!notice_uploaded_ || notice_version_ != notice_.version()) {
            if (notice_texture_) SDL_DestroyTexture(notice_texture_);
            notice_texture_ = SDL_CreateTexture(renderer_, format_, SDL_TEXTUREACCESS_STATIC, image.width, image.height);
            // Leaving here skips the two updates below, so the next frame tries the upload again.
            if (notice_texture_ == nullptr ||
                SDL_UpdateTexture(notice_texture_, nullptr, image.pixels.data(), image.width * 4) != 0)
                return;
            notice_version_ = notice_.version();
            notice_uploaded_ = true;
        }
        const SDL_Rect place{dst.x + image.x, dst.y + image.y, image.width, image.height};
        SDL_RenderCopy(renderer_, notice_texture_, nullptr, &place);
    }

    SDL_Renderer* renderer_;
    Scaling scaling_;
    std::string name_;
    Uint32 format_ = SDL_PIXELFORMAT_RGB888;
    PixelLayout layout_;
    bool targets_ = false;
    int max_texture_ = 4096;
    std::vector<Source> sources_;
    // Which of sources_ was shown last; compared by address only.
    const Source* current_ = nullptr;
    SDL_Texture* notice_texture_ = nullptr;  // one texel a pixel of the notice
    std::uint64_t notice_version_ = 0;
    bool notice_uploaded_ = false;
};

// The same sharp magnification done on the CPU straight into the window's pixels, which
// SDL hands to the X server by shared memory: without a GPU this is several times
// cheaper than a renderer, whose every path ends in a software rasteriser.
class SurfaceScreen final : public Screen {
public:
    // The window is borrowed and has to outlive the screen. Where its surface is not direct,
    // layout_ keeps its default until show() learns the layout of the staging surface.
    SurfaceScreen(SDL_Window* window, Scaling scaling, const RomFont& font)
        : Screen(font), window_(window), scaling_(scaling) {
        if (SDL_Surface* surface = SDL_GetWindowSurface(window_); surface && direct(surface))
            layout_ = layout_of(surface->format->format);
    }
    ~SurfaceScreen() override {
        if (staging_) SDL_FreeSurface(staging_);
    }
    SurfaceScreen(const SurfaceScreen&) = delete;
    SurfaceScreen& operator=(const SurfaceScreen&) = delete;

    const char* name() const override { return "window surface"; }
    PixelLayout layout() const override { return layout_; }
    bool takes_indices() const override { return true; }  // the scaler looks them up

    bool show(const PixelPicture& picture, const DirtyRect& changed, bool exposed) override {
        // Merged before anything can fail, so that changes from a call that returns early are
        // drawn by a later one.
        pending_ = merge(pending_, changed);
        // Fetched anew on each call, because SDL replaces the surface when the window is resized.
        SDL_Surface* surface = SDL_GetWindowSurface(window_);
        if (surface == nullptr || surface->w <= 0 || surface->h <= 0) return false;
        // 8 bits a component is what the scaler assumes; anything else goes through a
        // surface of that kind.
        SDL_Surface* target = surface;
        if (!direct(surface)) {
            if (!staging_ || staging_->w != surface->w || staging_->h != surface->h) {
                if (staging_) SDL_FreeSurface(staging_);
                staging_ = SDL_CreateRGBSurfaceWithFormat(0, surface->w, surface->h, 32, SDL_PIXELFORMAT_RGB888);
                // A new staging surface holds no picture yet, so it needs the black fill and a
                // full scaling.
                exposed = true;
            }
            if (!staging_) return false;
            target = staging_;
        }
        if (layout_of(target->format->format) != picture.layout()) {
            // The window's pixels changed their layout: the host scans out anew for it.
            layout_ = layout_of(target->format->format);
            return false;
        }
        const SDL_Rect dst = picture_rect(target->w, target->h, scaling_, shape_of(picture));
        // A square-dot picture's place changes with its width.
        const bool resized = surface != last_surface_ || surface->w != last_w_ || surface->h != last_h_ ||
                             !SDL_RectEquals(&dst, &last_dst_);
        // The scaler writes only inside dst, so the borders need black just when the place or the
        // surface is new or its content is in doubt.
        if (resized || exposed) SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 0, 0, 0));
        last_surface_ = surface;
        last_w_ = surface->w;
        last_h_ = surface->h;
        last_dst_ = dst;

        if (SDL_MUSTLOCK(target)) SDL_LockSurface(target);
        // The row offset is in bytes and dst.x in pixels: with a pitch of 4000, dst.y = 10 and
        // dst.x = 5 the picture starts at byte 40000 + 20.
        auto* origin = reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(target->pixels) +
                                                        static_cast<std::ptrdiff_t>(dst.y) * target->pitch) +
                       dst.x;
        DirtyRect drawn;
        {
            const CpuStopwatch watch(costs ? &costs->scaling : nullptr);
            drawn = scaler_.scale(picture, pending_, origin, target->pitch / 4, dst.w, dst.h, resized || exposed);
        }
        const CpuStopwatch watch(costs ? &costs->present : nullptr);
        // Cleared only now that the scaler has drawn these changes; the early returns above keep
        // them.
        pending_ = DirtyRect{};
        // The scaler reports corners relative to the picture, with x1 and y1 exclusive; SDL wants
        // a position in the window and a size.
        SDL_Rect rect{dst.x + drawn.x0, dst.y + drawn.y0, drawn.x1 - drawn.x0, drawn.y1 - drawn.y0};
        draw_notice(target, dst, resized || exposed, rect);
        if (SDL_MUSTLOCK(target)) SDL_UnlockSurface(target);
        if (target != surface) SDL_BlitSurface(target, resized || exposed ? nullptr : &rect, surface, &rect);
        // The borders were painted too, so the whole window is handed over, not just the
        // rectangle.
        if (resized || exposed) return SDL_UpdateWindowSurface(window_) == 0;
        return !drawn.empty() && SDL_UpdateWindowSurfaceRects(window_, &rect, 1) == 0;
    }

private:
    // Over what the scaler drew, wherever that reached the notice; `rect` grows to take it in.
    void draw_notice(SDL_Surface* target, const SDL_Rect& dst, bool everything, SDL_Rect& rect) {
        if (!notice_.shown()) return;
        const NoticeImage& image = notice_.image(dst.w, dst.h, layout_of(target->format->format));
        const SDL_Rect place{dst.x + image.x, dst.y + image.y, image.width, image.height};
        // Where the scaler did not touch the box, the notice drawn earlier is still in the
        // surface. If it touched even a corner, the whole box is drawn again.
        if (image.empty() || (!everything && !SDL_HasIntersection(&rect, &place))) return;
        // The rows are copied without clipping, so the image has to lie within the picture's
        // rectangle.
        for (int y = 0; y < image.height; ++y)
            std::copy_n(&image.pixels[static_cast<std::size_t>(y) * image.width], image.width,
                        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(target->pixels) +
                                                         static_cast<std::ptrdiff_t>(place.y + y) * target->pitch) +
                            place.x);
        SDL_UnionRect(&rect, &place, &rect);
    }

    // SDL's loss is how many of 8 bits a component lacks: 565 colour has a red loss of 3 and goes
    // through the staging surface.
    static bool direct(const SDL_Surface* surface) {
        return surface->format->BytesPerPixel == 4 && !surface->format->Rloss && !surface->format->Gloss &&
               !surface->format->Bloss;
    }

    SDL_Window* window_;
    Scaling scaling_;
    PixelLayout layout_;
    SDL_Surface* staging_ = nullptr;
    const SDL_Surface* last_surface_ = nullptr;
    int last_w_ = 0, last_h_ = 0;
    SDL_Rect last_dst_{};
    Scaler scaler_;
    DirtyRect pending_;  // changes not drawn yet
};

}  // namespace

// The screen owns the renderer from here on and destroys it with itself.
std::unique_ptr<Screen> make_renderer_screen(SDL_Renderer* renderer, Scaling scaling, const RomFont& font) {
    return std::make_unique<RendererScreen>(renderer, scaling, font);
}

std::unique_ptr<Screen> make_surface_screen(SDL_Window* window, Scaling scaling, const RomFont& font) {
    return std::make_unique<SurfaceScreen>(window, scaling, font);
}

RendererFacts renderer_facts(SDL_Renderer* renderer) {
    RendererFacts facts;
    // Set before the early return, so the user's choice is recorded even when no renderer came up.
    facts.chosen_by_user = env("SDL_RENDER_DRIVER") != nullptr;
    SDL_RendererInfo info{};
    if (renderer == nullptr || SDL_GetRendererInfo(renderer, &info) != 0) return facts;
    facts.created = true;
    facts.name = info.name ? info.name : "";
    // A prefix test, so that "opengles2" counts as well as "opengl". For other drivers gl_renderer
    // stays empty.
    if (facts.name.rfind("opengl", 0) == 0) {
        // The renderer's context is current: ask it who draws.
        using GetString = const unsigned char* (*)(unsigned int);
        // Looked up at run time, so the module need not link against OpenGL. A missing function or
        // a null string leaves gl_renderer empty.
        const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
        constexpr unsigned int gl_renderer = 0x1F01;
        if (const unsigned char* name = get_string ? get_string(gl_renderer) : nullptr)
            facts.gl_renderer = reinterpret_cast<const char*>(name);
    }
    return facts;
}

// The order of the tests decides. Without a renderer there is only the surface, whatever the user
// asked for; after that the user's choice wins, even for the "software" renderer. Next come the
// software drivers, known by SDL's name or by a part of OpenGL's renderer string, and what remains
// is taken to have a GPU.
ScreenKind choose_screen(const RendererFacts& facts) {
    if (!facts.created) return ScreenKind::surface;
    if (facts.chosen_by_user) return ScreenKind::renderer;
    if (facts.name == "software") return ScreenKind::surface;
    for (const char* soft : {"llvmpipe", "softpipe", "Software Rasterizer", "SWR", "lavapipe"})
        if (facts.gl_renderer.find(soft) != std::string::npos) return ScreenKind::surface;
    return ScreenKind::renderer;
}

}  // namespace pc
