/*
 * Keeps the lines of a label within its contents width by measuring the widest one and, when it is
 * too wide, painting with a copy of the font condensed to no less than half width.
 */
#include "ui/size_label.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

namespace sonvero {

namespace {

int widestLine(const QFont& font, const QString& text) {
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& line : text.split(QLatin1Char('\n')))
        widest = std::max(widest, metrics.horizontalAdvance(line));
    return widest;
}

} // namespace

QFont SizeLabel::fittedFont() const {
    const int room = contentsRect().width() - 1;
    QFont fitted = font();
    const int widest = widestLine(fitted, text());
    if (widest <= room || widest == 0)
        return fitted;
    int stretch = std::max(50, 100 * room / widest);
    fitted.setStretch(stretch);
    while (stretch > 50 && widestLine(fitted, text()) > room)
        fitted.setStretch(--stretch);
    return fitted;
}

void SizeLabel::paintEvent(QPaintEvent* event) {
    const QFont fitted = fittedFont();
    if (fitted == font()) {
        QLabel::paintEvent(event);
        return;
    }
    QPainter painter(this);
    painter.setFont(fitted);
    style()->drawItemText(&painter, contentsRect(),
                          QStyle::visualAlignment(layoutDirection(), alignment()), palette(),
                          isEnabled(), text(), foregroundRole());
}

} // namespace sonvero
