/*
 * Builds the main window and ties its controls to the player, the folder browser and the runners
 * of copies and exports. A selection in the file list goes to the player, whose listener calls
 * come back to refresh the length, volume and size. Folder moves go through browser_, which
 * answers through the callbacks made in browserView. The constructor's order counts: controls,
 * menus, runners and timers, the player's listener, then FormCreate, which loads the settings and
 * asks for the first folder. Once a close is accepted, closed_ keeps late reports from opening
 * message boxes.
 */
#include "ui/main_window.h"

#include "files/fileops.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "files/paths.h"
#include "playback/export/export_outcome.h"
#include "ui/about_box.h"
#include "ui/accessibility.h"
#include "ui/boxes.h"
#include "ui/copy_runner.h"
#include "ui/export_runner.h"
#include "ui/folder_picker.h"
#include "ui/length_text.h"
#include "ui/link_label.h"
#include "ui/list_models.h"
#include "ui/option.h"
#include "ui/pictures.h"
#include "ui/size_label.h"
#include "ui/song_window.h"
#include "ui/system_menu_texts.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QSlider>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <exception>
#include <utility>

namespace sonvero {

namespace {

constexpr const char* versionText = SONVERO_VERSION;

// How long the line on an export's end stays.
constexpr int exportLineMs = 8000;

// The size is in pixels, not points, so that the text keeps to the fixed control positions
// whatever the screen's resolution.
QFont windowFont() {
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    return font;
}

// The thousands separator of the user's locale, as UTF-8.
std::string groupSeparator() {
    return QLocale::system().groupSeparator().toStdString();
}

} // namespace

// Runs a handler and shows what it throws in the error box, as exceptions must not travel through
// Qt's event loop. Only std::exception and its kin are caught, and only while the handler itself
// runs: a callback it leaves behind for later is outside this protection.
template <typename F> void TfrmMain::guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        showErrorBox(this, error.what());
    }
}

TfrmMain::TfrmMain(Services& services, QWidget* parent)
    : QWidget(parent), services_(services),
      player_(*services.sequencer, *services.mixer,
              [this](std::function<void()> work) {
                  // Queued, so the work runs from the event loop on the window's thread whichever
                  // thread posts it, and is dropped with the window if that goes first.
                  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
              }),
      transfer_(*this, *services.remover),
      browser_(services.homeFolder.empty() ? homeFolder() : services.homeFolder, browserView()) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Sonvero"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    // The controls are placed by absolute positions without a layout, so the window must not be
    // resized.
    setFixedSize(273, 326);
    setFont(windowFont());
    setWindowIcon(QIcon(QPixmap::fromImage(programIcon())));
    installAccessibleInterfaces();
    aboutReturnsOnActivation_ = aboutReturnsOnActivation(QGuiApplication::platformName());
    // The menus connect to FileList and both runners take PB, so the controls have to exist first.
    buildControls();
    buildMenus();
    copyRunner_ = new CopyRunner(this, PB);
    // A copy shows its own progress on the bar while it runs.
    exportRunner_ = new ExportRunner(
        PB, [this] { return copyRunner_->running(); }, this);
    connect(PB, &QProgressBar::valueChanged, this, &TfrmMain::showExportProgress);
    exportLineTimer_ = new QTimer(this);
    exportLineTimer_->setSingleShot(true);
    exportLineTimer_->setInterval(exportLineMs);
    // Undoes all that setExportText set: the label's text, its tooltip and the bar's description.
    // Leaving one would let a screen reader or a tooltip tell of an export long over.
    connect(exportLineTimer_, &QTimer::timeout, this, [this] {
        lblExport->clear();
        lblExport->setToolTip({});
        lblExport->hide();
        PB->setAccessibleDescription({});
    });
    lengthTimer_ = new QTimer(this);
    // A coarse timer may be off by five percent, 50 ms on this interval, which adds up until the
    // clock shown skips a second.
    lengthTimer_->setTimerType(Qt::PreciseTimer);
    lengthTimer_->setInterval(1000);
    connect(lengthTimer_, &QTimer::timeout, this, &TfrmMain::showSongLength);
    followPlayer();
    // Each song's tempo, transposition and channels, kept beside the other settings.
    player_.keepShapingIn(services.settingsFile);
    // The drivesChanged callback uses pane_, so the drives are read only after buildControls.
    browser_.readDrives(services_.mountsFile, services_.homeFolder);

    FormCreate();

    // The window's centre is laid on that of the screen area free of panels. On a free area of
    // 1920 by 1080 at the origin the centres are (959, 539) and (136, 162), so the window goes to
    // (823, 377). Without a primary screen the placing is left to the window system.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

// Defined here, where TfrmSong is a complete type, as the owning pointer songWindow_ needs in
// order to delete it.
TfrmMain::~TfrmMain() = default;

// Called from the constructor's initializer list, before any control exists. The callbacks
// therefore capture only `this` and look up pane_, FileList and the rest when they run; nothing
// here may touch a control directly.
BrowserWorker::View TfrmMain::browserView() {
    BrowserWorker::View view;
    view.showFolder = [this](const std::string& folder, NameList files, bool filesOnly,
                             bool afterEarlyRows) {
        showFolderFiles(folder, std::move(files), filesOnly, afterEarlyRows);
    };
    view.showEarlyRows = [this](const std::string& folder, NameList files) {
        showEarlyFiles(folder, std::move(files));
    };
    view.folderEntered = [this] { DriveBoxChange(); };
    view.drivesChanged = [this] { pane_->refillDrives(); };
    view.showSize = [this](std::optional<std::uint64_t> size) { showSize(size); };
    view.showError = [this](const std::string& message) { showErrorBox(this, message); };
    view.selectFile = [this](const std::string& name) { return selectFile(name); };
    view.play = [this] {
        // The song the program was started with sounds already: shown, not started again.
        const std::uint32_t started = std::exchange(startedDevice_, 0);
        // startedDevice_ is back to 0 by now, so the start is skipped at most once. It is skipped
        // only when the player still has that very device and it is not stopped; otherwise the
        // song is played as usual.
        if (started != 0 && started == player_.deviceId() &&
            player_.status() != Player::Status::Stopped)
            return;
        cmdPlayClick();
    };
    view.playOther = [this](const std::string& path) {
        // As for play: the song the program was started with sounds already.
        const std::uint32_t started = std::exchange(startedDevice_, 0);
        // The reverse of the test in play: the file is started unless it is the one already
        // sounding. The song window comes up either way, even after an error box.
        if (started == 0 || started != player_.deviceId() ||
            player_.status() == Player::Status::Stopped)
            guarded([&] { player_.playFile(path); });
        showSongWindow();
    };
    view.showWaiting = [this](bool waiting) {
        if (waiting)
            FileList->setCursor(Qt::WaitCursor);
        else
            FileList->unsetCursor();
    };
    view.busy = [this] { return busy(); };
    return view;
}

