#include "app/export_command.h"

#include "files/names.h"
#include "files/paths.h"
#include "language/language.h"
#include "playback/export/export_outcome.h"
#include "playback/synth/synthesizer.h"
#include "settings/settings.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <ctime>
#include <thread>

#include <ostream>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

namespace sonvero {

namespace {

// How long an interrupted export may take to stop and clean up before the program ends without
// it: a block's rendering takes far less; a SoundFont load stuck on a drive that does not answer
// never ends, and has no file to clean up yet.
constexpr std::chrono::milliseconds stopWait{600};
constexpr std::chrono::milliseconds signalPoll{50};

} // namespace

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

    // The export runs on a thread of its own; this one takes the interrupt and termination
    // signals (blocked on every thread, the export's included) and ends the program.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    std::atomic<bool> interrupted{false};
    std::atomic<bool> finished{false};
    std::atomic<int> shown{-1};
    ExportResult result;
    std::thread exporter([&] {
        result = exportSong(request, interrupted, [&](double rendered, double length) {
            const int percent =
                length > 0 ? static_cast<int>(std::min(100.0, 100.0 * rendered / length)) : 100;
            if (terminal && percent != shown) {
                shown = percent;
                err << "\r" << displayName(commandLine.audioFile) << ": " << percent << "%"
                    << std::flush;
            }
        });
        finished = true;
    });
    std::chrono::steady_clock::time_point deadline{};
    while (!finished) {
        const timespec poll{0, std::chrono::nanoseconds(signalPoll).count()};
        if (::sigtimedwait(&stops, nullptr, &poll) > 0 && !interrupted) {
            interrupted = true;
            deadline = std::chrono::steady_clock::now() + stopWait;
        }
        if (interrupted && !finished && std::chrono::steady_clock::now() >= deadline) {
            // Stuck where nothing is written yet: the program ends without waiting for it.
            err << (terminal && shown >= 0 ? "\n" : "")
                << "sonvero: export cancelled; nothing was written\n"
                << std::flush;
            ::_exit(1);
        }
    }
    exporter.join();
    ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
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
