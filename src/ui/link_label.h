#pragma once

#include <QLabel>

namespace sonvero {

// A label used as a link: a double-click opens it, a single click does nothing. Like every
// label it never takes the keyboard focus; screen readers press it through its accessible
// action. Drawn in the theme's link colour.
class LinkLabel : public QLabel {
    Q_OBJECT
  public:
    explicit LinkLabel(const QString& text, QWidget* parent = nullptr);

    // What a double-click does; also the screen readers' press action.
    void activate() { emit activated(); }

  signals:
    void activated();

  protected:
    void mouseDoubleClickEvent(QMouseEvent* event) override;
};

} // namespace sonvero
