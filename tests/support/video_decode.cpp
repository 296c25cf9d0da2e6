/*
 * Pulls packets from a recording and hands them to a video and a sound decoder, stopping each time
 * a picture is ready; sound met on the way is converted and piled up. The reader's public calls
 * share that one pull loop and its position in the file, so the sound is complete only after the
 * pictures have been read to the end. Two free functions count frames without the reader: one
 * counts packets, even in a file still being written, the other asks the ffprobe program.
 */
#include "video_decode.h"

#include <cstdio>
#include <regex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}


namespace test {
namespace {

std::string message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

}  // namespace

// Owns the FFmpeg objects. Their free functions accept null, so a file that never opened is
// cleaned up the same way. One packet and one frame serve both streams, which is why each use ends
// in an unref.
struct VideoReader::State {
    AVFormatContext* format = nullptr;
    AVCodecContext* video = nullptr;
    AVCodecContext* sound = nullptr;
    int video_index = -1, sound_index = -1;
    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* to_rgb = nullptr;
    SwrContext* to_s16 = nullptr;
    std::string error;
    bool at_end = false;
    std::vector<std::int16_t> samples;

    ~State() {
        sws_freeContext(to_rgb);
        swr_free(&to_s16);
        av_frame_free(&frame);
        av_packet_free(&packet);
        avcodec_free_context(&video);
        avcodec_free_context(&sound);
        avformat_close_input(&format);
    }

    // Null with no error set when the file has no such stream. When the decoder cannot be opened,
    // avcodec_free_context also sets `c` to null, so the caller never gets a half-open one.
    AVCodecContext* open(AVMediaType type, int& index) {
        index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (index < 0) return nullptr;
        const AVCodecParameters* par = format->streams[index]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        AVCodecContext* c = avcodec_alloc_context3(decoder);
        if (c) c->thread_count = 0;  // as many as the machine has
        if (!c || avcodec_parameters_to_context(c, par) < 0 || avcodec_open2(c, decoder, nullptr) < 0) {
            error = "cannot open a decoder";
            avcodec_free_context(&c);
        }
        return c;
    }

