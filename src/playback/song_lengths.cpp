#include "playback/song_lengths.h"

#include "playback/midi_file.h"
#include "playback/song_readings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace sonvero {

std::optional<std::vector<std::uint8_t>> readSongFile(const std::string& path, std::size_t limit) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return std::nullopt;
    struct stat st {};
    std::optional<std::vector<std::uint8_t>> data;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
        static_cast<std::uint64_t>(st.st_size) <= limit) {
        // One byte more than the size shows a file that grew since fstat.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t filled = 0;
        bool ok = true;
        for (;;) {
            if (filled == bytes.size()) {
                if (bytes.size() > limit) {
                    ok = false;
                    break;
                }
                bytes.resize(std::min(bytes.size() * 2, limit + 1));
            }
            const ssize_t n = ::read(fd, bytes.data() + filled, bytes.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            filled += static_cast<std::size_t>(n);
        }
        if (ok && filled <= limit) {
            bytes.resize(filled);
            data = std::move(bytes);
        }
    }
    ::close(fd);
    return data;
}

SongLengths::SongLengths(Done done) : done_(std::move(done)), worker_([this] { run(); }) {}

SongLengths::~SongLengths() {
    {
        std::lock_guard lock(mutex_);
        quitting_ = true;
    }
    wake_.notify_all();
    worker_.join();
}

std::uint64_t SongLengths::request(const std::string& path) {
    std::uint64_t number = 0;
    {
        std::lock_guard lock(mutex_);
        number = ++lastRequest_;
        next_ = {number, path};
    }
    wake_.notify_all();
    return number;
}

void SongLengths::run() {
    for (;;) {
        std::pair<std::uint64_t, std::string> job;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return quitting_ || next_.has_value(); });
            if (quitting_)
                return;
            job = std::move(*next_);
            next_.reset();
        }
        // The reading the player takes too: a selected song's file is read once.
        std::optional<double> seconds;
        if (const auto reading = songReadings().read(job.second, SongNeed::Length))
            seconds = reading->seconds;
        done_(job.first, seconds);
    }
}

} // namespace sonvero
