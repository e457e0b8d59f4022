#include "ui/copy_runner.h"

#include "files/transfer.h"
#include "ui/off_thread.h"

#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QProgressBar>
#include <QShortcut>
#include <QTimer>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <atomic>
#include <climits>
#include <thread>

namespace sonvero {

// What the copying thread and the user-interface thread share about one copy.
struct CopyRunner::Run : CopyProgress {
    void begin(std::uint64_t total) override {
        total_.store(total);
        begun_.store(true);
    }
    void advance(std::uint64_t written) override {
        written_.store(written);
        // Thrown here, between blocks, so the copy cleans up as after any failure.
        if (cancelled_.load())
            throw CopyCancelled();
    }
    void end() override {}

    std::atomic<bool> begun_{false};
    std::atomic<bool> cancelled_{false};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> written_{0};
};

CopyRunner::CopyRunner(QWidget* window, QProgressBar* bar)
    : QObject(window), window_(window), bar_(bar), tick_(new QTimer(this)) {
    tick_->setInterval(30);
    connect(tick_, &QTimer::timeout, this, &CopyRunner::showProgress);
}

CopyRunner::~CopyRunner() {
    if (current_) {
        current_->cancelled_ = true; // no one waits for it any more
        qApp->removeEventFilter(this);
        QApplication::restoreOverrideCursor();
    }
}

void CopyRunner::start(std::function<void(CopyProgress&)> copy,
                       std::function<void(std::exception_ptr)> done) {
    auto run = std::make_shared<Run>();
    current_ = run;
    done_ = std::move(done);
    QApplication::setOverrideCursor(Qt::WaitCursor);
    qApp->installEventFilter(this);
    bar_->setRange(0, 0x7fffffff); // until the size is known: empty, not busy
    bar_->setValue(0);
    bar_->show();
    tick_->start();
    QPointer<CopyRunner> self(this);
    answerPost(); // made on this thread
    std::thread([run, self, copy = std::move(copy)] {
        std::exception_ptr failure;
        try {
            copy(*run);
        } catch (...) {
            failure = std::current_exception();
        }
        QMetaObject::invokeMethod(
            answerPost(),
            [run, self, failure] {
                // A copy called off has had its answer already.
                if (self && self->current_ == run)
                    self->finish(failure);
            },
            Qt::QueuedConnection);
    }).detach();
}

void CopyRunner::cancel() {
    if (!current_)
        return;
    current_->cancelled_ = true;
    finish(std::make_exception_ptr(CopyCancelled()));
}

void CopyRunner::finish(std::exception_ptr failure) {
    showProgress();
    current_.reset();
    tick_->stop();
    qApp->removeEventFilter(this);
    bar_->setValue(0);
    bar_->hide();
    QApplication::restoreOverrideCursor();
    // The window is the user's again before the operation goes on, which may ask questions.
    auto done = std::move(done_);
    done_ = nullptr;
    if (done)
        done(failure);
}

void CopyRunner::showProgress() {
    if (!current_ || !current_->begun_)
        return;
    const std::uint64_t total = current_->total_;
    int shift = 0; // sizes past the bar's int range are scaled down
    while ((total >> shift) > static_cast<std::uint64_t>(INT_MAX))
        ++shift;
    bar_->setRange(0, static_cast<int>(total >> shift));
    // A source that grows while it is copied keeps the bar full.
    bar_->setValue(static_cast<int>(std::min(current_->written_.load(), total) >> shift));
}

bool CopyRunner::eventFilter(QObject* watched, QEvent* event) {
    const QWidget* widget = qobject_cast<QWidget*>(watched);
    if (const auto* shortcut = qobject_cast<QShortcut*>(watched))
        widget = qobject_cast<QWidget*>(shortcut->parent());
    const auto* window = qobject_cast<QWindow*>(watched);
    const bool ours =
        (widget && widget->window() == window_) || (window && window == window_->windowHandle());
    if (!ours)
        return false;
    switch (event->type()) {
    case QEvent::KeyPress:
        if (static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape)
            cancel();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::Wheel:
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
    default:
        return false;
    }
}

} // namespace sonvero
