#pragma once

#include <QLabel>

namespace sonvero {

// A label that reports double-clicks; a single click does nothing.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    using QLabel::QLabel;

  signals:
    void doubleClicked();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace sonvero
