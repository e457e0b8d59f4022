#pragma once

#include <QFontMetrics>
#include <QSize>
#include <QString>

namespace sonvero {

// What the length label of `size` shows of a paused song, word-wrapped in `metrics`: its
// `times` and the paused `mark` when they fit; else (times of an hour and more fill both lines)
// the `elapsed` time and the mark.
QString pausedTimesText(const QFontMetrics& metrics, QSize size, const QString& times,
                        const QString& elapsed, const QString& mark);

} // namespace sonvero
