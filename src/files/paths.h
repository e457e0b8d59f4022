#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace sonvero {

// `path` against `currentFolder` when it is relative; otherwise as it is (a trailing "/" kept,
// since "song.mid/" names no file).
std::string absolutePath(const std::string& path, const std::string& currentFolder);

// True when the last name of `path` is one the song list shows (not hidden, ending in ".mid"
// with case ignored): opening it from outside plays it. Looks at the name only.
bool namesASong(std::string_view path);
// True when the last name of `path` is a song's under another name than the list shows (not
// hidden, ending in ".midi", ".kar" or ".rmi" with case ignored): opened from outside, it plays
// though the list does not show it. Looks at the name only.
bool namesAnOtherSong(std::string_view path);

// A file URI for an absolute path: every byte outside the unreserved set and "/" is written
// as %XX, so names that are not UTF-8 pass unchanged.
std::string fileUri(const std::string& absolutePath);
// The raw path of a "file://" URI with an empty or "localhost" host; nullopt for anything else.
std::optional<std::string> pathFromFileUri(const std::string& uri);

// Where a path given from outside leads.
struct OpenTarget {
    enum class Kind {
        Folder, // `path` is a folder
        File,   // a readable regular file: `folder` and `name` locate it
        // A readable regular file named as namesAnOtherSong() says, which the list does not
        // show: `path` is to be played as it is; `folder` and `name` locate it.
        OtherSong,
        NotMidi, // something else (a device, a pipe): nothing to list or play
        Failed,  // cannot be reached or read: `ioCode` says why
    };
    Kind kind = Kind::Failed;
    std::string path; // absolute, as the browser writes folders
    std::string folder;
    std::string name;
    int ioCode = 0; // the program's I/O error code
};
// `path` is made absolute against the process's current folder.
OpenTarget openTarget(const std::string& path);

// The texts the window shows when an outside path cannot be shown, in the interface language.
// `shownPath` is UTF-8.
std::string cannotOpenText(bool french, const std::string& shownPath, int ioCode);
std::string notListedText(bool french, const std::string& shownPath);

} // namespace sonvero