    // Borrows the frame that pictures use. It runs only after the video decoder had no picture to
    // give, so none is overwritten.
    void take_sound() {
        while (sound && avcodec_receive_frame(sound, frame) == 0) {
            if (!to_s16) {
                AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                // Set up from the first frame of sound. The rate is the same on both sides, so
                // only the sample format and channels change, and room for nb_samples is enough.
                swr_alloc_set_opts2(&to_s16, &mono, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                    static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                swr_init(to_s16);
            }
            const std::size_t at = samples.size();
            samples.resize(at + static_cast<std::size_t>(frame->nb_samples));
            auto* out = reinterpret_cast<std::uint8_t*>(samples.data() + at);
            const int got = swr_convert(to_s16, &out, frame->nb_samples,
                                        const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
            // Cut back to what was really written; a failed conversion, being negative, adds
            // nothing.
            samples.resize(at + static_cast<std::size_t>(std::max(got, 0)));
            av_frame_unref(frame);
        }
    }

    // A decoded picture is in `frame`; false when the file has no more.
    bool next_video_frame() {
        for (;;) {
            // Drain first, then feed: one packet may yield no picture yet, and a decoder can hold
            // several back. A packet is read only when nothing is waiting.
            if (video && avcodec_receive_frame(video, frame) == 0) return true;
            if (at_end) return false;
            const int r = av_read_frame(format, packet);
            if (r < 0) {
                if (r != AVERROR_EOF) error = "read: " + message(r);
                at_end = true;
                // A null packet tells a decoder that no more will come, so it gives up the
                // pictures it held back; the loop then fetches them one by one. Sound is drained
                // at once, as no later packet would prompt it.
                if (video) avcodec_send_packet(video, nullptr);
                if (sound) avcodec_send_packet(sound, nullptr);
                take_sound();
                continue;
            }
            if (packet->stream_index == video_index && video) {
                // The error is kept, but reading goes on with the next packet.
                if (int s = avcodec_send_packet(video, packet); s < 0) error = "decode: " + message(s);
            } else if (packet->stream_index == sound_index && sound) {
                if (avcodec_send_packet(sound, packet) >= 0) take_sound();
            }
            av_packet_unref(packet);
        }
    }
};

VideoReader::VideoReader(const std::filesystem::path& path) : s_(std::make_unique<State>()) {
    av_log_set_level(AV_LOG_QUIET);
    if (int r = avformat_open_input(&s_->format, path.c_str(), nullptr, nullptr); r < 0) {
        s_->error = "cannot open " + path.string() + ": " + message(r);
        // Makes next() and all_times() end at once, before they would read from a format that is
        // null.
        s_->at_end = true;
        return;
    }
    if (int r = avformat_find_stream_info(s_->format, nullptr); r < 0) s_->error = "no stream info: " + message(r);
    s_->video = s_->open(AVMEDIA_TYPE_VIDEO, s_->video_index);
    s_->sound = s_->open(AVMEDIA_TYPE_AUDIO, s_->sound_index);
}

VideoReader::~VideoReader() = default;

const std::string& VideoReader::error() const { return s_->error; }
std::string VideoReader::container() const { return s_->format ? s_->format->iformat->name : ""; }
std::string VideoReader::video_codec() const { return s_->video ? avcodec_get_name(s_->video->codec_id) : ""; }
std::string VideoReader::sound_codec() const { return s_->sound ? avcodec_get_name(s_->sound->codec_id) : ""; }
int VideoReader::width() const { return s_->video ? s_->video->width : 0; }
int VideoReader::height() const { return s_->video ? s_->video->height : 0; }
int VideoReader::sound_rate() const { return s_->sound ? s_->sound->sample_rate : 0; }
int VideoReader::rate_num() const { return s_->video ? s_->format->streams[s_->video_index]->avg_frame_rate.num : 0; }
int VideoReader::rate_den() const { return s_->video ? s_->format->streams[s_->video_index]->avg_frame_rate.den : 0; }
std::string VideoReader::pixel_format() const {
    const char* name = s_->video ? av_get_pix_fmt_name(s_->video->pix_fmt) : nullptr;
    return name ? name : "";
}
std::string VideoReader::profile() const {
    const char* name = s_->video ? avcodec_profile_name(s_->video->codec_id, s_->video->profile) : nullptr;
    return name ? name : "";
}
int VideoReader::level() const { return s_->video ? s_->video->level : 0; }
double VideoReader::pixel_aspect() const {
    if (!s_->video) return 0;
    // An unknown shape comes back with numerator 0 and counts as square pixels; 6:5 gives 1.2.
    const AVRational sar = av_guess_sample_aspect_ratio(s_->format, s_->format->streams[s_->video_index], nullptr);
    return sar.num ? av_q2d(sar) : 1.0;
}
const std::vector<std::int16_t>& VideoReader::sound() const { return s_->samples; }

bool VideoReader::next(std::vector<std::uint8_t>& rgb, double& seconds) {
    if (!s_->next_video_frame()) return false;
    AVFrame* f = s_->frame;
    // Timestamps count in units of the stream's time base: 40 at 1/1000 is 0.04 s.
    seconds = static_cast<double>(f->best_effort_timestamp) * av_q2d(s_->format->streams[s_->video_index]->time_base);
    // Returns the same context while size and format stay as they were, and replaces it when they
    // change. Input and output have one size, so nothing is scaled.
    s_->to_rgb = sws_getCachedContext(s_->to_rgb, f->width, f->height, static_cast<AVPixelFormat>(f->format), f->width,
                                      f->height, AV_PIX_FMT_RGB24, SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT,
                                      nullptr, nullptr, nullptr);
    const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
    // BT.709 coefficients, with full range out and the input range taken from the frame.
    // Brightness 0 and 1 << 16 for contrast and saturation, which is 1.0 in 16.16 fixed point,
    // leave the picture unadjusted.
    sws_setColorspaceDetails(s_->to_rgb, matrix, f->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0, 1 << 16, 1 << 16);
    rgb.resize(static_cast<std::size_t>(f->width) * f->height * 3);
    std::uint8_t* planes[1] = {rgb.data()};
    // Rows follow each other without padding, so pixel (x, y) starts at (y * width + x) * 3.
    const int stride[1] = {f->width * 3};
    sws_scale(s_->to_rgb, f->data, f->linesize, 0, f->height, planes, stride);
    av_frame_unref(f);
    return true;
}

namespace {

// A recording still being written has no name yet: it is the file without one that a
// process holds open in the recording's folder (as /proc shows it: "FOLDER/#INODE
// (deleted)"), else, where files are made with a name of their own, ".NAME.XXXXXX".
std::filesystem::path file_being_written(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    std::error_code ec;
    // The links in /proc show resolved paths, so the folder must be resolved too before they are
    // compared.
    const std::string folder = fs::canonical(path.parent_path(), ec).string() + "/#";
    for (const auto& process : fs::directory_iterator("/proc", ec)) {
        const std::string pid = process.path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        std::error_code none;
        // A process whose descriptors may not be listed gives an empty iteration and is passed
        // over.
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", none)) {
            const std::string target = fs::read_symlink(fd.path(), none).string();
            // The link under /proc is returned, not its target: opening it reaches the file
            // although no folder names it.
            if (target.starts_with(folder) && target.ends_with(" (deleted)")) return fd.path();
        }
    }
    const std::string part = "." + path.filename().string() + ".";
    for (const auto& e : fs::directory_iterator(path.parent_path(), ec))
        if (e.path().filename().string().starts_with(part)) return e.path();
    return {};
}

}  // namespace

std::size_t recorded_frames(const std::filesystem::path& path) {
    std::filesystem::path file = path;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) file = file_being_written(path);
    if (file.empty()) return 0;
    av_log_set_level(AV_LOG_QUIET);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, file.c_str(), nullptr, nullptr) < 0) return 0;
    std::size_t count = 0;
    const int video = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    AVPacket* packet = av_packet_alloc();
    // Stops at the end or at the first packet that cannot be read, so a file cut short counts up
    // to there.
    while (video >= 0 && packet && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == video) ++count;
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&format);
    return count;
}

long ffprobe_frames(const std::filesystem::path& path) {
    const std::string quoted = "'" + std::regex_replace(path.string(), std::regex("'"), "'\\''") + "'";
    const std::string command = "ffprobe -v error -count_frames -select_streams v -show_entries "
                                "stream=nb_read_frames -of csv=p=0 " + quoted + " 2>&1";
    std::FILE* out = popen(command.c_str(), "r");
    if (out == nullptr) return -1;
    std::string said;
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, out)) said += buffer;
    // Standard error is merged into the output, so a message brings in a character that is no
    // digit and gives -1, as do no output and a failing exit status. "250" and a newline give 250.
    if (pclose(out) != 0 || said.empty() || said.find_first_not_of("0123456789\n") != std::string::npos) return -1;
    return std::stol(said);
}

// Starts where reading stands, so pictures already taken by next() are missing from the list.
// Nothing is converted to RGB, but the sound is gathered as usual.
std::vector<double> VideoReader::all_times() {
    std::vector<double> times;
    while (s_->next_video_frame()) {
        times.push_back(static_cast<double>(s_->frame->best_effort_timestamp) *
                        av_q2d(s_->format->streams[s_->video_index]->time_base));
        av_frame_unref(s_->frame);
    }
    return times;
}

}  // namespace test
