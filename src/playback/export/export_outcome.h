#pragma once

#include "playback/export/song_export.h"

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

} // namespace sonvero
