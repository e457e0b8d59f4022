/*
 * Sets up the label's link look and turns a left double-click into the activated signal; other
 * buttons go only to QLabel.
 */
#include "ui/link_label.h"

#include <QMouseEvent>

namespace sonvero {

LinkLabel::LinkLabel(const QString& text, QWidget* parent) : QLabel(text, parent) {
    setFocusPolicy(Qt::NoFocus);
    setForegroundRole(QPalette::Link);
    setCursor(Qt::PointingHandCursor);
}

void LinkLabel::mouseDoubleClickEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton)
        activate();
    QLabel::mouseDoubleClickEvent(event);
}

} // namespace sonvero
