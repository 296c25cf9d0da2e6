// Reading a recording back with FFmpeg's decoders: every picture as RGB, the sound as
// 16-bit samples, and what the container says of its streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace test {

struct DecodedVideo {
    std::string error;  // empty when the whole file was read
    std::string container, video_codec, sound_codec;
    int width = 0, height = 0;
    int rate_num = 0, rate_den = 0;  // the video stream's frame rate
    std::vector<double> frame_seconds;  // each picture's presentation time
    std::vector<std::int16_t> sound;    // mono
    int sound_rate = 0;
};

// Decodes the file; `picture(index, rgb)` gets each picture (width x height x 3 bytes),
// converted to RGB by the colour matrix and range the file declares.
DecodedVideo decode_video(const std::filesystem::path& path,
                          const std::function<void(std::size_t, const std::vector<std::uint8_t>&)>& picture = {});

}  // namespace test
