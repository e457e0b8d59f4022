/*
 * Turns a QLabel into a link that works by mouse and keyboard. Double-clicks and plain key presses
 * both end in activate(), which emits the one signal the owner connects to; everything else goes
 * on to QLabel.
 */
#include "app/link_label.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QStyleOptionFocusRect>

namespace sonvero {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFocusPolicy(Qt::TabFocus);
    setForegroundRole(QPalette::Link);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        activate();
    QLabel::mouseDoubleClickEvent(event);
}

void LinkLabel::keyPressEvent(QKeyEvent* event) {
    // The numeric pad's Enter carries KeypadModifier, so that bit is masked out before the test.
    // Ctrl+Enter or Shift+Space still count as modified and go to QLabel.
    const bool plain = (event->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
    const int key = event->key();
    if (plain && (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Space)) {
        activate();
        event->accept();
        return;
    }
    QLabel::keyPressEvent(event);
}

void LinkLabel::paintEvent(QPaintEvent* event) {
    // The text is painted first, so the focus frame lies on top.
    QLabel::paintEvent(event);
    if (!hasFocus())
        return;
    // A label draws no focus of its own: the keyboard user must see where Enter goes.
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    option.backgroundColor = palette().color(backgroundRole());
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

} // namespace sonvero
