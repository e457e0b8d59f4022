#include "playback/output/song_renderer.h"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>

namespace sonvero {

namespace {

using Clock = std::chrono::steady_clock;

// A sample above this (about -80 dB) counts as sound for pausing the output.
constexpr float audibleLevel = 1e-4f;
// How quickly the measured rendering load follows the latest block.
constexpr double loadSmoothing = 0.25;
// Events of a seek read at a time between two looks at the ring: a millisecond or so.
constexpr std::size_t seekSlice = 4096;
// Periods of the output's queue a seek's new place leaves to sound, for a renderer that takes
// `load` of real time: as many as it needs to get four periods ahead again. A light song keeps
// none; a song near the renderer's limit keeps the whole queue, as before seeks replaced it.
int keptAtSeek(double load) {
    constexpr int aheadAgain = 4;
    constexpr int wholeQueue = 16;
    const double periods = aheadAgain * load / std::max(0.05, 1 - load);
    return static_cast<int>(std::min<double>(wholeQueue, std::round(periods)));
}
// Below the output's own thread, which only copies what this one renders.
constexpr int renderPriority = 55;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

} // namespace

SongRenderer::SongRenderer(Settings settings)
    : settings_(settings), ring_(static_cast<std::size_t>(std::max(2, settings.aheadPeriods)) *
                                 static_cast<std::size_t>(std::max(64, settings.periodFrames))),
      block_(2 * static_cast<std::size_t>(std::max(64, settings.periodFrames))) {
    thread_ = std::thread([this] { run(); });
}

SongRenderer::~SongRenderer() {
    locked([this] { quitting_ = true; });
    thread_.join();
}

std::shared_ptr<Synthesizer> SongRenderer::synth() {
    std::shared_ptr<Synthesizer> current;
    locked([&] { current = state_.synth; });
    return current;
}

void SongRenderer::restart(bool ahead, AudioOutput* wake) {
    locked([&] {
        ring_.clear();
        // A start measures its own load: the last song's must not thin this one's first notes.
        load_ = 0;
        if (ahead) {
            const int frames = static_cast<int>(block_.size() / 2);
            renderBlock(block_.data(), frames, false);
            ring_.push(block_.data(), static_cast<std::size_t>(frames));
        }
        ahead_ = ahead;
        wake_ = wake;
    });
    // The output may have asked already and been given nothing: the first block goes now, not
    // with the second.
    if (ahead && wake != nullptr)
        wake->wake();
}

void SongRenderer::stop() {
    locked([&] {
        ahead_ = false;
        wake_ = nullptr;
    });
}

void SongRenderer::seekBegun() {
    changed_.notify_all();
}

void SongRenderer::resetClocks() {
    lastTakeNs_.store(nowNs());
    lastSoundNs_.store(nowNs());
}

ThinningCount SongRenderer::thinningCount() {
    ThinningCount count;
    locked([&] { count = thinned_; });
    return count;
}

bool SongRenderer::seekPending() const {
    return state_.scheduler != nullptr && state_.scheduler->seeking() &&
           !state_.scheduler->seekRead();
}

int SongRenderer::take(float* out, int frames, AudioOutput::Placement& placement) {
    lastTakeNs_.store(nowNs(), std::memory_order_relaxed);
    bool afterDrop = false;
    const auto given = ring_.pop(out, static_cast<std::size_t>(std::max(0, frames)), afterDrop);
    if (afterDrop) {
        placement.replacesQueued = true;
        placement.keepFrames = keepAtSeek_.load(std::memory_order_relaxed);
    }
    return static_cast<int>(given);
}

int SongRenderer::renderNow(float* out, int frames) {
    locked([&] {
        if (state_.scheduler != nullptr)
            state_.scheduler->stepSeek(std::numeric_limits<std::size_t>::max());
        renderBlock(out, frames, false);
    });
    lastTakeNs_.store(nowNs(), std::memory_order_relaxed);
    return frames;
}

void SongRenderer::renderBlock(float* out, int frames, bool timed) {
    std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
    if (state_.synth == nullptr)
        return;
    const auto began = Clock::now();
    Scheduler* scheduler = state_.scheduler;
    DeviceControl* control = state_.control.get();
    if (scheduler != nullptr && control != nullptr && !control->paused &&
        (!scheduler->finished() || scheduler->seeking())) {
        scheduler->fill(*state_.synth, out, frames, load_);
        control->shapings.store(scheduler->shapingsApplied(), std::memory_order_relaxed);
        // Until a seek is read through, the position shown is its target.
        if (!scheduler->seeking()) {
            control->seconds.store(scheduler->seconds(), std::memory_order_relaxed);
            if (scheduler->finished())
                control->playing = false;
        }
        thinned_ = scheduler->thinningCount();
    } else {
        state_.synth->render(out, frames);
    }
    // Rendering offline has all the time it needs: nothing is thinned there.
    if (timed) {
        const double took = std::chrono::duration<double>(Clock::now() - began).count();
        load_ += loadSmoothing * (took * settings_.sampleRate / frames - load_);
    }
    for (int i = 0; i < 2 * frames; ++i)
        if (std::abs(out[i]) > audibleLevel) {
            lastSoundNs_.store(nowNs(), std::memory_order_relaxed);
            break;
        }
}

void SongRenderer::run() {
    // Our own thread: the guard against cut files needs SIGBUS delivered here.
    sigset_t bus;
    sigemptyset(&bus);
    sigaddset(&bus, SIGBUS);
    ::pthread_sigmask(SIG_UNBLOCK, &bus, nullptr);
    bool priorityAsked = false;
    const int frames = static_cast<int>(block_.size() / 2);
    const auto period = std::chrono::duration<double>(frames / settings_.sampleRate);
    std::unique_lock lock(mutex_);
    while (!quitting_) {
        if (waiters_.load() > 0) {
            changed_.wait(lock, [this] { return waiters_.load() == 0 || quitting_; });
            continue; // what they changed is looked at afresh, the end first
        }
        // A seek read through: the blocks of the old place still in the ring, and those the
        // output holds, give way to the new place's first block.
        if (state_.replaceQueued && state_.scheduler != nullptr && state_.scheduler->seeking() &&
            state_.scheduler->seekRead()) {
            state_.replaceQueued = false;
            if (ahead_) {
                keepAtSeek_.store(keptAtSeek(load_) * frames, std::memory_order_relaxed);
                ring_.dropQueued();
                if (wake_ != nullptr)
                    wake_->wake();
            }
        }
        const bool room = ahead_ && ring_.room() >= static_cast<std::size_t>(frames);
        if (room) {
            if (settings_.realtime && !priorityAsked) {
                priorityAsked = true;
                sched_param priority{};
                priority.sched_priority = renderPriority;
                ::pthread_setschedparam(::pthread_self(), SCHED_RR, &priority);
            }
            renderBlock(block_.data(), frames, true);
            ring_.push(block_.data(), static_cast<std::size_t>(frames));
            if (wake_ != nullptr)
                wake_->wake();
            continue;
        }
        if (seekPending()) {
            state_.scheduler->stepSeek(seekSlice);
            continue;
        }
        // The output takes without telling (it may not wait on anything): look again within a
        // quarter period while rendering ahead.
        if (ahead_)
            changed_.wait_for(lock, period / 4);
        else
            changed_.wait(lock);
    }
}

} // namespace sonvero
