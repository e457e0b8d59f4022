#pragma once

#include <QLabel>

namespace sonvero {

// A label used as a link: a double-click, or Enter or Space when it has the keyboard focus (it
// is reached with Tab), opens it; a single click does nothing. Drawn in the theme's link colour.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // What a double-click or the keyboard does; also the screen readers' press action.
    void activate() { emit activated(); }

  signals:
    void activated();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
};

} // namespace sonvero
