#include "app/about_box.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/services.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char* argv[]) {
    // Built first: the volume read and the rest of the platform set-up overlap Qt's start.
    sonvero::Services services = sonvero::makeSystemServices();
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvero"));
    QApplication::setApplicationVersion(QStringLiteral(SONVERO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelbrin.Sonvero"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(sonvero::programIcon())));
    // The main window closes the program itself, whatever the About box is doing.
    QApplication::setQuitOnLastWindowClosed(false);

    sonvero::TfrmMain frmMain(services);
    // The synthesizer gets ready once the window is on screen, so the window never waits for it.
    QObject::connect(&frmMain, &sonvero::TfrmMain::firstPainted,
                     [&services] { services.sequencer->prepare(); });
    frmMain.show();
    // The window reaches the screen before the About box is built.
    QApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sonvero::TfrmAbout frmAbout;
    frmMain.setAboutBox(&frmAbout);
    return QApplication::exec();
}
