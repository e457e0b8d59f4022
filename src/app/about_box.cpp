/*
 * Builds the small About window and brings it to the front on request. The constructor creates
 * every child widget, then FormCreate writes the version into the name label. Closing through the
 * button only hides the window, so showInFront can show the same object again.
 */
#include "app/about_box.h"

#include "app/pictures.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>

namespace sonvero {

namespace {

// The size is taken last because it depends on the text and the font set above. The parent owns
// the label and deletes it.
QLabel* makeLabel(QWidget* parent, const char* name, int left, int top, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromLatin1(name));
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(13);
    font.setBold(true);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, Qt::black);
    label->setPalette(palette);
    label->move(left, top);
    label->adjustSize();
    return label;
}

} // namespace

TfrmAbout::TfrmAbout(QWidget* parent) : QDialog(parent) {
    // A free window: either it or the main window may be in front.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    setObjectName(QStringLiteral("frmAbout"));
    setWindowTitle(QStringLiteral("About"));
    setModal(false);
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    setFont(font);
    setFixedSize(289, 157);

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

    Button1 = new QPushButton(QStringLiteral("&Ok"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(224, 128, 57, 21);
    Button1->setDefault(true);
    Button1->setAutoDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TfrmAbout::Button1Click);
    // O alone closes too, as the button's access key does without Alt.
    auto* accessKey = new QShortcut(QKeySequence(Qt::Key_O), this);
    connect(accessKey, &QShortcut::activated, Button1, &QPushButton::click);

    // Has to follow the creation of ProgNameLabel, which it writes to.
    FormCreate();
}

void TfrmAbout::FormCreate() {
    // SONVERO_VERSION must be a string literal, since it is joined to the text at compile time.
    ProgNameLabel->setText(QStringLiteral("Sonvero " SONVERO_VERSION));
    ProgNameLabel->adjustSize();
}

void TfrmAbout::Button1Click() {
    hide();
}

void TfrmAbout::showInFront() {
    if (!shownBefore_) {
        // Centred on the first showing only; later the window stays where the user left it. With a
        // 1920x1080 area at 0,0 the centres are (959, 539) and (144, 78), so it moves to (815,
        // 461).
        if (QScreen* screen = QGuiApplication::primaryScreen())
            move(screen->availableGeometry().center() - rect().center());
        shownBefore_ = true;
    }
    show();
    // show() changes nothing for a window already visible behind another, so it is also raised and
    // activated.
    raise();
    activateWindow();
    Button1->setFocus();
}

void TfrmAbout::keyPressEvent(QKeyEvent* event) {
    // Escape does nothing here: the box has no cancel button.
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        // Accepted here because QDialog would otherwise reject, and so hide, the box.
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

} // namespace sonvero
