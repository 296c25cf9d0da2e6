// Reading a recording back with FFmpeg's decoders: the pictures one at a time as RGB, the
// sound as 16-bit samples, and what the container says of its streams.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace test {

class VideoReader {
public:
    explicit VideoReader(const std::filesystem::path& path);
    ~VideoReader();
    VideoReader(const VideoReader&) = delete;
    VideoReader& operator=(const VideoReader&) = delete;

    // Empty while everything read so far decoded.
    const std::string& error() const;
    std::string container() const, video_codec() const, sound_codec() const;
    int width() const, height() const, sound_rate() const;
    int rate_num() const, rate_den() const;  // the video stream's frame rate
    // What the video stream says of itself: its pixels ("yuv420p"), the codec's profile
    // ("High") and level (42 for 4.2), and the shape of its pixels (width / height).
    std::string pixel_format() const, profile() const;
    int level() const;
    double pixel_aspect() const;

    // The next picture (width x height x 3 bytes, converted by the colour matrix and
    // range the file declares) and its presentation time; false at the end.
    bool next(std::vector<std::uint8_t>& rgb, double& seconds);
    // Reads to the end; every picture's time.
    std::vector<double> all_times();
    // The sound decoded so far (all of it after the last picture), mono.
    const std::vector<std::int16_t>& sound() const;

private:
    struct State;
    std::unique_ptr<State> s_;
};

// The pictures a recording holds so far, counted without decoding them: how far a
// recording has come while it is written (a file without a name yet, which the recording
// process holds open in its folder) or once it is done; 0 while there is none that can
// be read.
std::size_t recorded_frames(const std::filesystem::path& path);

// The video frames ffprobe (FFmpeg's own reader, another program than this) decodes from
// a file; -1 when it cannot read it or says anything on standard error.
long ffprobe_frames(const std::filesystem::path& path);

}  // namespace test
