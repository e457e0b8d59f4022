#pragma once

#include "files/ioerror.h"
#include "files/song_list.h"
#include "files/transfer.h"
#include "language/language.h"
#include "player/player.h"
#include "settings/settings.h"
#include "ui/browser_worker.h"
#include "ui/services.h"

#include <QPixmap>
#include <QPointer>
#include <QWidget>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

class QAction;
class QComboBox;
class QLabel;
class QListView;
class QMenu;
class QProgressBar;
class QPushButton;
class QSlider;
class QTimer;

namespace sonvero {

class CopyRunner;
class ExportRunner;
class FileListModel;
class FolderPane;
class LinkLabel;
class TfrmAbout;
class TfrmSong;

// Window-menu command values, as the window system numbers them.
inline constexpr int scMinimize = 0xF020;
inline constexpr int scClose = 0xF060;
inline constexpr int cmdAboutSeparator = 9998;
inline constexpr int cmdAbout = 9999;
inline constexpr int cmdSoundFont = 10000;
inline constexpr int cmdExport = 10001;
inline constexpr int cmdOutput = 10002;
inline constexpr int cmdSong = 10003;

// Whether a shown About box, hidden while the main window is minimized, comes back when the
// main window is next activated rather than when it leaves the minimized state: Wayland tells
// no program that its window was minimized or restored.
bool aboutReturnsOnActivation(const QString& platformName);

// The folder picker's state for the run: the folder chosen last, empty after a cancel.
struct FolderPicker {
    std::string Selection;
};

// The main window. Its handlers keep the names the rest of the program knows them by.
class TfrmMain : public QWidget, private TransferUser {
    Q_OBJECT
  public:
    explicit TfrmMain(Services& services, QWidget* parent = nullptr);
    ~TfrmMain() override;

    // The About box, a window of its own that goes and comes back with this one; not owned.
    void setAboutBox(TfrmAbout* about);

    // Controls, in the order the window declares them.
    QListView* FileList;
    QListView* DirList;
    QComboBox* DriveBox;
    QLabel* Label1;
    QPushButton* cmdPlay;
    QPushButton* cmdStop;
    QPushButton* cmdExit;
    LinkLabel* lblURL;
    QLabel* lblVer;
    QPushButton* cmdOpt;
    QLabel* lblSize;
    QMenu* PopupMenu;
    QAction* popCopy;
    QAction* popMove;
    QAction* popDelete;
    QPixmap imaCopy;
    QPixmap imaCut;
    QPixmap imaDelete;
    QProgressBar* PB;
    FolderPicker BrowseDir;
    QSlider* sldvol;
    QMenu* windowMenu; // stands in for the system menu the window manager keeps to itself
    QLabel* lblLength; // the selected song's length; elapsed time while it plays
    QLabel* lblExport; // the export's song and percentage, then a short line on its end

    // State shared by the handlers for the whole run.
    MemorySettings settings;
    const MainTexts* texts = nullptr;
    std::uint32_t MidiDeviceID() const { return player_.deviceId(); }

    std::string currentFolder() const { return browser_.choice().folder(); }
    const NameList& fileNames() const;
    std::string SelectedFilePath() const;
    void RereadFileList();

    // Handlers.
    void cmdPlayClick();
    void cmdStopClick();
    void cmdExitClick();
    void cmdOptClick();
    void lblURLClick();
    void FileListChange();
    void DriveBoxChange();
    void popCopyClick();
    void popMoveClick();
    void popDeleteClick();
    void sldVolChange(int position);
    void FormSystemCommand(int command);
    // Lets the user choose the SoundFont; the choice is stored and sounds from the next Play.
    void chooseSoundFont();
    // Lets the user choose the output (the built-in synthesizer or a MIDI port); the choice is
    // stored and plays from the next Play.
    void chooseOutput();
    // Saves the selected song as an audio file chosen in the export's picker, off this thread;
    // while an export runs, offers to cancel it instead.
    void exportSong();
    bool exporting() const;
    // Shows the song window, made at its first showing; in front when already shown.
    void showSongWindow();
    // The song window, once it has been shown; null before.
    TfrmSong* songWindow() const { return songWindow_.get(); }

    // Moves the browser to `folder`; throws IoError when it cannot be entered and that is known
    // at once (a later failure shows the error box). An empty folder or the current one changes
    // nothing.
    void setFolder(const std::string& folder);
    // True while a copy or move is under way.
    bool copying() const;
    // True while a folder is being read and has not answered yet.
    bool folderPending() const { return browser_.folderPending(); }
    // Enters the drive at `index` of the drive box.
    void chooseDrive(int index);

    // Shows a folder, or a file's folder with the file selected and played once on screen;
    // a path that cannot be shown leaves the window as it is and the error box says why.
    // `playing`: the device on which the engine already plays the song at `path` (started
    // before the window was built), which the window takes over rather than starting it again.
    void openPath(const std::string& path, std::uint32_t playing = 0);
    // A later start's request: to the front, then openPath once no dialog, menu or copy holds
    // the window. False once the window has closed.
    bool openFromOutside(const std::optional<std::string>& path);

