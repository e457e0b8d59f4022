/*
 * Turns an export's result into the text to show, and orders the SoundFonts an export tries. The
 * sentences come from the language's text table; a write failure speaks through the message the
 * result carries.
 */
#include "playback/export/export_outcome.h"

#include "language/language.h"
#include "playback/synth/synthesizer.h"

namespace sonvero {

namespace {

// Only the first "%1" is replaced, so a song name that itself holds "%1" stays as it is; a text
// without the mark comes back unchanged.
std::string withName(const char* text, const std::string& shownSong) {
    std::string out = text;
    if (const auto at = out.find("%1"); at != std::string::npos)
        out.replace(at, 2, shownSong);
    return out;
}

} // namespace

std::string exportOutcomeText(const ExportResult& result, const std::string& language,
                              const std::string& shownSong) {
    const ExportTexts& texts = exportTexts(language);
    using Outcome = ExportResult::Outcome;
    switch (result.outcome) {
    case Outcome::Written:
        return result.cutAtLongest ? texts.cutShort : std::string();
    case Outcome::Cancelled:
        return {};
    case Outcome::NotASong:
        return withName(texts.notASong, shownSong);
    case Outcome::SongUnreadable:
        return withName(texts.songUnreadable, shownSong);
    case Outcome::NoSoundFont:
        return texts.noSoundFont;
    case Outcome::FormatUnavailable:
        return texts.formatUnavailable;
    case Outcome::FileError:
    case Outcome::NotReplaced:
        return result.message;
    }
    // Reached only by a value outside the enumerators, as the switch returns for each of them.
    return result.message;
}

// An empty `inUse` adds nothing.
std::vector<std::string> exportSoundFonts(const std::string& inUse) {
    std::vector<std::string> candidates = findSoundFonts();
    if (!inUse.empty())
        candidates.insert(candidates.begin(), inUse);
    return candidates;
}

} // namespace sonvero
