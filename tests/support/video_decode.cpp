#include "video_decode.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/pixdesc.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace test {
namespace {

std::string message(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return text;
}

struct Stream {
    int index = -1;
    AVCodecContext* codec = nullptr;
    ~Stream() { avcodec_free_context(&codec); }
    bool open(AVFormatContext* format, AVMediaType type, std::string& error) {
        index = av_find_best_stream(format, type, -1, -1, nullptr, 0);
        if (index < 0) return true;
        const AVCodecParameters* par = format->streams[index]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        codec = avcodec_alloc_context3(decoder);
        if (!codec || avcodec_parameters_to_context(codec, par) < 0 || avcodec_open2(codec, decoder, nullptr) < 0) {
            error = "cannot open the decoder";
            return false;
        }
        return true;
    }
};

}  // namespace

DecodedVideo decode_video(const std::filesystem::path& path,
                          const std::function<void(std::size_t, const std::vector<std::uint8_t>&)>& picture) {
    DecodedVideo out;
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    if (int r = avformat_open_input(&format, path.c_str(), nullptr, nullptr); r < 0) {
        out.error = "cannot open: " + message(r);
        return out;
    }
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> format_owner(
        format, [](AVFormatContext* f) { avformat_close_input(&f); });
    if (int r = avformat_find_stream_info(format, nullptr); r < 0) {
        out.error = "no stream info: " + message(r);
        return out;
    }
    out.container = format->iformat->name;
    Stream video, sound;
    if (!video.open(format, AVMEDIA_TYPE_VIDEO, out.error) || !sound.open(format, AVMEDIA_TYPE_AUDIO, out.error))
        return out;
    if (video.index >= 0) {
        const AVStream* st = format->streams[video.index];
        out.video_codec = avcodec_get_name(st->codecpar->codec_id);
        out.width = st->codecpar->width;
        out.height = st->codecpar->height;
        out.rate_num = st->avg_frame_rate.num;
        out.rate_den = st->avg_frame_rate.den;
    }
    if (sound.index >= 0) {
        out.sound_codec = avcodec_get_name(format->streams[sound.index]->codecpar->codec_id);
        out.sound_rate = format->streams[sound.index]->codecpar->sample_rate;
    }

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    SwsContext* to_rgb = nullptr;
    SwrContext* to_s16 = nullptr;
    std::vector<std::uint8_t> rgb;
    auto take_frames = [&](Stream& s) {
        while (avcodec_receive_frame(s.codec, frame) == 0) {
            if (s.index == video.index) {
                const double tb = av_q2d(format->streams[video.index]->time_base);
                out.frame_seconds.push_back(static_cast<double>(frame->best_effort_timestamp) * tb);
                if (picture) {
                    const auto pixels = static_cast<AVPixelFormat>(frame->format);
                    to_rgb = sws_getCachedContext(to_rgb, frame->width, frame->height, pixels, frame->width,
                                                  frame->height, AV_PIX_FMT_RGB24,
                                                  SWS_POINT | SWS_ACCURATE_RND | SWS_FULL_CHR_H_INT, nullptr,
                                                  nullptr, nullptr);
                    const int* matrix = sws_getCoefficients(SWS_CS_ITU709);
                    sws_setColorspaceDetails(to_rgb, matrix, frame->color_range == AVCOL_RANGE_JPEG, matrix, 1, 0,
                                             1 << 16, 1 << 16);
                    rgb.resize(static_cast<std::size_t>(frame->width) * frame->height * 3);
                    std::uint8_t* planes[1] = {rgb.data()};
                    const int stride[1] = {frame->width * 3};
                    sws_scale(to_rgb, frame->data, frame->linesize, 0, frame->height, planes, stride);
                    picture(out.frame_seconds.size() - 1, rgb);
                }
            } else {
                if (!to_s16) {
                    AVChannelLayout mono = AV_CHANNEL_LAYOUT_MONO;
                    swr_alloc_set_opts2(&to_s16, &mono, AV_SAMPLE_FMT_S16, frame->sample_rate, &frame->ch_layout,
                                        static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
                    swr_init(to_s16);
                }
                const std::size_t at = out.sound.size();
                out.sound.resize(at + static_cast<std::size_t>(frame->nb_samples));
                auto* dst = reinterpret_cast<std::uint8_t*>(out.sound.data() + at);
                const int got = swr_convert(to_s16, &dst, frame->nb_samples,
                                            const_cast<const std::uint8_t**>(frame->extended_data), frame->nb_samples);
                out.sound.resize(at + static_cast<std::size_t>(std::max(got, 0)));
            }
            av_frame_unref(frame);
        }
    };
    int r = 0;
    while ((r = av_read_frame(format, packet)) >= 0) {
        Stream* s = packet->stream_index == video.index ? &video : packet->stream_index == sound.index ? &sound : nullptr;
        if (s && avcodec_send_packet(s->codec, packet) >= 0) take_frames(*s);
        av_packet_unref(packet);
    }
    if (r != AVERROR_EOF) out.error = "read: " + message(r);
    for (Stream* s : {&video, &sound}) {
        if (!s->codec) continue;
        avcodec_send_packet(s->codec, nullptr);
        take_frames(*s);
    }
    sws_freeContext(to_rgb);
    swr_free(&to_s16);
    av_frame_free(&frame);
    av_packet_free(&packet);
    return out;
}

}  // namespace test
