#include "playback/synth/preset_keeper.h"

#include "playback/song/song_summaries.h"

#include <malloc.h>

#include <algorithm>

namespace sonvero {

PresetKeeper::PresetKeeper(int keptSongs, std::function<std::shared_ptr<Synthesizer>()> synth,
                           std::function<bool()> ready)
    : keptSongs_(std::max(1, keptSongs)), synth_(std::move(synth)), ready_(std::move(ready)) {}

void PresetKeeper::startThread() {
    std::lock_guard lock(mutex_);
    if (std::exchange(started_, true))
        return;
    std::thread([self = shared_from_this()] { self->run(); }).detach();
}

void PresetKeeper::want(const std::string& path, bool unlessUnderWay) {
    {
        std::lock_guard lock(mutex_);
        if (unlessUnderWay && (workingPath_ == path || pending_ == path))
            return;
        pending_ = path;
        superseded_ = true;
    }
    changed_.notify_all();
}

void PresetKeeper::synthChanged() {
    {
        std::lock_guard lock(mutex_);
        pinsStale_ = true;
    }
    changed_.notify_all();
}

void PresetKeeper::holdDefaults(std::chrono::milliseconds wait) {
    {
        std::lock_guard lock(mutex_);
        defaultsNotBefore_ = std::chrono::steady_clock::now() + wait;
    }
    changed_.notify_all();
}

bool PresetKeeper::idle() {
    std::lock_guard lock(mutex_);
    return !started_ || (!working_ && ((!pending_ && !pinsStale_ && !defaultsOwed_) || !ready_()));
}

void PresetKeeper::quit() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        superseded_ = true;
    }
    changed_.notify_all();
}

void PresetKeeper::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        // Woken when a synthesizer is adopted too (synthChanged), so `ready_` is looked at again;
        // at the end of a hold when the piano and drums are owed.
        const auto due = [this] {
            return quitting_ ||
                   ((pending_ || pinsStale_ ||
                     (defaultsOwed_ && std::chrono::steady_clock::now() >= defaultsNotBefore_)) &&
                    ready_());
        };
        if (defaultsOwed_ && std::chrono::steady_clock::now() < defaultsNotBefore_)
            changed_.wait_until(lock, defaultsNotBefore_, due);
        else
            changed_.wait(lock, due);
        if (!due())
            continue;
        if (quitting_)
            return;
        const std::optional<std::string> path = std::exchange(pending_, std::nullopt);
        const bool defaults = std::chrono::steady_clock::now() >= defaultsNotBefore_;
        const bool heldDefaults = defaultsOwed_;
        defaultsOwed_ = !defaults;
        pinsStale_ = false;
        superseded_ = false;
        working_ = true;
        workingPath_ = path.value_or(std::string());
        lock.unlock();
        // The selected song's presets load while the user reaches Play, from the summary the
        // length label reads too.
        if (path)
            if (const auto summary = songSummaries().get(*path, &superseded_);
                summary && !superseded_)
                keepSong(*path, summary->presets);
        // Whatever synthesizer sounds now gets them; one that takes over later asks again.
        if (std::shared_ptr<Synthesizer> current = synth_(); current != nullptr && !superseded_) {
            std::vector<Preset> wanted;
            for (const auto& kept : kept_)
                wanted.insert(wanted.end(), kept.second.begin(), kept.second.end());
            const bool done = current->updatePins(
                std::move(wanted), [this] { return superseded_.load(); }, defaults);
            // The piano and drum kit, held back at a start, are in: what the start's loads let
            // go goes back to the system, as when they loaded with the SoundFont.
            if (done && defaults && heldDefaults)
                ::malloc_trim(0);
        }
        lock.lock();
        working_ = false;
        workingPath_.clear();
        changed_.notify_all();
    }
}

void PresetKeeper::keepSong(const std::string& path, std::vector<Preset> presets) {
    std::erase_if(kept_, [&](const auto& kept) { return kept.first == path; });
    kept_.emplace_front(path, std::move(presets));
    while (kept_.size() > static_cast<std::size_t>(keptSongs_))
        kept_.pop_back();
}

} // namespace sonvero
