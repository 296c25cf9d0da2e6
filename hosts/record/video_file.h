// A video file written with FFmpeg's libraries: the container and codecs the file's kind
// asks for, frames of the recordings' size at 70 a second, and a mono sound track. It is
// written in parts of a second (MP4 fragments, Matroska clusters), each whole in the file
// before the next begins, so that the file plays to its last whole part however its
// writing stops.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "hosts/record/recording.h"

struct AVCodecContext;
struct AVFormatContext;
struct AVFrame;
struct AVIOContext;
struct AVPacket;
struct AVStream;
struct SwrContext;

namespace pc {

class VideoFile {
public:
    static constexpr int audio_rate = 48'000;

    VideoFile() = default;
    ~VideoFile();
    VideoFile(const VideoFile&) = delete;
    VideoFile& operator=(const VideoFile&) = delete;

    // Starts the file on `fd`, a new file open for writing and seeking. `real_time`
    // chooses settings that keep up with a person watching; `full_chroma` keeps an .mp4's
    // colour at every pixel (4:4:4) rather than for each two by two (4:2:0).
    bool open(int fd, VideoKind kind, bool real_time, bool full_chroma, std::string& error);
    // The AVPixelFormat the video encoder takes.
    int pixel_format() const;
    // The frame at `index` (1/70 s), in that format.
    bool write_picture(AVFrame* frame, std::int64_t index, std::string& error);
    // The next samples of the sound track.
    bool write_sound(std::span<const std::int16_t> samples, std::string& error);
    // The encoders' last packets and the container's end, and what the file says of its
    // length and shape made exact.
    bool close(std::string& error);

    // The frames wholly in the file, from the first: all of them once closed, else those
    // of the parts written whole so far (0 while there is none: the file does not play).
    std::int64_t whole_frames() const { return whole_frames_; }
    // After a failed write: the file cut back to its whole parts, saying their length.
    void cut_to_whole();

private:
    struct Encoder {
        AVCodecContext* codec = nullptr;
        AVStream* stream = nullptr;
        AVFrame* frame = nullptr;
    };
    bool open_video(VideoKind kind, bool real_time, std::string& error);
    bool open_sound(VideoKind kind, std::string& error);
    bool encode(Encoder& encoder, AVFrame* frame, std::string& error);
    bool encode_sound_frame(int samples, std::string& error);
    bool end_part(std::int64_t frames, std::string& error);
    bool flushed(std::string& error);
    void amend_header(std::int64_t frames, std::int64_t samples);
    bool fail(const char* what, int code, std::string& error);

    int fd_ = -1;
    AVFormatContext* format_ = nullptr;
    AVIOContext* io_ = nullptr;
    AVPacket* packet_ = nullptr;
    Encoder video_, sound_;
    SwrContext* resample_ = nullptr;  // 16-bit samples to the sound codec's
    std::vector<std::int16_t> pending_;  // samples short of a whole sound frame
    std::int64_t sound_pts_ = 0;
    bool header_written_ = false;
    bool full_chroma_ = false;
    VideoKind kind_ = VideoKind::mkv;
    std::int64_t next_part_ = 0;     // the frame from which the next part may begin
    std::int64_t frames_ = 0;        // encoded and handed to the container
    std::int64_t whole_frames_ = 0;  // and in the file in whole parts
    std::int64_t whole_bytes_ = 0;   // where those parts end
};

}  // namespace pc
