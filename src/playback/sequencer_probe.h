#pragma once

#include "playback/fluid_sequencer.h"
#include "playback/output/audio_output.h"
#include "playback/song/scheduler.h"
#include "playback/synth/synthesizer.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace sonvero {

// What tests and benchmarks look at and drive inside a FluidSequencer, kept out of the
// interface the program uses. Calls come from the thread that calls the sequencer.
class SequencerProbe {
  public:
    explicit SequencerProbe(FluidSequencer& sequencer) : sequencer_(sequencer) {}

    // True when the synthesizer and SoundFont are ready; waits for the load and starts it when
    // prepare() was not called.
    bool ready();
    // Waits until every call made so far has been carried out.
    void settle();
    // Devices opened and not yet closed.
    std::size_t openDevices();
    // True while the audio output sounds (its stream open and not paused).
    bool outputOpen();
    // The kind of output opened last; nullopt before the first.
    std::optional<OutputKind> outputKind();
    // Presets whose samples are kept loaded, sorted.
    std::vector<Preset> pinnedPresets();
    // Shapings of `id` rendered so far (see DeviceControl::shapings); 0 for an unknown id.
    std::uint64_t shapingsRendered(std::uint32_t id);
    // Note-ons sent and thinned since the start.
    ThinningCount thinningCount();
    // Offline output only: lets the queued calls take effect, then renders `frames` stereo
    // frames, interleaved, into `out` (silence with another output or without a synthesizer).
    void render(int frames, float* out);
    void render(int frames, std::int16_t* out);

  private:
    FluidSequencer& sequencer_;
};

} // namespace sonvero
