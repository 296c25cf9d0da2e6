// A picture of the monitor brought to the recordings' one frame size by the rule in
// hosts/record/recording.h. FFmpeg-free, so that the window's 4:3 screenshots are the
// lossless recording's frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/display.h"

namespace pc {

// Scales a w x h image of 1 (a plane of Y, U or V) or 3 (RGB) `pixel_bytes` a pixel to
// recording_width x recording_height.
void scale_for_recording(const std::uint8_t* source, int w, int h, std::ptrdiff_t source_stride, int pixel_bytes,
                         std::uint8_t* out, std::ptrdiff_t out_stride);

// The whole RGB picture as a lossless recording's frame shows it.
void picture_for_recording(const Picture& picture, Picture& frame);

}  // namespace pc
