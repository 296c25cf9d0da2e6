// A picture of the monitor brought to a recording's frame by the rule in
// hosts/record/recording.h: recording_width columns, `rows` rows. FFmpeg-free, so that
// the window's 4:3 screenshots are the lossless recording's frames.
#pragma once

#include <cstddef>
#include <cstdint>

#include "machine/display.h"

namespace pc {

// Scales a w x h image of 1 (a plane of Y, U or V) or 3 (RGB) `pixel_bytes` a pixel.
void scale_for_recording(const std::uint8_t* source, int w, int h, std::ptrdiff_t source_stride, int pixel_bytes,
                         std::uint8_t* out, std::ptrdiff_t out_stride, int rows);

// A plane of U or V of a w x h image as 4:2:0 keeps it for the scaled frame: each value
// (recording_width / 2 x rows / 2 of them) the mean of the four pixels it stands for,
// each of which shows its dot by the rule.
void subsample_for_recording(const std::uint8_t* source, int w, int h, std::ptrdiff_t source_stride,
                             std::uint8_t* out, std::ptrdiff_t out_stride, int rows);

// The whole RGB picture as a lossless recording's frame shows it.
void picture_for_recording(const Picture& picture, Picture& frame);

}  // namespace pc
