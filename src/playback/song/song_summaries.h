#pragma once

#include "playback/song/song_cursor.h"
#include "playback/song/song_file.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <string>

namespace sonvero {

// Songs' summaries (length, presets), shared by the threads that need them: the length label's
// and the preset loader's. While a file stays the same (device, inode, size, modification
// time) it is read once, whoever asks first; a second asker waits for that reading.
class SongSummaries {
  public:
    // The summary of the song at `path` (raw bytes); nullopt when it is no song that can be
    // read whole, or when `cancel` turned true first.
    std::optional<SongSummary> get(const std::string& path,
                                   const std::atomic<bool>* cancel = nullptr);
    // The latest summary read of the song at `path`, if any. It never touches the file (the
    // window asks on its own thread, and a drive may not answer), so it may be of an older
    // version.
    std::optional<SongSummary> known(const std::string& path);
    // Files read so far (tests).
    std::uint64_t filesRead();

  private:
    struct Kept {
        std::string path;
        FileStamp stamp;
        std::optional<SongSummary> summary;
    };
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<Kept> kept_;
    std::set<std::string> underWay_;
    std::uint64_t filesRead_ = 0;
};

// The program's one set of summaries.
SongSummaries& songSummaries();

} // namespace sonvero
