// The recorder module (kelwarn-record.so). The machine's thread only takes each frame's
// scan-out; a thread of the recording's own scales, encodes and writes it, so a run goes
// on while the encoder works. Every frame is kept: when the encoder falls behind by a
// few frames the machine waits for it.
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "hosts/common/bell.h"
#include "hosts/common/recording.h"
#include "hosts/common/safe_file.h"
#include "hosts/common/vga_fonts.h"
#include "hosts/record/video_file.h"
#include "machine/scanout.h"

namespace pc {
namespace {

constexpr std::size_t pictures_in_flight = 6;

class Recorder final : public Recording {
public:
    Recorder(const RecordingOptions& options, VideoKind kind) : options_(options), kind_(kind) {}

    ~Recorder() override {
        if (!ended_) push({Item::Kind::end, 0, 0, {}});
        if (worker_.joinable()) worker_.join();
    }

    bool start(Machine& machine, std::string& error) {
        if (!file_.create(options_.path, error)) return false;
        if (!video_.open(file_.fd(), kind_, options_.real_time, error)) {
            error = "cannot record to " + options_.path + ": " + error;
            return false;
        }
        // Text is drawn with the VGA fonts; without them a warning, and text shows no glyphs.
        if (std::string why; !machine.font.loaded && !load_vga_fonts(machine.font, why))
            std::fprintf(stderr, "%s\n", why.c_str());
        // The first frame is the next one the machine shows (Machine::watch_display).
        first_frame_ = frame_at(machine.now());
        if (picture_instant_us(first_frame_) < machine.now()) ++first_frame_;
        next_frame_ = first_frame_;
        worker_ = std::thread([this] { run(); });
        return true;
    }

    void picture(const Machine& machine, std::uint64_t frame) override {
        if (stopped_) return;
        Item item{Item::Kind::picture, frame, machine.now(), spare_picture()};
        scan_out_at_frame(machine, frame, item.picture);
        next_frame_ = frame + 1;
        push(std::move(item));
    }

    void bell(const Machine& machine) override {
        if (!stopped_) push({Item::Kind::bell, 0, machine.now(), {}});
    }

    void end(const Machine& machine) override {
        if (ended_) return;
        // The screen as the program left it, in the frame after the last one shown.
        if (!stopped_) picture(machine, next_frame_);
        ended_ = true;
        push({Item::Kind::end, 0, 0, {}});
    }

private:
    struct Item {
        enum class Kind { picture, bell, end } kind;
        std::uint64_t frame;
        Micros t;
        Picture picture;
    };

    Picture spare_picture() {
        const std::lock_guard lock(mutex_);
        if (spare_.empty()) return {};
        Picture p = std::move(spare_.back());
        spare_.pop_back();
        return p;
    }

    void push(Item item) {
        std::unique_lock lock(mutex_);
        if (item.kind == Item::Kind::picture) {
            room_.wait(lock, [this] { return pictures_queued_ < pictures_in_flight || stopped_; });
            if (stopped_) return;
            ++pictures_queued_;
        }
        items_.push_back(std::move(item));
        ready_.notify_one();
    }

    Item pop() {
        std::unique_lock lock(mutex_);
        ready_.wait(lock, [this] { return !items_.empty(); });
        Item item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

    void recycle(Picture picture) {
        const std::lock_guard lock(mutex_);
        --pictures_queued_;
        spare_.push_back(std::move(picture));
        room_.notify_one();
    }

    // Sound and pictures run on one clock: sample 0 is the first frame's start.
    std::uint64_t sample_at(Micros t) const {
        const Micros origin = frame_start_us(first_frame_);
        return t <= origin ? 0 : (t - origin) * VideoFile::audio_rate / 1'000'000;
    }

    bool sound_until(std::uint64_t sample, std::string& error) {
        if (sample <= samples_written_) return true;
        sound_.resize(sample - samples_written_);
        bells_.render(samples_written_, sound_);
        samples_written_ = sample;
        return video_.write_sound(sound_, error);
    }

    bool take(Item& item, std::string& error) {
        if (item.kind == Item::Kind::bell) {
            bells_.ring(sample_at(item.t));
            return true;
        }
        if (!sound_until(sample_at(item.t), error)) return false;
        const auto index = static_cast<std::int64_t>(item.frame - first_frame_);
        if (!video_.write_picture(item.picture, index, error)) return false;
        frames_written_ = index + 1;
        return true;
    }

    void run() {
        std::string error;
        bool failed = false;
        for (;;) {
            Item item = pop();
            if (item.kind == Item::Kind::end) break;
            if (!failed && !take(item, error)) {
                failed = true;
                stop();
            }
            if (item.kind == Item::Kind::picture) recycle(std::move(item.picture));
        }
        const auto frames = static_cast<std::uint64_t>(frames_written_);
        if (!failed) failed = !sound_until(frames * VideoFile::audio_rate / frame_hz, error) || !video_.close(error);
        std::string why;
        const bool kept = file_.commit(why, frames > 0) && !failed;
        if (failed) {
            std::fprintf(stderr, "recording %s stopped: %s%s\n", options_.path.c_str(), error.c_str(),
                         frames > 0 ? "; what was recorded until then is kept" : "");
        } else if (!kept) {
            std::fprintf(stderr, "recording not saved: %s\n", why.c_str());
        } else if (options_.announce) {
            std::error_code ec;
            const std::filesystem::path shown = std::filesystem::absolute(options_.path, ec).lexically_normal();
            std::fprintf(stderr, "recording saved: %s (%llu frames, %.1f s)\n", (ec ? options_.path : shown.string()).c_str(),
                         static_cast<unsigned long long>(frames), static_cast<double>(frames) / frame_hz);
        }
    }

    void stop() {
        const std::lock_guard lock(mutex_);
        stopped_ = true;
        room_.notify_all();
    }

    const RecordingOptions options_;
    const VideoKind kind_;
    NewFile file_;
    VideoFile video_;
    std::thread worker_;

    // The machine's side.
    std::uint64_t first_frame_ = 0;
    std::uint64_t next_frame_ = 0;
    bool ended_ = false;

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<Item> items_;
    std::vector<Picture> spare_;
    std::size_t pictures_queued_ = 0;
    std::atomic<bool> stopped_ = false;

    // The worker's side.
    BellTrack bells_{VideoFile::audio_rate};
    std::vector<std::int16_t> sound_;
    std::uint64_t samples_written_ = 0;
    std::int64_t frames_written_ = 0;
};

Recording* start(Machine& machine, const RecordingOptions& options, std::string& error) {
    std::string reason;
    if (!recording_path_usable(options.path, reason)) {
        error = "cannot record to " + options.path + ": expected " + reason;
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
                                           pc::start};
    return &module;
}
