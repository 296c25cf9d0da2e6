#include "hosts/record/video_file.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/rational.h>
#include <libswresample/swresample.h>
}

#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <vector>


namespace pc {
namespace {

constexpr AVRational frame_time{1, frame_hz};

// What each kind of file is made of. The lossless kind stores the RGB picture itself;
// the lossy kinds keep colour at half the size each way (4:2:0), which every player and
// phone decodes; the .mp4 in full (4:4:4) for editing, where a single pixel keeps its
// colour.
struct Settings {
    const char* muxer;
    const char* video_codec;
    AVPixelFormat pixels;
    const char* sound_codec;
    std::int64_t sound_bit_rate;
};

Settings settings_of(VideoKind kind, bool full_chroma) {
    switch (kind) {
    case VideoKind::mp4:
        return {"mp4", "libx264", full_chroma ? AV_PIX_FMT_YUV444P : AV_PIX_FMT_YUV420P, "aac", 128'000};
    case VideoKind::webm: return {"webm", "libvpx-vp9", AV_PIX_FMT_YUV420P, "libopus", 96'000};
    case VideoKind::mkv: break;
    }
    return {"matroska", "libx264rgb", AV_PIX_FMT_RGB24, "flac", 0};
}

std::string av_message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

// The file as FFmpeg's I/O sees it: our descriptor, written in full or failed.
int write_out(void* opaque, std::uint8_t* data, int size) {
    const int fd = *static_cast<int*>(opaque);
    int done = 0;
    while (done < size) {
        const ssize_t n = ::write(fd, data + done, static_cast<std::size_t>(size - done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return AVERROR(n < 0 ? errno : ENOSPC);
        done += static_cast<int>(n);
    }
    return size;
}

std::int64_t seek_out(void* opaque, std::int64_t offset, int whence) {
    const int fd = *static_cast<int*>(opaque);
    if (whence == AVSEEK_SIZE) {
        const off_t here = lseek(fd, 0, SEEK_CUR), end = lseek(fd, 0, SEEK_END);
        lseek(fd, here, SEEK_SET);
        return end < 0 ? AVERROR(errno) : end;
    }
    const off_t at = lseek(fd, offset, whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : at;
}

// --- What the container says of the file, set right where FFmpeg's muxers do not, in
// place and in the same bytes (the file grows from its start; nothing moves).

// The first bytes of the file, where the headers are.
std::vector<std::uint8_t> file_start(int fd) {
    std::vector<std::uint8_t> bytes(1 << 16);
    const ssize_t n = pread(fd, bytes.data(), bytes.size(), 0);
    bytes.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
    return bytes;
}

std::uint64_t big_endian(const std::uint8_t* p, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | p[i];
    return value;
}
void put_big_endian(std::uint8_t* p, int bytes, std::uint64_t value) {
    for (int i = bytes - 1; i >= 0; --i, value >>= 8) p[i] = static_cast<std::uint8_t>(value);
}

// MP4 boxes from `at` to `end`: f(type, offset, size) for each whole one.
template <class F>
void each_box(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t end, F&& f) {
    while (at + 8 <= end) {
        const std::uint64_t size = big_endian(&data[at], 4);
        if (size < 8 || size > end - at) return;  // a large or open-ended box: none of ours
        f(std::string(reinterpret_cast<const char*>(&data[at + 4]), 4), at, static_cast<std::size_t>(size));
        at += size;
    }
}

// A fragmented MP4's moov, written before its fragments, says a length of 0, and FFmpeg
// writes no mehd: players then learn the length only as they read the fragments. The
// movie's (mvhd), each track's (tkhd) and its media's (mdhd) set to the video's `frames`
// and the sound's `samples`.
void set_mp4_length(int fd, std::int64_t frames, std::int64_t samples) {
    std::vector<std::uint8_t> data = file_start(fd);
    std::size_t moov = 0, moov_size = 0;
    each_box(data, 0, data.size(), [&](const std::string& type, std::size_t at, std::size_t size) {
        if (type == "moov" && moov_size == 0) moov = at, moov_size = size;
    });
    if (moov_size == 0) return;
    // Version 1 boxes have 64-bit times: their fields stand further on.
    auto version = [&](std::size_t box) { return data[box + 8]; };
    auto set = [&](std::size_t at, bool wide, std::int64_t value) {
        put_big_endian(&data[at], wide ? 8 : 4, static_cast<std::uint64_t>(value));
    };
    std::int64_t movie_scale = 0;
    std::size_t mvhd = 0;
    auto in_units = [](std::int64_t count, std::int64_t per_second, std::int64_t scale) {
        return av_rescale_rnd(count, scale, per_second, AV_ROUND_UP);
    };
    std::int64_t longest = 0;  // in the movie's units
    each_box(data, moov + 8, moov + moov_size, [&](const std::string& type, std::size_t at, std::size_t size) {
        if (type != "mvhd" || size < (version(at) ? 40u : 28u)) return;
        mvhd = at;
        movie_scale = static_cast<std::int64_t>(big_endian(&data[at + (version(at) ? 28 : 20)], 4));
    });
    if (mvhd == 0 || movie_scale == 0) return;
    each_box(data, moov + 8, moov + moov_size, [&](const std::string& type, std::size_t trak, std::size_t trak_size) {
        if (type != "trak") return;
        std::size_t tkhd = 0, mdhd = 0;
        bool video = false, sound = false;
        each_box(data, trak + 8, trak + trak_size, [&](const std::string& t, std::size_t at, std::size_t size) {
            if (t == "tkhd" && size >= (version(at) ? 44u : 32u)) tkhd = at;
            if (t != "mdia") return;
            each_box(data, at + 8, at + size, [&](const std::string& u, std::size_t box, std::size_t box_size) {
                if (u == "mdhd" && box_size >= (version(box) ? 44u : 32u)) mdhd = box;
                if (u == "hdlr" && box_size >= 20) {
                    video = std::memcmp(&data[box + 16], "vide", 4) == 0;
                    sound = std::memcmp(&data[box + 16], "soun", 4) == 0;
                }
            });
        });
        if (tkhd == 0 || mdhd == 0 || !(video || sound)) return;
        const std::int64_t count = video ? frames : samples;
        const std::int64_t per_second = video ? frame_hz : VideoFile::audio_rate;
        const auto media_scale = static_cast<std::int64_t>(big_endian(&data[mdhd + (version(mdhd) ? 28 : 20)], 4));
        set(mdhd + (version(mdhd) ? 32 : 24), version(mdhd), in_units(count, per_second, media_scale));
        const std::int64_t in_movie = in_units(count, per_second, movie_scale);
        set(tkhd + (version(tkhd) ? 36 : 28), version(tkhd), in_movie);
        longest = std::max(longest, in_movie);
    });
    set(mvhd + (version(mvhd) ? 32 : 24), version(mvhd), longest);
    [[maybe_unused]] const ssize_t n = pwrite(fd, &data[moov], moov_size, static_cast<off_t>(moov));
}

// An EBML element's ID (its length marker kept) or size at `at`: the bytes it takes,
// 0 when it does not fit before `end`.
int ebml_number(const std::vector<std::uint8_t>& data, std::size_t at, std::size_t end, bool size,
                std::uint64_t& value) {
    if (at >= end || data[at] == 0) return 0;
    const int bytes = std::countl_zero(data[at]) + 1;
    if (bytes > (size ? 8 : 4) || end - at < static_cast<std::size_t>(bytes)) return 0;
    value = big_endian(&data[at], bytes);
    if (size) value &= (std::uint64_t{1} << (7 * bytes)) - 1;  // the length marker off
    return bytes;
}

// WebM says a video's shape only as the size it is shown at, and FFmpeg's WebM writer
// rounds it from the frame's: 1440 x 800 frames of pixels 20 wide to 27 tall become
// 1067 x 800, 1.33375. The exact 4:3 size, 1440 x 1080, takes the same bytes.
void set_webm_display(int fd, int width, int height) {
    std::vector<std::uint8_t> data = file_start(fd);
    constexpr std::uint64_t path[] = {0x18538067, 0x1654AE6B, 0xAE, 0xE0};  // Segment, Tracks, TrackEntry, Video
    constexpr std::uint64_t display_width = 0x54B0, display_height = 0x54BA;
    std::size_t first = data.size(), last = 0;  // what changed
    auto walk = [&](auto& self, std::size_t at, std::size_t end, std::size_t depth) -> void {
        while (at < end) {
            std::uint64_t id = 0, size = 0;
            const int id_bytes = ebml_number(data, at, end, false, id);
            const int size_bytes = id_bytes ? ebml_number(data, at + id_bytes, end, true, size) : 0;
            if (size_bytes == 0) return;
            const std::size_t body = at + id_bytes + size_bytes;
            // An unknown size (all ones: the Segment while it is written) runs to the end.
            const bool unknown = size == (std::uint64_t{1} << (7 * size_bytes)) - 1;
            const std::size_t body_end = unknown || size > end - body ? end : body + size;
            if (depth == std::size(path)) {
                const std::uint64_t value = id == display_width ? width : id == display_height ? height : 0;
                const std::size_t bytes = body_end - body;
                if (value && bytes >= 1 && bytes <= 8 && (bytes == 8 || value >> (8 * bytes) == 0)) {
                    put_big_endian(&data[body], static_cast<int>(bytes), value);
                    first = std::min(first, body);
                    last = std::max(last, body_end);
                }
            } else if (id == path[depth]) {
                self(self, body, body_end, depth + 1);
            }
            if (id == 0x1F43B675) return;  // a Cluster: the headers are behind
            at = body_end;
        }
    };
    walk(walk, 0, data.size(), 0);
    if (first < last) [[maybe_unused]] const ssize_t n = pwrite(fd, &data[first], last - first, static_cast<off_t>(first));
}

}  // namespace

VideoFile::~VideoFile() {
    swr_free(&resample_);
    for (Encoder* e : {&video_, &sound_}) {
        avcodec_free_context(&e->codec);
        av_frame_free(&e->frame);
    }
    av_packet_free(&packet_);
    avformat_free_context(format_);
    if (io_) av_freep(&io_->buffer);
    avio_context_free(&io_);
}

bool VideoFile::fail(const char* what, int code, std::string& error) {
    error = std::string(what) + ": " + av_message(code);
    return false;
}

bool VideoFile::open(int fd, VideoKind kind, bool real_time, bool full_chroma, std::string& error) {
    // The encoders' reports are for their developers; what fails is said by the error.
    av_log_set_level(AV_LOG_QUIET);
    fd_ = fd;
    kind_ = kind;
    full_chroma_ = full_chroma;
    const Settings settings = settings_of(kind, full_chroma);
    if (int r = avformat_alloc_output_context2(&format_, nullptr, settings.muxer, nullptr); r < 0)
        return fail("no container", r, error);
    constexpr int io_bytes = 1 << 16;
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(io_bytes));
    io_ = buffer ? avio_alloc_context(buffer, io_bytes, 1, &fd_, nullptr, write_out, seek_out) : nullptr;
    packet_ = av_packet_alloc();
    if (io_ == nullptr || packet_ == nullptr) {
        if (io_ == nullptr) av_free(buffer);
        return fail("cannot start the file", AVERROR(ENOMEM), error);
    }
    format_->pb = io_;
    // No creation time, no library versions, no random identifiers: the same run gives
    // the same bytes.
    format_->flags |= AVFMT_FLAG_CUSTOM_IO | AVFMT_FLAG_BITEXACT;
    // Opus's first samples lead in before the first picture: WebM keeps them as the codec's
    // delay instead of moving every stream later (the pictures start at 0).
    if (kind == VideoKind::webm) format_->avoid_negative_ts = AVFMT_AVOID_NEG_TS_DISABLED;
    if (!open_video(kind, real_time, error) || !open_sound(kind, error)) return false;

    AVDictionary* options = nullptr;
    // Fragments as end_part cuts them: a file cut short (a full disk, SIGKILL) still plays
    // to its last whole one. (The moov waits for the first, which gives the sound's and
    // the B-frames' start.)
    if (kind == VideoKind::mp4) av_dict_set(&options, "movflags", "+frag_custom+empty_moov+delay_moov+default_base_moof", 0);
    const int r = avformat_write_header(format_, &options);
    av_dict_free(&options);
    if (r < 0) return fail("cannot write the file's header", r, error);
    header_written_ = true;
    if (!flushed(error)) return false;
    if (kind == VideoKind::webm) set_webm_display(fd_, recording_width, recording_width * 3 / 4);
    whole_bytes_ = avio_tell(io_);
    next_part_ = frame_hz;
    return true;
}

bool VideoFile::flushed(std::string& error) {
    avio_flush(io_);
    if (io_->error < 0) return fail("cannot write", io_->error, error);
    return true;
}

// Everything before the frame `frames` goes into the file as a part of its own: what the
// interleaver holds, then the fragment or cluster the container keeps.
bool VideoFile::end_part(std::int64_t frames, std::string& error) {
    if (int r = av_interleaved_write_frame(format_, nullptr); r < 0) return fail("cannot write", r, error);
    // The MP4's first flush writes only its moov (delay_moov), the second the fragment.
    const int flushes = kind_ == VideoKind::mp4 && whole_frames_ == 0 ? 2 : 1;
    for (int i = 0; i < flushes; ++i)
        if (int r = av_write_frame(format_, nullptr); r < 0) return fail("cannot write", r, error);
    if (!flushed(error)) return false;
    whole_frames_ = frames;
    whole_bytes_ = avio_tell(io_);
    next_part_ = (frames / frame_hz + 1) * frame_hz;
    return true;
}

void VideoFile::amend_header(std::int64_t frames, std::int64_t samples) {
    if (kind_ == VideoKind::mp4) set_mp4_length(fd_, frames, samples);
    // The trailer writes the WebM's tracks again, as FFmpeg has them.
    if (kind_ == VideoKind::webm) set_webm_display(fd_, recording_width, recording_width * 3 / 4);
}

void VideoFile::cut_to_whole() {
    if (ftruncate(fd_, whole_bytes_) != 0) return;
    if (whole_frames_ > 0) amend_header(whole_frames_, whole_frames_ * audio_rate / frame_hz);
}

bool VideoFile::open_video(VideoKind kind, bool real_time, std::string& error) {
    const Settings settings = settings_of(kind, full_chroma_);
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.video_codec);
    if (codec == nullptr) {
        error = std::string("this FFmpeg has no ") + settings.video_codec + " encoder";
        return false;
    }
    AVCodecContext* c = video_.codec = avcodec_alloc_context3(codec);
    if (c == nullptr) return fail("no video encoder", AVERROR(ENOMEM), error);
    c->width = recording_width;
    c->height = recording_rows(kind);
    c->pix_fmt = settings.pixels;
    c->time_base = frame_time;
    c->framerate = {frame_hz, 1};
    // Shown at 4:3 whatever the rows.
    av_reduce(&c->sample_aspect_ratio.num, &c->sample_aspect_ratio.den, 4 * c->height, 3 * c->width, 1 << 16);
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_IEC61966_2_1;  // the picture is sRGB
    c->colorspace = kind == VideoKind::mkv ? AVCOL_SPC_RGB : AVCOL_SPC_BT709;
    c->color_range = kind == VideoKind::mkv ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
    // Each 4:2:0 value is the mean of its two by two pixels: it stands at their centre.
    if (settings.pixels == AV_PIX_FMT_YUV420P) c->chroma_sample_location = AVCHROMA_LOC_CENTER;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    // Measured on the intro, the hardest case (every dot changes every frame): see
    // docs/benchmarks.md. The thread counts are fixed, not the machine's: the recording's
    // own threads (the scan-outs, their conversion) share two cores with the encoder's,
    // each more encoder thread holds frames of its own, and every machine is to write the
    // same bytes (x264 writes its thread count into the stream).
    switch (kind) {
    case VideoKind::mkv:
        // Lossless.
        av_opt_set(c->priv_data, "preset", "ultrafast", 0);
        av_opt_set(c->priv_data, "x264-params", "cabac=1", 0);  // a third smaller for 40 % more time
        av_opt_set_int(c->priv_data, "qp", 0, 0);
        c->thread_count = 2;  // each more holds some 13 MB of frames, and is no faster on two cores
        break;
    case VideoKind::mp4:
        av_opt_set(c->priv_data, "preset", real_time ? "ultrafast" : "superfast", 0);
        av_opt_set_double(c->priv_data, "crf", 20, 0);
        // High (or High 4:4:4) at level 4.2, its bit rate and buffer held to the level's
        // limits: what players and phones decode.
        av_opt_set(c->priv_data, "profile", full_chroma_ ? "high444" : "high", 0);
        c->level = 42;
        c->rc_max_rate = full_chroma_ ? 200'000'000 : 62'500'000;
        c->rc_buffer_size = full_chroma_ ? 250'000'000 : 78'125'000;
        c->gop_size = frame_hz;  // a key frame a second: fragments and seeking
        // Two threads and one B-frame between pictures (ultrafast has none): the frames
        // x264 holds for more of either (some 20 MB each) would not fit in the memory a
        // recording keeps to. With full colour, for editing, every frame in order and one
        // thread.
        c->thread_count = full_chroma_ ? 1 : 2;
        if (!real_time) c->max_b_frames = full_chroma_ ? 0 : 1;
        break;
    case VideoKind::webm:
        // libvpx's fastest real-time speed (9: "cpu-used" stops at 8 in this FFmpeg).
        av_opt_set(c->priv_data, "deadline", "realtime", 0);
        av_opt_set_int(c->priv_data, "speed", 9, 0);
        av_opt_set_int(c->priv_data, "crf", 30, 0);
        av_opt_set_int(c->priv_data, "lag-in-frames", 0, 0);
        av_opt_set_int(c->priv_data, "tile-columns", 2, 0);  // for the decoders' threads
        c->bit_rate = 0;
        c->gop_size = frame_hz;
        c->thread_count = 1;  // a second adds little on two cores, and more than the memory left
        break;
    }
    if (int r = avcodec_open2(c, codec, nullptr); r < 0) return fail("cannot start the video encoder", r, error);
    video_.stream = avformat_new_stream(format_, nullptr);
    if (video_.stream == nullptr) return fail("no video stream", AVERROR(ENOMEM), error);
    video_.stream->time_base = frame_time;
    video_.stream->avg_frame_rate = {frame_hz, 1};
    video_.stream->r_frame_rate = {frame_hz, 1};
    video_.stream->sample_aspect_ratio = c->sample_aspect_ratio;  // what the containers write
    if (int r = avcodec_parameters_from_context(video_.stream->codecpar, c); r < 0)
        return fail("no video stream", r, error);

    return true;
}

bool VideoFile::open_sound(VideoKind kind, std::string& error) {
    const Settings settings = settings_of(kind, full_chroma_);
    const AVCodec* codec = avcodec_find_encoder_by_name(settings.sound_codec);
    if (codec == nullptr) {
        error = std::string("this FFmpeg has no ") + settings.sound_codec + " encoder";
        return false;
    }
    AVCodecContext* c = sound_.codec = avcodec_alloc_context3(codec);
    if (c == nullptr) return fail("no sound encoder", AVERROR(ENOMEM), error);
    c->sample_rate = audio_rate;
    c->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    c->sample_fmt = codec->sample_fmts ? codec->sample_fmts[0] : AV_SAMPLE_FMT_S16;
    c->time_base = {1, audio_rate};
    if (settings.sound_bit_rate) c->bit_rate = settings.sound_bit_rate;
    if (format_->oformat->flags & AVFMT_GLOBALHEADER) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    c->flags |= AV_CODEC_FLAG_BITEXACT;
    c->thread_count = 1;
    if (int r = avcodec_open2(c, codec, nullptr); r < 0) return fail("cannot start the sound encoder", r, error);
    sound_.stream = avformat_new_stream(format_, nullptr);
    if (sound_.stream == nullptr) return fail("no sound stream", AVERROR(ENOMEM), error);
    sound_.stream->time_base = c->time_base;
    if (int r = avcodec_parameters_from_context(sound_.stream->codecpar, c); r < 0)
        return fail("no sound stream", r, error);

    AVFrame* f = sound_.frame = av_frame_alloc();
    if (f == nullptr) return fail("no sound frame", AVERROR(ENOMEM), error);
    f->format = c->sample_fmt;
    f->sample_rate = c->sample_rate;
    f->ch_layout = AV_CHANNEL_LAYOUT_MONO;
    f->nb_samples = c->frame_size > 0 ? c->frame_size : 1024;
    if (int r = av_frame_get_buffer(f, 0); r < 0) return fail("no sound frame", r, error);

    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
    if (int r = swr_alloc_set_opts2(&resample_, &mono, c->sample_fmt, audio_rate, &mono, AV_SAMPLE_FMT_S16,
                                    audio_rate, 0, nullptr);
        r < 0)
        return fail("cannot convert the sound", r, error);
    if (int r = swr_init(resample_); r < 0) return fail("cannot convert the sound", r, error);
    return true;
}

bool VideoFile::write_picture(AVFrame* frame, std::int64_t index, std::string& error) {
    const AVCodecContext* c = video_.codec;
    frame->pts = index;
    frame->color_primaries = c->color_primaries;
    frame->color_trc = c->color_trc;
    frame->colorspace = c->colorspace;
    frame->color_range = c->color_range;
    return encode(video_, frame, error);
}

int VideoFile::pixel_format() const { return video_.codec ? video_.codec->pix_fmt : AV_PIX_FMT_NONE; }

bool VideoFile::write_sound(std::span<const std::int16_t> samples, std::string& error) {
    pending_.insert(pending_.end(), samples.begin(), samples.end());
    const int size = sound_.frame->nb_samples;
    while (pending_.size() >= static_cast<std::size_t>(size)) {
        if (!encode_sound_frame(size, error)) return false;
        pending_.erase(pending_.begin(), pending_.begin() + size);
    }
    return true;
}

// The first `samples` of pending_ as one frame of the sound codec.
bool VideoFile::encode_sound_frame(int samples, std::string& error) {
    AVFrame* f = sound_.frame;
    if (int r = av_frame_make_writable(f); r < 0) return fail("no sound frame", r, error);
    const auto* in = reinterpret_cast<const std::uint8_t*>(pending_.data());
    const int full = f->nb_samples;
    f->nb_samples = samples;
    const int converted = swr_convert(resample_, f->data, samples, &in, samples);
    if (converted < 0) {
        f->nb_samples = full;
        return fail("cannot convert the sound", converted, error);
    }
    f->pts = sound_pts_;
    sound_pts_ += samples;
    const bool ok = encode(sound_, f, error);
    f->nb_samples = full;
    return ok;
}

bool VideoFile::encode(Encoder& encoder, AVFrame* frame, std::string& error) {
    if (int r = avcodec_send_frame(encoder.codec, frame); r < 0) return fail("cannot encode", r, error);
    for (;;) {
        const int r = avcodec_receive_packet(encoder.codec, packet_);
        if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
        if (r < 0) return fail("cannot encode", r, error);
        if (&encoder == &video_) {
            // Every picture lasts a frame, the last one too (the container's length follows).
            if (packet_->duration == 0) packet_->duration = 1;
            // A part a second: the lossy kinds' at the key frame that begins it, for
            // seeking; Matroska's lossless clusters at any frame.
            const bool key = packet_->flags & AV_PKT_FLAG_KEY;
            if (packet_->pts >= next_part_ && (key || kind_ == VideoKind::mkv) && !end_part(packet_->pts, error)) {
                av_packet_unref(packet_);
                return false;
            }
            ++frames_;
        }
        av_packet_rescale_ts(packet_, encoder.codec->time_base, encoder.stream->time_base);
        packet_->stream_index = encoder.stream->index;
        if (int w = av_interleaved_write_frame(format_, packet_); w < 0) return fail("cannot write", w, error);
        if (io_->error < 0) return fail("cannot write", io_->error, error);
    }
}

bool VideoFile::close(std::string& error) {
    if (!header_written_) return true;
    header_written_ = false;
    if (!pending_.empty()) {
        const int rest = static_cast<int>(pending_.size());
        if (!encode_sound_frame(rest, error)) return false;
        pending_.clear();
    }
    if (!encode(video_, nullptr, error) || !encode(sound_, nullptr, error)) return false;
    if (int r = av_write_trailer(format_); r < 0) return fail("cannot finish the file", r, error);
    if (!flushed(error)) return false;
    amend_header(frames_, sound_pts_);
    whole_frames_ = frames_;
    whole_bytes_ = avio_tell(io_);
    return true;
}

}  // namespace pc
