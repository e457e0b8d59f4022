#include "app/export_command.h"

#include "files/names.h"
#include "playback/synthesizer.h"
#include "settings/language.h"
#include "settings/settings.h"

#include <algorithm>
#include <atomic>
#include <csignal>
#include <ostream>

namespace sonvero {

namespace {

// Set by the interrupt and termination signals; polled by the export between blocks.
std::atomic<bool> interrupted{false};

void interrupt(int) {
    interrupted = true;
}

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
    return result.message;
}

std::vector<std::string> exportSoundFonts(const std::string& inUse) {
    std::vector<std::string> candidates = findSoundFonts();
    if (!inUse.empty())
        candidates.insert(candidates.begin(), inUse);
    return candidates;
}

int runExportCommand(const CommandLine& commandLine, std::ostream& err, bool terminal,
                     const std::filesystem::path& settingsFile) {
    ExportRequest request;
    request.song = commandLine.song;
    request.destination =
        absolutePath(commandLine.audioFile, std::filesystem::current_path().string());
    request.format = *formatFromName(commandLine.audioFile);
    if (commandLine.soundFont) {
        request.soundFonts = {*commandLine.soundFont}; // asked for: that one or none
    } else {
        MemorySettings ignored;
        request.soundFonts = exportSoundFonts(loadStoredSettings(settingsFile, ignored).soundFont);
    }
    // As the shell does: an existing file of that name is replaced.
    request.place.old = OldDestination::DeleteForGood;

    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        std::signal(signal, interrupt);
    int shown = -1;
    const ExportResult result =
        exportSong(request, interrupted, [&](double rendered, double length) {
            const int percent =
                length > 0 ? static_cast<int>(std::min(100.0, 100.0 * rendered / length)) : 100;
            if (terminal && percent != shown) {
                shown = percent;
                err << "\r" << displayName(commandLine.audioFile) << ": " << percent << "%"
                    << std::flush;
            }
        });
    if (terminal && shown >= 0)
        err << "\n";
    const std::string text = exportOutcomeText(result, {}, displayName(commandLine.song));
    if (result.outcome == ExportResult::Outcome::Cancelled) {
        err << "sonvero: export cancelled; nothing was written\n" << std::flush;
        return 1;
    }
    if (!text.empty())
        err << "sonvero: "
            << (result.outcome == ExportResult::Outcome::FileError
                    ? displayName(commandLine.audioFile) + ": "
                    : std::string())
            << text << "\n"
            << std::flush;
    return result.outcome == ExportResult::Outcome::Written ? 0 : 1;
}

} // namespace sonvero
