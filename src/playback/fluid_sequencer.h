#pragma once

#include "playback/sequencer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace sonvero {

struct FluidOptions {
    // The look-up: tried alone when set; empty: default-GM.sf2, FluidR3_GM.sf2, TimGM6mb.sf2 in
    // `soundFontFolder`, each in turn until one loads.
    std::string soundFont;
    // false: no audio driver; the caller pulls samples with FluidSequencer::render.
    bool deviceOutput = true;
    double sampleRate = 44100.0;
    // Loads a preset's samples when a channel first selects it instead of all at start; the
    // presets of the selected and the previous song, the piano and the drums stay loaded.
    bool dynamicSampleLoading = true;
    // How many songs' presets stay loaded (the selected or playing one included): the selected
    // song and the one before, so that going back is instant too. More would let a few songs of
    // many instruments each keep most of a large SoundFont's samples.
    int keptSongs = 2;
    std::string soundFontFolder = "/usr/share/sounds/sf2/";
    // Frames rendered at a time, and how many such periods the server (or ALSA) keeps queued:
    // 279 ms queued ride out a loaded machine, and a stream starts after one period.
    int periodSize = 1024;
    int periods = 12;
    // Asks for a real-time audio thread (refused quietly where the system does not allow it).
    bool realtime = true;
    // The output pauses (or, on FluidSynth's own driver, closes) once no song plays and it
    // stayed silent this long.
    int closeOutputAfterMs = 1000;
};

// The sequencer on libfluidsynth: one synthesizer for the run, a player per opened device.
// The calls only queue work for the sequencer's own thread, which reads songs, loads the
// SoundFont and opens the output stream while a song sounds; none waits for that work.
class FluidSequencer : public Sequencer {
  public:
    explicit FluidSequencer(FluidOptions options = {});
    // Waits at most half a second for the sequencer's thread; past that it is left to finish.
    ~FluidSequencer() override;

    void prepare() override;
    void preload(const std::string& path) override;
    // Refuses (0) only once the SoundFont is known to be missing; a song that cannot be read
    // or played gets an id all the same and stays silent.
    [[nodiscard]] std::uint32_t open(const std::string& path) override;
    int play(std::uint32_t id) override;
    int close(std::uint32_t id) override;
    // Before the first load, that load takes it; later a synthesizer of its own is built on a
    // loader thread and takes over at the next open once no song is open.
    void useSoundFont(const std::string& path) override;
    void onSoundFontFailure(std::function<void(const std::string& path)> report) override;

    // Offline output only: lets the queued calls take effect, then renders `frames` stereo
    // frames, interleaved, into `out` (silence with device output or without a synthesizer).
    void render(int frames, std::int16_t* out);
    // True when the synthesizer and SoundFont are ready; waits for the load and starts it when
    // prepare() was not called.
    bool ready();
    // Devices opened and not yet closed.
    std::size_t openDevices();
    // Waits until every call made so far has been carried out (tests and benchmarks).
    void settle();
    // True while the audio output sounds (its stream open and not paused).
    bool outputOpen();
    // The SoundFont in use; empty before the first load or without one (tests).
    std::string soundFontInUse();
    // Presets whose samples are kept loaded, as (bank, program) pairs (tests and benchmarks).
    std::vector<std::pair<int, int>> pinnedPresets();

    struct Impl;

  private:
    std::shared_ptr<Impl> impl_;
};

// The General MIDI SoundFonts to try in order, those that exist, from `folder`.
std::vector<std::string> findSoundFonts(const std::string& folder = "/usr/share/sounds/sf2/");
// The first of findSoundFonts(), or empty when none is installed.
std::string findSoundFont();

} // namespace sonvero
