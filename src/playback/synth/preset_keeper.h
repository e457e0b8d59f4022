#pragma once

#include "playback/synth/synthesizer.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace sonvero {

// Keeps the presets of the latest songs selected or played loaded: the selected song's load
// while the user reaches Play, and going back to the song before is instant too.
//
// Threads: its own preloader thread does the reading and pinning; want(), synthChanged(),
// idle() and quit() come from any thread. Its mutex is never held while a file is read.
class PresetKeeper : public std::enable_shared_from_this<PresetKeeper> {
  public:
    // `synth` gives the synthesizer sounding now (null before the first), `ready` whether one
    // was adopted; `keptSongs` how many songs' presets stay loaded.
    PresetKeeper(int keptSongs, std::function<std::shared_ptr<Synthesizer>()> synth,
                 std::function<bool()> ready);

    void startThread();
    // The song at `path` was selected; `unlessUnderWay`: only when it is not loading already.
    void want(const std::string& path, bool unlessUnderWay = false);
    // A synthesizer took over: the kept songs' presets are to be pinned on it.
    void synthChanged();
    // The piano and drum kit are not pinned for `wait` from now (replacing an earlier hold): a
    // song about to start would otherwise render its first blocks behind their loads.
    void holdDefaults(std::chrono::milliseconds wait);
    // Nothing waits to be read or pinned.
    bool idle();
    // Stops at the next look; the thread then ends by itself.
    void quit();

  private:
    void run();
    void keepSong(const std::string& path, std::vector<Preset> presets);

    const int keptSongs_;
    const std::function<std::shared_ptr<Synthesizer>()> synth_;
    const std::function<bool()> ready_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool started_ = false;
    bool quitting_ = false;
    std::optional<std::string> pending_;
    bool pinsStale_ = false;
    bool working_ = false;
    std::string workingPath_;
    std::atomic<bool> superseded_{false};
    std::chrono::steady_clock::time_point defaultsNotBefore_;
    // The piano and drums were left unpinned by a hold: pinned once it ends.
    bool defaultsOwed_ = false;
    // The preloader's: newest first.
    std::deque<std::pair<std::string, std::vector<Preset>>> kept_;
};

} // namespace sonvero