void TfrmMain::buildControls() {
    pane_ = new FolderPane(this, browser_.choice(), settings.language, QRect(12, 8, 153, 19),
                           QRect(12, 32, 153, 116));
    // With a mover set, the pane reads nothing for its own moves. The browser tries the folders in
    // order and hands the first readable one to showFolderFiles, which refreshes the pane as well.
    pane_->mover = [this](std::vector<std::string> folders) {
        browser_.moveTo(
            std::move(folders), [this] { DriveBoxChange(); },
            [this](const IoError& e, bool) {
                showErrorBox(this, e.what());
                pane_->refresh(true); // back on the folder and drive shown
            });
    };
    DriveBox = pane_->driveBox;
    DirList = pane_->dirList;

    FileList = new QListView(this);
    FileList->setObjectName(QStringLiteral("FileList"));
    FileList->setGeometry(12, 152, 153, 132);
    fileModel_ = new FileListModel(this);
    // setModel gives the view a new selection model, so it has to come before the connection to
    // selectionChanged below, which would otherwise hang on the old one.
    FileList->setModel(fileModel_);
    FileList->setContextMenuPolicy(Qt::CustomContextMenu);

    setUpRowList(FileList);

    auto button = [this](const char* name, const QString& text, QRect geometry) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setAutoDefault(true); // Enter clicks the focused button
        return b;
    };
    cmdPlay = button("cmdPlay", QStringLiteral("#"), {181, 8, 76, 24});
    cmdPlay->setDefault(true);
    cmdStop = button("cmdStop", QStringLiteral("#"), {181, 46, 76, 24});
    cmdOpt = button("cmdOpt", QStringLiteral("Options"), {181, 84, 76, 25});
    cmdExit = button("cmdExit", QStringLiteral("#"), {180, 280, 77, 25});

    sldvol = new QSlider(Qt::Horizontal, this);
    sldvol->setObjectName(QStringLiteral("sldvol"));
    sldvol->setGeometry(176, 212, 89, 17);
    // Positions go to the player unscaled and its volume comes back the same way, so this range
    // has to match the one the player uses.
    sldvol->setRange(0, 50);
    sldvol->setSingleStep(1);
    sldvol->setPageStep(5);
    sldvol->setTickInterval(5);
    sldvol->setTickPosition(QSlider::TicksBelow);
    sldvol->setValue(0);
    readSliderInPercent(sldvol);

    lblSize = new SizeLabel(QStringLiteral("lblSize"), this);
    lblSize->setObjectName(QStringLiteral("lblSize"));
    // Wider than designed, up to the window's edge, so that long sizes are condensed less.
    lblSize->setGeometry(176, 240, 97, 33);
    lblSize->setWordWrap(false);
    lblSize->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // In the free area between Options and the volume slider; a second line if needed.
    lblLength = new QLabel(this);
    lblLength->setObjectName(QStringLiteral("lblLength"));
    lblLength->setGeometry(176, 128, 92, 30);
    lblLength->setWordWrap(true);
    lblLength->setAlignment(Qt::AlignLeft | Qt::AlignTop);

    // In the free area below the length label, above the volume slider.
    lblExport = new QLabel(this);
    lblExport->setObjectName(QStringLiteral("lblExport"));
    lblExport->setGeometry(176, 160, 92, 48);
    lblExport->setWordWrap(true);
    lblExport->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    lblExport->hide();

    Label1 = new QLabel(QString::fromUtf8(copyrightNotice), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->move(12, 292);
    Label1->adjustSize();

    lblURL = new LinkLabel(QStringLiteral("Kelbrin"), this);
    lblURL->setObjectName(QStringLiteral("lblURL"));
    QFont linkFont(QStringLiteral("MS Sans Serif"));
    linkFont.setPixelSize(11);
    linkFont.setUnderline(true);
    lblURL->setFont(linkFont);
    lblURL->move(120, 292);
    lblURL->adjustSize();

    lblVer = new QLabel(QStringLiteral("Version"), this);
    lblVer->setObjectName(QStringLiteral("lblVer"));
    lblVer->move(12, 308);
    lblVer->adjustSize();

    PB = new QProgressBar(this);
    PB->setObjectName(QStringLiteral("PB"));
    PB->setGeometry(136, 308, 134, 15);
    PB->setRange(0, 100);
    PB->setTextVisible(false);
    PB->hide();

    imaCopy = copyPicture();
    imaCut = cutPicture();
    imaDelete = deletePicture();

    // Each call puts its second control right after its first, so the pairs form one chain from
    // the drive box to the slider. Out of this order a later call could break a link made earlier.
    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, FileList);
    setTabOrder(FileList, cmdPlay);
    setTabOrder(cmdPlay, cmdStop);
    setTabOrder(cmdStop, cmdOpt);
    setTabOrder(cmdOpt, cmdExit);
    setTabOrder(cmdExit, sldvol);
    DriveBox->setFocus();

    // The window's filter makes plain Enter press Play in these four. Qt asks the filter installed
    // last first, so the window sees a key before any filter the pane has already put on its
    // controls.
    for (QWidget* w : std::initializer_list<QWidget*>{DriveBox, DirList, FileList, sldvol})
        w->installEventFilter(this);

    connect(cmdPlay, &QPushButton::clicked, this, &TfrmMain::cmdPlayClick);
    connect(cmdStop, &QPushButton::clicked, this, &TfrmMain::cmdStopClick);
    connect(cmdExit, &QPushButton::clicked, this, &TfrmMain::cmdExitClick);
    connect(cmdOpt, &QPushButton::clicked, this, &TfrmMain::cmdOptClick);
    connect(lblURL, &LinkLabel::activated, this, &TfrmMain::lblURLClick);
    // Connected to the selection rather than to the current row, so that clearSelection is noticed
    // too and takes the song away from the player.
    connect(FileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmMain::FileListChange);
    connect(FileList, &QListView::doubleClicked, this, &TfrmMain::cmdPlayClick);
}

