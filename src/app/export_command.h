#pragma once

#include "app/command_line.h"
#include "playback/export/song_export.h"

#include <filesystem>
#include <iosfwd>

namespace sonvero {

// Runs `sonvero --export`: 0 once the file is written, 1 with a message on `err` when not.
// The progress goes to `err` when it is a terminal (`terminal`); an interrupt or a termination
// cancels, leaving no file. Without --soundfont the SoundFont chosen in the window's settings
// (`settingsFile`) is used, else the platform's look-up.
int runExportCommand(const CommandLine& commandLine, std::ostream& err, bool terminal,
                     const std::filesystem::path& settingsFile);

} // namespace sonvero
