#pragma once

#include <cstdint>
#include <memory>
#include <optional>

namespace sonvero {

// The system volume, channels on 0..65535.
class Mixer {
  public:
    virtual ~Mixer() = default;
    // Left channel, or nullopt when there is no mixer or no Master control.
    virtual std::optional<std::uint16_t> leftVolume() = 0;
    // Sets both channels (a mono control takes `left`); does nothing without a mixer.
    virtual void setVolume(std::uint16_t left, std::uint16_t right) = 0;
};

// The Master playback control of ALSA's default device; ALSA's error lines silenced.
std::unique_ptr<Mixer> makeAlsaMixer();
// No mixer: reads nothing, sets nothing.
std::unique_ptr<Mixer> makeNullMixer();
// Starts reading `mixer`'s left channel on another thread at once, so that reading ALSA's
// configuration overlaps the program's start-up; the first leftVolume() waits for that read.
std::unique_ptr<Mixer> makePrefetchingMixer(std::unique_ptr<Mixer> mixer);

// L x 50 / 65535, truncated: 0..50.
int sliderFromLevel(std::uint16_t left);
// position x 65535 / 50, truncated; positions outside 0..50 are taken as the nearest end.
std::uint16_t levelFromSlider(int position);

} // namespace sonvero