void TfrmMain::buildMenus() {
    PopupMenu = new QMenu(this);
    PopupMenu->setObjectName(QStringLiteral("PopupMenu"));
    popCopy = PopupMenu->addAction(QStringLiteral("Copy"));
    popCopy->setObjectName(QStringLiteral("popCopy"));
    popMove = PopupMenu->addAction(QStringLiteral("Move"));
    popMove->setObjectName(QStringLiteral("popMove"));
    popDelete = PopupMenu->addAction(QStringLiteral("Delete"));
    popDelete->setObjectName(QStringLiteral("popDelete"));
    connect(popCopy, &QAction::triggered, this, &TfrmMain::popCopyClick);
    connect(popMove, &QAction::triggered, this, &TfrmMain::popMoveClick);
    connect(popDelete, &QAction::triggered, this, &TfrmMain::popDeleteClick);
    // A scroll area reports this position in its viewport's coordinates, so it is mapped from the
    // viewport; mapping from the list itself would be off by the frame.
    connect(FileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu->popup(FileList->viewport()->mapToGlobal(pos));
    });

    windowMenu = new QMenu(this);
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    // The number serves twice: as the action's data, by which ApplyLanguage finds the entry to
    // rename it, and as the command sent to FormSystemCommand.
    auto command = [this](QAction* action, int value) {
        action->setData(value);
        connect(action, &QAction::triggered, this, [this, value] { FormSystemCommand(value); });
    };
    command(windowMenu->addAction(systemMenuText("Minimize")), scMinimize);
    windowMenu->addSeparator();
    command(windowMenu->addAction(systemMenuText("Close")), scClose);
    windowMenu->addSeparator()->setData(cmdAboutSeparator);
    command(windowMenu->addAction(QStringLiteral("About Sonvero")), cmdAbout);
    // The program's own entries, after the window system's ones and behind a separator.
    windowMenu->addSeparator();
    command(windowMenu->addAction(QString::fromUtf8(soundFontTexts({}).menu)), cmdSoundFont);
    command(windowMenu->addAction(QString::fromUtf8(outputTexts({}).menu)), cmdOutput);
    // Kept in a member because the entry is greyed when the menu opens and renamed with the
    // language.
    exportAction_ = windowMenu->addAction(QString::fromUtf8(exportTexts({}).menu));
    command(exportAction_, cmdExport);
    command(windowMenu->addAction(QString::fromUtf8(songTexts({}).menu)), cmdSong);
    // Greyed without a selected song.
    connect(windowMenu, &QMenu::aboutToShow, this,
            [this] { exportAction_->setEnabled(!SelectedFilePath().empty()); });
    // Alt+Space opens the window menu, as window managers do with theirs.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { windowMenu->popup(mapToGlobal(QPoint(0, 0))); });
    // The keyboard's context-menu keys, which window managers leave to the program.
    for (const QKeySequence& keys :
         {QKeySequence(Qt::SHIFT | Qt::Key_F10), QKeySequence(Qt::Key_Menu)}) {
        auto* contextKey = new QShortcut(keys, this);
        connect(contextKey, &QShortcut::activated, this, &TfrmMain::openMenuFromKeyboard);
    }
}

void TfrmMain::FormCreate() {
    // Fills soundFont_ and output_, which the two calls to the sequencer below hand on.
    LoadSettings();
    // The player hears the engine's SoundFont reports from its start, before this first load.
    services_.sequencer->useSoundFont(soundFont_);
    services_.sequencer->useOutput(output_);
    lblVer->setText(lblVer->text() + QStringLiteral(" ") + QString::fromLatin1(versionText));
    lblVer->adjustSize();
    // Set before valueChanged is connected, so that showing the player's level does not send it
    // back as a change.
    sldvol->setValue(player_.volume());
    connect(sldvol, &QSlider::valueChanged, this, &TfrmMain::sldVolChange);
}

// Runs at start and again after the options dialog. By then cmdOptClick has stored the folder
// shown, so the stored one normally equals it, and startHere, finding a folder shown, does
// nothing.
void TfrmMain::LoadSettings() {
    LoadOutcome outcome = loadStoredSettings(services_.settingsFile, settings);
    soundFont_ = outcome.soundFont;
    output_ = outcome.output;
    services_.remover->setLanguage(settings.language); // its messages speak the window's
    for (const std::string& error : outcome.errors)
        showErrorBox(this, error);
    // The lists start in the process's current folder when no stored folder could be shown;
    // listing it only then spares a start-up scan that the stored folder would replace.
    const auto startHere = [this] {
        if (browser_.choice().folder().empty())
            browser_.moveTo({services_.startFolder}, [this] { DriveBoxChange(); });
    };
    if (outcome.folder.empty() || normalizeFolder(outcome.folder) == browser_.choice().folder())
        startHere();
    else
        browser_.moveTo(
            {outcome.folder}, [this] { DriveBoxChange(); },
            [this, startHere](const IoError& error, bool) {
                // The message comes before the fallback. When a folder is already shown, startHere
                // leaves it in place, so a failed move after the options dialog changes nothing on
                // screen.
                showErrorBox(this, error.what());
                startHere();
            });
    // Sets `texts`, which the size label below reads. A folder asked for above may answer before
    // this, which is why DriveBoxChange tests the pointer first.
    ApplyLanguage();
    applyAccessibleTexts();
    lblSize->setText(QString::fromUtf8(texts->txtSize));
    SetPopupPictures();
}

// A value the store refuses comes back as a notice and is shown here. An exception passes on to
// the callers, which give up their step: cmdOptClick does not open its dialog and closeEvent keeps
// the window open.
void TfrmMain::SaveDirectory() {
    // A folder asked for at start that has not answered yet is still the one to keep.
    const std::string notice = saveDirectory(services_.settingsFile, browser_.folderToKeep());
    if (!notice.empty())
        showErrorBox(this, notice);
}

