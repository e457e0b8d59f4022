#pragma once

#include "playback/output/audio_output.h"
#include "playback/output/render_ring.h"
#include "playback/song/scheduler.h"
#include "playback/synth/synthesizer.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sonvero {

// What the caller and the sequencer's threads share about one opened song.
struct DeviceControl {
    std::atomic<bool> closed{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> paused{false};
    std::atomic<double> seconds{0};
    // Shapings rendered so far: each counts once the first block shaped so is rendered.
    std::atomic<std::uint64_t> shapings{0};
};

// What renders: the synthesizer and the song sounding on it, if any.
struct RenderState {
    std::shared_ptr<Synthesizer> synth;
    Scheduler* scheduler = nullptr;
    std::shared_ptr<DeviceControl> control;
    // The seek under way goes to a new place: what is rendered before it and not heard yet is
    // dropped once it is read through, so the new place sounds at once.
    bool replaceQueued = false;
};

// Reads, schedules and renders the song on a thread of its own, ahead of the output, whose
// thread only takes finished blocks from a ring: it reads no file, takes no lock and waits on
// nothing, so a song cut short or a far seek never reaches it.
//
// Threads: the render thread is the renderer's own; take() and the sound figures are for the
// output's thread; every other call comes from the sequencer's thread. The render lock is held
// by the render thread for one block at a time (or one slice of a seek) and by change().
class SongRenderer {
  public:
    struct Settings {
        double sampleRate = 44100.0;
        int periodFrames = 1024;
        // How many periods are rendered ahead of what the output has taken.
        int aheadPeriods = 4;
        bool realtime = true;
    };

    explicit SongRenderer(Settings settings);
    // Ends the render thread.
    ~SongRenderer();
    SongRenderer(const SongRenderer&) = delete;
    SongRenderer& operator=(const SongRenderer&) = delete;

    // Runs `change` on the render state between two blocks: waits for at most one block.
    template <typename Change> void change(Change&& change) {
        locked([&] { change(state_); });
    }
    // The synthesizer rendering now (the preset keeper pins on it).
    std::shared_ptr<Synthesizer> synth();

    // While the output does not take: empties the ring and, for a real-time output (`ahead`),
    // renders its first block, so that the output starts with the song's first period, then
    // renders ahead until stop(). Offline outputs render when pulled instead.
    void restart(bool ahead, AudioOutput* wake);
    void stop();
    // A seek was begun on the song sounding: the render thread reads it between blocks.
    void seekBegun();

    // The output's thread: up to `frames` rendered frames; how many there were, and where
    // they go.
    int take(float* out, int frames, AudioOutput::Placement& placement);
    // Offline: renders `frames` frames now, a seek under way read through first.
    int renderNow(float* out, int frames);

    // When the output last took, and when it was last given sound above silence (ns, steady).
    std::int64_t lastTakeNs() const { return lastTakeNs_.load(std::memory_order_relaxed); }
    std::int64_t lastSoundNs() const { return lastSoundNs_.load(std::memory_order_relaxed); }
    void resetClocks();
    ThinningCount thinningCount();

  private:
    // Runs `body` with the render lock, let in ahead of the render thread's next block.
    template <typename Body> void locked(Body&& body) {
        waiters_.fetch_add(1);
        std::unique_lock lock(mutex_);
        waiters_.fetch_sub(1);
        body();
        lock.unlock();
        changed_.notify_all();
    }
    void run();
    // With the lock held: renders one block into `out`; `timed` counts its load.
    void renderBlock(float* out, int frames, bool timed);
    // With the lock held: true while a seek on the song sounding has more to read.
    bool seekPending() const;

    Settings settings_;
    RenderRing ring_;
    std::mutex mutex_;
    std::condition_variable changed_;
    // Threads waiting for the lock: the render thread lets them in between two blocks.
    std::atomic<int> waiters_{0};
    RenderState state_;
    // Under the lock: render ahead, and where to say that more is rendered.
    bool ahead_ = false;
    bool quitting_ = false;
    AudioOutput* wake_ = nullptr;
    std::vector<float> block_;
    double load_ = 0;
    ThinningCount thinned_;
    std::atomic<std::int64_t> lastTakeNs_{0};
    std::atomic<std::int64_t> lastSoundNs_{0};
    // What a seek's new place leaves of the output's queue: a renderer near its limit needs it
    // to get ahead again.
    std::atomic<int> keepAtSeek_{0};
    std::thread thread_;
};

} // namespace sonvero
