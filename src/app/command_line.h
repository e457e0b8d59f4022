#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace sonvero {

// What the command line asks for. Parsed before any window system is reached, so --help and
// --version work without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, UsageError, Export };
    Action action = Action::Run;
    std::optional<std::string> path; // the FILE or FOLDER operand, raw bytes as given
    std::string error;               // what was wrong, for UsageError
    // Export: the song, the audio file to write and the SoundFont asked for (raw bytes).
    std::string song;
    std::string audioFile;
    std::optional<std::string> soundFont;
};

// `args` are the arguments after the program name. Qt's own options (-platform NAME,
// -style=NAME, -session ID, ...) are left for QApplication; "--" ends the options; a lone "-"
// is an operand.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// "Usage: sonvero [FILE | FOLDER]", the export's usage and the options, for --help and after a
// usage error.
std::string usageText();
// "Sonvero 1.01" and a line feed.
std::string versionLine();

// Prints what --help, --version or a usage error asks for and returns the exit code (0, or 2
// after an error); nullopt when the program is to run or export.
std::optional<int> answerCommandLine(const CommandLine& commandLine, std::ostream& out,
                                     std::ostream& err);

// `path` against `currentFolder` when it is relative; otherwise as it is (a trailing "/" kept,
// since "song.mid/" names no file).
std::string absolutePath(const std::string& path, const std::string& currentFolder);

// True when the last name of `path` is one the song list shows (not hidden, ending in ".mid"
// with case ignored): opening it from outside plays it. Looks at the name only.
bool namesASong(std::string_view path);

// A file URI for an absolute path: every byte outside the unreserved set and "/" is written
// as %XX, so names that are not UTF-8 pass unchanged.
std::string fileUri(const std::string& absolutePath);
// The raw path of a "file://" URI with an empty or "localhost" host; nullopt for anything else.
std::optional<std::string> pathFromFileUri(const std::string& uri);

// Where a path given from outside leads.
struct OpenTarget {
    enum class Kind {
        Folder,  // `path` is a folder
        File,    // a readable regular file: `folder` and `name` locate it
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