void TfrmMain::ApplyLanguage() {
    texts = &mainTexts(settings.language);
    browser_.setLanguage(settings.language);
    cmdPlay->setText(QString::fromUtf8(texts->play));
    cmdStop->setText(QString::fromUtf8(texts->stop));
    cmdExit->setText(QString::fromUtf8(texts->exit));
    popCopy->setText(QString::fromUtf8(texts->copy));
    popMove->setText(QString::fromUtf8(texts->move));
    popDelete->setText(QString::fromUtf8(texts->remove));
    // Entries are matched by their command number, not their place, so the menu can be reordered.
    // Minimize, Close and About match none of the three and keep their texts; the export entry is
    // renamed through its own member.
    for (QAction* item : windowMenu->actions())
        if (item->data().toInt() == cmdSoundFont)
            item->setText(QString::fromUtf8(soundFontTexts(settings.language).menu));
        else if (item->data().toInt() == cmdOutput)
            item->setText(QString::fromUtf8(outputTexts(settings.language).menu));
        else if (item->data().toInt() == cmdSong)
            item->setText(QString::fromUtf8(songTexts(settings.language).menu));
    if (songWindow_)
        songWindow_->setLanguage(settings.language);
    exportAction_->setText(QString::fromUtf8(exportTexts(settings.language).menu));
    // The label holds words in the language too, and while nothing plays no timer tick would renew
    // them.
    showSongLength();
}

void TfrmMain::applyAccessibleTexts() {
    const AccessTexts& access = accessTexts(settings.language);
    const struct {
        QWidget* control;
        const char* name; // null: the control's own text names it
        const char* description;
    } controls[] = {
        {DriveBox, access.driveBox, access.driveBoxHelp},
        {DirList, access.folders, access.foldersHelp},
        {FileList, access.files, access.filesHelp},
        {sldvol, access.volume, access.volumeHelp},
        {lblSize, nullptr, access.sizeHelp},
        {lblURL, nullptr, access.linkHelp},
    };
    for (const auto& c : controls) {
        if (c.name)
            c.control->setAccessibleName(QString::fromUtf8(c.name));
        c.control->setAccessibleDescription(QString::fromUtf8(c.description));
    }
    PB->setAccessibleName(QString::fromUtf8(access.progress));
    pane_->setLanguage(settings.language);
}

void TfrmMain::SetPopupPictures() {
    popCopy->setIcon(QIcon(imaCopy));
    popMove->setIcon(QIcon(imaCut));
    popDelete->setIcon(QIcon(imaDelete));
}

// The folder is stored before the dialog because LoadSettings reads it back afterwards; without
// that step the window would jump to the folder stored last time.
void TfrmMain::cmdOptClick() {
    try {
        SaveDirectory();
    } catch (const std::exception& error) {
        showErrorBox(this, error.what());
        return;
    }
    {
        // The block ends the dialog's life before the settings are loaded again. The result of
        // exec is not looked at, so a cancelled dialog leads to a reload as well.
        TfrmOpt dialog(this, services_.settingsFile, settings.language,
                       [this](const std::string& message) { showErrorBox(this, message); });
        dialog.exec();
    }
    LoadSettings();
}

void TfrmMain::FormSystemCommand(int command) {
    if (command == cmdAbout && frmAbout_)
        frmAbout_->showInFront();
    if (command == cmdSoundFont)
        chooseSoundFont();
    if (command == cmdExport)
        exportSong();
    if (command == cmdOutput)
        chooseOutput();
    if (command == cmdSong)
        showSongWindow();
    // The low four bits of a system command may carry extra flags and are masked off: 0x1234
    // counts as 0x1230. The program's own commands are compared whole above, without the mask.
    switch (command & 0xFFF0) {
    case scMinimize:
        showMinimized();
        break;
    case scClose:
        close();
        break;
    default:
        break;
    }
}

void TfrmMain::chooseSoundFont() {
    if (!services_.pickSoundFont)
        return;
    const std::optional<std::string> chosen =
        services_.pickSoundFont(this, soundFont_, settings.language);
    if (!chosen)
        return;
    // The earlier failure is forgotten before the engine gets the path: should loading fail again,
    // soundFontFailed finds the path absent from the set and speaks up.
    soundFont_ = *chosen;
    failedSoundFonts_.erase(*chosen); // chosen anew: a failure is news again
    services_.sequencer->useSoundFont(*chosen);
    // A store that refuses the value leaves the choice for this run only, and says so.
    guarded([&] {
        const std::string notice = saveSoundFont(services_.settingsFile, *chosen);
        if (!notice.empty())
            showErrorBox(this, notice);
    });
}

void TfrmMain::chooseOutput() {
    if (!services_.pickOutput)
        return;
    const std::optional<std::string> chosen =
        services_.pickOutput(this, services_.sequencer->outputPorts(), output_, settings.language);
    if (!chosen)
        return;
    output_ = *chosen;
    services_.sequencer->useOutput(*chosen);
    // As with the SoundFont, the sequencer already uses the choice here, so a failure to store it
    // brings a message but does not undo it.
    guarded([&] {
        const std::string notice = saveOutput(services_.settingsFile, *chosen);
        if (!notice.empty())
            showErrorBox(this, notice);
    });
}

// One menu entry both starts and stops. While an export runs it only asks whether to cancel it.
// Otherwise the path goes from the selection through the picker and the overwrite question to
// startExport, and a cancel at either place ends it without a word.
void TfrmMain::exportSong() {
    const ExportTexts& words = exportTexts(settings.language);
    if (exportRunner_->running()) {
        if (askYesNo(this, QString::fromUtf8(words.askCancel)))
            exportRunner_->cancel();
        return;
    }
    const std::string song = SelectedFilePath();
    if (song.empty() || !services_.pickExport || browser_.looking())
        return;
    guarded([&] {
        const auto choice = services_.pickExport(this, song, exportFolder_, settings.language);
        if (!choice)
            return;
        // Remembered as soon as the picker has answered, even if the overwrite question is then
        // refused, so the next picker is given this folder.
        exportFolder_ = folderOf(choice->file);
        // The overwrite question of Copy, naming the file that would be replaced, once the
        // destination's drive has answered.
        transfer_.replaceThen(choice->file, choice->file, deletionChoices(),
                              [this, song, choice = *choice](CopyOptions place) {
                                  // Song and choice are held by value because this may run after
                                  // exportSong has returned. The guard around this call no longer
                                  // covers it then; startExport has its own.
                                  startExport(song, choice, place);
                              });
    });
}

