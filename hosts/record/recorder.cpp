// The recorder module (kelwarn-record.so). The machine's thread only takes each frame's
// scan-out; two threads of the recording's own follow it, one turning pictures into
// frames (colours, scaling) and sound, one encoding and writing them, so that a run goes
// on while the encoder works. Every frame is kept: when the encoder falls behind by a
// few frames the machine waits for it. However the run ends, the file is finished (see
// hosts/record/run_signals.h).
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/frame.h>
}

#include "hosts/output/bell.h"
#include "hosts/output/printable.h"
#include "hosts/output/standard_output.h"
#include "hosts/record/recording.h"
#include "hosts/files/safe_file.h"
#include "hosts/output/vga_fonts.h"
#include "hosts/record/frame_converter.h"
#include "hosts/record/run_signals.h"
#include "hosts/record/video_file.h"
#include "hosts/settings/settings.h"
#include "machine/scanout.h"

namespace pc {
namespace {

// A queue between two threads, holding at most `capacity` items. Once stopped (the
// consumer cannot go on), items are dropped unless they must get through.
template <class T>
class Channel {
public:
    explicit Channel(std::size_t capacity) : capacity_(capacity) {}

    // False when the item was dropped.
    bool push(T&& item, bool must_arrive = false) {
        std::unique_lock lock(mutex_);
        if (!must_arrive) room_.wait(lock, [this] { return items_.size() < capacity_ || stopped_; });
        if (stopped_ && !must_arrive) return false;
        items_.push_back(std::move(item));
        ready_.notify_one();
        return true;
    }
    T pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        T item = std::move(items_.front());
        items_.pop_front();
        room_.notify_one();
        return item;
    }
    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }
    bool stopped() {
        const std::lock_guard lock(mutex_);
        return stopped_;
    }

private:
    const std::size_t capacity_;
    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<T> items_;
    bool stopped_ = false;
};

// What the machine hands on: a frame's picture (none when it is the last one again) or a
// bell, at its instant.
struct Shown {
    enum class Kind { picture, bell, end } kind;
    std::uint64_t frame = 0;
    Micros t = 0;
    Picture picture;
};

// What the encoder writes: a frame, the sound up to an instant, or the end.
struct Job {
    enum class Kind { picture, sound, end } kind;
    AVFrame* frame = nullptr;  // owned by the job
    std::int64_t index = 0;
    std::vector<std::int16_t> samples;
};

// The pictures the machine's side and the converter can hold between them: the queue's
// four, the one being converted, the one being scanned.
constexpr std::size_t shown_capacity = 4;
constexpr std::size_t spare_pictures = shown_capacity + 2;

class Recorder;
std::mutex live_mutex;
std::vector<Recorder*> live;  // every recorder, until destroyed

class Recorder final : public Recording {
public:
    Recorder(const RecordingOptions& options, VideoKind kind) : options_(options), kind_(kind) {}

    ~Recorder() override {
        finish({});
        const std::lock_guard lock(live_mutex);
        if (const auto at = std::find(live.begin(), live.end(), this); at != live.end()) live.erase(at);
    }

    // Takes nothing more (`why`: how the run ended, for the file's line, when it was not
    // ended in order) and waits until the file is complete.
    void finish(const std::string& why) {
        if (finished_) return;
        if (!ended_) {
            end_reason_ = why;
            stop_taking();
        }
        if (converter_.joinable()) converter_.join();
        else jobs_.push({Job::Kind::end, nullptr, 0, {}}, true);  // the converter never started
        if (encoder_.joinable()) encoder_.join();
        finished_ = true;
    }

    bool start(Machine& machine, std::string& error) {
        if (!file_.create(options_.path, error)) return false;
        const bool full_chroma = setting_text("PC_RECORD_CHROMA") == "444";
        if (!video_.open(file_.fd(), kind_, options_.real_time, full_chroma, error)) {
            error = "cannot record to " + printable(options_.path) + ": " + error;
            return false;
        }
        // Text is drawn with the VGA fonts; without them a warning, and text shows no glyphs.
        if (std::string why; !machine.font.loaded && !load_vga_fonts(machine.font, why))
            std::fprintf(stderr, "%s\n", why.c_str());
        // The first frame is the next one the machine shows (Machine::attach).
        first_frame_ = next_picture_frame(machine.now());
        next_frame_ = first_frame_;
        encoder_ = std::thread([this] { encode(); });
        converter_ = std::thread([this] { convert(); });
        const std::lock_guard lock(live_mutex);
        live.push_back(this);
        return true;
    }

