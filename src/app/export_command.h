#pragma once

#include "app/command_line.h"
#include "playback/export/song_export.h"

#include <filesystem>
#include <iosfwd>
#include <string>
#include <vector>

namespace sonvero {

// What to tell of an export's result in `language` ("%1": `shownSong`, UTF-8): empty for a
// whole file written and for a cancel; for FileError and NotReplaced, the error's own message.
std::string exportOutcomeText(const ExportResult& result, const std::string& language,
                              const std::string& shownSong);

// The SoundFonts an export tries in order: `inUse` (what playback uses or the user chose),
// then the platform's look-up.
std::vector<std::string> exportSoundFonts(const std::string& inUse);

// Runs `sonvero --export`: 0 once the file is written, 1 with a message on `err` when not.
// The progress goes to `err` when it is a terminal (`terminal`); an interrupt or a termination
// cancels, leaving no file. Without --soundfont the SoundFont chosen in the window's settings
// (`settingsFile`) is used, else the platform's look-up.
int runExportCommand(const CommandLine& commandLine, std::ostream& err, bool terminal,
                     const std::filesystem::path& settingsFile);

} // namespace sonvero
