#pragma once

#include <cstdint>
#include <functional>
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
    // From now on calls `changed`, on a thread of the mixer's own, with the left channel each
    // time the volume is changed outside this mixer; an empty function ends the calls (none
    // runs once it has returned). Mixers that cannot tell never call it.
    virtual void watch(std::function<void(std::uint16_t left)> changed) { (void)changed; }
};

// The Master playback control of ALSA's default device; ALSA's error lines silenced.
std::unique_ptr<Mixer> makeAlsaMixer();
// No mixer: reads nothing, sets nothing.
std::unique_ptr<Mixer> makeNullMixer();
// The same control kept open by a worker thread, so that the user-interface thread never waits
// on it: the worker reads the volume at once (the first leftVolume() waits for that read, which
// overlaps the program's start-up), setVolume() only hands it the levels (the last ones win,
// and levels still pending are written before the mixer is destroyed), and it follows the
// control's events for watch(), reopening the mixer when the sound server goes and comes back.
std::unique_ptr<Mixer> makeLiveAlsaMixer();

// L x 50 / 65535, truncated: 0..50.
int sliderFromLevel(std::uint16_t left);
// position x 65535 / 50, truncated; positions outside 0..50 are taken as the nearest end.
std::uint16_t levelFromSlider(int position);

} // namespace sonvero
