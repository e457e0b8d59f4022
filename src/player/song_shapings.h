#pragma once

#include "playback/song/shaping.h"
#include "system/latest_request.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace sonvero {

// What names a song's content whatever its file is called or where it is: 16 hex digits of a
// 64-bit FNV-1a hash of its size and bytes. A file over 128 KiB gives its size and its first
// and last 64 KiB only, so that a 250 MB song is named as fast as a small one. nullopt when the
// file cannot be read.
std::optional<std::string> songContentKey(const std::string& path);

// The subkey of the settings that keeps a song's shaping: "Songs\<content key>".
std::string shapingSubkey(const std::string& contentKey);

// The shaping stored for the song of `contentKey`; the default where nothing (or nothing
// readable) is stored. Values out of range are brought into it.
SongShaping readSongShaping(const std::filesystem::path& settingsFile,
                            const std::string& contentKey);

// Stores what differs from the default and removes what does not, so that a song played as it
// is leaves nothing behind. Throws StoreError when the file refuses the write; nothing is said
// when no folder can hold it.
void saveSongShaping(const std::filesystem::path& settingsFile, const std::string& contentKey,
                     const SongShaping& shaping);

// Names songs and reads their stored shaping on a thread of its own: a song on a drive that
// does not answer never holds the caller. A request that has not started is replaced by a
// newer one; each answer names its request and comes from that thread. No answer comes once it
// is destroyed; a reading that does not stop soon is left to end alone.
class SongShapings {
  public:
    struct Answer {
        std::uint64_t request = 0;
        std::string path;
        std::optional<std::string> key; // nullopt: the file could not be read
        SongShaping shaping;
    };
    using Done = std::function<void(Answer answer)>;
    // Without a settings file every song reads as the default.
    SongShapings(std::filesystem::path settingsFile, Done done);
    // The request's number, counted from 1.
    std::uint64_t request(const std::string& path) { return requests_.request(path); }
    const std::filesystem::path& settingsFile() const { return settingsFile_; }

  private:
    std::filesystem::path settingsFile_;
    LatestRequest<Answer> requests_; // its thread keeps a copy of the file's path
};

} // namespace sonvero
