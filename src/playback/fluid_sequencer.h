#pragma once

#include "playback/output/audio_output.h"
#include "playback/sequencer.h"
#include "playback/song/scheduler.h"
#include "playback/synth/synthesizer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

struct FluidOptions {
    // The look-up: tried alone when set; empty: default-GM.sf2, FluidR3_GM.sf2, TimGM6mb.sf2 in
    // `soundFontFolder`, each in turn until one loads.
    std::string soundFont;
    // Tried in this order at a Play until one opens.
    std::vector<OutputKind> outputs = {OutputKind::Server, OutputKind::FluidDriver,
                                       OutputKind::Null};
    std::string soundFontFolder = "/usr/share/sounds/sf2/";
    double sampleRate = 44100.0;
    // Loads a preset's samples when a channel first selects it instead of all at start; the
    // presets of the selected and the previous song, the piano and the drums stay loaded.
    bool dynamicSampleLoading = true;
    // How many songs' presets stay loaded (the selected or playing one included): the selected
    // song and the one before, so that going back is instant too. More would let a few songs of
    // many instruments each keep most of a large SoundFont's samples.
    int keptSongs = 2;
    // Frames rendered at a time, and how many such periods the server (or ALSA) keeps queued:
    // 279 ms queued ride out a loaded machine, and a stream starts after one period.
    int periodSize = 1024;
    int periods = 12;
    // Asks for a real-time audio thread (refused quietly where the system does not allow it).
    bool realtime = true;
    // Where FluidSynth's own driver sounds.
    std::string alsaDevice = "default";
    // The output pauses (or, on FluidSynth's own driver, closes) once no song plays and it
    // stayed silent this long.
    int closeOutputAfterMs = 1000;
    // What dense songs leave out when rendering falls behind (never offline).
    Thinning thinning;

    // Rendering only when pulled, with `soundFont` (tests and benchmarks).
    static FluidOptions offline(std::string soundFont) {
        FluidOptions options;
        options.soundFont = std::move(soundFont);
        options.outputs = {OutputKind::Offline};
        return options;
    }
};

// The sequencer on libfluidsynth: one synthesizer for the run, our own scheduler per opened
// device reading its song straight from the mapped file. The calls only queue work for the
// sequencer's own thread; the song sounding is read and rendered on the renderer's thread ahead
// of the output (song_renderer.h), SoundFonts load on threads of their own
// (soundfont_loader.h) and the kept presets on the preloader's (preset_keeper.h), so none waits
// on another and the output's thread waits on none.
class FluidSequencer : public Sequencer {
  public:
    explicit FluidSequencer(FluidOptions options = {});
    // Waits at most half a second for the sequencer's thread; past that it is left to finish.
    ~FluidSequencer() override;

    void prepare() override;
    // Makes the sound server's stream, paused, where that is the first output tried; the piano
    // and drum kit wait to be pinned until the Play has started (or two seconds passed).
    void prepareOutput() override;
    void preload(const std::string& path) override;
    // Refuses (0) only once the SoundFont is known to be missing; a song that cannot be read
    // or played gets an id all the same and stays silent.
    [[nodiscard]] std::uint32_t open(const std::string& path) override;
    int play(std::uint32_t id) override;
    int close(std::uint32_t id) override;
    // The first load takes it when it has not started; later a synthesizer of its own is
    // built and takes over at the next open once no song is open.
    void useSoundFont(const std::string& path) override;
    void onSoundFontFailure(std::function<void(const std::string& path)> report) override;
    // The SoundFont sounding changed on its drive: said once, then loaded anew (the look-up
    // stands in when it no longer loads); a song playing goes on with it at once.
    void onSoundFontChanged(std::function<void(const std::string& path)> report) override;

    void onSongEnd(std::function<void(std::uint32_t id)> report) override;

    // Pausing cuts the notes sounding and pauses the output once silent; resuming goes on
    // from the same frame.
    int pause(std::uint32_t id) override;
    int resume(std::uint32_t id) override;
    int seek(std::uint32_t id, double seconds) override;
    bool canSeek() const override { return true; }
    // Handed to the render thread between two blocks, as a seek is; the output's thread only
    // ever takes what was rendered with it.
    int shape(std::uint32_t id, const SongShaping& shaping) override;
    std::optional<double> position(std::uint32_t id) override;
    bool playing(std::uint32_t id) override;

    // The SoundFont in use; empty before the first load or without one (tests).
    std::string soundFontInUse() override;

  private:
    friend class SequencerProbe;
    struct Impl;
    int hold(std::uint32_t id, bool paused);

    std::shared_ptr<Impl> impl_;
};

} // namespace sonvero
