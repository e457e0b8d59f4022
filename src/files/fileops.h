#pragma once

#include "files/trash.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>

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

// The folder with a trailing "/" added when missing (the name the rest of the program knows).
std::string WithTrailingBackslash(const std::string& folder);

// `folder` (with a trailing "/") followed by the part of `source` after its last "/".
std::string destinationPath(const std::string& folder, const std::string& source);

// True when both paths name the same existing file: same device and inode, or the same
// canonical path (inode numbers are not stable on FUSE and network file systems).
bool sameFile(const std::string& a, const std::string& b);

// True when both existing paths resolve to the same canonical path.
bool sameCanonicalPath(const std::string& a, const std::string& b);

// True when a regular file (not a folder) exists at `path`.
bool regularFileExists(const std::string& path);

// What sits at a destination name, links not followed for identity.
struct DestinationState {
    enum class Kind {
        Absent,     // nothing at the name (or the folder cannot be looked into: the copy says why)
        File,       // a regular file, or a link to one (the link itself would be replaced)
        NotRegular, // a folder, FIFO, socket, device or dangling link: never written
    };
    Kind kind = Kind::Absent;
    dev_t device = 0; // of the name itself (lstat), when not Absent
    ino_t inode = 0;
};
DestinationState inspectDestination(const std::string& path);

// How an existing destination gives way once the new content is complete.
enum class OldDestination {
    None,          // nothing may be at the name; the copy is created there, never over anything
    Trash,         // moved to the Trash, then the new file takes its name
    DeleteForGood, // replaced by the new file in one rename
    WriteOver,     // kept: its content is replaced by the complete new one
};

struct CopyOptions {
    OldDestination old = OldDestination::None;
    FileRemover* remover = nullptr; // for OldDestination::Trash
    // Flushes the data (and the new name) to disk before an old file or the source is given up.
    bool durable = false;
    // The destination as the questions saw it; a change since then fails the copy with code 5.
    std::optional<DestinationState> seen;
    // A named temporary file even where the file system offers unnamed ones (tests).
    bool namedTemporary = false;
};

// True for the names of the copy's named temporary files.
bool isTemporaryName(const std::string& name);

// The old destination could not go to the Trash; nothing was replaced. The message is the
// Trash layer's.
class NotTrashed : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Copies `source` completely into a temporary file of the destination's folder (unnamed where
// the file system allows), then lets an old destination give way as `options` say and puts the
// copy in its place. A failure at any step leaves the old destination whole and no temporary
// file. Named temporary files that killed copies left in the folder go first: those of this
// user, not written for a minute and not locked by a copy that still writes them. A destination
// that is not a regular file is never written (code 5), and a link at the destination is never
// followed for writing. A replaced file keeps its mode (never wider) and, where allowed, its owner
// and group. Same file: nothing happens. Throws IoError or NotTrashed.
void copyFileWithProgress(const std::string& source, const std::string& destination,
                          CopyProgress& progress, const CopyOptions& options = {});

// What copyFileWithProgress does on the destination's side, with content that `write` puts in
// the temporary file through its descriptor (open for reading and writing, at offset 0). An
// exception from `write` abandons the temporary file: nothing is left of it and the old
// destination stays whole. Throws IoError or NotTrashed, or what `write` threw.
void writeFileInPlace(const std::string& destination, const std::function<void(int fd)>& write,
                      const CopyOptions& options = {});

} // namespace sonvero