void TfrmMain::startExport(const std::string& song, const ExportChoice& choice,
                           const CopyOptions& place) {
    ExportRequest request;
    request.song = song;
    request.destination = choice.file;
    request.format = choice.format;
    // The SoundFont the engine is really using comes first, so the file sounds like the playback.
    // The chosen one counts only while the engine names none.
    const std::string inUse = services_.sequencer->soundFontInUse();
    request.soundFonts = exportSoundFonts(inUse.empty() ? soundFont_ : inUse);
    request.place = place;
    // Kept because setExportText builds the line anew each time the bar moves, long after this
    // call.
    exportName_ = displayName(nameOf(song));
    // The line of an earlier export may still be counting down; its timer would clear the new
    // progress in mid-export.
    exportLineTimer_->stop();
    setExportText(exportTexts(settings.language).progress, QStringLiteral("0"));
    guarded([&] {
        exportRunner_->start(std::move(request), [this, song](const ExportResult& result) {
            // Closing the window cancels the export, and its result can still arrive afterwards;
            // nothing is shown then.
            if (closed_)
                return;
            const ExportTexts& words = exportTexts(settings.language);
            switch (result.outcome) {
            case ExportResult::Outcome::Written:
                showExportEnd(words.written);
                break;
            case ExportResult::Outcome::Cancelled:
                showExportEnd(words.stopped);
                break;
            default:
                showExportEnd(words.failed);
                break;
            }
            const std::string text =
                exportOutcomeText(result, settings.language, displayName(nameOf(song)));
            // The label already has its short line; this adds the longer message where there is
            // one. Success gets a plain box and other ends an error box, both skipped for an empty
            // text. NotReplaced is always shown, because it adds its own sentence to the text.
            if (result.outcome == ExportResult::Outcome::Written) {
                if (!text.empty())
                    showPlainMessage(this, QString::fromUtf8(text));
            } else if (result.outcome == ExportResult::Outcome::NotReplaced) {
                showRemoveFailure(text + trashTexts(settings.language).notReplaced);
            } else if (!text.empty()) {
                showErrorBox(this, text);
            }
        });
    });
}

void TfrmMain::showSongWindow() {
    // Made at the first request and kept from then on, so later requests bring back the same
    // window. It gets the language here and later changes through ApplyLanguage.
    if (!songWindow_)
        songWindow_ =
            std::make_unique<TfrmSong>(player_, services_.settingsFile, settings.language);
    songWindow_->showInFront();
}

bool TfrmMain::exporting() const {
    return exportRunner_->running();
}

void TfrmMain::showExportProgress() {
    // While a copy has the bar, the export's last figure stays.
    if (!exportRunner_->running() || copyRunner_->running() || PB->maximum() <= PB->minimum())
        return;
    // The product is taken in 64 bits, so a large bar value cannot overflow it. The division
    // rounds down: 199 of 200 gives 99, and 100 appears only at the very end. The test above has
    // ruled out an empty range and with it a division by zero.
    const auto percent = 100LL * (PB->value() - PB->minimum()) / (PB->maximum() - PB->minimum());
    setExportText(exportTexts(settings.language).progress, QString::number(percent));
}

void TfrmMain::showExportEnd(const char* format) {
    setExportText(format);
    exportLineTimer_->start();
}

void TfrmMain::setExportText(const char* format, const QString& percent) {
    const QString name = QString::fromUtf8(exportName_);
    // Cut in the middle, so the start of the name and its extension stay readable.
    const QString shortName =
        lblExport->fontMetrics().elidedText(name, Qt::ElideMiddle, lblExport->width());
    // The percentage first: a name may hold "%2" itself.
    const QString text = QString::fromUtf8(format).replace(QLatin1String("%2"), percent);
    // `text` keeps its "%1" so that it can be filled twice: here with the shortened name for the
    // label, below with the whole one for the tooltip, which is set only when the two differ.
    const QString shown = QString(text).replace(QLatin1String("%1"), shortName);
    if (shown == lblExport->text() && !lblExport->isHidden())
        return; // the bar moved within the same percent: nothing new to say
    lblExport->setText(shown);
    lblExport->setToolTip(shortName != name ? QString(text).replace(QLatin1String("%1"), name)
                                            : QString());
    lblExport->show();
    PB->setAccessibleDescription(lblExport->text());
}

// A yes is kept in quitAgreed_, because Exit asks here and then calls close, whose closeEvent asks
// here again; the user sees one question. A no is not kept, so the next attempt asks anew.
bool TfrmMain::mayEndExport() {
    if (!exportRunner_->running() || quitAgreed_)
        return true;
    quitAgreed_ = askYesNo(this, QString::fromUtf8(exportTexts(settings.language).askQuit));
    return quitAgreed_;
}

void TfrmMain::soundFontFailed(const std::string& path) {
    // insert tells whether the path is new to the set, so repeated failures of one SoundFont bring
    // one message until chooseSoundFont takes the path out again.
    if (closed_ || !failedSoundFonts_.insert(path).second)
        return;
    const QString text = QString::fromUtf8(soundFontTexts(settings.language).loadFailed)
                             .arg(QString::fromUtf8(displayName(path)));
    showPlainMessage(this, text);
}

void TfrmMain::soundFontChanged(const std::string& path) {
    if (closed_ || !changedSoundFonts_.insert(path).second)
        return;
    showPlainMessage(this, QString::fromUtf8(soundFontTexts(settings.language).changed)
                               .arg(QString::fromUtf8(displayName(path))));
}

// Unlike the SoundFont reports, these are not remembered: each one is shown, even for the same
// port.
void TfrmMain::outputMissing(const std::string& port) {
    if (closed_)
        return;
    showPlainMessage(
        this,
        QString::fromUtf8(outputTexts(settings.language).missing).arg(QString::fromUtf8(port)));
}

