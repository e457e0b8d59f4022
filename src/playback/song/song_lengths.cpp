#include "playback/song/song_lengths.h"

#include "playback/song/song_summaries.h"

namespace sonvero {

SongLengths::SongLengths(Done done)
    : requests_(
          [](const std::string& path, const std::atomic<bool>& dropped) -> std::optional<double> {
              // The reading the preset loader takes too: a selected song's file is read once.
              const auto summary = songSummaries().get(path, &dropped);
              return summary ? std::optional(summary->seconds) : std::nullopt;
          },
          std::move(done)) {}

} // namespace sonvero
