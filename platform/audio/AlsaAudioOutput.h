#pragma once

#include <string>

#include "platform/audio/AudioOutput.h"

// The default output as ALSA's simple mixer control "Master" of the card `device` names
// ("default"). A machine without a sound card has no device.
namespace corvane::audio {

class AlsaAudioOutput : public AudioOutput {
  public:
    explicit AlsaAudioOutput(std::string device = "default") : device_(std::move(device)) {}

    bool hasOutputDevice() override;
    std::optional<float> outputVolume() override;
    bool setOutputVolume(float volume) override;

  private:
    const std::string device_;
};

}  // namespace corvane::audio
