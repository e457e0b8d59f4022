#include "app/command_line.h"
#include "app/export_command.h"
#include "app/port_command.h"
#include "app/services.h"
#include "app/window_controls.h"
#include "desktop/mpris.h"
#include "desktop/single_instance.h"
#include "files/paths.h"
#include "playback/sequencer.h"
#include "settings/settings.h"
#include "settings/store.h"
#include "ui/about_box.h"
#include "ui/main_window.h"
#include "ui/pictures.h"

#include <QApplication>
#include <QIcon>
#include <iostream>
#include <memory>
#include <unistd.h>

namespace {

// Opens and plays `path`; 0 when the engine refuses it (the window then says why).
std::uint32_t startSong(sonvero::Sequencer& sequencer, const std::string& path) {
    const std::uint32_t id = sequencer.open(path);
    if (id != 0 && sequencer.play(id) != 0) {
        (void)sequencer.close(id);
        return 0;
    }
    return id;
}

} // namespace

int main(int argc, char* argv[]) {
    // Before Qt: --help, --version, --export and the ports need no display. Arguments stay raw
    // bytes.
    const sonvero::CommandLine commandLine =
        sonvero::parseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
    if (const auto exitCode = sonvero::answerCommandLine(commandLine, std::cout, std::cerr))
        return *exitCode;
    // An export needs no window, no display and no other running program.
    if (commandLine.action == sonvero::CommandLine::Action::Export)
        return sonvero::runExportCommand(commandLine, std::cerr, ::isatty(STDERR_FILENO) == 1,
                                         sonvero::defaultSettingsFile());
    // So do the port list and playing on a port.
    if (commandLine.action == sonvero::CommandLine::Action::Ports)
        return sonvero::runPortsCommand(*sonvero::makeRtMidiPorts(), std::cout, std::cerr);
    if (commandLine.action == sonvero::CommandLine::Action::PlayOnPort)
        return sonvero::runPortCommand(commandLine, *sonvero::makeRtMidiPorts(), std::cerr);

    // Built first: the volume read and the rest of the platform set-up overlap Qt's start.
    sonvero::Services services = sonvero::makeSystemServices();
    std::optional<std::string> path;
    if (commandLine.path)
        path = sonvero::absolutePath(*commandLine.path, services.startFolder);
    // Taken before Qt, which clears the launcher's startup id from the environment.
    const sonvero::SingleInstance::Request request = sonvero::requestFromEnvironment(path);
    // A song opened from outside plays at once: the SoundFont loads and the sound server's
    // stream is made while Qt starts and the window is built, not after its first paint.
    const bool songFromOutside =
        path && (sonvero::namesASong(*path) || sonvero::namesAnOtherSong(*path));
    if (songFromOutside) {
        services.sequencer->useSoundFont(sonvero::peekSoundFont(services.settingsFile));
        services.sequencer->prepare();
        services.sequencer->prepareOutput();
        // Its own presets are then the first loaded, before the piano and the drum kit.
        services.sequencer->preload(*path);
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvero"));
    QApplication::setApplicationVersion(QStringLiteral(SONVERO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelbrin.Sonvero"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(sonvero::programIcon())));
    // The main window closes the program itself, whatever the About box is doing.
    QApplication::setQuitOnLastWindowClosed(false);

    // A program already running in the session takes the file over; this one then ends.
    sonvero::SingleInstance instance;
    const auto role = instance.start(request);
    if (role == sonvero::SingleInstance::Role::HandedOver)
        return 0;

    // The song starts before the window is built, which then takes it over: the window's
    // start does not stand between the program's start and the first sound.
    const std::uint32_t playing = songFromOutside ? startSong(*services.sequencer, *path) : 0;
    sonvero::TfrmMain frmMain(services);
    sonvero::MainWindowControls windowControls(frmMain);
    std::unique_ptr<sonvero::Mpris> mpris; // goes before the window and its player
    if (path)
        frmMain.openPath(*path, playing);
    instance.setHandler([&frmMain](const sonvero::SingleInstance::Request& request) {
        return frmMain.openFromOutside(request.path);
    });
    QObject::connect(&app, &QCoreApplication::aboutToQuit, [&instance] { instance.release(); });
    // The synthesizer gets ready once the window is on screen, so the window never waits for it.
    // So do the desktop's player controls (a bus round trip), for the name's owner only.
    QObject::connect(&frmMain, &sonvero::TfrmMain::firstPainted, [&] {
        services.sequencer->prepare();
        if (role == sonvero::SingleInstance::Role::Primary)
            mpris = std::make_unique<sonvero::Mpris>(frmMain.player(), windowControls,
                                                     instance.connection());
    });
    frmMain.show();
    // The window reaches the screen before the About box is built.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sonvero::TfrmAbout frmAbout;
    frmMain.setAboutBox(&frmAbout);
    return QApplication::exec();
}
