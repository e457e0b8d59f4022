#include "app/about_box.h"
#include "app/main_window.h"
#include "app/pictures.h"
#include "app/services.h"

#include <QApplication>
#include <QIcon>
#include <QTimer>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Sonvero"));
    QApplication::setApplicationVersion(QStringLiteral(SONVERO_VERSION));
    QGuiApplication::setDesktopFileName(QStringLiteral("org.kelbrin.Sonvero"));
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(sonvero::programIcon())));
    // The main window closes the program itself, whatever the About box is doing.
    QApplication::setQuitOnLastWindowClosed(false);

    sonvero::Services services = sonvero::makeSystemServices();
    sonvero::TfrmMain frmMain(services);
    frmMain.show();
    sonvero::TfrmAbout frmAbout;
    frmMain.setAboutBox(&frmAbout);
    // The synthesizer gets ready once the window is up, so the window never waits for it.
    QTimer::singleShot(0, &frmMain, [&services] { services.sequencer->prepare(); });
    return QApplication::exec();
}
