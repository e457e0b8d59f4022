#pragma once

#include "playback/synth/synthesizer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

// Builds synthesizers, each on a thread of its own: a load that never ends (a crafted
// SoundFont) holds only its own thread, and a later choice loads beside it and wins. The newest
// load's synthesizer waits as the standby until the sequencer's thread takes it.
//
// Threads: any thread may call; `finished` and the failure report run on a load thread. Its
// one mutex is never held while a file loads.
class SoundFontLoader : public std::enable_shared_from_this<SoundFontLoader> {
  public:
    enum class State { Pending, Ready, Failed };

    struct Settings {
        // Tried alone when set; empty: the platform's look-up in `folder`.
        std::string soundFont;
        std::string folder;
        Synthesizer::Settings synth;
    };

    // `finished` runs after each load, once its standby (if any) can be taken; `changed` when a
    // synthesizer it built sees its SoundFont changed on its drive, on the thread that saw it
    // (maybe the render thread, inside FluidSynth): it must only hand the news on.
    SoundFontLoader(Settings settings, std::function<void()> finished,
                    std::function<void()> changed = {});

    // Loads `chosen`, then the look-up, unless the first load is still to start or the newest
    // load was asked for the same and is still under way or loaded it (or, for the look-up,
    // loaded one).
    void choose(const std::string& chosen);
    // Loads the choice again, its failure not reported: the file sounding changed on its drive,
    // and that was said already.
    void reload();
    // Starts the first load, with the choice made so far; later calls do nothing.
    void start();
    // Failures that came while no `report` was set are handed to it first.
    void onFailure(std::function<void(const std::string& path)> report);

    // The newest load's synthesizer, once; null when none waits.
    std::shared_ptr<Synthesizer> takeStandby();
    // Whether a synthesizer was ever adopted, none could be, or it is still to come.
    State state() const { return state_; }
    void adopted(const std::string& soundFont);
    // Waits until state() is no longer Pending.
    State waitSettled();
    std::string inUse();
    // Waits until no load runs or `bound` passed; true when none runs.
    bool waitLoads(std::chrono::milliseconds bound);
    bool loading();
    // From now on nothing loaded is kept, nor `finished` run.
    void quit();

  private:
    // With the mutex held.
    void request(const std::string& chosen, bool reportFailure = true);
    std::vector<std::string> candidates(const std::string& chosen) const;
    void reportFailure(const std::string& path);

    const Settings settings_;
    const std::function<void()> finished_;
    const std::function<void()> soundFontChanged_;
    std::atomic<State> state_{State::Pending};
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string chosen_;
    bool started_ = false;
    bool quitting_ = false;
    int underWay_ = 0;
    std::uint64_t newest_ = 0;
    // What the newest load was asked for, while it runs.
    std::optional<std::string> newestChoice_;
    // What the newest load was asked for, once over, when it loaded that choice.
    std::optional<std::string> loadedChoice_;
    std::shared_ptr<Synthesizer> standby_;
    std::string inUse_;
    std::mutex reportMutex_; // held while `report_` runs and while it is replaced
    std::function<void(const std::string&)> report_;
    std::vector<std::string> unreported_;
};

} // namespace sonvero
