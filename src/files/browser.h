#pragma once

#include "files/name_list.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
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

// "/" first, then, sorted, the file system holding `homeFolder` ($HOME when empty) and the media
// mounted under /media, /run/media and /mnt, read from `mountsFile`; kernel pseudo file systems
// (and tmpfs under the media folders) skipped; each mount point once. Labels come from the links
// in `labelsFolder`.
std::vector<Drive> listDrives(const std::string& mountsFile = "/proc/self/mounts",
                              const std::string& homeFolder = {},
                              const std::string& labelsFolder = "/dev/disk/by-label");

// Index of the drive holding `folder` among `drives` (the longest mount point on its way); 0 when
// none holds it.
std::size_t driveIndexFor(const std::vector<Drive>& drives, const std::string& folder);

// Regular, non-hidden files of `folder` whose name ends in ".mid" with case ignored, sorted
// with case ignored. Throws IoError when the folder cannot be read.
std::vector<std::string> listMidiFiles(const std::string& folder);

// What one pass over a folder found: its listed files and its subfolders, each sorted with case
// ignored.
struct FolderContents {
    NameList files;
    std::vector<std::string> subfolders;
};
// Songs: as listMidiFiles takes them; SoundFonts: regular, non-hidden files whose name ends in
// ".sf2" or ".sf3" with case ignored.
enum class ListedFiles { None, Songs, SoundFonts };
// One pass over `folder`: the files `listed` names and the subfolders. `early`, when set, gets
// once, sorted, the first few thousand files found in about the first `earlyAfter`, when the pass
// takes longer. A set `*dropped` ends the pass with what it has. Throws IoError. Any thread.
struct ReadOptions {
    const std::function<void(NameList)>* early = nullptr;
    std::chrono::milliseconds earlyAfter{20};
    const std::atomic<bool>* dropped = nullptr;
};
FolderContents readFolder(const std::string& folder, ListedFiles listed,
                          const ReadOptions& options = {});

// One row of the folder list: the way down from the mount point, then the subfolders.
struct FolderRow {
    std::string path; // full path, raw bytes
    std::string name; // what the row shows (raw bytes; the mount point shows whole)
    int depth = 0;    // indentation level
    bool current = false;
};

// Rows for `folder` under the mount point `mountPoint` ("/" stands in when `folder` is not under
// it): the mount point, each folder on the way, the current one, its subfolders. Throws IoError.
std::vector<FolderRow> folderRows(const std::string& mountPoint, const std::string& folder);
// The same rows from the subfolders already read; throws nothing.
std::vector<FolderRow> folderRows(const std::string& mountPoint, const std::string& folder,
                                  const std::vector<std::string>& subfolders);

// $HOME when it is absolute, else the user's entry in the password database.
std::string homeFolder();

// Absolute (against the process's current folder), without a trailing "/" except for "/" itself;
// "." and ".." resolved lexically, without looking at links.
std::string normalizeFolder(const std::string& folder);

// The folder and the name joined by one "/", none added when the folder ends in "/".
std::string joinPath(const std::string& folder, const std::string& name);
// The folder part of `path` ("/" for a name at the root, "." for a bare name) and its last part.
std::string folderOf(const std::string& path);
std::string nameOf(const std::string& path);

// Size of a regular file (links followed); nullopt when there is none.
std::optional<std::uint64_t> regularFileSize(const std::string& path);

// Digits grouped in threes by `separator`, UTF-8 ("," when it is longer than one character;
// no separator when it is empty).
std::string groupDigits(std::uint64_t value, const std::string& separator);

// txtSize, a line feed, the grouped size and txtBytes.
std::string sizeLabelText(const std::string& txtSize, std::uint64_t size,
                          const std::string& separator, const std::string& txtBytes);

} // namespace sonvero