void TfrmMain::cmdExitClick() {
    if (!mayEndExport())
        return; // No: the song, the export and the window go on
    // Stopping waits for the answer, or a No would still silence the song. closeEvent has no stop
    // of its own.
    cmdStop->click();
    close();
}

// The steps that can still refuse come first: the question about a running export, then the
// storing of the folder. Until both have passed nothing is cancelled or hidden, so a refused close
// leaves the program as it was.
void TfrmMain::closeEvent(QCloseEvent* event) {
    if (!mayEndExport()) {
        event->ignore();
        return;
    }
    try {
        SaveDirectory();
    } catch (const std::exception& error) {
        showErrorBox(this, error.what());
        quitAgreed_ = false; // a later close asks again
        event->ignore();     // the folder could not be kept: stay open
        return;
    }
    event->accept();
    // Set before the cancels, so that a result they bring about already finds the window closed
    // and shows nothing.
    closed_ = true;
    copyRunner_->cancel(); // the close box calls a copy off
    exportRunner_->cancel();
    browser_.close();
    if (frmAbout_)
        frmAbout_->hide();
    if (songWindow_ && songWindow_->isVisible()) {
        // Only a visible song window has its place kept; one closed or hidden earlier is left
        // alone.
        songWindow_->keepPlace();
        songWindow_->hide();
    }
    QCoreApplication::quit();
}

void TfrmMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    // Only the first paint gets in. The zero timer puts the rest off until the event loop is back,
    // so the window is on screen before firstPainted is heard and a waiting file is opened.
    if (!painted_) {
        painted_ = true;
        browser_.setOnScreen();
        QTimer::singleShot(0, this, [this] {
            emit firstPainted();
            browser_.runPendingOpen();
        });
    }
}

// "wayland" and "wayland-egl" give true, "xcb" gives false. Where it is true, changeEvent does not
// trust a changed window state as a sign of return and waits for the window to become active.
bool aboutReturnsOnActivation(const QString& platformName) {
    return platformName.startsWith(QLatin1String("wayland"));
}

void TfrmMain::setAboutBox(TfrmAbout* about) {
    frmAbout_ = about;
    // The box cannot be minimized on its own: where a window manager does it anyway, the whole
    // program goes.
    if (about)
        connect(about, &TfrmAbout::minimizedByWindowManager, this,
                [this] { FormSystemCommand(scMinimize); });
}

void TfrmMain::changeEvent(QEvent* event) {
    // The About box and the song window go and come back with the minimized program.
    const bool minimized = event->type() == QEvent::WindowStateChange && isMinimized();
    // A state change counts as a return unless the platform needs activation; becoming active
    // counts on every platform. These events can come several times for one return, which the
    // `hidden` flag in `follow` absorbs.
    const bool restored =
        !isMinimized() &&
        ((event->type() == QEvent::WindowStateChange && !aboutReturnsOnActivation_) ||
         (event->type() == QEvent::ActivationChange && isActiveWindow()));
    // Hides the window with the minimized program and notes that it did so. Only a window noted
    // this way is shown again, once, so a box the user had closed before stays closed.
    const auto follow = [minimized, restored](QWidget* window, bool& hidden, auto showAgain) {
        if (!window)
            return;
        if (minimized) {
            if (window->isVisible()) {
                window->hide();
                hidden = true;
            }
        } else if (hidden && restored) {
            hidden = false;
            showAgain();
        }
    };
    follow(frmAbout_.data(), aboutHiddenByMinimize_, [this] { frmAbout_->showAgain(); });
    follow(songWindow_.get(), songHiddenByMinimize_, [this] { songWindow_->showAgain(); });
    QWidget::changeEvent(event);
}

