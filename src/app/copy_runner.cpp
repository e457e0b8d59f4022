#include "app/copy_runner.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QProgressBar>
#include <QTimer>
#include <algorithm>
#include <atomic>
#include <climits>
#include <exception>
#include <thread>

namespace sonvero {

namespace {

// Written by the copying thread, read by the user-interface thread.
class SharedProgress : public CopyProgress {
  public:
    void begin(std::uint64_t total) override {
        total_.store(total);
        begun_.store(true);
    }
    void advance(std::uint64_t written) override { written_.store(written); }
    void end() override {}

    bool begun() const { return begun_.load(); }
    std::uint64_t total() const { return total_.load(); }
    std::uint64_t written() const { return written_.load(); }

  private:
    std::atomic<bool> begun_{false};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> written_{0};
};

// Drops every input event of the program's windows, and a close asked by the window manager.
class InputBlocker : public QObject {
  public:
    InputBlocker() { qApp->installEventFilter(this); }
    ~InputBlocker() override { qApp->removeEventFilter(this); }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::NonClientAreaMouseButtonPress:
        case QEvent::NonClientAreaMouseButtonRelease:
        case QEvent::NonClientAreaMouseButtonDblClick:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::ContextMenu:
        case QEvent::InputMethod:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        case QEvent::Close:
            return event->spontaneous();
        default:
            return QObject::eventFilter(watched, event);
        }
    }
};

// The hourglass over every window of the program while a copy runs.
class WaitCursor {
  public:
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { QApplication::restoreOverrideCursor(); }
    WaitCursor(const WaitCursor&) = delete;
    WaitCursor& operator=(const WaitCursor&) = delete;
};

// Shows the progress on the bar; sizes past the bar's int range are scaled down.
class BarView {
  public:
    explicit BarView(QProgressBar* bar) : bar_(bar) {
        bar_->setRange(0, 0x7fffffff); // until the size is known: empty, not busy
        bar_->setValue(0);
        bar_->show();
    }
    ~BarView() {
        bar_->setValue(0);
        bar_->hide();
    }
    BarView(const BarView&) = delete;
    BarView& operator=(const BarView&) = delete;

    void update(const SharedProgress& progress) {
        if (!progress.begun())
            return;
        const std::uint64_t total = progress.total();
        if (!ranged_) {
            while ((total >> shift_) > static_cast<std::uint64_t>(INT_MAX))
                ++shift_;
            bar_->setRange(0, static_cast<int>(total >> shift_));
            ranged_ = true;
        }
        // A source that grows while it is copied keeps the bar full.
        bar_->setValue(static_cast<int>(std::min(progress.written(), total) >> shift_));
    }

  private:
    QProgressBar* bar_;
    bool ranged_ = false;
    int shift_ = 0;
};

} // namespace

void runCopyWithProgress(QProgressBar* bar, const std::function<void(CopyProgress&)>& copy) {
    WaitCursor wait;
    InputBlocker blocker;
    SharedProgress progress;
    std::exception_ptr failure;
    {
        BarView view(bar);
        QEventLoop loop;
        QTimer tick;
        QObject::connect(&tick, &QTimer::timeout, &loop, [&] { view.update(progress); });
        tick.start(30);
        std::thread worker([&] {
            try {
                copy(progress);
            } catch (...) {
                failure = std::current_exception();
            }
            // Posted to the loop's thread; handled once the loop runs, however soon this is.
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
        loop.exec();
        worker.join();
        view.update(progress);
    }
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace sonvero