    void picture(const Machine& machine, std::uint64_t frame) override {
        if (!counted_.load()) {
            recording_in_progress();
            counted_.store(true);
        }
        if (const int signal = take_ending_signal()) throw ProgramExit{128 + signal, true};
        show(machine, frame);
    }

    void bell(const Machine& machine) override {
        if (!shown_.stopped()) shown_.push({Shown::Kind::bell, 0, machine.now(), {}});
    }

    void end(const Machine& machine) override {
        if (ended_) return;
        // The screen as the program left it, in the frame after the last one shown.
        show(machine, next_frame_);
        stop_taking();
    }

private:
    void show(const Machine& machine, std::uint64_t frame) {
        if (shown_.stopped()) return;
        Shown item{Shown::Kind::picture, frame, machine.now(), {}};
        // Scanned only when it changed, and then only where (as the window does); a scan
        // that changed no dot goes as no picture, the last frame again.
        if (const PictureStamp stamp = picture_stamp(machine, frame); stamp != stamp_) {
            scan_out_pixels(machine, frame, pixels_);
            if (!pixels_.dirty().empty() || !picture_sent_) {
                item.picture = spare_picture();
                rgb_picture(pixels_, item.picture);
                picture_sent_ = true;
            }
            stamp_ = stamp;
        }
        next_frame_ = frame + 1;
        shown_.push(std::move(item));
    }

    void stop_taking() {
        ended_ = true;
        shown_.push({Shown::Kind::end, 0, 0, {}}, true);
    }

    Picture spare_picture() {
        const std::lock_guard lock(spare_mutex_);
        if (spare_.empty()) return {};
        Picture p = std::move(spare_.back());
        spare_.pop_back();
        return p;
    }
    // Only a picture's buffer is worth keeping, and no more of them than can be on their
    // way at once: an unchanged frame, which carries none, must not bury the buffers
    // under empty ones, each further change then taking a new buffer for good.
    void recycle(Picture&& picture) {
        if (picture.rgb.capacity() == 0) return;
        const std::lock_guard lock(spare_mutex_);
        if (spare_.size() < spare_pictures) spare_.push_back(std::move(picture));
    }

    // Sound and pictures run on one clock: sample 0 is the first frame's start.
    std::uint64_t sample_at(Micros t) const {
        const Micros origin = frame_start_us(first_frame_);
        return t <= origin ? 0 : (t - origin) * VideoFile::audio_rate / 1'000'000;
    }
    void sound_until(std::uint64_t sample) {
        if (sample <= samples_made_) return;
        Job job{Job::Kind::sound, nullptr, 0, {}};
        job.samples.resize(sample - samples_made_);
        bells_.render(samples_made_, job.samples);
        samples_made_ = sample;
        jobs_.push(std::move(job));
    }

    // The converting thread: pictures into frames, bells into sound.
    void convert() {
        FrameConverter converter(video_.pixel_format(), recording_rows(kind_));
        std::int64_t frames = 0;
        for (;;) {
            Shown item = shown_.pop();
            if (item.kind == Shown::Kind::end) break;
            if (item.kind == Shown::Kind::bell) {
                bells_.ring(sample_at(item.t));
                continue;
            }
            sound_until(sample_at(item.t));
            std::string error;
            AVFrame* frame = item.picture.rgb.empty() ? converter.repeat(error) : converter.convert(item.picture, error);
            if (frame) {
                frames = static_cast<std::int64_t>(item.frame - first_frame_) + 1;
                if (!jobs_.push({Job::Kind::picture, frame, frames - 1, {}})) av_frame_free(&frame);
            } else {
                fail(error);
            }
            recycle(std::move(item.picture));
        }
        sound_until(static_cast<std::uint64_t>(frames) * VideoFile::audio_rate / frame_hz);
        jobs_.push({Job::Kind::end, nullptr, 0, {}}, true);
    }

    // The file under its name once it plays, so that a process killed (SIGKILL) leaves
    // what it had written whole.
    void place_when_it_plays() {
        if (file_.placed() || place_failed_ || video_.whole_frames() == 0) return;
        std::string why;
        place_failed_ = !file_.place(true, why);  // tried again at the end, and told then
    }

