#pragma once

#include <optional>

// The default sound output's volume, from 0 (silent) to 1 (loudest).
namespace corvane::audio {

// Calls may block briefly on the sound system; they are serialised by the caller.
class AudioOutput {
  public:
    virtual ~AudioOutput() = default;
    // Whether there is a default output device at all.
    virtual bool hasOutputDevice() = 0;
    // The device's volume; none without a device or when it has no volume control.
    virtual std::optional<float> outputVolume() = 0;
    // Sets the volume, kept within 0…1 whatever is asked; false when it could not be set.
    virtual bool setOutputVolume(float volume) = 0;
};

}  // namespace corvane::audio
