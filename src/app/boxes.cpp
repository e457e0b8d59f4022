/*
 * Shows the program's modal message boxes for errors, plain notices, yes/no questions and failed
 * deletions. Each function builds a CentredBox on the stack and passes it to runBox, which limits
 * the text width and blocks until the user answers. CentredBox places itself during its show
 * event.
 */
#include "app/boxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>

namespace sonvero {

// Adds a stop only when the last byte is above '.' (46): "Disk full" becomes "Disk full.", while
// text ending in '.', ')' or '!' is unchanged. The cast makes bytes of 128 and up, as in UTF-8
// letters, count as above it rather than negative.
std::string withFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

namespace {

// Centred on the window it belongs to (on the screen when that is hidden or minimized), once
// its own size is known: a message box lays itself out only when it is shown.
class CentredBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        QMessageBox::showEvent(event);
        QScreen* screen = QGuiApplication::primaryScreen();
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        if (owner && owner->isVisible() && !owner->isMinimized())
            screen = owner->screen();
        if (!screen)
            return;
        const QRect area = screen->availableGeometry();
        const QPoint centre = owner && owner->isVisible() && !owner->isMinimized()
                                  ? owner->frameGeometry().center()
                                  : area.center();
        // The frame includes the title bar and borders, so these are centred and kept on screen
        // too.
        QRect frame = frameGeometry();
        frame.moveCenter(centre);
        // Kept on the screen, its title bar first.
        frame.moveRight(std::min(frame.right(), area.right()));
        frame.moveBottom(std::min(frame.bottom(), area.bottom()));
        // Left and top come last so that they win when the box is larger than the area. A 1200
        // wide frame on a 1024 wide area is first moved to left -176, then back to 0.
        frame.moveLeft(std::max(frame.left(), area.left()));
        frame.moveTop(std::max(frame.top(), area.top()));
        move(frame.topLeft());
    }
};

// Wrapped to at most half the screen's width.
int runBox(QMessageBox& box) {
    if (QScreen* screen = QGuiApplication::primaryScreen())
        if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
            // The label is found by Qt's internal object name; if that is absent, the box is shown
            // with Qt's own layout.
            label->setWordWrap(true);
            label->setMaximumWidth(screen->availableGeometry().width() / 2);
        }
    return box.exec();
}

} // namespace

void showErrorBox(QWidget* parent, const std::string& message) {
    CentredBox box(QMessageBox::Critical, QStringLiteral("Sonvero"),
                   QString::fromUtf8(withFullStop(message)), QMessageBox::Ok, parent);
    // Plain text keeps Qt from reading a message that contains tags as rich text.
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("errorBox"));
    runBox(box);
}

void showPlainMessage(QWidget* parent, const QString& text) {
    CentredBox box(QMessageBox::NoIcon, QStringLiteral("Sonvero"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    box.setObjectName(QStringLiteral("plainBox"));
    runBox(box);
}

// True only for Yes, which Enter picks by default; Escape or closing the window counts as No.
bool askYesNo(QWidget* parent, const QString& text) {
    CentredBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::NoButton,
                   parent);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("questionBox"));
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    runBox(box);
    // Compared by button, because exec() gives no standard button code for buttons added with
    // custom text.
    return box.clickedButton() == yes;
}

void showRemoveFailure(QWidget* parent, const std::string& message) {
    CentredBox box(QMessageBox::Warning, QStringLiteral("Error Deleting File"),
                   QString::fromUtf8(message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("removeFailureBox"));
    runBox(box);
}

} // namespace sonvero
