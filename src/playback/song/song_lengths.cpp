#include "playback/song/song_lengths.h"

#include "playback/song/song_summaries.h"

#include <chrono>

namespace sonvero {

namespace {

// How long the program's end waits for a reading to notice that it is no longer wanted.
constexpr std::chrono::milliseconds stopWait{200};

} // namespace

struct SongLengths::State {
    Done done;
    std::mutex mutex;
    std::condition_variable wake;
    std::optional<std::pair<std::uint64_t, std::string>> next;
    std::uint64_t lastRequest = 0;
    bool quitting = false;
    bool finished = false;
    // Tells the reading under way that it is no longer wanted.
    std::atomic<bool> dropReading{false};
};

SongLengths::SongLengths(Done done) : state_(std::make_shared<State>()) {
    state_->done = std::move(done);
    worker_ = std::thread([state = state_] { run(state); });
}

SongLengths::~SongLengths() {
    std::unique_lock lock(state_->mutex);
    state_->quitting = true;
    state_->dropReading = true;
    state_->done = nullptr; // taken under the lock: no answer once this returns
    state_->wake.notify_all();
    if (state_->wake.wait_for(lock, stopWait, [this] { return state_->finished; })) {
        lock.unlock();
        worker_.join();
    } else {
        worker_.detach();
    }
}

std::uint64_t SongLengths::request(const std::string& path) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(state_->mutex);
        number = ++state_->lastRequest;
        state_->next = {number, path};
        state_->dropReading = true;
    }
    state_->wake.notify_all();
    return number;
}

void SongLengths::run(const std::shared_ptr<State>& state) {
    for (;;) {
        std::pair<std::uint64_t, std::string> job;
        {
            std::unique_lock lock(state->mutex);
            state->wake.wait(lock, [&] { return state->quitting || state->next.has_value(); });
            if (state->quitting) {
                state->finished = true;
                state->wake.notify_all();
                return;
            }
            job = std::move(*state->next);
            state->next.reset();
            state->dropReading = false;
        }
        // The reading the preset loader takes too: a selected song's file is read once.
        const auto summary = songSummaries().get(job.second, &state->dropReading);
        std::lock_guard lock(state->mutex);
        if (state->dropReading || !state->done)
            continue; // a newer request replaces it, or the program ends
        state->done(job.first, summary ? std::optional(summary->seconds) : std::nullopt);
    }
}

} // namespace sonvero
