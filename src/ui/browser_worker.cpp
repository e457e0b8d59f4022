#include "ui/browser_worker.h"

#include "files/fileops.h"
#include "files/names.h"
#include "files/paths.h"
#include "language/language.h"

#include <QTimer>
#include <utility>

namespace sonvero {

namespace {

// The drive holding `path`: the longest of `drives`' mount points over it, else its folder.
std::string driveOf(const std::string& path, const std::vector<Drive>& drives) {
    std::string found;
    for (const Drive& drive : drives) {
        const std::string& mount = drive.mountPoint;
        const bool over =
            path.starts_with(mount) &&
            (mount.ends_with('/') || path.size() == mount.size() || path[mount.size()] == '/');
        if (over && mount.size() >= found.size())
            found = mount;
    }
    return found.empty() ? path.substr(0, path.find_last_of('/') + 1) : found;
}

// A folder, or a file operation, that has waited this long for a drive gets the wait cursor over
// the file list.
constexpr int waitCursorMs = 2000;

// How often an open from outside looks again whether the window is still busy.
constexpr int busyLookMs = 200;

} // namespace

BrowserWorker::BrowserWorker(std::string homeFolder, View view, QObject* parent)
    : QObject(parent), view_(std::move(view)),
      choice_({}, std::move(homeFolder), FolderChoice::Files::Songs) {
    waitTimer_ = new QTimer(this);
    waitTimer_->setSingleShot(true);
    waitTimer_->setInterval(waitCursorMs);
    connect(waitTimer_, &QTimer::timeout, this, [this] {
        if ((folderPending_ || looking_) && view_.showWaiting) {
            waitShown_ = true;
            view_.showWaiting(true);
        }
    });
    busyTimer_ = new QTimer(this);
    busyTimer_->setInterval(busyLookMs);
    connect(busyTimer_, &QTimer::timeout, this, &BrowserWorker::openWaitingPath);
}

BrowserWorker::~BrowserWorker() = default;

void BrowserWorker::moveTo(std::vector<std::string> folders, std::function<void()> shown,
                           Failed failed, bool filesOnly) {
    if (choice_.folder().empty() && !folders.empty())
        folderAsked_ = folders.front();
    const bool answered = folderReads_.read(
        this, choice_, std::move(folders),
        [this, filesOnly, shown = std::move(shown),
         failed = std::move(failed)](Answer<FolderView> answer) {
            folderPending_ = false;
            waitChanged();
            try {
                FolderView view = answer.take();
                NameList files = std::move(view.files);
                const std::string folder = view.folder;
                const bool afterEarlyRows = std::exchange(earlyShown_, false);
                if (!filesOnly)
                    choice_.apply(std::move(view));
                if (view_.showFolder)
                    view_.showFolder(folder, std::move(files), filesOnly, afterEarlyRows);
            } catch (const IoError& error) {
                // Early rows of a folder that could not be read whole: the folder shown again.
                if (std::exchange(earlyShown_, false) && !choice_.folder().empty())
                    reread();
                if (failed)
                    failed(error, answer.late);
                else if (view_.showError)
                    view_.showError(error.what());
                return;
            }
            if (shown)
                shown();
        },
        // The first rows of a folder that takes long to read show while the rest is read.
        [this](const std::string& folder, NameList files) {
            earlyShown_ = true;
            earlyFolder_ = folder;
            if (view_.showEarlyRows)
                view_.showEarlyRows(folder, std::move(files));
        });
    if (!answered) {
        folderPending_ = true;
        waitChanged();
    }
}

void BrowserWorker::reread() {
    // The early rows of a folder still being read: that folder is read again, whole.
    if (earlyShown_ && folderPending_)
        return moveTo({earlyFolder_});
    if (!choice_.folder().empty())
        moveTo({choice_.folder()}, {}, {}, true);
}

std::string BrowserWorker::folderToKeep() const {
    return choice_.folder().empty() ? folderAsked_ : choice_.folder();
}

void BrowserWorker::readSize(const std::string& path) {
    const std::uint64_t request = ++sizeRequest_;
    const bool answered = sizeReads_.run(
        this, windowPatience, driveOf(path, choice_.drives()),
        [path] { return regularFileSize(path); },
        [this, request](Answer<std::optional<std::uint64_t>> answer) {
            if (request != sizeRequest_)
                return; // another selection since
            if (view_.showSize)
                view_.showSize(answer.take()); // nullopt: gone since the list was read
        });
    // The drive does not answer: no size, rather than the last file's.
    if (!answered && view_.showSize)
        view_.showSize(std::nullopt);
}

void BrowserWorker::readDrives(const std::string& mountsFile, const std::string& homeFolder) {
    // A drive that does not answer holds up the labels only: the mounts without them until then.
    choice_.setDrives(drivesAtOnce(mountsFile, homeFolder, this, [this](std::vector<Drive> drives) {
        choice_.setDrives(std::move(drives));
        if (view_.drivesChanged)
            view_.drivesChanged();
    }));
    if (view_.drivesChanged)
        view_.drivesChanged();
}

void BrowserWorker::showThen(const std::string& folder, std::function<void()> shown,
                             Failed failed) {
    if (normalizeFolder(folder) == choice_.folder())
        moveTo({folder}, std::move(shown), std::move(failed), true); // the file may be new
    else
        moveTo(
            {folder},
            [this, shown] {
                if (view_.folderEntered)
                    view_.folderEntered();
                shown();
            },
            std::move(failed));
}

void BrowserWorker::tell(std::string message) {
    pendingMessage_ = std::move(message);
    if (onScreen_)
        runPendingOpen();
}

void BrowserWorker::openPath(const std::string& path) {
    pendingMessage_.clear();
    pendingPlay_ = false;
    pendingOther_.clear();
    const bool french = isFrench(language_);
    runOffThread<OpenTarget>(
        this, windowPatience, [path] { return openTarget(path); },
        [this, path, french](Answer<OpenTarget> answer) {
            const OpenTarget target = answer.take();
            const std::string shown = displayName(target.path.empty() ? path : target.path);
            const Failed failed = [this, french, shown](const IoError& error, bool) {
                tell(cannotOpenText(french, shown, error.code()));
            };
            switch (target.kind) {
            case OpenTarget::Kind::Folder:
                showThen(
                    target.path, [] {}, failed);
                break;
            case OpenTarget::Kind::OtherSong:
                // Not in the list: its folder is shown, and it plays where the list is not.
                showThen(
                    target.folder,
                    [this, song = target.path] {
                        pendingOther_ = song;
                        if (onScreen_)
                            runPendingOpen();
                    },
                    failed);
                break;
            case OpenTarget::Kind::File:
                showThen(
                    target.folder,
                    [this, name = target.name, french, shown] {
                        if (!view_.selectFile || !view_.selectFile(name))
                            return tell(notListedText(french, shown));
                        pendingPlay_ = true;
                        if (onScreen_)
                            runPendingOpen();
                    },
                    failed);
                break;
            case OpenTarget::Kind::NotMidi:
                tell(notListedText(french, shown));
                break;
            case OpenTarget::Kind::Failed:
                tell(cannotOpenText(french, shown, target.ioCode));
                break;
            }
        });
}

void BrowserWorker::runPendingOpen() {
    if (!pendingMessage_.empty()) {
        const std::string message = std::move(pendingMessage_);
        pendingMessage_.clear();
        if (view_.showError)
            view_.showError(message);
    }
    if (pendingPlay_) {
        pendingPlay_ = false;
        if (view_.play)
            view_.play();
    }
    if (!pendingOther_.empty()) {
        const std::string song = std::exchange(pendingOther_, {});
        if (view_.playOther)
            view_.playOther(song);
    }
}

void BrowserWorker::openLater(const std::string& path) {
    if (closed_)
        return;
    waitingPath_ = path; // the latest wish wins
    // Out of the caller's hands first: the open may show a box.
    QTimer::singleShot(0, this, &BrowserWorker::openWaitingPath);
}

void BrowserWorker::openWaitingPath() {
    if (closed_ || !waitingPath_)
        return;
    if (view_.busy && view_.busy()) {
        busyTimer_->start();
        return;
    }
    busyTimer_->stop();
    const std::string path = *waitingPath_;
    waitingPath_.reset();
    openPath(path);
}

void BrowserWorker::lookThen(std::function<std::function<void()>()> look) {
    looking_ = true;
    runOffThread<std::function<void()>>(
        this, windowPatience, std::move(look), [this](Answer<std::function<void()>> answer) {
            looking_ = false;
            waitChanged();
            if (closed_)
                return; // nothing more is started or shown once the window is closed
            answer.take()();
        });
    waitChanged();
}

void BrowserWorker::waitChanged() {
    if (!folderPending_ && !looking_) {
        waitTimer_->stop();
        waitShown_ = false;
        if (view_.showWaiting)
            view_.showWaiting(false);
    } else if (!waitTimer_->isActive() && !waitShown_) {
        waitTimer_->start();
    }
}

void BrowserWorker::close() {
    closed_ = true;
    busyTimer_->stop();
}

} // namespace sonvero
