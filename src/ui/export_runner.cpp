#include "ui/export_runner.h"

#include <QProgressBar>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace sonvero {

namespace {

// The bar's steps over the song's length.
constexpr int barSteps = 1000;
// How long the window's end waits for a cancelled export: a block's rendering, not a load
// stuck on a drive that does not answer.
constexpr std::chrono::milliseconds endWait{500};

} // namespace

// Shared by the window and the export's thread.
struct ExportRunner::Run {
    std::atomic<bool> cancel{false};
    std::atomic<int> step{0};
    ExportResult result; // written by the thread before it posts its end
    std::thread thread;
    std::mutex mutex;
    std::condition_variable ended;
    bool finished = false;         // under mutex
    ExportRunner* owner = nullptr; // under mutex; null once the runner has gone
};

ExportRunner::ExportRunner(QProgressBar* bar, std::function<bool()> barTaken, QObject* parent)
    : QObject(parent), bar_(bar), barTaken_(std::move(barTaken)), tick_(new QTimer(this)) {
    tick_->setInterval(50);
    connect(tick_, &QTimer::timeout, this, &ExportRunner::showProgress);
}

ExportRunner::~ExportRunner() {
    if (!current_)
        return;
    std::unique_lock lock(current_->mutex);
    current_->cancel = true;
    current_->owner = nullptr;
    const bool finished =
        current_->ended.wait_for(lock, endWait, [this] { return current_->finished; });
    lock.unlock();
    // A thread stuck on a drive is left to end on its own: it touches only its Run.
    if (finished)
        current_->thread.join();
    else
        current_->thread.detach();
}

void ExportRunner::start(ExportRequest request, std::function<void(const ExportResult&)> done) {
    auto run = std::make_shared<Run>();
    run->owner = this;
    current_ = run;
    done_ = std::move(done);
    run->thread = std::thread([run, request = std::move(request)] {
        run->result = exportSong(request, run->cancel, [&run](double rendered, double length) {
            run->step = length > 0 ? static_cast<int>(std::min(1.0, rendered / length) * barSteps)
                                   : barSteps;
        });
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->ended.notify_all();
        // Posted to the runner's thread, unless the runner has gone.
        if (run->owner != nullptr)
            QMetaObject::invokeMethod(run->owner, &ExportRunner::finish, Qt::QueuedConnection);
    });
    showProgress();
    tick_->start();
}

void ExportRunner::cancel() {
    if (current_)
        current_->cancel = true;
}

void ExportRunner::showProgress() {
    if (!current_ || barTaken_())
        return;
    bar_->setRange(0, barSteps);
    bar_->setValue(current_->step);
    bar_->show();
}

void ExportRunner::finish() {
    if (!current_)
        return;
    current_->thread.join();
    const std::shared_ptr<Run> run = std::move(current_);
    tick_->stop();
    if (!barTaken_()) {
        bar_->setValue(0);
        bar_->hide();
    }
    auto done = std::move(done_);
    if (done)
        done(run->result);
}

} // namespace sonvero
