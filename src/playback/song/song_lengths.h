#pragma once

#include "system/latest_request.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace sonvero {

// Works out songs' lengths on a thread of its own. A request that has not started yet is
// replaced by a newer one; each answer names its request, and comes from that thread. Its end
// stops the reading under way, and no answer comes after it.
class SongLengths {
  public:
    // `done` gets the request's number and the song's length in seconds, or nullopt when the
    // file is no song the player would play.
    using Done = std::function<void(std::uint64_t request, std::optional<double> seconds)>;
    explicit SongLengths(Done done);

    // The request's number, counted from 1.
    std::uint64_t request(const std::string& path) { return requests_.request(path); }

  private:
    LatestRequest<std::optional<double>> requests_;
};

} // namespace sonvero
