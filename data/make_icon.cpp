// Writes the program icon as a PNG for the desktop's icon theme, from the same drawing the
// window uses.
#include "app/pictures.h"

#include <QGuiApplication>
#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_icon OUTPUT.png\n");
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    return sonvero::programIcon().save(QString::fromLocal8Bit(argv[1]), "PNG") ? 0 : 1;
}