void TfrmMain::contextMenuEvent(QContextMenuEvent* event) {
    // The window's free area, its labels included, opens the window menu.
    QWidget* child = childAt(event->pos());
    // childAt gives null over the bare window. Labels and the progress bar count as free area too;
    // over other controls the event goes on to the base class.
    if (!child || qobject_cast<QLabel*>(child) || child == PB) {
        windowMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        // Enter on the keypad carries the keypad flag, so it is removed before asking whether any
        // modifier is held.
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // While the drive box's list is open, Enter has to reach it to choose the entry, so it is
        // not taken for Play.
        if (enter && plain && !(watched == DriveBox && DriveBox->view()->isVisible())) {
            cmdPlay->click(); // the window's default button
            return true;
        }
        if (watched == FileList && key->key() == Qt::Key_Delete) {
            FileListKeyDown(key->key());
            return true;
        }
        // The folder list's own keys are the pane's; the file list takes its parent keys.
        if (watched == FileList && key->key() != Qt::Key_Left && // Left stays in the file list
            folderKeyAction(*key) == FolderKey::Parent) {
            // Reached by Backspace and Alt+Up. The key is swallowed even where there is no parent,
            // so the list does not act on it either.
            if (const auto parent = browser_.choice().parentFolder())
                pane_->mover({*parent}); // none above a drive's top
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TfrmMain::lblURLClick() {
    std::string address = makerAddress;
    static_assert(std::char_traits<char>::length(makerAddress) <= 79);
    ShellOpen(QString::fromUtf8(address));
}

void TfrmMain::ShellOpen(const QString& document) {
    // Without an opener among the services the link does nothing.
    if (services_.openUrl)
        services_.openUrl(QUrl(document));
}

void TfrmMain::followPlayer() {
    const auto times = [this] { showSongLength(); };
    Player::Listener listener;
    listener.selectionChanged = [this] { songSelected(); };
    // The three events share one refresh, since the song, its state and its position all go into
    // the text of the length label.
    listener.songChanged = listener.statusChanged = listener.seeked = times;
    listener.volumeChanged = [this] { showVolume(); };
    listener.soundFontFailed = [this](const std::string& path) { soundFontFailed(path); };
    listener.soundFontChanged = [this](const std::string& path) { soundFontChanged(path); };
    listener.outputMissing = [this](const std::string& port) { outputMissing(port); };
    player_.listen(std::move(listener));
}

void TfrmMain::sldVolChange(int position) {
    player_.setVolume(position);
}

void TfrmMain::showVolume() {
    // The user's own drag wins; and the system already has this level, so nothing is written.
    if (sldvol->isSliderDown() || sldvol->value() == player_.volume())
        return;
    // Holds back valueChanged until the function ends; otherwise sldVolChange would send the
    // player's own level back to it.
    const QSignalBlocker quiet(sldvol);
    sldvol->setValue(player_.volume());
}

void TfrmMain::showSongLength() {
    // The player's listener is in place before the first ApplyLanguage, so a report can come while
    // there are no texts yet.
    if (texts == nullptr)
        return;
    const LengthTexts& length = lengthTexts(settings.language);
    const Player::Status status = player_.status();
    const QString times = QString::fromUtf8(player_.timesText(length.length));
    QString shown = times;
    if (status == Player::Status::Paused && !times.isEmpty())
        shown = pausedTimesText(lblLength->fontMetrics(), lblLength->size(), times,
                                QString::fromUtf8(clockText(player_.position().value_or(0))),
                                QString::fromUtf8(length.paused));
    lblLength->setText(shown);
    // Shortened to fit: the whole in the tooltip and for screen readers.
    const QString whole = status == Player::Status::Paused && !times.isEmpty()
                              ? times + QString::fromUtf8(length.paused)
                              : times;
    // When the label already shows everything, both are set empty, which also clears what an
    // earlier shortened text left behind.
    lblLength->setToolTip(whole != shown ? whole : QString());
    lblLength->setAccessibleName(whole != shown ? whole : QString());
    // The clock ticks only while a song plays. An active timer is not started again, because start
    // would begin a new second, and frequent refreshes would keep putting the tick off.
    if (status != Player::Status::Playing)
        lengthTimer_->stop();
    else if (!lengthTimer_->isActive())
        lengthTimer_->start();
}

// The Play button, a double-click on a file, plain Enter in the filtered controls and the
// browser's play request all end here.
void TfrmMain::cmdPlayClick() {
    guarded([&] {
        if (player_.play() == Player::PlayResult::ChooseFile)
            showPlainMessage(this, QString::fromUtf8(texts->msgChooseFile));
    });
}

void TfrmMain::cmdStopClick() {
    player_.stop();
}

// Refers to the player's own list, which changes with the next setSongs; a caller that needs the
// names beyond a folder change must copy them.
const NameList& TfrmMain::fileNames() const {
    return player_.songs().names();
}

std::string TfrmMain::SelectedFilePath() const {
    return player_.selectedPath();
}

void TfrmMain::RereadFileList() {
    browser_.reread();
}

// Exactly one selected row becomes the player's song; an empty selection becomes nullopt. The
// player's answer comes back through songSelected.
void TfrmMain::FileListChange() {
    const QModelIndexList selected = FileList->selectionModel()->selectedRows();
    player_.select(selected.size() == 1
                       ? std::optional(static_cast<std::size_t>(selected.front().row()))
                       : std::nullopt);
}

// A click in the list arrives here by way of the player. The row then already matches, so the list
// is not touched and the circle ends. When the player moved by itself, selectSong moves the list,
// and FileListChange merely hands the player the index it has.
void TfrmMain::songSelected() {
    const auto index = player_.songs().selected();
    if (!index)
        return;
    // Moved by the desktop's Next or Previous: the list shows it.
    const QModelIndexList rows = FileList->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows.front().row() != static_cast<int>(*index))
        selectSong(*index);
    browser_.readSize(player_.selectedPath());
}

// Without a size the caption stands alone, as it does after a change of folder.
void TfrmMain::showSize(std::optional<std::uint64_t> size) {
    if (!size) {
        lblSize->setText(QString::fromUtf8(texts->txtSize));
        return;
    }
    lblSize->setText(
        QString::fromUtf8(sizeLabelText(texts->txtSize, *size, groupSeparator(), texts->txtBytes)));
}

void TfrmMain::DriveBoxChange() {
    if (texts)
        lblSize->setText(QString::fromUtf8(texts->txtSize));
}

void TfrmMain::showEarlyFiles(const std::string& folder, NameList files) {
    // setSongs replaces the very list the model points to, so it has to run inside viewNames,
    // while the views know that their rows are going.
    fileModel_->viewNames([&] {
        player_.setSongs(folder, std::move(files));
        return &player_.songs().names();
    });
    FileList->selectionModel()->clearSelection();
}

void TfrmMain::showFolderFiles(const std::string& folder, NameList files, bool filesOnly,
                               bool afterEarlyRows) {
    // The song chosen and the row scrolled to among the early rows stay so in the whole list.
    std::string chosen, top;
    // A reference to the player's own list: above the swap it holds the early rows, below it the
    // whole folder.
    const SongList& songs = player_.songs();
    if (afterEarlyRows && songs.folder() == folder) {
        // Remembered by name, not by row, since more files push rows down: row 2 among the early
        // ones may be row 40 in the whole list.
        if (const auto selected = songs.selected())
            chosen = songs.names()[*selected];
        if (const QModelIndex first = FileList->indexAt(QPoint(0, 0)); first.isValid())
            top = songs.names()[static_cast<std::size_t>(first.row())];
    }
    // The one copy of the names: the song list's, which the file list shows.
    fileModel_->viewNames([&] {
        player_.setSongs(folder, std::move(files));
        return &songs.names();
    });
    FileList->selectionModel()->clearSelection();
    // A reread of the files alone leaves the folder list and its highlight as they are.
    if (!filesOnly)
        pane_->refresh(true);
    // Finds a name's new row by a search that relies on the list being sorted. An empty name, or
    // one no longer there, gives an invalid index, and the step that wanted it is skipped.
    const auto rowOf = [this, &songs](const std::string& name) {
        const auto row = name.empty() ? std::nullopt : songs.names().findSorted(name);
        return row ? fileModel_->index(static_cast<int>(*row), 0) : QModelIndex();
    };
    // The scroll position is restored before the selection. Done the other way round, putting this
    // row at the top could undo the scrolling that setCurrentIndex does to show the chosen one.
    if (const QModelIndex row = rowOf(top); row.isValid())
        FileList->scrollTo(row, QAbstractItemView::PositionAtTop);
    if (const QModelIndex row = rowOf(chosen); row.isValid())
        FileList->setCurrentIndex(row);
}

void TfrmMain::setFolder(const std::string& folder) {
    if (folder.empty() || normalizeFolder(folder) == browser_.choice().folder())
        return;
    browser_.moveTo(
        {folder}, [this] { DriveBoxChange(); },
        [this](const IoError& error, bool late) {
            // A failure in time is thrown to whoever called setFolder. A late one comes after that
            // call has returned, when only the error box is left to tell of it.
            if (!late)
                throw error;
            showErrorBox(this, error.what());
        });
}

void TfrmMain::chooseDrive(int index) {
    const FolderChoice& choice = browser_.choice();
    // An index of -1, one past the last drive and the drive already shown all do nothing.
    if (index < 0 || index >= static_cast<int>(choice.drives().size()) ||
        static_cast<std::size_t>(index) == choice.driveIndex())
        return;
    pane_->mover(choice.driveFolders(static_cast<std::size_t>(index)));
}

void TfrmMain::openPath(const std::string& path, std::uint32_t playing) {
    // A number other than 0 names the device on which the file already sounds. The player takes it
    // over and startedDevice_ is set before the browser opens the path, because the browser's play
    // request may follow at once and must find both.
    if (playing != 0) {
        player_.adopt(path, playing);
        startedDevice_ = playing;
    }
    browser_.openPath(path);
}

// Making the row current also selects it, so the player has the song by the time this returns true
// and a play request can follow directly. False means that the list has no such name, and the
// selection stays.
bool TfrmMain::selectFile(const std::string& name) {
    const auto row = fileModel_->names().findSorted(name);
    if (!row)
        return false;
    const QModelIndex index = fileModel_->index(static_cast<int>(*row), 0);
    FileList->setCurrentIndex(index);
    FileList->scrollTo(index);
    return true;
}

bool TfrmMain::copying() const {
    return copyRunner_->running();
}

// An open dialog, an open menu or a running copy counts as busy; a running export does not.
bool TfrmMain::busy() const {
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
           copyRunner_->running();
}

void TfrmMain::bringToFront() {
    // show alone would leave a minimized window minimized, so that case needs showNormal.
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// False tells the caller that the window is already closing and has not taken the request. Without
// a path the window just comes to the front.
bool TfrmMain::openFromOutside(const std::optional<std::string>& path) {
    if (closed_)
        return false;
    bringToFront();
    if (path)
        browser_.openLater(*path);
    return true;
}

// For "/music/song.mid" the message is followed by "SONG.MID ?"; the folder is left out.
QString TfrmMain::questionText(const char* message, const std::string& path) const {
    return QString::fromUtf8(message) + QString::fromUtf8(displayName(asciiUpper(nameOf(path)))) +
           QStringLiteral(" ?");
}

DeletionChoices TfrmMain::deletionChoices() const {
    return {settings.askConfirmation, settings.useRecycleBin};
}

void TfrmMain::RemoveFile(const std::string& path) {
    // While the browser is still looking something up, delete, copy and move are ignored rather
    // than queued.
    if (browser_.looking())
        return;
    transfer_.removeFile(path, deletionChoices());
}

void TfrmMain::popDeleteClick() {
    RemoveFile(SelectedFilePath());
}

void TfrmMain::openMenuFromKeyboard() {
    if (FileList->hasFocus()) {
        // Where a right-click on the current row would open it.
        const QRect row = FileList->visualRect(FileList->currentIndex());
        // visualRect uses the viewport's coordinates, as the signal does. Without a current row
        // its rectangle is invalid and the menu opens at the list's top left corner.
        const QPoint at = row.isValid() ? row.center() : QPoint(0, 0);
        emit FileList->customContextMenuRequested(at);
        return;
    }
    windowMenu->popup(mapToGlobal(QPoint(0, 0)));
}

void TfrmMain::FileListKeyDown(int key) {
    if (key == Qt::Key_Delete)
        RemoveFile(SelectedFilePath());
}

void TfrmMain::popCopyClick() {
    if (browser_.looking())
        return;
    transfer_.copyFile(SelectedFilePath(), deletionChoices());
}

void TfrmMain::popMoveClick() {
    if (browser_.looking())
        return;
    transfer_.moveFile(SelectedFilePath(), deletionChoices());
}

void TfrmMain::showChooseFile() {
    showPlainMessage(this, QString::fromUtf8(texts->msgChooseFile));
}

std::optional<std::string> TfrmMain::chooseFolder() {
    const auto chosen = services_.pickFolder
                            ? services_.pickFolder(this, BrowseDir.Selection, settings.language)
                            : std::nullopt;
    // The choice is offered to the next picker as its starting selection. A cancel, or having no
    // picker, empties it, so the next one starts without any.
    BrowseDir.Selection = chosen.value_or(std::string());
    if (BrowseDir.Selection.empty())
        return std::nullopt;
    return BrowseDir.Selection;
}

bool TfrmMain::askOverwrite(const std::string& source) {
    return askYesNo(this, questionText(texts->msgOverwrite, source));
}

bool TfrmMain::askDelete(const std::string& path) {
    return askYesNo(this, questionText(texts->msgDelete, path));
}

void TfrmMain::showError(const std::string& message) {
    showErrorBox(this, message);
}

void TfrmMain::showRemoveFailure(const std::string& message) {
    // The qualified name reaches the free function; without it the call would find this member
    // again and recurse.
    sonvero::showRemoveFailure(this, message);
}

void TfrmMain::rereadFileList() {
    RereadFileList();
}

void TfrmMain::runCopy(std::function<void(CopyProgress&)> copy,
                       std::function<void(std::exception_ptr)> done) {
    copyRunner_->start(std::move(copy), std::move(done));
}

void TfrmMain::lookThen(std::function<std::function<void()>()> look) {
    browser_.lookThen(std::move(look));
}

void TfrmMain::selectSong(std::size_t index) {
    const QModelIndex row = fileModel_->index(static_cast<int>(index), 0);
    // Selects the row as well, so FileListChange runs and the player is told even when the call
    // did not come from it.
    FileList->setCurrentIndex(row);
    FileList->scrollTo(row);
}

} // namespace sonvero
