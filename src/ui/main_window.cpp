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
#include "ui/link_label.h"
#include "ui/list_models.h"
#include "ui/off_thread.h"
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

constexpr const char* versionText = SONVERO_VERSION;

// A folder, or a file operation, that has waited this long for a drive gets the wait cursor over
// the file list.
constexpr int listWaitMs = 2000;

// How long the line on an export's end stays.
constexpr int exportLineMs = 8000;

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
                  QMetaObject::invokeMethod(this, std::move(work), Qt::QueuedConnection);
              }),
      transfer_(*this, *services.remover),
      choice_({}, services.homeFolder.empty() ? homeFolder() : services.homeFolder,
              FolderChoice::Files::Songs) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(QStringLiteral("Sonvero"));
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                   Qt::MSWindowsFixedSizeDialogHint);
    setFixedSize(273, 326);
    setFont(windowFont());
    setWindowIcon(QIcon(QPixmap::fromImage(programIcon())));
    installAccessibleInterfaces();
    aboutReturnsOnActivation_ = aboutReturnsOnActivation(QGuiApplication::platformName());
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
    connect(exportLineTimer_, &QTimer::timeout, this, [this] {
        lblExport->clear();
        lblExport->setToolTip({});
        lblExport->hide();
        PB->setAccessibleDescription({});
    });
    lengthTimer_ = new QTimer(this);
    lengthTimer_->setTimerType(Qt::PreciseTimer);
    lengthTimer_->setInterval(1000);
    connect(lengthTimer_, &QTimer::timeout, this, &TfrmMain::showSongLength);
    followPlayer();
    waitTimer_ = new QTimer(this);
    waitTimer_->setInterval(200);
    connect(waitTimer_, &QTimer::timeout, this, &TfrmMain::openWaitingPath);

    listWait_ = new QTimer(this);
    listWait_->setSingleShot(true);
    listWait_->setInterval(listWaitMs);
    connect(listWait_, &QTimer::timeout, this, [this] {
        if (folderPending_ || transferLooking_)
            FileList->setCursor(Qt::WaitCursor);
    });
    readDrives();

    FormCreate();

    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() = default;

void TfrmMain::buildControls() {
    pane_ = new FolderPane(this, choice_, settings.language, QRect(12, 8, 153, 19),
                           QRect(12, 32, 153, 116));
    pane_->mover = [this](std::vector<std::string> folders) {
        moveTo(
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

    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, FileList);
    setTabOrder(FileList, cmdPlay);
    setTabOrder(cmdPlay, cmdStop);
    setTabOrder(cmdStop, cmdOpt);
    setTabOrder(cmdOpt, cmdExit);
    setTabOrder(cmdExit, sldvol);
    DriveBox->setFocus();

    for (QWidget* w : std::initializer_list<QWidget*>{DriveBox, DirList, FileList, sldvol})
        w->installEventFilter(this);

    connect(cmdPlay, &QPushButton::clicked, this, &TfrmMain::cmdPlayClick);
    connect(cmdStop, &QPushButton::clicked, this, &TfrmMain::cmdStopClick);
    connect(cmdExit, &QPushButton::clicked, this, &TfrmMain::cmdExitClick);
    connect(cmdOpt, &QPushButton::clicked, this, &TfrmMain::cmdOptClick);
    connect(lblURL, &LinkLabel::activated, this, &TfrmMain::lblURLClick);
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
    connect(FileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu->popup(FileList->viewport()->mapToGlobal(pos));
    });

    windowMenu = new QMenu(this);
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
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
    LoadSettings();
    // The player hears the engine's SoundFont reports from its start, before this first load.
    services_.sequencer->useSoundFont(soundFont_);
    lblVer->setText(lblVer->text() + QStringLiteral(" ") + QString::fromLatin1(versionText));
    lblVer->adjustSize();
    sldvol->setValue(player_.volume());
    connect(sldvol, &QSlider::valueChanged, this, &TfrmMain::sldVolChange);
}

void TfrmMain::LoadSettings() {
    LoadOutcome outcome = loadStoredSettings(services_.settingsFile, settings);
    soundFont_ = outcome.soundFont;
    services_.remover->setLanguage(settings.language); // its messages speak the window's
    for (const std::string& error : outcome.errors)
        showErrorBox(this, error);
    // The lists start in the process's current folder when no stored folder could be shown;
    // listing it only then spares a start-up scan that the stored folder would replace.
    const auto startHere = [this] {
        if (choice_.folder().empty())
            moveTo({services_.startFolder}, [this] { DriveBoxChange(); });
    };
    if (outcome.folder.empty() || normalizeFolder(outcome.folder) == choice_.folder())
        startHere();
    else
        moveTo(
            {outcome.folder}, [this] { DriveBoxChange(); },
            [this, startHere](const IoError& error, bool) {
                showErrorBox(this, error.what());
                startHere();
            });
    ApplyLanguage();
    applyAccessibleTexts();
    lblSize->setText(QString::fromUtf8(texts->txtSize));
    SetPopupPictures();
}

