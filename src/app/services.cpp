#include "app/services.h"

#include "files/browser.h"
#include "files/names.h"
#include "playback/fluid_sequencer.h"
#include "settings/store.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QUrl>
#include <climits>
#include <cstdlib>
#include <pwd.h>
#include <unistd.h>

namespace sonvero {

namespace {

std::string currentFolder() {
    std::string buffer(PATH_MAX, '\0');
    if (!::getcwd(buffer.data(), buffer.size()))
        return "/";
    buffer.resize(std::char_traits<char>::length(buffer.c_str()));
    return buffer;
}

std::optional<std::string> pickFolderWithDialog(QWidget* parent, const std::string& preselect) {
    const QString chosen = QFileDialog::getExistingDirectory(
        parent, QString(), QString::fromUtf8(displayName(preselect)), QFileDialog::ShowDirsOnly);
    if (chosen.isEmpty())
        return std::nullopt;
    return QFile::encodeName(chosen).toStdString();
}

} // namespace

Services makeSystemServices() {
    Services services;
    services.settingsFile = defaultSettingsFile();
    services.sequencer = std::make_unique<FluidSequencer>();
    services.mixer = makePrefetchingMixer(makeAlsaMixer());
    services.remover = makeFreedesktopRemover();
    services.openUrl = [](const QUrl& url) { QDesktopServices::openUrl(url); };
    services.pickFolder = pickFolderWithDialog;
    services.startFolder = currentFolder();
    services.homeFolder = homeFolder();
    return services;
}

} // namespace sonvero
