#include "ui/about_box.h"

#include "ui/pictures.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace sonvero {

namespace {

QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(13);
    font.setBold(true);
    label->setFont(font);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    // Not a dialog: window managers keep a dialog above its main window. A close box only.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setModal(false);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    setFont(font);

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setPixmap(QPixmap::fromImage(programIcon()));
    Image1->setGeometry(12, 16, 32, 32);
    ProgNameLabel = makeLabel(this, "ProgNameLabel", 52, 16, QStringLiteral("Sonvero"));
    Label2 = makeLabel(this, "Label2", 52, 37, QString::fromUtf8(copyrightNotice));
    Label3 = makeLabel(this, "Label3", 52, 59, QStringLiteral("Freeware"));
    Label1 = makeLabel(this, "Label1", 52, 80, QString::fromUtf8(makerAddress));
    Label4 = makeLabel(this, "Label4", 52, 104,
                       QStringLiteral("EMail: ") + QString::fromUtf8(makerEmail));

    // Wide enough for the longest line in the font actually found, with the designed margin.
    int width = 289;
    for (QLabel* label : {ProgNameLabel, Label2, Label3, Label1, Label4})
        width = std::max(width, label->x() + label->width() + 12);
    setFixedSize(width, 157);

    Button1 = new QPushButton(QStringLiteral("&Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(width - 65, 128, 57, 21);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TfrmAbout::Button1Click);
    // O alone closes too, as the button's access key does without Alt.
    auto* accessKey = new QShortcut(QKeySequence(Qt::Key_O), this);
    connect(accessKey, &QShortcut::activated, Button1, &QPushButton::click);

    FormCreate();
}

void TfrmAbout::FormCreate() {
    ProgNameLabel->setText(QStringLiteral("Sonvero " SONVERO_VERSION));
    ProgNameLabel->adjustSize();
}

void TfrmAbout::Button1Click() {
    hide();
}

void TfrmAbout::showInFront() {
    if (!shownBefore_) {
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        shownBefore_ = true;
    }
    showAgain();
    raise();
    activateWindow();
    Button1->setFocus();
}

void TfrmAbout::showAgain() {
    // Shown while still marked minimized, it would come back minimized (and openbox would
    // minimize the main window with it).
    setWindowState(windowState() & ~Qt::WindowMinimized);
    show();
}

void TfrmAbout::changeEvent(QEvent* event) {
    QDialog::changeEvent(event);
    if (event->type() == QEvent::WindowStateChange && isMinimized())
        emit minimizedByWindowManager();
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // Escape does nothing here: the box has no cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace sonvero
