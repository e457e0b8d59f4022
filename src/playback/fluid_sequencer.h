#pragma once

#include "playback/sequencer.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sonvero {

struct FluidOptions {
    // Empty: looked up as default-GM.sf2, FluidR3_GM.sf2, TimGM6mb.sf2 in /usr/share/sounds/sf2.
    std::string soundFont;
    // false: no audio driver; the caller pulls samples with FluidSequencer::render.
    bool deviceOutput = true;
    double sampleRate = 44100.0;
    // Loads a preset's samples when a channel first selects it instead of all at start.
    bool dynamicSampleLoading = false;
};

// The sequencer on libfluidsynth: one synthesizer for the run, a player per opened device.
class FluidSequencer : public Sequencer {
  public:
    explicit FluidSequencer(FluidOptions options = {});
    ~FluidSequencer() override;

    void prepare() override;
    [[nodiscard]] std::uint32_t open(const std::string& path) override;
    int play(std::uint32_t id) override;
    int close(std::uint32_t id) override;

    // Offline output only: renders `frames` stereo frames, interleaved, into `out` (silence
    // with device output or without a synthesizer).
    void render(int frames, std::int16_t* out);
    // True when the synthesizer, SoundFont and output are ready; waits for the load and starts
    // it when prepare() was not called.
    bool ready();
    // Devices opened and not yet closed (each holds one player).
    std::size_t openDevices();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The General MIDI SoundFont to use, or empty when none is installed.
std::string findSoundFont();

// True when `data` starts as a Standard MIDI File: "MThd", header length 6 (or more), format
// 0, 1 or 2, at least one track, format 0 with exactly one, a non-zero division, room for
// every declared track's chunk header, and a first "MTrk" chunk.
bool looksLikeStandardMidi(const std::vector<std::uint8_t>& data);

} // namespace sonvero
