/*
 * Builds the set of services for a real system: settings file, sequencer, mixer, file remover,
 * folders and the dialogs that pick things. The dialogs are stored as callables, so nothing is
 * shown until one is called.
 */
#include "app/services.h"

#include "files/browser.h"
#include "playback/fluid_sequencer.h"
#include "playback/routed_sequencer.h"
#include "settings/store.h"
#include "ui/export_picker.h"
#include "ui/folder_picker.h"
#include "ui/output_picker.h"
#include "ui/soundfont_picker.h"

#include <QDesktopServices>
#include <QUrl>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace sonvero {

namespace {

std::string currentFolder() {
    std::string buffer(PATH_MAX, '\0');
    // Fails when the folder has been deleted or its path does not fit the buffer; the root then
    // stands in.
    if (!::getcwd(buffer.data(), buffer.size()))
        return "/";
    // Cuts the buffer at the terminator: "/home/a" leaves 7 characters, not PATH_MAX with trailing
    // zeros.
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

} // namespace

Services makeSystemServices() {
    Services services;
    services.settingsFile = defaultSettingsFile();
    // The built-in synthesizer, or the MIDI output port chosen.
    services.sequencer =
        std::make_unique<RoutedSequencer>(std::make_unique<FluidSequencer>(), makeRtMidiPorts());
    services.mixer = makeLiveAlsaMixer();
    services.remover = makeFreedesktopRemover();
    services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.startFolder = currentFolder();
    services.homeFolder = homeFolder();
    // The paths are captured by copy, so homeFolder must be set above this, and a later change to
    // services.mountsFile or homeFolder does not reach the pickers.
    services.pickFolder = [mounts = services.mountsFile, home = services.homeFolder](
                              QWidget* parent, const std::string& preselect,
                              const std::string& language) {
        return runFolderPicker(parent, preselect, language, mounts, home);
    };
    services.pickSoundFont = [mounts = services.mountsFile, home = services.homeFolder](
                                 QWidget* parent, const std::string& current,
                                 const std::string& language) {
        // The sound font folder is the default of a FluidOptions made at each call.
        return runSoundFontPicker(parent, current, language, mounts, home,
                                  FluidOptions().soundFontFolder);
    };
    services.pickExport = [mounts = services.mountsFile, home = services.homeFolder](
                              QWidget* parent, const std::string& song, const std::string& folder,
                              const std::string& language) {
        return runExportPicker(parent, song, folder, language, mounts, home);
    };
    services.pickOutput = runOutputPicker;
    return services;
}

} // namespace sonvero
