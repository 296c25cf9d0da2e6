/*
 * Builds frames ready for a video encoder out of packed RGB pictures. RGB output is scaled
 * straight into the frame; for YUV, libswscale first converts the colours into native_ at the
 * picture's own size, and each plane is then scaled or averaged into place. The pixel format and
 * rows are fixed for the object's life, so one buffer pool serves every frame. last_ holds its own
 * reference to the newest frame, which lets repeat() answer without drawing.
 */
#include "hosts/record/frame_converter.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <cerrno>

#include "hosts/record/recording.h"
#include "hosts/record/recording_frame.h"

namespace pc {

// Uninitialising the pool only marks it for release: libavutil frees it when the last buffer comes
// back, so frames the encoder still holds stay valid after the converter is gone.
FrameConverter::~FrameConverter() {
    av_frame_free(&last_);
    av_frame_free(&native_);
    sws_freeContext(sws_);
    av_buffer_pool_uninit(&pool_);
}

AVFrame* FrameConverter::convert(const Picture& picture, std::string& error) {
    const bool rgb = pixels_ == AV_PIX_FMT_RGB24;
    const bool subsampled = pixels_ == AV_PIX_FMT_YUV420P;
    const std::size_t plane_bytes = static_cast<std::size_t>(recording_width) * rows_ * (rgb ? 3 : 1);
    // 4:2:0 halves the chroma planes both ways, hence a quarter of the bytes: at 1440 x 1080,
    // 1,555,200 for luma and 388,800 for each chroma plane, 2,332,800 in one buffer.
    const std::size_t chroma_bytes = rgb ? 0 : subsampled ? plane_bytes / 4 : plane_bytes;
    if (pool_ == nullptr) pool_ = av_buffer_pool_init(plane_bytes + 2 * chroma_bytes, av_buffer_alloc);
    AVFrame* frame = av_frame_alloc();
    if (frame) frame->buf[0] = pool_ ? av_buffer_pool_get(pool_) : nullptr;
    if (frame == nullptr || frame->buf[0] == nullptr) {
        av_frame_free(&frame);
        error = "no memory for a frame";
        return nullptr;
    }
    frame->format = pixels_;
    frame->width = recording_width;
    frame->height = rows_;
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = recording_width * (rgb ? 3 : 1);
    for (int plane = 1; plane < (rgb ? 1 : 3); ++plane) {
        frame->data[plane] = frame->buf[0]->data + plane_bytes + (plane - 1) * chroma_bytes;
        frame->linesize[plane] = subsampled ? recording_width / 2 : recording_width;
    }
    frame->extended_data = frame->data;
    if (!draw(picture, frame, error)) {
        av_frame_free(&frame);
        return nullptr;
    }
    // Replaced only once the drawing has succeeded, so a failed picture leaves the earlier frame
    // to repeat. The clone shares the buffer, which keeps the pool from handing it out again while
    // last_ refers to it.
    av_frame_free(&last_);
    last_ = av_frame_clone(frame);
    return frame;
}

AVFrame* FrameConverter::repeat(std::string& error) {
    if (AVFrame* same = last_ ? av_frame_clone(last_) : nullptr) return same;
    error = last_ ? "no memory for a frame" : "no frame to repeat";
    return nullptr;
}

bool FrameConverter::draw(const Picture& picture, AVFrame* frame, std::string& error) {
    const int stride = picture.width * 3;
    if (pixels_ == AV_PIX_FMT_RGB24) {
        scale_for_recording(picture.rgb.data(), picture.width, picture.height, stride, 3, frame->data[0],
                            frame->linesize[0], rows_);
        return true;
    }
    // Every dot's colour in full: 4:2:0's means are taken while spreading.
    const AVPixelFormat pixels = pixels_ == AV_PIX_FMT_YUV420P ? AV_PIX_FMT_YUV444P : static_cast<AVPixelFormat>(pixels_);
    // Set up again only when the picture's size changes, as on a change of video mode.
    if (!native_ || native_->width != picture.width || native_->height != picture.height) {
        av_frame_free(&native_);
        native_ = av_frame_alloc();
        if (native_) {
            native_->format = pixels;
            native_->width = picture.width;
            native_->height = picture.height;
        }
        sws_ = sws_getCachedContext(sws_, picture.width, picture.height, AV_PIX_FMT_RGB24, picture.width,
                                    picture.height, pixels, SWS_POINT | SWS_ACCURATE_RND, nullptr, nullptr, nullptr);
        if (!native_ || av_frame_get_buffer(native_, 0) < 0 || !sws_) {
            error = "cannot convert the pictures";
            // With native_ null the next picture comes through this setup again instead of using a
            // half-made one.
            av_frame_free(&native_);
            return false;
        }
        // The picture is sRGB; the video says BT.709 in the limited range players expect.
        const int* bt709 = sws_getCoefficients(SWS_CS_ITU709);
        // Full range in, limited range out: black becomes luma 16 and white 235. 1 << 16 is 1.0 in
        // fixed point, leaving contrast and saturation as they are.
        sws_setColorspaceDetails(sws_, bt709, 1, bt709, 0, 0, 1 << 16, 1 << 16);
    }
    const std::uint8_t* source[1] = {picture.rgb.data()};
    sws_scale(sws_, source, &stride, 0, picture.height, native_->data, native_->linesize);
    for (int plane = 0; plane < 3; ++plane) {
        if (plane > 0 && pixels_ == AV_PIX_FMT_YUV420P)
            subsample_for_recording(native_->data[plane], picture.width, picture.height, native_->linesize[plane],
                                    frame->data[plane], frame->linesize[plane], rows_);
        else
            scale_for_recording(native_->data[plane], picture.width, picture.height, native_->linesize[plane], 1,
                                frame->data[plane], frame->linesize[plane], rows_);
    }
    return true;
}

}  // namespace pc
