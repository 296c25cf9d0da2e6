#include "hosts/window/x11_screen.h"

#include <SDL_syswm.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XShm.h>
#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <bit>

#include "hosts/window/scaler.h"

namespace pc {
namespace {

bool attach_failed = false;
int note_attach_failure(Display*, XErrorEvent*) {
    attach_failed = true;
    return 0;
}

// The picture's place in the window as an image in memory the X server shares. SDL's
// window surface does the same but waits for the server after every put (a round trip
// a frame); this one asks the server to say when a put is done and waits only when the
// next picture is to be drawn into the image before it has said so, which at 70 pictures
// a second it has long before.
class X11ShmScreen final : public Screen {
public:
    X11ShmScreen(SDL_Window* window, Display* display, ::Window xwindow, Scaling scaling, const RomFont& font)
        : Screen(font), window_(window), display_(display), xwindow_(xwindow), scaling_(scaling) {
        XWindowAttributes attributes{};
        XGetWindowAttributes(display_, xwindow_, &attributes);
        visual_ = attributes.visual;
        depth_ = attributes.depth;
        completion_ = XShmGetEventBase(display_) + ShmCompletion;
        gc_ = XCreateGC(display_, xwindow_, 0, nullptr);
        XSetForeground(display_, gc_, BlackPixel(display_, DefaultScreen(display_)));
    }
    ~X11ShmScreen() override {
        release_image();
        XFreeGC(display_, gc_);
    }
    X11ShmScreen(const X11ShmScreen&) = delete;
    X11ShmScreen& operator=(const X11ShmScreen&) = delete;

    // Made once, to see that the server takes images of this kind from this process.
    bool usable() {
        // SDL may take a DirectColor visual (for gamma ramps), whose colour maps it keeps
        // straight, as its own window surface assumes.
        if (visual_ == nullptr || (visual_->c_class != TrueColor && visual_->c_class != DirectColor)) return false;
        if (!make_image(16, 16)) return false;
        layout_.red_shift = std::countr_zero(visual_->red_mask);
        layout_.green_shift = std::countr_zero(visual_->green_mask);
        layout_.blue_shift = std::countr_zero(visual_->blue_mask);
        layout_.alpha = 0;
        // 8 bits a component in 32-bit pixels, in this processor's byte order: what the
        // scaler writes.
        return image_->bits_per_pixel == 32 && (visual_->red_mask | visual_->green_mask | visual_->blue_mask) == 0xFFFFFF &&
               image_->byte_order == (std::endian::native == std::endian::little ? LSBFirst : MSBFirst);
    }

    const char* name() const override { return "X shared memory"; }

    // One read of the connection: the server's word that the last put is done is taken
    // here; anything else is SDL's to take.
    bool events_waiting() override {
        int queued = XEventsQueued(display_, QueuedAfterReading);
        XEvent event;
        while (queued > 0) {
            XPeekEvent(display_, &event);
            if (event.type != completion_) return true;
            XNextEvent(display_, &event);
            --queued;
        }
        return false;
    }
    PixelLayout layout() const override { return layout_; }
    bool takes_indices() const override { return true; }  // the scaler looks them up

