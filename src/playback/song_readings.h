#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace sonvero {

// One reading of a song file: what the player and the length label need of it.
struct SongReading {
    // As FluidSynth's player is to get it; empty when it would play nothing, or when the reading
    // was made for the length or the presets alone.
    std::vector<std::uint8_t> playable;
    // The presets it selects, (bank, program) each once; empty for songs over 64 MiB or read for
    // the length alone.
    std::vector<std::pair<int, int>> presets;
    // Its length; nullopt when the player would play nothing (or only the player or the presets
    // were asked for).
    std::optional<double> seconds;
    // About what FluidSynth's player will need of memory for it.
    std::uint64_t playerBytes = 0;
};

// What a reader of a song needs of it; songs of up to 4 MiB are read for all three at once.
enum class SongNeed { Length, Presets, Playing };

// Songs read for the player and for their length, shared by the threads that need them: while
// a file stays the same (device, inode, size, modification time), the latest songs of up to
// 4 MiB are read once, whoever asks first, and a second asker waits for that reading.
class SongReadings {
  public:
    // Whether a playable copy of `fileBytes` bytes may be made (the player's memory check).
    using Fits = std::function<bool(std::uint64_t fileBytes)>;

    // The song at `path` (raw bytes), with at least what `need` asks for; null when it is no
    // regular file of at most 1 GiB that can be read, or when `fits` refuses the player's copy.
    std::shared_ptr<const SongReading> read(const std::string& path, SongNeed need,
                                            const Fits& fits = {});
    // Files read so far (tests).
    std::uint64_t filesRead();

  private:
    struct Kept;
    std::mutex mutex_;
    std::condition_variable done_;
    std::deque<std::shared_ptr<const Kept>> kept_;
    std::set<std::string> underWay_;
    std::uint64_t filesRead_ = 0;
};

// The program's one set of readings.
SongReadings& songReadings();

} // namespace sonvero
