/*
 * Keeps a song's shaping under a subkey named after its content, so that a renamed or moved file
 * finds it again. songContentKey() hashes the file, readSongShaping() and saveSongShaping() turn
 * that key's stored numbers into a shaping and back, and SongShapings chains the hashing and the
 * reading on its request thread. Saving is not part of that chain and runs on the caller's thread.
 */
#include "player/song_shapings.h"

#include "settings/store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace sonvero {

namespace {

constexpr std::size_t sampled = 64 * 1024;
constexpr const char* tempoValue = "Tempo";
constexpr const char* transposeValue = "Transpose";
constexpr const char* muteValue = "Mute";
constexpr const char* soloValue = "Solo";

// Carries its state from call to call, so adding a buffer in pieces gives the same hash as adding
// it whole. The order of the pieces counts.
class Fnv1a {
  public:
    void add(const unsigned char* bytes, std::size_t size) {
        for (std::size_t i = 0; i < size; ++i) {
            hash_ ^= bytes[i];
            hash_ *= 0x100000001b3ULL;
        }
    }
    std::uint64_t value() const { return hash_; }

  private:
    std::uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Reads `size` bytes at `offset`; false on an error or a file cut short meanwhile.
bool readAt(int fd, unsigned char* out, std::size_t size, off_t offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t got = ::pread(fd, out + done, size - done, offset + static_cast<off_t>(done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        done += static_cast<std::size_t>(got);
    }
    return true;
}

} // namespace

std::optional<std::string> songContentKey(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    struct stat info {};
    bool read = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
    Fnv1a hash;
    if (read) {
        const auto size = static_cast<std::uint64_t>(info.st_size);
        std::array<unsigned char, 8> sizeBytes{};
        // Lowest byte first whatever the machine's byte order, so the same file gets the same key
        // everywhere: a size of 0x0102 gives 02 01 and six zeros.
        for (std::size_t i = 0; i < sizeBytes.size(); ++i)
            sizeBytes[i] = static_cast<unsigned char>(size >> (8 * i));
        hash.add(sizeBytes.data(), sizeBytes.size());
        // The whole file up to twice the sample; past that its head and its tail.
        const std::size_t head = static_cast<std::size_t>(std::min<std::uint64_t>(size, sampled));
        // Starting no earlier than the end of the head keeps bytes from being hashed twice: 100
        // KiB gives a head of 64 and a tail of 36 from 64 on, 200 KiB a tail of 64 from 136 on. At
        // 64 KiB or less the tail is empty.
        const std::uint64_t tailStart =
            std::max<std::uint64_t>(head, size - std::min<std::uint64_t>(size, sampled));
        const auto tail = static_cast<std::size_t>(size - tailStart);
        // Both sizes are 0 for an empty file; readAt() then succeeds without reading, and the key
        // comes from the size bytes alone.
        std::vector<unsigned char> bytes(std::max(head, tail));
        read = readAt(fd, bytes.data(), head, 0);
        if (read)
            hash.add(bytes.data(), head);
        read = read && readAt(fd, bytes.data(), tail, static_cast<off_t>(tailStart));
        if (read)
            hash.add(bytes.data(), tail);
    }
    ::close(fd);
    if (!read)
        return std::nullopt;
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(hash.value()));
    return std::string(text);
}

std::string shapingSubkey(const std::string& contentKey) {
    return "Songs\\" + contentKey;
}

SongShaping readSongShaping(const std::filesystem::path& settingsFile,
                            const std::string& contentKey) {
    SongShaping shaping;
    SettingsKey key(settingsFile, shapingSubkey(contentKey));
    if (!key.peek())
        return shaping;
    // Each value on its own: one of the wrong type leaves the others as stored.
    const auto number = [&](const char* name) -> std::optional<std::uint32_t> {
        try {
            return key.readNumber(name);
        } catch (const StoreError&) {
            return std::nullopt;
        }
    };
    // Capped before the cast to int, where 0xFFFFFFFF would turn into -1; a huge stored number so
    // reaches clamped() as a large one, not a negative one.
    if (const auto tempo = number(tempoValue))
        shaping.tempoPercent = static_cast<int>(std::min<std::uint32_t>(*tempo, 100000));
    if (const auto transpose = number(transposeValue))
        shaping.transpose = static_cast<std::int32_t>(*transpose); // negative as two's complement
    if (const auto mute = number(muteValue))
        shaping.muted = static_cast<std::uint16_t>(*mute);
    if (const auto solo = number(soloValue))
        shaping.soloed = static_cast<std::uint16_t>(*solo);
    return shaping.clamped();
}

void saveSongShaping(const std::filesystem::path& settingsFile, const std::string& contentKey,
                     const SongShaping& shaping) {
    // Clamped before the comparison, so that a value which clamps to the default is removed and
    // not stored.
    const SongShaping s = shaping.clamped();
    SettingsKey key(settingsFile, shapingSubkey(contentKey));
    if (!key.create()) {
        if (key.createFailure() == SettingsKey::CreateFailure::Refused)
            throw StoreError("Failed to set data for '" + std::string(tempoValue) + "'");
        return;
    }
    const SongShaping plain;
    const auto put = [&](const char* name, bool differs, std::uint32_t value) {
        if (differs)
            key.writeNumber(name, value);
        else
            key.removeValue(name);
    };
    put(tempoValue, s.tempoPercent != plain.tempoPercent,
        static_cast<std::uint32_t>(s.tempoPercent));
    // The cast wraps a negative value, -3 to 0xFFFFFFFD, and readSongShaping() casts it back.
    put(transposeValue, s.transpose != plain.transpose, static_cast<std::uint32_t>(s.transpose));
    put(muteValue, s.muted != plain.muted, s.muted);
    put(soloValue, s.soloed != plain.soloed, s.soloed);
    key.close();
}

// The reading callback holds its own copy of the path, not `this`, since a slow reading may
// outlast the object. settingsFile_ must stay declared before requests_, whose initializer copies
// it. The second callback only stamps the request's number on the answer.
SongShapings::SongShapings(std::filesystem::path settingsFile, Done done)
    : settingsFile_(std::move(settingsFile)),
      requests_(
          [settingsFile = settingsFile_](const std::string& path, const std::atomic<bool>&) {
              Answer answer;
              answer.path = path;
              answer.key = songContentKey(path);
              if (answer.key && !settingsFile.empty())
                  answer.shaping = readSongShaping(settingsFile, *answer.key);
              return answer;
          },
          [done = std::move(done)](std::uint64_t request, Answer answer) {
              answer.request = request;
              done(std::move(answer));
          }) {}

} // namespace sonvero