    // What the window and the desktop's player controls both drive.
    Player& player() { return player_; }
    // To the front, also from minimized.
    void bringToFront();
    // A dialog, a menu or a copy is under way: the selection must not move under it.
    bool busy() const;
    const SongList& songList() const { return player_.songs(); }

  signals:
    // Once, when the window has first been drawn on screen.
    void firstPainted();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void changeEvent(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildControls();
    void buildMenus();
    void FormCreate();
    void LoadSettings();
    void SaveDirectory();
    void ApplyLanguage();
    void applyAccessibleTexts();
    void SetPopupPictures();
    // The controls follow the player: the list's selection, the times, the volume slider.
    void followPlayer();
    void showSongLength();
    // The selected song's size, and the list's selection when the player moved it.
    void songSelected();
    // Shows the player's volume on the slider, without writing it back.
    void showVolume();
    // Says once per run and file that a chosen SoundFont could not be loaded.
    void soundFontFailed(const std::string& path);
    void soundFontChanged(const std::string& path);
    // Says that the port chosen was missing at a Play (the sequencer says it once a port).
    void outputMissing(const std::string& port);
    void ShellOpen(const QString& document);
    void RemoveFile(const std::string& path);
    void FileListKeyDown(int key);
    // Shift+F10 and the Menu key: the file list's popup there, else the window menu.
    void openMenuFromKeyboard();
    DeletionChoices deletionChoices() const;
    // The questions of Copy, Move and Delete, answered with the window's boxes.
    void showChooseFile() override;
    std::optional<std::string> chooseFolder() override;
    bool askOverwrite(const std::string& source) override;
    bool askDelete(const std::string& path) override;
    void showError(const std::string& message) override;
    void showRemoveFailure(const std::string& message) override;
    void rereadFileList() override;
    void runCopy(std::function<void(CopyProgress&)> copy,
                 std::function<void(std::exception_ptr)> done) override;
    void lookThen(std::function<std::function<void()>()> look) override;
    // Starts the export of `song` as chosen, writing as `place` says.
    void startExport(const std::string& song, const ExportChoice& choice, const CopyOptions& place);
    // The running export's song and percentage beside the bar, from what the bar shows of it.
    void showExportProgress();
    // A short line on the export's end (`format` as setExportText's), which goes by itself.
    void showExportEnd(const char* format);
    // Shows `text` in the export's label, its song's name cut to the label's width.
    void setExportText(const char* format, const QString& percent = {});
    // Asks before an Exit that would throw a running export away: true when the program may
    // end (and then the export is stopped as it ends).
    bool mayEndExport();
    // What the browser worker tells the window to show.
    BrowserWorker::View browserView();
    // Shows a folder's files read whole, keeping the song chosen and the row scrolled to among
    // its early rows.
    void showFolderFiles(const std::string& folder, NameList files, bool filesOnly,
                         bool afterEarlyRows);
    void showEarlyFiles(const std::string& folder, NameList files);
    // The selected song's size; nullopt: none.
    void showSize(std::optional<std::uint64_t> size);
    QString questionText(const char* message, const std::string& path) const;
    // Runs a handler; an exception shows the error box and ends the handler.
    template <typename F> void guarded(F&& handler);
    // Shows a file of the current folder selected; false when the list does not hold it.
    bool selectFile(const std::string& name);
    // Selects the song at `index` of the list as a click would.
    void selectSong(std::size_t index);

    Services& services_;
    Player player_;
    Transfer transfer_;
    QPointer<TfrmAbout> frmAbout_;
    BrowserWorker browser_;
    FolderPane* pane_;
    FileListModel* fileModel_;
    CopyRunner* copyRunner_;
    ExportRunner* exportRunner_;
    QAction* exportAction_ = nullptr;
    std::string exportFolder_; // where the last export went
    std::string exportName_;   // the running or last export's song, as shown
    QTimer* exportLineTimer_;  // takes the line on the export's end away
    bool quitAgreed_ = false;  // Yes to stopping the export, for the close under way
    bool aboutHiddenByMinimize_ = false;
    bool aboutReturnsOnActivation_ = false;
    bool painted_ = false;
    bool closed_ = false;
    std::string soundFont_;                   // as stored; empty: the platform's look-up
    std::string output_;                      // as stored; empty: the built-in synthesizer
    std::set<std::string> failedSoundFonts_;  // already reported this run
    std::set<std::string> changedSoundFonts_; // the same
    QTimer* lengthTimer_ = nullptr;        // the times shown again each second while a song plays
    std::uint32_t startedDevice_ = 0;      // openPath's `playing`, until its song is shown
    std::unique_ptr<TfrmSong> songWindow_; // a window of its own; goes before the player
    bool songHiddenByMinimize_ = false;
};

} // namespace sonvero
