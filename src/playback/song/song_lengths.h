#pragma once

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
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
    // Stops the reading under way; no answer comes after it. A reading that does not stop soon
    // (a file on a drive that does not answer) is left to end on its own.
    ~SongLengths();
    SongLengths(const SongLengths&) = delete;
    SongLengths& operator=(const SongLengths&) = delete;

    // The request's number, counted from 1.
    std::uint64_t request(const std::string& path);

  private:
    struct State;
    static void run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> state_; // shared with the thread, which may outlive this object
    std::thread worker_;
};

} // namespace sonvero
