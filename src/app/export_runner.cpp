#include "app/export_runner.h"

#include <QProgressBar>
#include <QTimer>
#include <atomic>
#include <thread>

namespace sonvero {

namespace {

// The bar's steps over the song's length.
constexpr int barSteps = 1000;

} // namespace

// Shared by the window and the export's thread.
struct ExportRunner::Run {
    std::atomic<bool> cancel{false};
    std::atomic<int> step{0};
    ExportResult result; // written by the thread before it posts its end
    std::thread thread;
};

ExportRunner::ExportRunner(QProgressBar* bar, std::function<bool()> barTaken, QObject* parent)
    : QObject(parent), bar_(bar), barTaken_(std::move(barTaken)), tick_(new QTimer(this)) {
    tick_->setInterval(50);
    connect(tick_, &QTimer::timeout, this, &ExportRunner::showProgress);
}

ExportRunner::~ExportRunner() {
    if (current_) {
        current_->cancel = true;
        current_->thread.join();
    }
}

void ExportRunner::start(ExportRequest request, std::function<void(const ExportResult&)> done) {
    auto run = std::make_shared<Run>();
    current_ = run;
    done_ = std::move(done);
    run->thread = std::thread([this, run, request = std::move(request)] {
        run->result = exportSong(request, run->cancel, [&run](double rendered, double length) {
            run->step = length > 0 ? static_cast<int>(std::min(1.0, rendered / length) * barSteps)
                                   : barSteps;
        });
        // Posted to this object's thread; dropped with it when the window has gone first.
        QMetaObject::invokeMethod(this, &ExportRunner::finish, Qt::QueuedConnection);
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
