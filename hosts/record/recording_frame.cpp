/*
 * Brings source images to the recording's size by picking dots, without blending, except for
 * colour planes that are halved. Both scalers map a column x to dot x * w / recording_width and a
 * row y to line y * h / rows, so luma and halved colour agree on which dot a pixel shows.
 * picture_for_recording sizes the destination and then runs the plain scaler over packed RGB.
 */
#include "hosts/record/recording_frame.h"

#include <array>
#include <cstring>

#include "hosts/record/recording.h"

namespace pc {

void scale_for_recording(const std::uint8_t* source, int w, int h, std::ptrdiff_t source_stride, int pixel_bytes,
                         std::uint8_t* out, std::ptrdiff_t out_stride, int rows) {
    std::array<int, recording_width> column{};  // byte offset of the dot each column shows
    // The division comes before the multiplication, so an offset always lands on a pixel's first
    // byte.
    for (int x = 0; x < recording_width; ++x) column[x] = x * w / recording_width * pixel_bytes;
    const std::size_t row_bytes = static_cast<std::size_t>(recording_width) * pixel_bytes;
    int drawn_line = -1;
    for (int y = 0; y < rows; ++y) {
        std::uint8_t* row = out + y * out_stride;
        const int line = y * h / rows;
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

void subsample_for_recording(const std::uint8_t* source, int w, int h, std::ptrdiff_t source_stride,
                             std::uint8_t* out, std::ptrdiff_t out_stride, int rows) {
    constexpr int half_width = recording_width / 2;
    std::array<int, recording_width> column{};  // the dot each pixel column shows
    for (int x = 0; x < recording_width; ++x) column[x] = x * w / recording_width;
    // A scan line's sums of each two columns' dots, kept for the next row that shows it.
    struct Sums {
        int line = -1;
        std::array<std::uint16_t, half_width> of{};
    } sums[2];
    auto sums_of = [&](int line) -> const std::uint16_t* {
        Sums& s = sums[line & 1];  // the two lines of a row are next to each other
        if (s.line != line) {
            const std::uint8_t* dots = source + line * source_stride;
            for (int x = 0; x < half_width; ++x) s.of[x] = static_cast<std::uint16_t>(dots[column[2 * x]] + dots[column[2 * x + 1]]);
            s.line = line;
        }
        return s.of.data();
    };
    for (int y = 0; y < rows / 2; ++y) {
        const std::uint16_t* top = sums_of(2 * y * h / rows);
        // This call must not overwrite top's sums: with h no greater than rows the two lines are
        // equal or adjacent, hence in different slots.
        const std::uint16_t* bottom = sums_of((2 * y + 1) * h / rows);
        std::uint8_t* row = out + y * out_stride;
        // Adding 2 rounds to nearest: dots 10, 11, 11, 11 sum to 43, and 45 >> 2 gives 11.
        for (int x = 0; x < half_width; ++x) row[x] = static_cast<std::uint8_t>((top[x] + bottom[x] + 2) >> 2);
    }
}

void picture_for_recording(const Picture& picture, Picture& frame) {
    // The size is overwritten before the source's is read, so frame must not be picture itself.
    frame.width = recording_width;
    frame.height = recording_height;
    frame.rgb.resize(static_cast<std::size_t>(recording_width) * recording_height * 3);
    scale_for_recording(picture.rgb.data(), picture.width, picture.height, picture.width * 3, 3, frame.rgb.data(),
                        recording_width * 3, recording_height);
}

}  // namespace pc
