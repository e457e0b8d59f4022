#include "app/boxes.h"

#include <QApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>

namespace sonvero {

std::string withFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

namespace {

// Centred on the screen and wrapped to at most half its width.
void placeBox(QMessageBox& box) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect area = screen->availableGeometry();
    if (auto* label = box.findChild<QLabel*>("qt_msgbox_label")) {
        label->setWordWrap(true);
        label->setMaximumWidth(area.width() / 2);
    }
    box.adjustSize();
    box.move(area.center() - box.rect().center());
}

int runBox(QMessageBox& box) {
    placeBox(box);
    return box.exec();
}

} // namespace

void showErrorBox(QWidget* parent, const std::string& message) {
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Sonvero"),
                    QString::fromUtf8(withFullStop(message)), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("errorBox"));
    runBox(box);
}

void showPlainMessage(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sonvero"), text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setEscapeButton(QMessageBox::Ok);
    box.setObjectName(QStringLiteral("plainBox"));
    runBox(box);
}

bool askYesNo(QWidget* parent, const QString& text) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Warning"), text, QMessageBox::NoButton,
                    parent);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("questionBox"));
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    runBox(box);
    return box.clickedButton() == yes;
}

void showRemoveFailure(QWidget* parent, const std::string& message) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Error Deleting File"),
                    QString::fromUtf8(message), QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    box.setObjectName(QStringLiteral("removeFailureBox"));
    runBox(box);
}

} // namespace sonvero
