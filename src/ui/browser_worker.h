#pragma once

#include "files/folder_choice.h"
#include "files/ioerror.h"
#include "files/name_list.h"
#include "ui/folder_reads.h"
#include "ui/off_thread.h"

#include <QObject>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QTimer;

namespace sonvero {

// The main window's browser as far as it waits for drives: folder reads, the selected song's
// size, the drive list, paths opened from outside and the file operations' looks, each off the
// window's thread, within the window's patience or later. It decides what the window shows and
// tells it through View; it owns no widget. User-interface thread only.
class BrowserWorker : public QObject {
    Q_OBJECT
  public:
    // What the worker tells the window to show or do; an unset one is skipped.
    struct View {
        // A folder read whole: its files, whether only the files were read again, and whether
        // the early rows of that read are on screen. The choice shows the folder already.
        std::function<void(const std::string& folder, NameList files, bool filesOnly,
                           bool afterEarlyRows)>
            showFolder;
        // The first rows of a folder that takes long to read, while the rest is read.
        std::function<void(const std::string& folder, NameList files)> showEarlyRows;
        // Another folder is shown after a move that asked for no follow-up of its own.
        std::function<void()> folderEntered;
        // The drive list changed (labels came late).
        std::function<void()> drivesChanged;
        // The selected song's size; nullopt: none to show (gone, or its drive does not answer).
        std::function<void(std::optional<std::uint64_t> size)> showSize;
        std::function<void(const std::string& message)> showError;
        // Selects `name` in the file list shown; false when the list does not hold it.
        std::function<bool(const std::string& name)> selectFile;
        // Plays the selected song, as the Play button does.
        std::function<void()> play;
        // Plays a song the list does not show (a name other than *.mid), raw bytes.
        std::function<void(const std::string& path)> playOther;
        // The wait cursor over the file list: on once something has waited a while, off when
        // nothing waits.
        std::function<void(bool waiting)> showWaiting;
        // A dialog, a menu or a copy holds the window: an open from outside waits for it.
        std::function<bool()> busy;
    };

    // What to do when a move fails: `late` when the answer came after the call had returned.
    using Failed = std::function<void(const IoError& error, bool late)>;

    // The browser of `homeFolder`'s machine, listing songs; nothing read yet.
    BrowserWorker(std::string homeFolder, View view, QObject* parent = nullptr);
    ~BrowserWorker() override;

    FolderChoice& choice() { return choice_; }
    const FolderChoice& choice() const { return choice_; }

    // Reads the first of `folders` that can be read off this thread and shows it, then calls
    // `shown`; a failure goes to `failed` (the error when unset). `filesOnly` reads the shown
    // folder's files again and nothing else. A newer move drops an older one that has not
    // answered. An exception `failed` throws for an answer in time leaves this call.
    void moveTo(std::vector<std::string> folders, std::function<void()> shown = {},
                Failed failed = {}, bool filesOnly = false);
    // Reads the files shown again: the whole folder when only its early rows are shown.
    void reread();
    // True while a folder is being read and has not answered yet.
    bool folderPending() const { return folderPending_; }
    // The folder to keep for the next run: the one shown, else the one asked for first.
    std::string folderToKeep() const;

    // Reads the size of `path` (the selected song) off this thread; the latest wish wins.
    void readSize(const std::string& path);
    // Looks at the drives of `mountsFile` off this thread: without their labels at once when a
    // drive does not answer, and with them once it does.
    void readDrives(const std::string& mountsFile, const std::string& homeFolder);

    // The language of the messages to come.
    void setLanguage(const std::string& language) { language_ = language; }
    // Shows a folder, or a file's folder with the file selected and played once on screen; a
    // path that cannot be shown leaves the browser as it is and the error says why.
    void openPath(const std::string& path);
    // A later start's path: opened once nothing holds the window (View::busy); the latest wins.
    void openLater(const std::string& path);
    // The window is on screen: what an open leaves from now on happens at once.
    void setOnScreen() { onScreen_ = true; }
    // What an open left for the window on screen: the message, then the play.
    void runPendingOpen();

    // Runs `look` off this thread and then, here, what it hands back (see TransferUser).
    void lookThen(std::function<std::function<void()>()> look);
    // True while a file operation waits for a drive: one at a time.
    bool looking() const { return looking_; }

    // The window closed: nothing more is opened, played or started.
    void close();

  private:
    // Shows `folder` (listing it again when it is shown already), then calls `shown`.
    void showThen(const std::string& folder, std::function<void()> shown, Failed failed);
    void waitChanged();
    void openWaitingPath();
    void tell(std::string message);

    View view_;
    FolderChoice choice_;
    FolderReads folderReads_;
    bool folderPending_ = false; // a move did not answer at once
    bool earlyShown_ = false;    // the early rows of `earlyFolder_` are shown
    std::string earlyFolder_;
    std::string folderAsked_; // kept on closing when nothing could be shown yet
    std::uint64_t sizeRequest_ = 0;
    LatestOffThread<std::optional<std::uint64_t>> sizeReads_; // a lane a drive
    bool looking_ = false;
    QTimer* waitTimer_; // the wait cursor after a while
    bool waitShown_ = false;
    bool onScreen_ = false;
    bool closed_ = false;
    // What an open leaves for the window on screen: a message, and whether to play.
    std::string pendingMessage_;
    bool pendingPlay_ = false;
    std::string pendingOther_; // a song the list does not show, to play once on screen
    std::optional<std::string> waitingPath_; // a later start's path, held while busy
    std::string language_;
    QTimer* busyTimer_; // looks again whether the window is still busy
};

} // namespace sonvero
