#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

// A mounted file system a person would pick.
struct Drive {
    std::string mountPoint; // raw bytes
    std::string label;      // volume label, empty when none
    // The mount point, then " [label]" when there is a label.
    std::string text() const;
};

// "/", the home folder's file system and removable media under /media, /run/media and /mnt,
// read from `mountsFile`; pseudo file systems skipped; no duplicates. Labels come from
// /dev/disk/by-label.
std::vector<Drive> listDrives(const std::string& mountsFile = "/proc/self/mounts",
                              const std::string& homeFolder = {});

// The mount point holding `folder` among `drives` (the longest matching prefix).
std::size_t driveIndexFor(const std::vector<Drive>& drives, const std::string& folder);

// Regular, non-hidden files of `folder` whose name ends in ".mid" with case ignored, sorted
// with case ignored. Throws IoError when the folder cannot be read.
std::vector<std::string> listMidiFiles(const std::string& folder);

// Non-hidden subfolders of `folder`, sorted with case ignored. Throws IoError.
std::vector<std::string> listSubfolders(const std::string& folder);

// One row of the folder list: the way down from the mount point, then the subfolders.
struct FolderRow {
    std::string path;  // full path, raw bytes
    std::string name;  // what the row shows (raw bytes; the mount point shows whole)
    int depth = 0;     // indentation level
    bool current = false;
};

// Rows for `folder` under the mount point `mountPoint`. Throws IoError.
std::vector<FolderRow> folderRows(const std::string& mountPoint, const std::string& folder);

// Absolute, without a trailing "/" except for "/" itself; "." and ".." resolved lexically.
std::string normalizeFolder(const std::string& folder);

// The folder and the name joined by one "/", none added after "/".
std::string joinPath(const std::string& folder, const std::string& name);

// Size of a regular file; nullopt when there is none.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

// Digits grouped in threes by `separator` ("," when the separator is longer than one
// character).
std::string groupDigits(std::uint64_t value, const std::string& separator);

// txtSize, a line feed, the grouped size and txtBytes.
std::string sizeLabelText(const std::string& txtSize, std::uint64_t size,
                          const std::string& separator, const std::string& txtBytes);

// Throws IoError (code from errno) when `folder` cannot be entered and read.
void checkFolderEnterable(const std::string& folder);

} // namespace sonvero
