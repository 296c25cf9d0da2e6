#include "hosts/window/window_speaker.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "hosts/output/bell.h"

namespace pc {
namespace {

// Sound back ends report a missing card on standard error; a machine without sound is
// to run on silently, so they are not heard while the device is looked for.
class QuietStandardError {
public:
    QuietStandardError() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (saved_ >= 0 && null >= 0) dup2(null, 2);
        if (null >= 0) close(null);
    }
    ~QuietStandardError() {
        if (saved_ < 0) return;
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
    }
    QuietStandardError(const QuietStandardError&) = delete;
    QuietStandardError& operator=(const QuietStandardError&) = delete;

private:
    int saved_ = -1;
};

}  // namespace

void WindowSpeaker::ring() {
    if (audio_state_ == Audio::unopened) {
        // Opened at the first bell: a run that never beeps keeps no audio stream.
        audio_state_ = Audio::unavailable;
        SDL_AudioSpec want{}, have{};
        want.freq = 48'000;
        want.format = AUDIO_S16SYS;
        want.channels = 1;
        want.samples = 1024;
        {
            const QuietStandardError quiet;
            if (SDL_InitSubSystem(SDL_INIT_AUDIO) == 0)
                audio_ = SDL_OpenAudioDevice(nullptr, 0, &want, &have, SDL_AUDIO_ALLOW_FREQUENCY_CHANGE);
        }
        if (audio_ == 0) {
            if (SDL_WasInit(SDL_INIT_AUDIO)) SDL_QuitSubSystem(SDL_INIT_AUDIO);
            return;
        }
        bell_samples_ = bell_samples(have.freq);
        SDL_PauseAudioDevice(audio_, 0);
        audio_state_ = Audio::open;
    }
    if (audio_state_ != Audio::open) return;
    const auto bytes = static_cast<Uint32>(bell_samples_.size() * sizeof(std::int16_t));
    // A bell while one sounds goes on sounding, as the speaker would.
    if (SDL_GetQueuedAudioSize(audio_) > bytes / 2) return;
    SDL_QueueAudio(audio_, bell_samples_.data(), bytes);
}

}  // namespace pc