    bool show(const PixelPicture& picture, const DirtyRect& changed, bool exposed) override {
        pending_ = merge(pending_, changed);
        int w = 0, h = 0;
        SDL_GetWindowSize(window_, &w, &h);
        if (w <= 0 || h <= 0) return false;
        const SDL_Rect dst = picture_rect(w, h, scaling_, shape_of(picture));
        const bool resized = w != window_w_ || h != window_h_ || dst.w != image_w_ || dst.h != image_h_;
        if (resized && !make_image(dst.w, dst.h)) return false;
        image_w_ = dst.w;
        image_h_ = dst.h;
        window_w_ = w;
        window_h_ = h;
        const bool everything = resized || exposed;
        if (everything) fill_bars(dst);
        // The server may still read the last picture out of the image.
        if (put_pending_ && LastKnownRequestProcessed(display_) < put_request_) {
            const CpuStopwatch watch(costs ? &costs->present : nullptr);
            XSync(display_, False);
        }
        put_pending_ = false;
        DirtyRect drawn;
        {
            const CpuStopwatch watch(costs ? &costs->scaling : nullptr);
            drawn = scaler_.scale(picture, pending_, reinterpret_cast<std::uint32_t*>(image_->data),
                                  image_->bytes_per_line / 4, dst.w, dst.h, everything);
        }
        pending_ = DirtyRect{};
        drawn = draw_notice(dst, everything, drawn);
        const CpuStopwatch watch(costs ? &costs->present : nullptr);
        if (drawn.empty()) {
            if (everything) XFlush(display_);
            return everything;
        }
        put_request_ = NextRequest(display_);
        XShmPutImage(display_, xwindow_, gc_, image_, drawn.x0, drawn.y0, dst.x + drawn.x0, dst.y + drawn.y0,
                     static_cast<unsigned>(drawn.x1 - drawn.x0), static_cast<unsigned>(drawn.y1 - drawn.y0), True);
        put_pending_ = true;
        XFlush(display_);
        return true;
    }

private:
    // An image of the picture's size, each row on a 64-byte boundary.
    bool make_image(int w, int h) {
        release_image();
        const int padded = (w + 15) & ~15;
        image_ = XShmCreateImage(display_, visual_, static_cast<unsigned>(depth_), ZPixmap, nullptr, &shm_,
                                 static_cast<unsigned>(padded), static_cast<unsigned>(h));
        if (image_ == nullptr) return false;
        shm_.shmid = shmget(IPC_PRIVATE, static_cast<std::size_t>(image_->bytes_per_line) * h, IPC_CREAT | 0600);
        if (shm_.shmid < 0) {
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        shm_.shmaddr = image_->data = static_cast<char*>(shmat(shm_.shmid, nullptr, 0));
        shm_.readOnly = True;
        attach_failed = false;
        // A server that cannot reach this process's memory (over the network) says so here.
        const auto previous = XSetErrorHandler(note_attach_failure);
        const bool attached = shm_.shmaddr != reinterpret_cast<char*>(-1) && XShmAttach(display_, &shm_);
        XSync(display_, False);
        XSetErrorHandler(previous);
        // Gone once both sides let go of it.
        shmctl(shm_.shmid, IPC_RMID, nullptr);
        if (!attached || attach_failed) {
            if (shm_.shmaddr != reinterpret_cast<char*>(-1)) shmdt(shm_.shmaddr);
            image_->data = nullptr;
            XDestroyImage(image_);
            image_ = nullptr;
            return false;
        }
        put_pending_ = false;
        return true;
    }

    void release_image() {
        if (image_ == nullptr) return;
        XShmDetach(display_, &shm_);
        XSync(display_, False);
        shmdt(shm_.shmaddr);
        image_->data = nullptr;
        XDestroyImage(image_);
        image_ = nullptr;
    }

    // Over what the scaler drew, wherever that reached the notice: the part of the image
    // to put, grown to take the notice in.
    DirtyRect draw_notice(const SDL_Rect& dst, bool everything, DirtyRect drawn) {
        if (!notice_.shown()) return drawn;
        const NoticeImage& image = notice_.image(dst.w, dst.h, layout_);
        const DirtyRect place{image.x, image.y, image.x + image.width, image.y + image.height};
        const bool meets = place.x0 < drawn.x1 && drawn.x0 < place.x1 && place.y0 < drawn.y1 && drawn.y0 < place.y1;
        if (image.empty() || (!everything && !meets)) return drawn;
        for (int y = 0; y < image.height; ++y)
            std::copy_n(&image.pixels[static_cast<std::size_t>(y) * image.width], image.width,
                        reinterpret_cast<std::uint32_t*>(image_->data + static_cast<std::ptrdiff_t>(image.y + y) *
                                                                            image_->bytes_per_line) +
                            image.x);
        return merge(drawn, place);
    }

    // The window around the picture, black.
    void fill_bars(const SDL_Rect& dst) {
        XRectangle bars[4];
        int n = 0;
        const auto bar = [&](int x, int y, int w, int h) {
            if (w > 0 && h > 0)
                bars[n++] = XRectangle{static_cast<short>(x), static_cast<short>(y), static_cast<unsigned short>(w),
                                       static_cast<unsigned short>(h)};
        };
        bar(0, 0, window_w_, dst.y);
        bar(0, dst.y + dst.h, window_w_, window_h_ - dst.y - dst.h);
        bar(0, dst.y, dst.x, dst.h);
        bar(dst.x + dst.w, dst.y, window_w_ - dst.x - dst.w, dst.h);
        if (n > 0) XFillRectangles(display_, xwindow_, gc_, bars, n);
    }

    SDL_Window* window_;
    Display* display_;
    ::Window xwindow_;
    Scaling scaling_;
    Visual* visual_ = nullptr;
    int depth_ = 0;
    int completion_ = 0;
    GC gc_;
    XShmSegmentInfo shm_{};
    XImage* image_ = nullptr;
    PixelLayout layout_;
    int window_w_ = 0, window_h_ = 0;
    int image_w_ = 0, image_h_ = 0;  // the picture's size in the window (a square-dot picture's changes with its width)
    unsigned long put_request_ = 0;
    bool put_pending_ = false;
    Scaler scaler_;
    DirtyRect pending_;
};

}  // namespace

std::unique_ptr<Screen> make_x11_shm_screen(SDL_Window* window, Scaling scaling, const RomFont& font) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return nullptr;
    Display* display = info.info.x11.display;
    if (!XShmQueryExtension(display)) return nullptr;
    auto screen = std::make_unique<X11ShmScreen>(window, display, info.info.x11.window, scaling, font);
    if (!screen->usable()) return nullptr;
    return screen;
}

std::optional<bool> x11_direct_rendering(SDL_Window* window) {
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return std::nullopt;
    for (const char* name : {"DRI3", "DRI2", "NV-GLX"}) {
        int opcode = 0, event = 0, error = 0;
        if (XQueryExtension(info.info.x11.display, name, &opcode, &event, &error)) return true;
    }
    return false;
}

}  // namespace pc
