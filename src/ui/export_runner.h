#pragma once

#include "playback/export/song_export.h"

#include <QObject>
#include <functional>
#include <memory>

class QProgressBar;
class QTimer;

namespace sonvero {

// Runs one export at a time on a thread of its own while the window stays usable. `bar` shows
// the export's progress, except while `barTaken` says a copy shows its own there. User-interface
// thread only.
class ExportRunner : public QObject {
  public:
    ExportRunner(QProgressBar* bar, std::function<bool()> barTaken, QObject* parent = nullptr);
    // Cancels a running export and waits for its thread, which stops within a block; one
    // stuck longer (a SoundFont load on a drive that does not answer) is left to end alone.
    ~ExportRunner() override;

    // Starts `request`; `done` later gets its result on this thread.
    void start(ExportRequest request, std::function<void(const ExportResult&)> done);
    bool running() const { return current_ != nullptr; }
    // The running export stops at its next block and leaves no file; `done` gets Cancelled.
    void cancel();

  private:
    struct Run;
    void showProgress();
    void finish();

    QProgressBar* bar_;
    std::function<bool()> barTaken_;
    std::shared_ptr<Run> current_;
    std::function<void(const ExportResult&)> done_;
    QTimer* tick_;
};

} // namespace sonvero