    // The encoding thread: everything into the file, which is kept if it plays.
    void encode() {
        std::string error;
        bool write_failed = false;
        for (;;) {
            Job job = jobs_.pop();
            if (job.kind == Job::Kind::end) break;
            if (!write_failed) {
                const bool ok = job.kind == Job::Kind::picture ? video_.write_picture(job.frame, job.index, error)
                                                               : video_.write_sound(job.samples, error);
                if (ok) {
                    place_when_it_plays();
                } else {
                    write_failed = true;
                    fail({});
                }
            }
            av_frame_free(&job.frame);
        }
        // The converter stopped (no memory): what it handed on is finished as a whole file.
        std::string stopped;
        {
            const std::lock_guard lock(spare_mutex_);
            stopped = failure_;
        }
        if (!write_failed && !video_.close(error)) write_failed = true;
        if (write_failed) video_.cut_to_whole();
        const std::int64_t frames = video_.whole_frames();
        std::string why;
        const bool kept = frames > 0 && file_.commit(why);
        if (frames == 0) file_.discard();
        auto length = [](std::int64_t n) {
            char text[64];
            std::snprintf(text, sizeof text, "%lld frames, %.1f s", static_cast<long long>(n),
                          static_cast<double>(n) / frame_hz);
            return std::string(text);
        };
        std::string line;
        if (write_failed || !stopped.empty()) {
            const std::string cause = write_failed ? error : stopped;
            line = kept ? "recording " + printable(options_.path) + " stopped: " + cause + "; its first " +
                              length(frames) + " are kept, and play"
                        : "recording not saved: " + printable(options_.path) + ": " + cause +
                              (frames == 0 ? " before a whole second of it was written" : "; " + why);
        } else if (!kept) {
            line = "recording not saved: " + (frames == 0 ? printable(options_.path) + ": no frame was recorded" : why);
        } else {
            // Said when asked for, and whenever the run was cut short: where the file is.
            std::string cut = end_reason_;
            if (cut.empty() && ending_signal_taken()) cut = "the run was ended by " + signal_name(ending_signal());
            if (!options_.announce && cut.empty()) return tell({});
            std::error_code ec;
            const std::filesystem::path shown = std::filesystem::absolute(options_.path, ec).lexically_normal();
            line = "recording saved: " + printable(ec ? options_.path : shown.string()) + " (" + length(frames) + ")" +
                   (cut.empty() ? "" : ": ") + cut;
        }
        tell(line);
    }

    // Said, and then the signals no longer wait for this file (a signal that came while it
    // was finished is given on now: the window at its last screen closes).
    void tell(const std::string& line) {
        if (!line.empty()) {
            std::fprintf(stderr, "%s\n", line.c_str());
            if (options_.told) options_.told(line);
        }
        if (counted_.exchange(false)) recording_finished();
    }

    // Nothing more is taken: what is on its way is dropped, the end still comes through.
    void fail(const std::string& why) {
        if (!why.empty()) {
            const std::lock_guard lock(spare_mutex_);
            if (failure_.empty()) failure_ = why;
        }
        shown_.stop();
        jobs_.stop();
    }

    const RecordingOptions options_;
    const VideoKind kind_;
    NewFile file_;
    VideoFile video_;  // the encoding thread's, once started
    Channel<Shown> shown_{shown_capacity};
    Channel<Job> jobs_{2};
    std::thread converter_, encoder_;

    // The machine's side.
    PixelPicture pixels_;
    PictureStamp stamp_;
    bool picture_sent_ = false;
    std::uint64_t first_frame_ = 0;
    std::uint64_t next_frame_ = 0;
    bool ended_ = false;
    std::atomic<bool> counted_{false};  // among the recordings the signals wait for, until the file is done
    bool finished_ = false;
    std::string end_reason_;  // set before the end goes to the converter
    std::mutex spare_mutex_;
    std::vector<Picture> spare_;  // scan-outs the converter is done with
    std::string failure_;         // why the converter stopped

    // The encoding thread's.
    bool place_failed_ = false;

    // The converting thread's.
    BellTrack bells_{VideoFile::audio_rate};
    std::uint64_t samples_made_ = 0;
};

// Every recording of the process that is not yet complete, for a run that ends without
// coming back.
void finish_all(const char* why) {
    const std::lock_guard lock(live_mutex);
    for (Recorder* recorder : live) recorder->finish(why);
}

Recording* start(Machine& machine, const RecordingOptions& options, std::string& error) {
    std::string reason;
    if (!recording_path_usable(options.path, reason)) {
        error = "cannot record to " + printable(options.path) + ": expected " + printable(reason);
        return nullptr;
    }
    auto recorder = std::make_unique<Recorder>(options, *video_kind_of(options.path));
    if (!recorder->start(machine, error)) return nullptr;
    return recorder.release();
}

}  // namespace
}  // namespace pc

extern "C" __attribute__((visibility("default"))) const void* kelwarn_recorder_module() {
    static const pc::RecorderModule module{pc::recorder_module_abi, sizeof(pc::Machine), sizeof(pc::RecordingOptions),
                                           pc::start, pc::finish_all, pc::ending_signal};
    return &module;
}
