#pragma once

#include "playback/song/scheduler.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

// FluidSynth's types, without its headers (they stay inside the playback units that call it).
struct _fluid_synth_t;
struct _fluid_hashtable_t;

namespace sonvero {

class SoundFontSource;

using Preset = std::pair<int, int>; // bank (128: drums), program

// FluidSynth's synthesizer with one SoundFont. Rendering and events may come from one thread
// while pins change on another; the caller keeps a song's events and its rendering on one.
class Synthesizer final : public EventSink {
  public:
    struct Settings {
        // Not an aggregate: callers name the first two and leave the rest to later members.
        Settings(double rate = 44100.0, bool dynamic = true)
            : sampleRate(rate), dynamicSampleLoading(dynamic) {}
        double sampleRate = 44100.0;
        // A preset's samples load when a channel first selects it, or when pinned, rather than
        // all at start.
        bool dynamicSampleLoading = true;
        // While set (optional; outlives the synthesizer), the load gives up at its next read.
        const std::atomic<bool>* cancel = nullptr;
        // Called at most once when the SoundFont is first seen changed (see soundFontChanged),
        // on the thread that noticed, inside a synthesizer call: it must not call back into
        // this synthesizer, and must not block (it may run on the thread that renders).
        std::function<void()> soundFontChanged;
    };

    // A synthesizer with the first of `candidates` that looks like a SoundFont of plausible
    // structure and loads; null when none does or the library is missing. A refused file is
    // never handed to FluidSynth, whose loader can take minutes on a crafted one.
    static std::unique_ptr<Synthesizer> load(const std::vector<std::string>& candidates,
                                             const Settings& settings);
    ~Synthesizer() override;
    Synthesizer(const Synthesizer&) = delete;
    Synthesizer& operator=(const Synthesizer&) = delete;

    const std::string& soundFont() const { return soundFont_; }
    // Any thread, lock-free. True once the SoundFont file was seen cut, rewritten, replaced,
    // removed or unreadable since the load (checked before each on-demand sample load). The
    // synthesizer never crashes on it: a changed file in place is not read again and, once a
    // load was refused, no note starts any more (sound stops); load the SoundFont anew.
    bool soundFontChanged() const;
    // Checks the file now rather than at the next on-demand load; then soundFontChanged().
    // May block as long as a stat of the file does: not on the thread that renders.
    bool recheckSoundFont();

    void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override;
    void sysex(std::span<const std::uint8_t> message) override;
    void render(float* out, int frames) override;
    void settle() override;
    int activeVoices() override;
    int polyphony() override;
    // Every channel back to its start state and every voice cut, reverb and chorus included.
    void silence();
    // Every voice cut; the channels keep their programs and controllers.
    void cutNotes();

    // Pins `wanted` in its order, then (with `defaults`) the piano and the standard drum kit,
    // and unpins the rest, one load at a time; false when it stopped early because
    // `interrupted` said so. With samples loaded on demand, nothing is pinned before the first
    // call.
    bool updatePins(std::vector<Preset> wanted, const std::function<bool()>& interrupted,
                    bool defaults = true);
    // The presets pinned now, sorted.
    std::vector<Preset> pinned();

  private:
    Synthesizer() = default;
    void pin(Preset preset);
    // True once no event may reach FluidSynth any more; cuts the voices the first time.
    bool refusing();
    // The channel has a preset now: its first note needs no default.
    void markSelected(int channel);
    // Gives `channel` the preset the load's program reset would have given it.
    void selectDefault(int channel);

    _fluid_hashtable_t* settings_ = nullptr;
    _fluid_synth_t* synth_ = nullptr;
    int soundFontId_ = -1;
    bool dynamicSampleLoading_ = true;
    std::string soundFont_;
    std::unique_ptr<SoundFontSource> source_; // outlives synth_, which reads through it
    std::atomic<bool> cutOnRefusal_{false};
    // One bit a channel: no preset given since a load without the program reset. Its preset is
    // chosen at its first note, so that only the presets a song plays load before it sounds.
    std::atomic<std::uint16_t> unselected_{0};
    std::mutex pinnedMutex_;
    std::vector<Preset> pinned_;
};

// The General MIDI SoundFonts to try in order, those that exist, from `folder`.
std::vector<std::string> findSoundFonts(const std::string& folder = "/usr/share/sounds/sf2/");
// The first of findSoundFonts(), or empty when none is installed.
std::string findSoundFont();

} // namespace sonvero
