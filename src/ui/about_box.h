#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace sonvero {

inline constexpr const char* makerAddress = "https://www.kelbrin.com/sonvero/";
inline constexpr const char* makerEmail = "sonvero@kelbrin.com";
inline constexpr const char* copyrightNotice = "Copyright © 2026";

// The About box: one instance for the run, hidden when closed, never modal. A window of its
// own, so that either it or the main window can be in front.
class TfrmAbout : public QDialog {
    Q_OBJECT
  public:
    explicit TfrmAbout(QWidget* parent = nullptr);

    // Visible, in front and active; only raised when already shown.
    void showInFront();
    // Visible again where it was, never minimized.
    void showAgain();

    QLabel* Image1;
    QLabel* ProgNameLabel;
    QLabel* Label2;
    QLabel* Label3;
    QLabel* Label1;
    QLabel* Label4;
    QPushButton* Button1;

  signals:
    // The window manager minimized the box, through a button it draws whatever the box asks.
    void minimizedByWindowManager();

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void changeEvent(QEvent* event) override;

  private:
    void FormCreate();
    void Button1Click();
    bool shownBefore_ = false;
};

} // namespace sonvero
