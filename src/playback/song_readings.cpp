#include "playback/song_readings.h"

#include "playback/midi_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <span>

namespace sonvero {

namespace {

// Larger files are not read at all.
constexpr std::uint64_t maxSongFileSize = 1ull << 30;
// Larger songs are not scanned for their presets: they load them as they play.
constexpr std::size_t maxPresetScanSize = 64u << 20;
// Songs of at most this size are kept after a reading, the latest this many.
constexpr std::size_t maxKeptSize = 4u << 20;
constexpr std::size_t keptSongs = 2;
// FluidSynth's player keeps each event in a 32-byte node, 48 bytes with malloc's overhead.
constexpr std::uint64_t playerBytesPerEvent = 48;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

// The identity of one version of a file: a reading is used again only while its file is the
// same.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modifiedNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

FileStamp stampOf(const struct stat& st) {
    return {st.st_dev, st.st_ino, st.st_size,
            std::int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::optional<FileStamp> stampOf(const std::string& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return stampOf(st);
}

// A regular file mapped read-only (a FIFO or device named like a song is never opened for
// reading); empty when it cannot be read or is over the size limit.
class MappedFile {
  public:
    explicit MappedFile(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd < 0)
            return;
        struct stat st {};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0 &&
            static_cast<std::uint64_t>(st.st_size) <= maxSongFileSize) {
            void* data = ::mmap(nullptr, static_cast<std::size_t>(st.st_size), PROT_READ,
                                MAP_PRIVATE, fd, 0);
            if (data != MAP_FAILED) {
                stamp_ = stampOf(st);
                data_ = static_cast<const std::uint8_t*>(data);
                size_ = static_cast<std::size_t>(st.st_size);
            }
        }
        ::close(fd);
    }
    ~MappedFile() {
        if (data_ != nullptr)
            ::munmap(const_cast<std::uint8_t*>(data_), size_);
    }
    MappedFile(const MappedFile&) = delete;
    MappedFile& operator=(const MappedFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    // The mapped version's identity (when bytes() is not empty).
    const FileStamp& stamp() const { return stamp_; }

  private:
    const std::uint8_t* data_ = nullptr;
    std::size_t size_ = 0;
    FileStamp stamp_;
};

// About how many events FluidSynth's player will hold for `song` (a file with a six-byte
// header): each delta time starts one. Running past a malformed event only overestimates.
std::uint64_t estimatedEvents(std::span<const std::uint8_t> song) {
    std::uint64_t events = 0;
    std::size_t pos = 14;
    while (song.size() >= pos + 8) {
        const std::size_t end =
            std::min<std::size_t>(song.size(), pos + 8 + std::size_t{bigEndian32(&song[pos + 4])});
        std::size_t at = pos + 8;
        std::uint8_t running = 0;
        const auto varlen = [&] {
            std::uint64_t value = 0;
            for (int i = 0; i < 4 && at < end; ++i) {
                const std::uint8_t byte = song[at++];
                value = (value << 7) | (byte & 0x7F);
                if ((byte & 0x80) == 0)
                    break;
            }
            return value;
        };
        while (at < end) {
            varlen(); // delta time
            if (at >= end)
                break;
            ++events;
            std::uint8_t status = song[at];
            if (status & 0x80)
                ++at;
            else
                status = running;
            if (status == 0xFF) {
                if (at < end)
                    ++at; // meta type
                at += std::min<std::uint64_t>(varlen(), end - at);
            } else if (status == 0xF0 || status == 0xF7) {
                at += std::min<std::uint64_t>(varlen(), end - at);
            } else {
                running = status;
                const std::uint8_t kind = status & 0xF0;
                at += (kind == 0xC0 || kind == 0xD0) ? 1 : 2;
            }
        }
        pos = end;
    }
    return events;
}

std::vector<std::pair<int, int>> distinctPresets(const std::vector<PresetUse>& uses) {
    std::vector<std::pair<int, int>> presets;
    for (const PresetUse& use : uses)
        presets.emplace_back(use.bank, use.program);
    std::sort(presets.begin(), presets.end());
    presets.erase(std::unique(presets.begin(), presets.end()), presets.end());
    return presets;
}

// Everything of a song that fits the shelf; of a larger one only what `need` asks for.
std::shared_ptr<SongReading> readMapped(std::span<const std::uint8_t> bytes, SongNeed need,
                                        const SongReadings::Fits& fits) {
    auto reading = std::make_shared<SongReading>();
    if (!looksLikeStandardMidi(bytes))
        return reading;
    if (bytes.size() > maxKeptSize && need == SongNeed::Length) {
        reading->seconds = songLength(bytes);
        return reading;
    }
    if (bytes.size() > maxKeptSize && need == SongNeed::Presets) {
        if (bytes.size() <= maxPresetScanSize)
            reading->presets = distinctPresets(presetsUsed(bytes));
        return reading;
    }
    // The player's copy must fit.
    if (fits && !fits(bytes.size()))
        return nullptr;
    if (bytes.size() <= maxPresetScanSize) {
        if (auto facts = readSong(bytes)) {
            reading->playable = std::move(facts->playable);
            reading->presets = distinctPresets(facts->presets);
            reading->seconds = facts->seconds;
        }
    } else if (auto playable = playableSong(bytes)) {
        reading->playable = std::move(*playable);
    }
    if (!reading->playable.empty())
        reading->playerBytes =
            reading->playable.size() + estimatedEvents(reading->playable) * playerBytesPerEvent;
    return reading;
}

} // namespace

struct SongReadings::Kept {
    std::string path;
    FileStamp stamp;
    std::shared_ptr<const SongReading> reading;
};

std::shared_ptr<const SongReading> SongReadings::read(const std::string& path, SongNeed need,
                                                      const Fits& fits) {
    const auto stamp = stampOf(path);
    std::unique_lock lock(mutex_);
    for (;;) {
        const auto found = std::find_if(kept_.begin(), kept_.end(), [&](const auto& kept) {
            return stamp && kept->path == path && kept->stamp == *stamp;
        });
        if (found != kept_.end()) {
            auto kept = *found;
            kept_.erase(found);
            kept_.push_front(kept);
            return kept->reading;
        }
        if (!underWay_.contains(path))
            break;
        done_.wait(lock);
    }
    underWay_.insert(path);
    ++filesRead_;
    lock.unlock();

    std::shared_ptr<const SongReading> reading;
    FileStamp readStamp;
    {
        const MappedFile file(path);
        if (file.bytes().data() != nullptr) {
            readStamp = file.stamp();
            reading = readMapped(file.bytes(), need, fits);
        }
    }

    lock.lock();
    underWay_.erase(path);
    if (reading && static_cast<std::uint64_t>(readStamp.size) <= maxKeptSize) {
        kept_.push_front(std::make_shared<const Kept>(Kept{path, readStamp, reading}));
        if (kept_.size() > keptSongs)
            kept_.pop_back();
    }
    done_.notify_all();
    return reading;
}

std::uint64_t SongReadings::filesRead() {
    std::lock_guard lock(mutex_);
    return filesRead_;
}

SongReadings& songReadings() {
    // Never destroyed: a sequencer thread left to finish at the program's end may still read.
    static auto* readings = new SongReadings;
    return *readings;
}

} // namespace sonvero
