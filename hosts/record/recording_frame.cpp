#include "hosts/record/recording_frame.h"

#include <array>
#include <cstring>

#include "hosts/record/recording.h"

namespace pc {

void scale_for_recording(const std::uint8_t* source, int w, int h, std::ptrdiff_t source_stride, int pixel_bytes,
                         std::uint8_t* out, std::ptrdiff_t out_stride) {
    std::array<int, recording_width> column{};  // byte offset of the dot each column shows
    for (int x = 0; x < recording_width; ++x) column[x] = x * w / recording_width * pixel_bytes;
    const std::size_t row_bytes = static_cast<std::size_t>(recording_width) * pixel_bytes;
    int drawn_line = -1;
    for (int y = 0; y < recording_height; ++y) {
        std::uint8_t* row = out + y * out_stride;
        const int line = y * h / recording_height;
        if (line == drawn_line) {
            std::memcpy(row, row - out_stride, row_bytes);
            continue;
        }
        drawn_line = line;
        const std::uint8_t* dots = source + line * source_stride;
        const int* from = column.data();  // plain pointers: the loop stays quick in a debug build
        if (pixel_bytes == 1) {
            for (int x = 0; x < recording_width; ++x) row[x] = dots[from[x]];
        } else {
            for (std::uint8_t* out_pixel = row; out_pixel < row + row_bytes; out_pixel += 3, ++from) {
                out_pixel[0] = dots[*from];
                out_pixel[1] = dots[*from + 1];
                out_pixel[2] = dots[*from + 2];
            }
        }
    }
}

void picture_for_recording(const Picture& picture, Picture& frame) {
    frame.width = recording_width;
    frame.height = recording_height;
    frame.rgb.resize(static_cast<std::size_t>(recording_width) * recording_height * 3);
    scale_for_recording(picture.rgb.data(), picture.width, picture.height, picture.width * 3, 3, frame.rgb.data(),
                        recording_width * 3);
}

}  // namespace pc
