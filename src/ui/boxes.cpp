#include "ui/boxes.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QStyle>
#include <algorithm>
#include <climits>

namespace sonvero {

std::string withFullStop(const std::string& message) {
    if (!message.empty() && static_cast<unsigned char>(message.back()) > '.')
        return message + ".";
    return message;
}

namespace {

// Centred on the screen (the main window's, while it is shown), once its own size is known: a
// message box lays itself out only when it is shown. Its buttons are centred under the text.
class CentredBox : public QMessageBox {
  public:
    using QMessageBox::QMessageBox;

  protected:
    void showEvent(QShowEvent* event) override {
        if (auto* buttons = findChild<QDialogButtonBox*>())
            buttons->setCenterButtons(true);
        QMessageBox::showEvent(event);
        const QWidget* owner = parentWidget() ? parentWidget()->window() : nullptr;
        QScreen* screen = owner && owner->isVisible() && !owner->isMinimized()
                              ? owner->screen()
                              : QGuiApplication::primaryScreen();
        if (!screen)
            return;
        QRect frame = frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        move(frame.topLeft());
    }
};

// `text` with its middle replaced by an ellipsis so that `keep` characters remain.
QString cutMiddle(const QString& text, qsizetype keep) {
    if (text.size() <= keep)
        return text;
    qsizetype head = keep / 2;
    qsizetype tail = keep - head;
    // Never between the two halves of a character outside the basic plane.
    if (head > 0 && text.at(head - 1).isHighSurrogate())
        --head;
    if (tail > 0 && text.at(text.size() - tail).isLowSurrogate())
        --tail;
    return text.left(head) + QChar(0x2026) + text.right(tail);
}

// Each word wider than `width` (a long path, mostly) cut in its middle to fit one line.
QString fitWords(const QString& text, const QFontMetrics& metrics, int width) {
    QString out;
    out.reserve(text.size());
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype end = start;
        while (end < text.size() && !text.at(end).isSpace())
            ++end;
        const QString word = text.mid(start, end - start);
        out += metrics.horizontalAdvance(word) > width
                   ? metrics.elidedText(word, Qt::ElideMiddle, width)
                   : word;
        while (end < text.size() && text.at(end).isSpace())
            out += text.at(end++);
        start = end;
    }
    return out;
}

// What of `text` fits `room` when wrapped, cut in the middle where it does not. Laying out a
// text costs time with its length, so it is cut first to what the room could ever show.
QString fittedText(const QString& text, const QFontMetrics& metrics, QSize room) {
    const int lines = std::max(1, room.height() / std::max(1, metrics.lineSpacing()));
    const int perLine = std::max(1, room.width() / std::max(1, metrics.averageCharWidth()));
    constexpr qsizetype mostCharacters = 20000;
    // Narrow letters take less than the average: four times the average count is plenty.
    qsizetype keep = std::min<qsizetype>(mostCharacters, 4 * qsizetype{lines} * perLine);
    const QRect wrapArea(0, 0, room.width(), INT_MAX / 2);
    for (;;) {
        const QString fitted = fitWords(cutMiddle(text, keep), metrics, room.width());
        if (keep <= 16 ||
            metrics.boundingRect(wrapArea, Qt::TextWordWrap, fitted).height() <= room.height())
            return fitted;
        keep = keep * 2 / 3;
    }
}

// Shows `text` wrapped to at most half the screen's width and cut to half its height; a text that
// had to be cut stays whole for screen readers. The box gets no text before its format is plain,
// since guessing the format reads the whole text.
int runBox(QMessageBox& box, const QString& text) {
    box.setTextFormat(Qt::PlainText);
    QScreen* screen = QGuiApplication::primaryScreen();
    auto* label = box.findChild<QLabel*>("qt_msgbox_label");
    if (!screen || !label) {
        box.setText(text);
        return box.exec();
    }
    const QSize room = screen->availableGeometry().size() / 2;
    const QString fitted = fittedText(text, QFontMetrics(label->font()), room);
    box.setText(fitted);
    label->setWordWrap(true);
    label->setMaximumWidth(room.width());
    if (fitted != text)
        label->setAccessibleDescription(text);
    return box.exec();
}

} // namespace

void showErrorBox(QWidget* parent, const std::string& message) {
    CentredBox box(QMessageBox::Critical, QStringLiteral("Sonvero"), QString(), QMessageBox::Ok,
                   parent);
    box.setObjectName(QStringLiteral("errorBox"));
    runBox(box, QString::fromUtf8(withFullStop(message)));
}

void showPlainMessage(QWidget* parent, const QString& text) {
    CentredBox box(QMessageBox::NoIcon, QStringLiteral("Sonvero"), QString(), QMessageBox::Ok,
                   parent);
    box.setEscapeButton(QMessageBox::Ok);
    box.setObjectName(QStringLiteral("plainBox"));
    runBox(box, text);
}

bool askYesNo(QWidget* parent, const QString& text) {
    CentredBox box(QMessageBox::Warning, QStringLiteral("Warning"), QString(),
                   QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("questionBox"));
    QPushButton* yes = box.addButton(QStringLiteral("&Yes"), QMessageBox::YesRole);
    QPushButton* no = box.addButton(QStringLiteral("&No"), QMessageBox::NoRole);
    box.setDefaultButton(yes);
    box.setEscapeButton(no);
    runBox(box, text);
    return box.clickedButton() == yes;
}

void showRemoveFailure(QWidget* parent, const std::string& message) {
    CentredBox box(QMessageBox::Warning, QStringLiteral("Error Deleting File"), QString(),
                   QMessageBox::Ok, parent);
    box.setObjectName(QStringLiteral("removeFailureBox"));
    runBox(box, QString::fromUtf8(message));
}

} // namespace sonvero
