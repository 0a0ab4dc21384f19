#include "platform/audio/AlsaAudioOutput.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>
#include <memory>

namespace corvane::audio {

namespace {

struct MixerClose {
    void operator()(snd_mixer_t* mixer) const { snd_mixer_close(mixer); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerClose>;

// The mixer of `device`, loaded; none when the sound system has no such card.
Mixer openMixer(const std::string& device) {
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0) {
        return nullptr;
    }
    Mixer mixer(raw);
    if (snd_mixer_attach(raw, device.c_str()) < 0 ||
        snd_mixer_selem_register(raw, nullptr, nullptr) < 0 || snd_mixer_load(raw) < 0) {
        return nullptr;
    }
    return mixer;
}

// The "Master" control when it has a playback volume.
snd_mixer_elem_t* masterOf(snd_mixer_t* mixer) {
    snd_mixer_selem_id_t* id = nullptr;
    snd_mixer_selem_id_alloca(&id);
    snd_mixer_selem_id_set_index(id, 0);
    snd_mixer_selem_id_set_name(id, "Master");
    snd_mixer_elem_t* element = snd_mixer_find_selem(mixer, id);
    if (element == nullptr || !snd_mixer_selem_has_playback_volume(element)) {
        return nullptr;
    }
    return element;
}

}  // namespace

bool AlsaAudioOutput::hasOutputDevice() {
    return openMixer(device_) != nullptr;
}

std::optional<float> AlsaAudioOutput::outputVolume() {
    const auto mixer = openMixer(device_);
    snd_mixer_elem_t* master = mixer ? masterOf(mixer.get()) : nullptr;
    long minimum = 0, maximum = 0, value = 0;
    if (master == nullptr ||
        snd_mixer_selem_get_playback_volume_range(master, &minimum, &maximum) < 0 ||
        maximum <= minimum ||
        snd_mixer_selem_get_playback_volume(master, SND_MIXER_SCHN_FRONT_LEFT, &value) < 0) {
        return std::nullopt;
    }
    return static_cast<float>(value - minimum) / static_cast<float>(maximum - minimum);
}

bool AlsaAudioOutput::setOutputVolume(float volume) {
    const auto mixer = openMixer(device_);
    snd_mixer_elem_t* master = mixer ? masterOf(mixer.get()) : nullptr;
    long minimum = 0, maximum = 0;
    if (master == nullptr ||
        snd_mixer_selem_get_playback_volume_range(master, &minimum, &maximum) < 0 ||
        maximum <= minimum) {
        return false;
    }
    const float kept = std::isnan(volume) ? 0.0f : std::clamp(volume, 0.0f, 1.0f);
    const long value = minimum + std::lround(kept * static_cast<float>(maximum - minimum));
    return snd_mixer_selem_set_playback_volume_all(master, value) >= 0;
}

}  // namespace corvane::audio
