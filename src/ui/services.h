#pragma once

#include "files/trash.h"
#include "playback/export/song_export.h"
#include "playback/sequencer.h"
#include "system/mixer.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QUrl;
class QWidget;

namespace sonvero {

// What the main window is given: the platform layers and the few outside doors. The program
// builds the real ones once at start-up; tests hand in their own.
struct Services {
    std::filesystem::path settingsFile;
    std::unique_ptr<Sequencer> sequencer;
    std::unique_ptr<Mixer> mixer;
    std::unique_ptr<FileRemover> remover;
    // Opens a web address in the user's browser.
    std::function<void(const QUrl&)> openUrl;
    // The folder picker: the chosen folder (raw bytes), or nullopt after a cancel. An empty
    // `preselect` preselects nothing; its texts follow `language`.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& preselect,
                                             const std::string& language)>
        pickFolder;
    // The SoundFont picker, opened on `current`: a file (raw bytes), empty for the platform's
    // look-up, or nullopt after a cancel. Its texts follow `language`.
    std::function<std::optional<std::string>(QWidget* parent, const std::string& current,
                                             const std::string& language)>
        pickSoundFont;
    // The export's file picker for `song`, opened on `folder`: the file and format, or nullopt
    // after a cancel. Its texts follow `language`.
    std::function<std::optional<ExportChoice>(QWidget* parent, const std::string& song,
                                              const std::string& folder,
                                              const std::string& language)>
        pickExport;
    // The output choice over `ports`, opened on `current`: a port, empty for the built-in
    // synthesizer, or nullopt after a cancel. Its texts follow `language`.
    std::function<std::optional<std::string>(QWidget* parent, const std::vector<std::string>& ports,
                                             const std::string& current,
                                             const std::string& language)>
        pickOutput;
    std::string startFolder; // the process's current folder
    std::string mountsFile = "/proc/self/mounts";
    std::string homeFolder;
};

} // namespace sonvero
