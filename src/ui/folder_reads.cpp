#include "ui/folder_reads.h"

#include <QPointer>
#include <exception>
#include <optional>
#include <utility>

namespace sonvero {

bool FolderReads::read(QObject* receiver, const FolderChoice& choice,
                       std::vector<std::string> folders,
                       std::function<void(Answer<FolderView>)> done,
                       std::function<void(const std::string& folder, NameList files)> early) {
    const std::uint64_t request = ++request_;
    if (drop_)
        *drop_ = true;
    drop_ = std::make_shared<std::atomic<bool>>(false);
    FolderChoice::EarlyFiles first;
    if (early)
        first = [this, alive = QPointer<QObject>(receiver), request,
                 early = std::move(early)](const std::string& folder, NameList files) {
            QMetaObject::invokeMethod(
                answerPost(),
                [this, alive, request, early, folder, files = std::move(files)]() mutable {
                    // Not once the whole folder is in: an answer that came while the window
                    // waited for it is handed on before this call runs.
                    if (alive && request == request_ && answered_ != request)
                        early(folder, std::move(files));
                },
                Qt::QueuedConnection);
        };
    return runOffThread<FolderView>(
        receiver, windowPatience,
        [drives = choice.drives(), listed = choice.listed(), folders = std::move(folders),
         dropped = drop_, first = std::move(first)] {
            return FolderChoice::read(drives, listed, folders, dropped.get(), first);
        },
        [this, request, done = std::move(done)](Answer<FolderView> answer) {
            if (request != request_)
                return; // a newer read replaced it
            answered_ = request;
            done(std::move(answer));
        });
}

std::vector<Drive> drivesAtOnce(const std::string& mountsFile, const std::string& homeFolder,
                                QObject* receiver, std::function<void(std::vector<Drive>)> later) {
    std::optional<std::vector<Drive>> drives;
    runOffThread<std::vector<Drive>>(
        receiver, windowPatience, [=] { return listDrives(mountsFile, homeFolder); },
        [&drives, later = std::move(later)](Answer<std::vector<Drive>> answer) {
            try {
                if (!answer.late)
                    drives = answer.take(); // `drives` is gone by the time a late answer comes
                else if (later)
                    later(answer.take());
            } catch (const std::exception&) {
                // the table could not be read: what is shown stays, or goes without labels
            }
        });
    return drives ? std::move(*drives) : listDrives(mountsFile, homeFolder, {});
}

} // namespace sonvero