void TfrmMain::SaveDirectory() {
    // A folder asked for at start that has not answered yet is still the one to keep.
    const std::string notice = saveDirectory(
        services_.settingsFile, choice_.folder().empty() ? folderAsked_ : choice_.folder());
    if (!notice.empty())
        showErrorBox(this, notice);
}

void TfrmMain::ApplyLanguage() {
    texts = &mainTexts(settings.language);
    cmdPlay->setText(QString::fromUtf8(texts->play));
    cmdStop->setText(QString::fromUtf8(texts->stop));
    cmdExit->setText(QString::fromUtf8(texts->exit));
    popCopy->setText(QString::fromUtf8(texts->copy));
    popMove->setText(QString::fromUtf8(texts->move));
    popDelete->setText(QString::fromUtf8(texts->remove));
    for (QAction* item : windowMenu->actions())
        if (item->data().toInt() == cmdSoundFont)
            item->setText(QString::fromUtf8(soundFontTexts(settings.language).menu));
        else if (item->data().toInt() == cmdSong)
            item->setText(QString::fromUtf8(songTexts(settings.language).menu));
    if (songWindow_)
        songWindow_->setLanguage(settings.language);
    exportAction_->setText(QString::fromUtf8(exportTexts(settings.language).menu));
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

void TfrmMain::cmdOptClick() {
    try {
        SaveDirectory();
    } catch (const std::exception& error) {
        showErrorBox(this, error.what());
        return;
    }
    {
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
    if (command == cmdSong)
        showSongWindow();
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

void TfrmMain::exportSong() {
    const ExportTexts& words = exportTexts(settings.language);
    if (exportRunner_->running()) {
        if (askYesNo(this, QString::fromUtf8(words.askCancel)))
            exportRunner_->cancel();
        return;
    }
    const std::string song = SelectedFilePath();
    if (song.empty() || !services_.pickExport || transferLooking_)
        return;
    guarded([&] {
        const auto choice = services_.pickExport(this, song, exportFolder_, settings.language);
        if (!choice)
            return;
        exportFolder_ = folderOf(choice->file);
        // The overwrite question of Copy, naming the file that would be replaced, once the
        // destination's drive has answered.
        transfer_.replaceThen(choice->file, choice->file, deletionChoices(),
                              [this, song, choice = *choice](CopyOptions place) {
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
    const std::string inUse = services_.sequencer->soundFontInUse();
    request.soundFonts = exportSoundFonts(inUse.empty() ? soundFont_ : inUse);
    request.place = place;
    exportName_ = displayName(nameOf(song));
    exportLineTimer_->stop();
    setExportText(exportTexts(settings.language).progress, QStringLiteral("0"));
    guarded([&] {
        exportRunner_->start(std::move(request), [this, song](const ExportResult& result) {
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
    const auto percent = 100LL * (PB->value() - PB->minimum()) / (PB->maximum() - PB->minimum());
    setExportText(exportTexts(settings.language).progress, QString::number(percent));
}

void TfrmMain::showExportEnd(const char* format) {
    setExportText(format);
    exportLineTimer_->start();
}

void TfrmMain::setExportText(const char* format, const QString& percent) {
    const QString name = QString::fromUtf8(exportName_);
    const QString shortName =
        lblExport->fontMetrics().elidedText(name, Qt::ElideMiddle, lblExport->width());
    // The percentage first: a name may hold "%2" itself.
    const QString text = QString::fromUtf8(format).replace(QLatin1String("%2"), percent);
    const QString shown = QString(text).replace(QLatin1String("%1"), shortName);
    if (shown == lblExport->text() && !lblExport->isHidden())
        return; // the bar moved within the same percent: nothing new to say
    lblExport->setText(shown);
    lblExport->setToolTip(shortName != name ? QString(text).replace(QLatin1String("%1"), name)
                                            : QString());
    lblExport->show();
    PB->setAccessibleDescription(lblExport->text());
}

bool TfrmMain::mayEndExport() {
    if (!exportRunner_->running() || quitAgreed_)
        return true;
    quitAgreed_ = askYesNo(this, QString::fromUtf8(exportTexts(settings.language).askQuit));
    return quitAgreed_;
}

void TfrmMain::soundFontFailed(const std::string& path) {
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

void TfrmMain::cmdExitClick() {
    if (!mayEndExport())
        return; // No: the song, the export and the window go on
    cmdStop->click();
    close();
}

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
    closed_ = true;
    copyRunner_->cancel(); // the close box calls a copy off
    exportRunner_->cancel();
    waitTimer_->stop();
    if (frmAbout_)
        frmAbout_->hide();
    if (songWindow_ && songWindow_->isVisible()) {
        songWindow_->keepPlace();
        songWindow_->hide();
    }
    QCoreApplication::quit();
}

void TfrmMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        QTimer::singleShot(0, this, [this] {
            emit firstPainted();
            runPendingOpen();
        });
    }
}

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
    const bool restored =
        !isMinimized() &&
        ((event->type() == QEvent::WindowStateChange && !aboutReturnsOnActivation_) ||
         (event->type() == QEvent::ActivationChange && isActiveWindow()));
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
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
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
            if (const auto parent = choice_.parentFolder())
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
    if (services_.openUrl)
        services_.openUrl(QUrl(document));
}

void TfrmMain::followPlayer() {
    const auto times = [this] { showSongLength(); };
    Player::Listener listener;
    listener.selectionChanged = [this] { songSelected(); };
    listener.songChanged = listener.statusChanged = listener.seeked = times;
    listener.volumeChanged = [this] { showVolume(); };
    listener.soundFontFailed = [this](const std::string& path) { soundFontFailed(path); };
    listener.soundFontChanged = [this](const std::string& path) { soundFontChanged(path); };
    player_.listen(std::move(listener));
}

void TfrmMain::sldVolChange(int position) {
    player_.setVolume(position);
}

void TfrmMain::showVolume() {
    // The user's own drag wins; and the system already has this level, so nothing is written.
    if (sldvol->isSliderDown() || sldvol->value() == player_.volume())
        return;
    const QSignalBlocker quiet(sldvol);
    sldvol->setValue(player_.volume());
}

void TfrmMain::showSongLength() {
    if (texts == nullptr)
        return;
    const QString shown =
        QString::fromUtf8(player_.timesText(lengthTexts(settings.language).length));
    lblLength->setText(shown);
    // Screen readers hear that the song is paused, which the times alone do not say.
    const Player::Status status = player_.status();
    lblLength->setAccessibleName(status == Player::Status::Paused
                                     ? shown + QStringLiteral(", ") +
                                           QString::fromUtf8(accessTexts(settings.language).paused)
                                     : QString());
    if (status != Player::Status::Playing)
        lengthTimer_->stop();
    else if (!lengthTimer_->isActive())
        lengthTimer_->start();
}

void TfrmMain::cmdPlayClick() {
    guarded([&] {
        if (player_.play() == Player::PlayResult::ChooseFile)
            showPlainMessage(this, QString::fromUtf8(texts->msgChooseFile));
    });
}

void TfrmMain::cmdStopClick() {
    player_.stop();
}

const NameList& TfrmMain::fileNames() const {
    return player_.songs().names();
}

std::string TfrmMain::SelectedFilePath() const {
    return player_.selectedPath();
}

void TfrmMain::RereadFileList() {
    // The early rows of a folder still being read: that folder is read again, whole.
    if (earlyShown_ && folderPending_)
        return moveTo({player_.songs().folder()});
    if (!choice_.folder().empty())
        moveTo({choice_.folder()}, {}, {}, true);
}

void TfrmMain::FileListChange() {
    const QModelIndexList selected = FileList->selectionModel()->selectedRows();
    player_.select(selected.size() == 1
                       ? std::optional(static_cast<std::size_t>(selected.front().row()))
                       : std::nullopt);
}

void TfrmMain::songSelected() {
    const auto index = player_.songs().selected();
    if (!index)
        return;
    // Moved by the desktop's Next or Previous: the list shows it.
    const QModelIndexList rows = FileList->selectionModel()->selectedRows();
    if (rows.size() != 1 || rows.front().row() != static_cast<int>(*index))
        selectSong(*index);
    showSize(player_.selectedPath());
}

void TfrmMain::showSize(const std::string& path) {
    const std::uint64_t request = ++sizeRequest_;
    const bool answered = sizeReads_.run(
        this, windowPatience, driveOf(path, choice_.drives()),
        [path] { return regularFileSize(path); },
        [this, request](Answer<std::optional<std::uint64_t>> answer) {
            if (request != sizeRequest_)
                return; // another selection since
            const auto size = answer.take();
            if (!size) { // gone since the list was read
                lblSize->setText(QString::fromUtf8(texts->txtSize));
                return;
            }
            lblSize->setText(QString::fromUtf8(
                sizeLabelText(texts->txtSize, *size, groupSeparator(), texts->txtBytes)));
        });
    // The drive does not answer: no size, rather than the last file's.
    if (!answered)
        lblSize->setText(QString::fromUtf8(texts->txtSize));
}

void TfrmMain::DriveBoxChange() {
    if (texts)
        lblSize->setText(QString::fromUtf8(texts->txtSize));
}

void TfrmMain::moveTo(std::vector<std::string> folders, std::function<void()> shown, Failed failed,
                      bool filesOnly) {
    if (choice_.folder().empty() && !folders.empty())
        folderAsked_ = folders.front();
    const bool answered = folderReads_.read(
        this, choice_, std::move(folders),
        [this, filesOnly, shown = std::move(shown),
         failed = std::move(failed)](Answer<FolderView> answer) {
            folderPending_ = false;
            listWaitChanged();
            try {
                showFolderView(answer.take(), filesOnly);
            } catch (const IoError& error) {
                // Early rows of a folder that could not be read whole: the folder shown again.
                if (std::exchange(earlyShown_, false) && !choice_.folder().empty())
                    RereadFileList();
                if (failed)
                    failed(error, answer.late);
                else
                    showErrorBox(this, error.what());
                return;
            }
            if (shown)
                shown();
        },
        // The first rows of a folder that takes long to read show while the rest is read.
        [this](const std::string& folder, NameList files) {
            showEarlyFiles(folder, std::move(files));
        });
    if (!answered) {
        folderPending_ = true;
        listWaitChanged();
    }
}

void TfrmMain::showEarlyFiles(const std::string& folder, NameList files) {
    fileModel_->viewNames([&] {
        player_.setSongs(folder, std::move(files));
        return &player_.songs().names();
    });
    FileList->selectionModel()->clearSelection();
    earlyShown_ = true;
}

void TfrmMain::showFolderView(FolderView view, bool filesOnly) {
    NameList files = std::move(view.files);
    const std::string folder = view.folder;
    // The song chosen and the row scrolled to among the early rows stay so in the whole list.
    std::string chosen, top;
    const SongList& songs = player_.songs();
    if (earlyShown_ && songs.folder() == folder) {
        if (const auto selected = songs.selected())
            chosen = songs.names()[*selected];
        if (const QModelIndex first = FileList->indexAt(QPoint(0, 0)); first.isValid())
            top = songs.names()[static_cast<std::size_t>(first.row())];
    }
    earlyShown_ = false;
    if (!filesOnly)
        choice_.apply(std::move(view));
    // The one copy of the names: the song list's, which the file list shows.
    fileModel_->viewNames([&] {
        player_.setSongs(folder, std::move(files));
        return &songs.names();
    });
    FileList->selectionModel()->clearSelection();
    if (!filesOnly)
        pane_->refresh(true);
    const auto rowOf = [this, &songs](const std::string& name) {
        const auto row = name.empty() ? std::nullopt : songs.names().findSorted(name);
        return row ? fileModel_->index(static_cast<int>(*row), 0) : QModelIndex();
    };
    if (const QModelIndex row = rowOf(top); row.isValid())
        FileList->scrollTo(row, QAbstractItemView::PositionAtTop);
    if (const QModelIndex row = rowOf(chosen); row.isValid())
        FileList->setCurrentIndex(row);
}

void TfrmMain::readDrives() {
    // A drive that does not answer holds up the labels only: the mounts without them until then.
    choice_.setDrives(drivesAtOnce(services_.mountsFile, services_.homeFolder, this,
                                   [this](std::vector<Drive> drives) {
                                       choice_.setDrives(std::move(drives));
                                       pane_->refillDrives();
                                   }));
    pane_->refillDrives();
}

void TfrmMain::setFolder(const std::string& folder) {
    if (folder.empty() || normalizeFolder(folder) == choice_.folder())
        return;
    moveTo(
        {folder}, [this] { DriveBoxChange(); },
        [this](const IoError& error, bool late) {
            if (!late)
                throw error;
            showErrorBox(this, error.what());
        });
}

void TfrmMain::chooseDrive(int index) {
    if (index < 0 || index >= static_cast<int>(choice_.drives().size()) ||
        static_cast<std::size_t>(index) == choice_.driveIndex())
        return;
    pane_->mover(choice_.driveFolders(static_cast<std::size_t>(index)));
}

void TfrmMain::showThen(const std::string& folder, std::function<void()> shown, Failed failed) {
    if (normalizeFolder(folder) == choice_.folder())
        moveTo({folder}, std::move(shown), std::move(failed), true); // the file may be new
    else
        moveTo(
            {folder},
            [this, shown] {
                DriveBoxChange();
                shown();
            },
            std::move(failed));
}

void TfrmMain::openPath(const std::string& path) {
    pendingMessage_.clear();
    pendingPlay_ = false;
    pendingOther_.clear();
    const std::string language = settings.language;
    runOffThread<OpenTarget>(
        this, windowPatience, [path] { return openTarget(path); },
        [this, path, language](Answer<OpenTarget> answer) {
            const OpenTarget target = answer.take();
            const bool french = isFrench(language);
            const std::string shown = displayName(target.path.empty() ? path : target.path);
            const auto tell = [this](std::string message) {
                pendingMessage_ = std::move(message);
                if (painted_)
                    runPendingOpen();
            };
            const Failed failed = [tell, french, shown](const IoError& error, bool) {
                tell(cannotOpenText(french, shown, error.code()));
            };
            switch (target.kind) {
            case OpenTarget::Kind::Folder:
                showThen(
                    target.path, [] {}, failed);
                break;
            case OpenTarget::Kind::OtherSong:
                // Not in the list: its folder is shown, and it plays in the song window.
                showThen(
                    target.folder,
                    [this, song = target.path] {
                        pendingOther_ = song;
                        if (painted_)
                            runPendingOpen();
                    },
                    failed);
                break;
            case OpenTarget::Kind::File:
                showThen(
                    target.folder,
                    [this, tell, name = target.name, french, shown] {
                        if (!selectFile(name))
                            return tell(notListedText(french, shown));
                        pendingPlay_ = true;
                        if (painted_)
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

void TfrmMain::runPendingOpen() {
    if (!pendingMessage_.empty()) {
        const std::string message = std::move(pendingMessage_);
        pendingMessage_.clear();
        showErrorBox(this, message);
    }
    if (pendingPlay_) {
        pendingPlay_ = false;
        cmdPlayClick();
    }
    if (!pendingOther_.empty()) {
        const std::string song = std::exchange(pendingOther_, {});
        guarded([&] { player_.playFile(song); });
        showSongWindow();
    }
}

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

bool TfrmMain::busy() const {
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
           copyRunner_->running();
}

void TfrmMain::bringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

bool TfrmMain::openFromOutside(const std::optional<std::string>& path) {
    if (closed_)
        return false;
    bringToFront();
    if (!path)
        return true;
    waitingPath_ = path; // the latest wish wins
    // Out of the caller's hands first: the open may show a box.
    QTimer::singleShot(0, this, &TfrmMain::openWaitingPath);
    return true;
}

void TfrmMain::openWaitingPath() {
    if (closed_ || !waitingPath_)
        return;
    if (busy()) {
        waitTimer_->start();
        return;
    }
    waitTimer_->stop();
    const std::string path = *waitingPath_;
    waitingPath_.reset();
    openPath(path);
}

QString TfrmMain::questionText(const char* message, const std::string& path) const {
    return QString::fromUtf8(message) + QString::fromUtf8(displayName(asciiUpper(nameOf(path)))) +
           QStringLiteral(" ?");
}

DeletionChoices TfrmMain::deletionChoices() const {
    return {settings.askConfirmation, settings.useRecycleBin};
}

void TfrmMain::RemoveFile(const std::string& path) {
    if (transferLooking_)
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
    if (transferLooking_)
        return;
    transfer_.copyFile(SelectedFilePath(), deletionChoices());
}

void TfrmMain::popMoveClick() {
    if (transferLooking_)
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
    transferLooking_ = true;
    runOffThread<std::function<void()>>(
        this, windowPatience, std::move(look), [this](Answer<std::function<void()>> answer) {
            transferLooking_ = false;
            listWaitChanged();
            if (closed_)
                return; // nothing more is started or shown once the window is closed
            answer.take()();
        });
    listWaitChanged();
}

void TfrmMain::listWaitChanged() {
    if (!folderPending_ && !transferLooking_) {
        listWait_->stop();
        FileList->unsetCursor();
    } else if (!listWait_->isActive() && FileList->cursor().shape() != Qt::WaitCursor) {
        listWait_->start();
    }
}

void TfrmMain::selectSong(std::size_t index) {
    const QModelIndex row = fileModel_->index(static_cast<int>(index), 0);
    FileList->setCurrentIndex(row);
    FileList->scrollTo(row);
}

} // namespace sonvero
