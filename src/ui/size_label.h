#pragma once

#include <QLabel>

namespace sonvero {

// A fixed-size label whose lines always show whole: a line wider than the label (a size of
// many digits) is drawn in a horizontally condensed font instead of being cut off.
class SizeLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

    // The font the text is drawn in: the label's own when every line fits.
    QFont fittedFont() const;

  protected:
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sonvero
