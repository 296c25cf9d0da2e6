// The monitor's pictures as a video encoder's frames: every dot's colour converted once,
// at the picture's own size, then spread by the recordings' scaling rule
// (hosts/record/recording.h) into the frame. With full chroma that is the same as
// converting the scaled picture; 4:2:0 keeps for each two by two pixels the mean of their
// colours, as converting the scaled picture with a box filter would.
#pragma once

#include <string>

#include "machine/display.h"

struct AVBufferPool;
struct AVFrame;
struct SwsContext;

namespace pc {

class FrameConverter {
public:
    // `pixel_format`: the encoder's AVPixelFormat, RGB24, YUV444P or YUV420P; `rows`:
    // the frame's (recording_rows).
    FrameConverter(int pixel_format, int rows) : pixels_(pixel_format), rows_(rows) {}
    ~FrameConverter();
    FrameConverter(const FrameConverter&) = delete;
    FrameConverter& operator=(const FrameConverter&) = delete;

    // A new frame of the picture, for the caller to free. Null and a message when there
    // is no memory for it.
    AVFrame* convert(const Picture& picture, std::string& error);
    // The last frame again, sharing its pixels: for a picture that has not changed.
    AVFrame* repeat(std::string& error);

private:
    bool draw(const Picture& picture, AVFrame* frame, std::string& error);

    int pixels_;
    int rows_;
    SwsContext* sws_ = nullptr;
    AVFrame* native_ = nullptr;     // the picture in the encoder's pixels, at its own size
    AVBufferPool* pool_ = nullptr;  // the frames' pixels, used again once the encoder is done
    AVFrame* last_ = nullptr;
};

}  // namespace pc
