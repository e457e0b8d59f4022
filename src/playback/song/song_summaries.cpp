#include "playback/song/song_summaries.h"

#include <algorithm>
#include <chrono>

namespace sonvero {

namespace {

// The latest summaries kept: the selected song and those the user moved through before it.
constexpr std::size_t keptSummaries = 8;
// How often a waiting asker looks whether it was cancelled.
constexpr auto cancelCheck = std::chrono::milliseconds(20);

} // namespace

std::optional<SongSummary> SongSummaries::get(const std::string& path,
                                              const std::atomic<bool>* cancel) {
    const FileStamp stamp = stampOf(path);
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const Kept& kept) {
            return stamp.size >= 0 && kept.path == path && kept.stamp == stamp;
        });
        if (found != kept_.end()) {
            Kept kept = *found;
            kept_.erase(found);
            kept_.push_front(kept);
            return kept.summary;
        }
        if (cancel != nullptr && cancel->load())
            return std::nullopt;
        if (!underWay_.contains(path))
            break;
        done_.wait_for(lock, cancelCheck);
    }
    underWay_.insert(path);
    ++filesRead_;
    lock.unlock();

    std::optional<SongSummary> summary;
    FileStamp readStamp;
    const auto file = SongFile::open(path);
    if (file != nullptr) {
        readStamp = file->stamp();
        summary = summarizeSong(*file, cancel);
    }
    const bool cancelled = cancel != nullptr && cancel->load();

    lock.lock();
    underWay_.erase(path);
    if (file != nullptr && !cancelled) {
        kept_.push_front({path, readStamp, summary});
        if (kept_.size() > keptSummaries)
            kept_.pop_back();
    }
    done_.notify_all();
    return summary;
}

std::optional<SongSummary> SongSummaries::known(const std::string& path) {
    std::lock_guard lock(mutex_);
    for (const Kept& kept : kept_) // newest first
        if (kept.path == path)
            return kept.summary;
    return std::nullopt;
}

std::uint64_t SongSummaries::filesRead() {
    std::lock_guard lock(mutex_);
    return filesRead_;
}

SongSummaries& songSummaries() {
    // Never destroyed: a sequencer thread left to finish at the program's end may still read.
    static auto* summaries = new SongSummaries;
    return *summaries;
}

} // namespace sonvero
