#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace sonvero {

// The identity of one version of a file: what was learnt of it holds while it stays the same.
struct FileStamp {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = -1;
    std::int64_t modifiedNs = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

// A song file mapped read-only: a song costs its mapping, never a copy. Every read of the
// mapping must run inside guardedRead(), since a file cut short or a drive gone raises SIGBUS.
class SongFile {
  public:
    // Null when `path` (raw bytes) is no regular, non-empty file that can be opened and mapped. A
    // FIFO or device named like a song is never opened for reading.
    static std::shared_ptr<const SongFile> open(const std::string& path);
    ~SongFile();
    SongFile(const SongFile&) = delete;
    SongFile& operator=(const SongFile&) = delete;

    std::span<const std::uint8_t> bytes() const { return {data_, size_}; }
    const FileStamp& stamp() const { return stamp_; }
    // Hands back the whole pages inside [begin, end): read again from the file if touched.
    void release(std::size_t begin, std::size_t end) const;

  private:
    SongFile(const std::uint8_t* data, std::size_t size, FileStamp stamp)
        : data_(data), size_(size), stamp_(stamp) {}
    const std::uint8_t* data_;
    std::size_t size_;
    FileStamp stamp_;
};

// The stamp of the regular file at `path`; size -1 when there is none.
FileStamp stampOf(const std::string& path);

namespace detail {
bool runGuarded(void (*body)(void*), void* context, const void* begin, std::size_t size);
}

// Runs `body`, which reads `file`'s mapping, and returns true; false when such a read failed
// (SIGBUS), `body` then being left mid-way: it must own nothing that needs cleaning up, and
// whatever it was reading is to be abandoned. What `body` throws goes on to the caller.
template <typename Body> bool guardedRead(const SongFile& file, Body&& body) {
    return detail::runGuarded([](void* context) { (*static_cast<Body*>(context))(); },
                              static_cast<void*>(&body), file.bytes().data(), file.bytes().size());
}

} // namespace sonvero
