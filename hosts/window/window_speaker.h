// The window's bell: the PC speaker's tone through SDL's audio, opened at the first bell
// (a run that never beeps keeps no audio stream), silent where there is no sound device.
#pragma once

#include <SDL.h>

#include <cstdint>
#include <vector>

namespace pc {

class WindowSpeaker {
public:
    WindowSpeaker() = default;
    ~WindowSpeaker() {
        if (audio_ != 0) SDL_CloseAudioDevice(audio_);
    }
    WindowSpeaker(const WindowSpeaker&) = delete;
    WindowSpeaker& operator=(const WindowSpeaker&) = delete;

    void ring();

private:
    enum class Audio { unopened, open, unavailable } audio_state_ = Audio::unopened;
    SDL_AudioDeviceID audio_ = 0;
    std::vector<std::int16_t> bell_samples_;
};

}  // namespace pc
