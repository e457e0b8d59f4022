#include "playback/song_lengths.h"

#include "playback/song_summaries.h"

namespace sonvero {

SongLengths::SongLengths(Done done) : done_(std::move(done)), worker_([this] { run(); }) {}

SongLengths::~SongLengths() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
        dropReading_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::uint64_t SongLengths::request(const std::string& path) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        number = ++lastRequest_;
        next_ = {number, path};
        dropReading_ = true;
    }
    wake_.notify_all();
    return number;
}

void SongLengths::run() {
    for (;;) {
        std::pair<std::uint64_t, std::string> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quitting_ || next_.has_value(); });
            if (quitting_)
                return;
            job = std::move(*next_);
            next_.reset();
            dropReading_ = false;
        }
        // The reading the preset loader takes too: a selected song's file is read once.
        const auto summary = songSummaries().get(job.second, &dropReading_);
        if (dropReading_)
            continue; // a newer request replaces it, or the program ends
        done_(job.first, summary ? std::optional(summary->seconds) : std::nullopt);
    }
}

} // namespace sonvero
