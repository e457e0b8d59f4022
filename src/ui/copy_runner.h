#pragma once

#include "files/fileops.h"

#include <QObject>
#include <exception>
#include <functional>
#include <memory>

class QProgressBar;
class QTimer;
class QWidget;

namespace sonvero {

// Runs a window's copies on threads of their own while the window's own event loop goes on: the
// wait cursor shows and `bar` (shown meanwhile, hidden at the end) follows the bytes written.
// Input to `window` is dropped meanwhile, except Escape, which calls the copy off; other windows
// (boxes raised meanwhile) take theirs as usual. User-interface thread only.
class CopyRunner : public QObject {
  public:
    CopyRunner(QWidget* window, QProgressBar* bar);
    ~CopyRunner() override;

    // Starts `copy`; `done` later gets what it threw (null after a complete copy).
    void start(std::function<void(CopyProgress&)> copy,
               std::function<void(std::exception_ptr)> done);
    bool running() const { return current_ != nullptr; }
    // Calls the running copy off: the window is given back at once and `done` gets
    // CopyCancelled; the copy's thread, once back from the file system, removes what it began.
    void cancel();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct Run;
    void finish(std::exception_ptr failure);
    void showProgress();

    QWidget* window_;
    QProgressBar* bar_;
    std::shared_ptr<Run> current_;
    std::function<void(std::exception_ptr)> done_;
    QTimer* tick_;
};

} // namespace sonvero
