#pragma once

#include <cstdint>
#include <string>

namespace sonvero {

// What a copy reports while it runs; called on the copying thread.
class CopyProgress {
  public:
    virtual ~CopyProgress() = default;
    virtual void begin(std::uint64_t total) = 0;     // once the source is open, before any block
    virtual void advance(std::uint64_t written) = 0; // bytes written so far, after each block
    // Always once a copy has started (even when the source could not be opened), after success
    // or failure; a copy of a file onto itself starts nothing and reports nothing.
    virtual void end() = 0;
};

// The folder with a trailing "/" added when missing.
std::string withTrailingSlash(const std::string& folder);

// `folder` (with a trailing "/") followed by the part of `source` after its last "/".
std::string destinationPath(const std::string& folder, const std::string& source);

// True when both paths name the same existing file (same device and inode).
bool sameFile(const std::string& a, const std::string& b);

// True when a regular file (not a folder) exists at `path`.
bool regularFileExists(const std::string& path);

// Copies in 2048-byte blocks into a temporary file of the destination folder, renamed over
// the destination only when complete; a failure leaves no partial file and an existing
// destination untouched. `durable` flushes the data to disk before the rename (used before a
// source or an old file is given up). Same file: nothing happens. Throws IoError.
void copyFileWithProgress(const std::string& source, const std::string& destination,
                          CopyProgress& progress, bool durable);

} // namespace sonvero
