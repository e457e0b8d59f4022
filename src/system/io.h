#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace sonvero {

// Writes all `size` bytes at `fd`'s offset, going on after EINTR and short writes. 0, or the
// errno value of the failure; a write that stores nothing without an error counts as ENOSPC
// (a full medium). `written`, when given, gets the bytes stored, also on failure.
int writeAll(int fd, const void* data, std::size_t size, std::size_t* written = nullptr);
inline int writeAll(int fd, std::string_view bytes) {
    return writeAll(fd, bytes.data(), bytes.size());
}

// Flushes the folder's entries (a name just created, linked or renamed) to disk; 0 or errno.
int syncFolder(const std::string& folder);

// The /proc name of an open descriptor of this process: opening it opens the same file, and
// linkat with AT_SYMLINK_FOLLOW gives an unnamed file a name.
std::string descriptorPath(int fd);

// The prefix of the temporary names replaceFile gives in `file`'s folder: `file` followed by
// ".tmp-"; six letters follow. A writer that died may leave one behind.
std::string replaceTemporaryPrefix(const std::string& file);

// Puts new content at `file` in one rename: a temporary file beside it gets `mode`, then what
// `write` puts through its descriptor (0 or an errno value), is flushed to disk and renamed over
// `file`; the folder is flushed last. Readers and a crash see the old file or the new one, never
// a part; on failure the old file is untouched and the temporary file gone. 0, or errno.
int replaceFile(const std::string& file, mode_t mode, const std::function<int(int fd)>& write);
int replaceFile(const std::string& file, mode_t mode, std::string_view content);

} // namespace sonvero
