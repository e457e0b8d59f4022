#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace sonvero {

// Works out songs' lengths on a thread of its own. A request that has not started yet is
// replaced by a newer one; each answer names its request, and comes from that thread.
class SongLengths {
  public:
    // `done` gets the request's number and the song's length in seconds, or nullopt when the
    // file is no song the player would play.
    using Done = std::function<void(std::uint64_t request, std::optional<double> seconds)>;
    explicit SongLengths(Done done);
    // Stops the reading under way and waits for it; no answer comes after it.
    ~SongLengths();
    SongLengths(const SongLengths&) = delete;
    SongLengths& operator=(const SongLengths&) = delete;

    // The request's number, counted from 1.
    std::uint64_t request(const std::string& path);

  private:
    void run();

    Done done_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::optional<std::pair<std::uint64_t, std::string>> next_;
    std::uint64_t lastRequest_ = 0;
    bool quitting_ = false;
    // Tells the reading under way that it is no longer wanted.
    std::atomic<bool> dropReading_{false};
    std::thread worker_;
};

} // namespace sonvero
