#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

// What the command line asks for. Parsed before any window system is reached, so --help and
// --version work without a display.
struct CommandLine {
    enum class Action { Run, Help, Version, UsageError, Export, Ports, PlayOnPort };
    Action action = Action::Run;
    std::optional<std::string> path; // the FILE or FOLDER operand, raw bytes as given
    std::string error;               // what was wrong, for UsageError
    // Export: the song, the audio file to write and the SoundFont asked for (raw bytes).
    std::string song;
    std::string audioFile;
    std::optional<std::string> soundFont;
    // PlayOnPort: the MIDI output port as --ports lists it; the song is `song`.
    std::string port;
};

// `args` are the arguments after the program name. Qt's own options (-platform NAME,
// -style=NAME, -session ID, ...) are left for QApplication; "--" ends the options; a lone "-"
// is an operand.
CommandLine parseCommandLine(const std::vector<std::string>& args);

// "Usage: sonvero [FILE | FOLDER]", the export's usage and the options, for --help and after a
// usage error.
std::string usageText();
// "Sonvero " and the version of the project, then a line feed.
std::string versionLine();

// Prints what --help, --version or a usage error asks for and returns the exit code (0, or 2
// after an error); nullopt when the program is to run or export.
std::optional<int> answerCommandLine(const CommandLine& commandLine, std::ostream& out,
                                     std::ostream& err);

} // namespace sonvero
