/*
 * Measures a paused song's text word-wrapped at the label's width and picks the longer or the
 * shorter form.
 */
#include "ui/length_text.h"

#include <QRect>

namespace sonvero {

namespace {

bool fits(const QFontMetrics& metrics, QSize size, const QString& text) {
    // The rectangle is a hundred labels high, so extra lines count as height and an unbreakable
    // word counts as width.
    const QRect needed =
        metrics.boundingRect(QRect(0, 0, size.width(), 100 * size.height()),
                             Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, text);
    return needed.width() <= size.width() && needed.height() <= size.height();
}

} // namespace

QString pausedTimesText(const QFontMetrics& metrics, QSize size, const QString& times,
                        const QString& elapsed, const QString& mark) {
    const QString whole = times + mark;
    return fits(metrics, size, whole) ? whole : elapsed + mark;
}

} // namespace sonvero
