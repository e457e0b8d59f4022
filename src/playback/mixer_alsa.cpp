#include "playback/mixer.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cstdint>

namespace sonvero {

namespace {

constexpr std::int64_t fullLevel = 65535;

// ALSA prints its own error lines on stderr; a missing device is normal here, so say nothing.
void quietAlsaError(const char*, int, const char*, int, const char*, ...) {}

// An open mixer on ALSA's "default" device with its Master playback control, closed on leaving.
class MasterControl {
  public:
    MasterControl() {
        snd_lib_error_set_handler(quietAlsaError);
        if (snd_mixer_open(&mixer_, 0) < 0) {
            mixer_ = nullptr;
            return;
        }
        if (snd_mixer_attach(mixer_, "default") < 0 ||
            snd_mixer_selem_register(mixer_, nullptr, nullptr) < 0 || snd_mixer_load(mixer_) < 0)
            return;
        snd_mixer_selem_id_t* id = nullptr;
        if (snd_mixer_selem_id_malloc(&id) < 0)
            return;
        snd_mixer_selem_id_set_name(id, "Master");
        snd_mixer_selem_id_set_index(id, 0);
        snd_mixer_elem_t* element = snd_mixer_find_selem(mixer_, id);
        snd_mixer_selem_id_free(id);
        if (element == nullptr || !snd_mixer_selem_has_playback_volume(element))
            return;
        long min = 0;
        long max = 0;
        if (snd_mixer_selem_get_playback_volume_range(element, &min, &max) < 0 || max <= min)
            return;
        element_ = element;
        min_ = min;
        max_ = max;
    }
    ~MasterControl() {
        if (mixer_ != nullptr)
            snd_mixer_close(mixer_);
    }
    MasterControl(const MasterControl&) = delete;
    MasterControl& operator=(const MasterControl&) = delete;

    bool usable() const { return element_ != nullptr; }
    bool mono() const { return snd_mixer_selem_is_playback_mono(element_) != 0; }

    std::optional<std::uint16_t> level(snd_mixer_selem_channel_id_t channel) const {
        long raw = 0;
        if (snd_mixer_selem_get_playback_volume(element_, channel, &raw) < 0)
            return std::nullopt;
        // A sound server may go above its nominal full volume; that still reads as full.
        const std::int64_t clamped = std::clamp<std::int64_t>(raw, min_, max_);
        const std::int64_t range = std::int64_t{max_} - min_;
        return static_cast<std::uint16_t>(((clamped - min_) * fullLevel + range / 2) / range);
    }

    long raw(std::uint16_t level) const {
        const std::int64_t range = std::int64_t{max_} - min_;
        return static_cast<long>(min_ + (level * range + fullLevel / 2) / fullLevel);
    }

    snd_mixer_elem_t* element() const { return element_; }

  private:
    snd_mixer_t* mixer_ = nullptr;
    snd_mixer_elem_t* element_ = nullptr;
    long min_ = 0;
    long max_ = 0;
};

// Opens the mixer at each call: the volume is read once at start-up and set only on slider moves,
// and a sound server that restarts in between is picked up again.
class AlsaMixer : public Mixer {
  public:
    std::optional<std::uint16_t> leftVolume() override {
        MasterControl master;
        if (!master.usable())
            return std::nullopt;
        return master.level(master.mono() ? SND_MIXER_SCHN_MONO : SND_MIXER_SCHN_FRONT_LEFT);
    }

    void setVolume(std::uint16_t left, std::uint16_t right) override {
        MasterControl master;
        if (!master.usable())
            return;
        snd_mixer_elem_t* element = master.element();
        if (master.mono()) {
            snd_mixer_selem_set_playback_volume_all(element, master.raw(left));
            return;
        }
        snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_LEFT, master.raw(left));
        if (snd_mixer_selem_has_playback_channel(element, SND_MIXER_SCHN_FRONT_RIGHT))
            snd_mixer_selem_set_playback_volume(element, SND_MIXER_SCHN_FRONT_RIGHT,
                                                master.raw(right));
    }
};

class NullMixer : public Mixer {
  public:
    std::optional<std::uint16_t> leftVolume() override { return std::nullopt; }
    void setVolume(std::uint16_t, std::uint16_t) override {}
};

} // namespace

std::unique_ptr<Mixer> makeAlsaMixer() {
    return std::make_unique<AlsaMixer>();
}

std::unique_ptr<Mixer> makeNullMixer() {
    return std::make_unique<NullMixer>();
}

int sliderFromLevel(std::uint16_t left) {
    return static_cast<int>(left * 50L / fullLevel);
}

std::uint16_t levelFromSlider(int position) {
    return static_cast<std::uint16_t>(std::clamp(position, 0, 50) * fullLevel / 50);
}

} // namespace sonvero
