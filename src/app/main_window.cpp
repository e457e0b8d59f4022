/*
 * Builds the program's fixed-size window and ties browsing, playback, volume, file transfer and
 * the desktop's player controls together. Choosing a folder fills the file list and the song list
 * with the same names in the same order; a selection then drives the size, the length and the
 * preloading, and Play reads the path back from that selection. Reports from the sequencer, the
 * mixer and the length reader are posted to the window's event loop before they touch a control.
 * Songs passed in from outside wait for the first paint and for open boxes or menus to go.
 * playerChanged tells the player controls about new state, so code that changes playback,
 * selection or volume has to reach it.
 */
#include "app/main_window.h"

#include "app/about_box.h"
#include "app/accessibility.h"
#include "app/boxes.h"
#include "app/command_line.h"
#include "app/copy_runner.h"
#include "app/link_label.h"
#include "app/list_models.h"
#include "app/pictures.h"
#include "app/size_label.h"
#include "app/system_menu_texts.h"
#include "files/fileops.h"
#include "files/ioerror.h"
#include "files/names.h"
#include "playback/song_summaries.h"
#include "settings/option.h"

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

namespace sonvero {

namespace {

constexpr const char* versionText = SONVERO_VERSION;

// Sized in pixels, not points, so that the text keeps to the fixed pixel geometry of buildControls
// whatever the screen's DPI setting.
QFont windowFont() {
    QFont font(QStringLiteral("Verdana"));
    font.setPixelSize(11);
    return font;
}

// "/music/tune.mid" gives "tune.mid". A path without a slash comes back whole, and one that ends
// in a slash gives an empty string.
std::string fileNamePart(const std::string& path) {
    const auto slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The thousands separator of the user's locale, as UTF-8.
std::string groupSeparator() {
    return QLocale::system().groupSeparator().toStdString();
}

} // namespace

// Runs a handler and turns a std::exception into an error box, since exceptions must not travel
// through Qt's event loop. Nothing is rolled back: what the handler changed before it threw stays
// changed.
template <typename F> void TfrmMain::guarded(F&& handler) {
    try {
        handler();
    } catch (const std::exception& error) {
        showErrorBox(this, error.what());
    }
}

// The order matters. buildMenus connects to the file list made by buildControls, and FormCreate
// shows the first folder, which needs the timers, the length reader and the drive list.
TfrmMain::TfrmMain(Services& services, QWidget* parent)
    : QWidget(parent), services_(services), playback_(*services.sequencer),
      transfer_(*this, *services.remover) {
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
    lengthTimer_ = new QTimer(this);
    lengthTimer_->setTimerType(Qt::PreciseTimer);
    lengthTimer_->setInterval(1000);
    connect(lengthTimer_, &QTimer::timeout, this, &TfrmMain::showSongLength);
    songLengths_ =
        std::make_unique<SongLengths>([this](std::uint64_t request, std::optional<double> seconds) {
            // Posted rather than called, so the labels change on the window's own thread whichever
            // thread brings the answer. With `this` as context, Qt drops a posted answer when the
            // window is destroyed.
            QMetaObject::invokeMethod(
                this,
                [this, request, seconds] {
                    songTimes_.lengthKnown(request, seconds);
                    showSongLength();
                    playerChanged(); // the song's length and title are known now
                },
                Qt::QueuedConnection);
        });
    playbackWatch_ = new QTimer(this);
    // The end of a song is found by polling, so the player controls learn of it up to about a
    // quarter of a second late.
    playbackWatch_->setInterval(250);
    connect(playbackWatch_, &QTimer::timeout, this, &TfrmMain::watchPlayback);
    waitTimer_ = new QTimer(this);
    // How often a song from outside is tried again while the window is busy.
    waitTimer_->setInterval(200);
    connect(waitTimer_, &QTimer::timeout, this, &TfrmMain::openWaitingPath);

    drives_ = listDrives(services_.mountsFile, services_.homeFolder);
    // showFolder indexes drives_ with driveIndex_, so the list must never be empty; the root
    // folder serves as the single drive then.
    if (drives_.empty())
        drives_.push_back(Drive{"/", {}});
    for (const Drive& drive : drives_)
        DriveBox->addItem(QString::fromUtf8(displayName(drive.text())));

    FormCreate();

    // Without a screen the window system's own placement stands. On a free area of 1920 by 1080
    // the centres are (959, 539) and (136, 162), so the window goes to (823, 377).
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

TfrmMain::~TfrmMain() {
    songLengths_.reset(); // no answer may come once the window goes
    // The services outlive the window, and the stored handler captures `this`; an empty one
    // replaces it.
    services_.sequencer->onSoundFontFailure({});
    // No report of the mixer's may reach a window that is gone.
    if (services_.mixer)
        services_.mixer->watch({});
}

// Creates the controls at fixed pixel positions inside the 273 by 326 window. Signals are
// connected at the end, once all the controls exist, and the slider's only in FormCreate, after
// its first value is set.
void TfrmMain::buildControls() {
    DriveBox = new QComboBox(this);
    DriveBox->setObjectName(QStringLiteral("DriveBox"));
    DriveBox->setGeometry(12, 8, 153, 19);
    driveBoxLabel_ = new QLabel(this);
    driveBoxLabel_->setObjectName(QStringLiteral("driveBoxLabel"));
    driveBoxLabel_->setBuddy(DriveBox);
    driveBoxLabel_->hide();

    DirList = new QListView(this);
    DirList->setObjectName(QStringLiteral("DirList"));
    DirList->setGeometry(12, 32, 153, 116);
    folderModel_ = new FolderListModel(this);
    DirList->setModel(folderModel_);

    FileList = new QListView(this);
    FileList->setObjectName(QStringLiteral("FileList"));
    FileList->setGeometry(12, 152, 153, 132);
    fileModel_ = new FileListModel(this);
    FileList->setModel(fileModel_);
    FileList->setContextMenuPolicy(Qt::CustomContextMenu);

    for (QListView* list : {DirList, FileList})
        setUpRowList(list);

    auto button = [this](const char* name, const QString& text, QRect geometry) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(QString::fromLatin1(name));
        b->setGeometry(geometry);
        b->setAutoDefault(true); // Enter clicks the focused button
        return b;
    };
    // ApplyLanguage sets the captions of Play, Stop and Exit as soon as the language is loaded;
    // the one of Options stays as given here.
    cmdPlay = button("cmdPlay", QStringLiteral("#"), {181, 8, 76, 24});
    cmdPlay->setDefault(true);
    cmdStop = button("cmdStop", QStringLiteral("#"), {181, 46, 76, 24});
    cmdOpt = button("cmdOpt", QStringLiteral("Options"), {181, 84, 76, 25});
    cmdExit = button("cmdExit", QStringLiteral("#"), {180, 280, 77, 25});

    sldvol = new QSlider(Qt::Horizontal, this);
    sldvol->setObjectName(QStringLiteral("sldvol"));
    sldvol->setGeometry(176, 212, 89, 17);
    // Fifty steps, converted to and from the mixer's level by levelFromSlider and sliderFromLevel.
    // volume() and setVolume() read the maximum from here, so they follow a change of this range.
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

    // Kept as members because SetPopupPictures builds the menu icons from them each time the
    // settings are loaded.
    imaCopy = copyPicture();
    imaCut = cutPicture();
    imaDelete = deletePicture();

    // Each call puts its second widget right after its first, so the chain has to be built from
    // front to back.
    setTabOrder(DriveBox, DirList);
    setTabOrder(DirList, FileList);
    setTabOrder(FileList, cmdPlay);
    setTabOrder(cmdPlay, cmdStop);
    setTabOrder(cmdStop, cmdOpt);
    setTabOrder(cmdOpt, cmdExit);
    setTabOrder(cmdExit, sldvol);
    DriveBox->setFocus();

    // Lists, combo box and slider handle keys themselves. The filter sees their key presses first,
    // which lets Enter play and Delete remove a file from inside them.
    for (QWidget* w : std::initializer_list<QWidget*>{DriveBox, DirList, FileList, sldvol})
        w->installEventFilter(this);

    connect(cmdPlay, &QPushButton::clicked, this, &TfrmMain::cmdPlayClick);
    connect(cmdStop, &QPushButton::clicked, this, &TfrmMain::cmdStopClick);
    connect(cmdExit, &QPushButton::clicked, this, &TfrmMain::cmdExitClick);
    connect(cmdOpt, &QPushButton::clicked, this, &TfrmMain::cmdOptClick);
    connect(lblURL, &LinkLabel::activated, this, &TfrmMain::lblURLClick);
    // selectionChanged covers keyboard and program changes; clicked also covers a click on the row
    // already selected, which reads the file's size again. A click on another row fires both, so
    // FileListChange has to bear being run twice.
    connect(FileList->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &TfrmMain::FileListChange);
    connect(FileList, &QListView::clicked, this, &TfrmMain::FileListChange);
    // The first press of the double-click has already selected the row, and cmdPlayClick takes its
    // path from the selection.
    connect(FileList, &QListView::doubleClicked, this, &TfrmMain::cmdPlayClick);
    connect(DirList, &QListView::doubleClicked, this,
            [this](const QModelIndex& index) { enterFolderRow(index.row()); });
    // activated comes only from the user's choice, not from setCurrentIndex, so syncDriveBox
    // cannot start a change of drive.
    connect(DriveBox, &QComboBox::activated, this, &TfrmMain::chooseDrive);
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
    // A scroll area reports this position in its viewport's coordinates, so the viewport does the
    // mapping; mapping from the list itself would be off by its frame.
    connect(FileList, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
        PopupMenu->popup(FileList->viewport()->mapToGlobal(pos));
    });

    windowMenu = new QMenu(this);
    windowMenu->setObjectName(QStringLiteral("windowMenu"));
    // The code is stored twice on purpose: in the action's data, by which ApplyLanguage finds the
    // entry to translate, and in the lambda, which hands it to FormSystemCommand.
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
    // Alt+Space opens the window menu, as window managers do with theirs.
    auto* menuKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Space), this);
    connect(menuKey, &QShortcut::activated, this,
            [this] { windowMenu->popup(mapToGlobal(QPoint(0, 0))); });
}

// Brings the built window to its starting state. It may run only once: it appends the version to
// the label's present text and connects the slider.
void TfrmMain::FormCreate() {
    // Comes first because it fills soundFont_, which is handed to the sequencer below.
    LoadSettings();
    // Before the synthesizer's first load, which then takes it.
    services_.sequencer->onSoundFontFailure([this](const std::string& path) {
        // Posted, so that the box opens from the event loop and not inside the sequencer's own
        // call.
        QMetaObject::invokeMethod(
            this, [this, path] { soundFontFailed(path); }, Qt::QueuedConnection);
    });
    services_.sequencer->useSoundFont(soundFont_);
    lblVer->setText(lblVer->text() + QStringLiteral(" ") + QString::fromLatin1(versionText));
    lblVer->adjustSize();
    ReadAuxVolume();
    // Set before valueChanged is connected: otherwise starting the program would write the
    // slider's rounded level back to the system.
    sldvol->setValue(LeftVolume);
    connect(sldvol, &QSlider::valueChanged, this, &TfrmMain::sldVolChange);
    services_.mixer->watch([this](std::uint16_t left) {
        QMetaObject::invokeMethod(
            this, [this, left] { followSystemVolume(left); }, Qt::QueuedConnection);
    });
}

// ---- Settings

void TfrmMain::LoadSettings() {
    LoadOutcome outcome = loadStoredSettings(services_.settingsFile, settings);
    soundFont_ = outcome.soundFont;
    for (const std::string& error : outcome.errors)
        showErrorBox(this, error);
    // An empty stored folder is ignored by setFolder. One that cannot be read is reported, and
    // currentFolder_ keeps its former value, which at the start is empty.
    guarded([&] { setFolder(outcome.folder); });
    // The lists start in the process's current folder when no stored folder could be shown;
    // listing it only then spares a start-up scan that the stored folder would replace.
    if (currentFolder_.empty())
        guarded([&] { setFolder(services_.startFolder); });
    // Sets `texts`, which the size label's line below reads.
    ApplyLanguage();
    applyAccessibleTexts();
    lblSize->setText(QString::fromUtf8(texts->txtSize));
    SetPopupPictures();
}

// Two kinds of trouble come back from the store. A notice is shown and the caller goes on; an
// exception is left to the caller, and both callers then give up what they were about to do.
void TfrmMain::SaveDirectory() {
    const std::string notice = saveDirectory(services_.settingsFile, currentFolder_);
    if (!notice.empty())
        showErrorBox(this, notice);
}

// Points `texts` at the table of the chosen language and renews the captions taken from it. Until
// the first call `texts` is null.
void TfrmMain::ApplyLanguage() {
    texts = &mainTexts(settings.language);
    cmdPlay->setText(QString::fromUtf8(texts->play));
    cmdStop->setText(QString::fromUtf8(texts->stop));
    cmdExit->setText(QString::fromUtf8(texts->exit));
    popCopy->setText(QString::fromUtf8(texts->copy));
    popMove->setText(QString::fromUtf8(texts->move));
    popDelete->setText(QString::fromUtf8(texts->remove));
    // Found by its command code and not by its position, so entries can be added or moved without
    // touching this loop.
    for (QAction* item : windowMenu->actions())
        if (item->data().toInt() == cmdSoundFont)
            item->setText(QString::fromUtf8(soundFontTexts(settings.language).menu));
    // The length text is worded in the language too, and it would otherwise keep the old wording
    // until the next tick or selection.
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
    // The description is set for each row, the name only where the table has one, so a label whose
    // text changes is still read out with its current text.
    for (const auto& c : controls) {
        if (c.name)
            c.control->setAccessibleName(QString::fromUtf8(c.name));
        c.control->setAccessibleDescription(QString::fromUtf8(c.description));
    }
    // Screen readers on Linux name a combo box by its label; this one is never shown.
    driveBoxLabel_->setText(QString::fromUtf8(access.driveBox));
}

void TfrmMain::SetPopupPictures() {
    popCopy->setIcon(QIcon(imaCopy));
    popMove->setIcon(QIcon(imaCut));
    popDelete->setIcon(QIcon(imaDelete));
}

// The folder is saved first because LoadSettings goes back to the stored one afterwards: without
// this the lists would jump to an older folder. If saving fails, the dialog is not opened.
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

// ---- Window, menus and closing

void TfrmMain::FormSystemCommand(int command) {
    if (command == cmdAbout && frmAbout_)
        frmAbout_->showInFront();
    if (command == cmdSoundFont)
        chooseSoundFont();
    // The low four bits are not part of a system command: 0xF023, for example, is treated as
    // 0xF020.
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
    // Only an absent value means that nothing was chosen; an empty string is passed on as a
    // choice.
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

// Shows one box for each failing path: insert() reports false for a path already in the set, and
// chooseSoundFont takes a path out again. The report was posted, so it can arrive after the window
// has closed, and is then dropped.
void TfrmMain::soundFontFailed(const std::string& path) {
    if (closed_ || !failedSoundFonts_.insert(path).second)
        return;
    const QString text = QString::fromUtf8(soundFontTexts(settings.language).loadFailed)
                             .arg(QString::fromUtf8(displayName(path)));
    showPlainMessage(this, text);
}

// Playback stops before the window tries to close. If closeEvent then refuses because the folder
// could not be saved, the window stays open with the music stopped.
void TfrmMain::cmdExitClick() {
    cmdStop->click();
    close();
}

void TfrmMain::closeEvent(QCloseEvent* event) {
    try {
        SaveDirectory();
    } catch (const std::exception& error) {
        showErrorBox(this, error.what());
        event->ignore(); // the folder could not be kept: stay open
        return;
    }
    event->accept();
    // From here on openFromOutside refuses songs, and posted reports and opens that check this
    // flag do nothing.
    closed_ = true;
    waitTimer_->stop();
    if (frmAbout_)
        frmAbout_->hide();
    // Needed because main turns off Qt's quitting with the last window; closing alone would leave
    // the program running without one.
    QCoreApplication::quit();
}

void TfrmMain::paintEvent(QPaintEvent* event) {
    QWidget::paintEvent(event);
    if (!painted_) {
        painted_ = true;
        // Posted, so the work starts after this paint event has returned: a pending open can show
        // a box, which must not happen while painting. firstPainted goes out before the pending
        // song is played, so its listeners have run by then.
        QTimer::singleShot(0, this, [this] {
            emit firstPainted();
            runPendingOpen();
        });
    }
}

// Tells which event brings a hidden About box back. Wayland gives a program no word that it was
// restored, so there the window's activation has to serve. "wayland" and "wayland-egl" give true,
// "xcb" gives false.
bool aboutReturnsOnActivation(const QString& platformName) {
    return platformName.startsWith(QLatin1String("wayland"));
}

// The box is not owned here and must stay alive while the window can use it. Null takes it away.
// Passing the same box twice would connect its signal twice.
void TfrmMain::setAboutBox(TfrmAbout* about) {
    frmAbout_ = about;
    // The box cannot be minimized on its own: where a window manager does it anyway, the whole
    // program goes.
    if (about)
        connect(about, &TfrmAbout::minimizedByWindowManager, this,
                [this] { FormSystemCommand(scMinimize); });
}

void TfrmMain::changeEvent(QEvent* event) {
    // The About box goes and comes back with the minimized program.
    if (frmAbout_ && event->type() == QEvent::WindowStateChange && isMinimized()) {
        // Only a box that was visible is marked, so one the user had closed does not appear when
        // the program is restored.
        if (frmAbout_->isVisible()) {
            frmAbout_->hide();
            aboutHiddenByMinimize_ = true;
        }
    } else if (frmAbout_ && aboutHiddenByMinimize_ && !isMinimized() &&
               ((event->type() == QEvent::WindowStateChange && !aboutReturnsOnActivation_) ||
                (event->type() == QEvent::ActivationChange && isActiveWindow()))) {
        // Cleared before the box is shown, because showing it can change the activation and lead
        // back here.
        aboutHiddenByMinimize_ = false;
        frmAbout_->showAgain();
    }
    QWidget::changeEvent(event);
}

void TfrmMain::contextMenuEvent(QContextMenuEvent* event) {
    // The window's free area, its labels included, opens the window menu.
    QWidget* child = childAt(event->pos());
    // childAt gives null where no control lies. The cast also accepts classes derived from QLabel,
    // such as the link; the remaining controls keep their own context menus.
    if (!child || qobject_cast<QLabel*>(child) || child == PB) {
        windowMenu->popup(event->globalPos());
        event->accept();
        return;
    }
    QWidget::contextMenuEvent(event);
}

// Returning true ends the key press here, so the control never sees it. The checks run in order:
// Enter plays even in the folder list, and only keys not used up by then are tried as folder keys.
bool TfrmMain::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
        const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
        // While the drive box's list is open, Enter must pick a drive there, so it is let through.
        // The masked keypad bit makes the numeric pad's Enter count as plain.
        if (enter && plain && !(watched == DriveBox && DriveBox->view()->isVisible())) {
            cmdPlay->click(); // the window's default button
            return true;
        }
        if (watched == FileList && key->key() == Qt::Key_Delete) {
            FileListKeyDown(key->key());
            return true;
        }
        if (watched == DirList || watched == FileList) {
            const FolderKey action = folderKeyAction(*key);
            const bool parentKey = key->key() != Qt::Key_Left; // Left stays in the file list
            if (action == FolderKey::Enter && watched == DirList) {
                enterFolderRow(DirList->currentIndex().row());
                return true;
            }
            if (action == FolderKey::Parent && (watched == DirList || parentKey)) {
                // The row above the current one is its parent: from row 2 this enters row 1. From
                // row 0 it asks for row -1, which enterFolderRow ignores.
                enterFolderRow(folderModel_->currentRow() - 1); // none above a drive's top
                return true;
            }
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

// ---- Volume

void TfrmMain::ReadAuxVolume() {
    const auto left = services_.mixer->leftVolume();
    LeftVolume = left ? sliderFromLevel(*left) : 0;
}

void TfrmMain::sldVolChange(int position) {
    const std::uint16_t level = levelFromSlider(position);
    // Both channels get the same level, so moving the slider evens out any balance set elsewhere.
    services_.mixer->setVolume(level, level);
    playerChanged();
}

void TfrmMain::followSystemVolume(std::uint16_t left) {
    // The user's own drag wins; and the system already has this level, so nothing is written.
    if (sldvol->isSliderDown())
        return;
    // Without the blocker setValue would call sldVolChange, which would write the level back after
    // its rounding to 50 steps and so alter the volume the system has just reported.
    const QSignalBlocker quiet(sldvol);
    sldvol->setValue(sliderFromLevel(left));
    playerChanged();
}

// Starts reading a song's length without waiting for it. The request's number goes to songTimes_
// and comes back with the answer, which ties a late answer to its question. An empty path selects
// number 0, for no song.
void TfrmMain::askSongLength(const std::string& path) {
    if (!songLengths_)
        return; // still being built: FileListChange asks again once the lists are up
    if (path.empty()) {
        lengthPath_.clear();
        songTimes_.select(0);
        showSongLength();
        return;
    }
    // The same song asked again keeps its length on show until the new answer.
    const bool same = path == lengthPath_;
    lengthPath_ = path;
    songTimes_.select(songLengths_->request(path));
    if (!same)
        showSongLength();
}

// Called by the timer once a second during playback and directly after each change. It stops the
// timer itself when the song is over; the same `now` serves the text and that test, so the two
// agree.
void TfrmMain::showSongLength() {
    if (texts == nullptr)
        return;
    const auto now = SongTimes::Clock::now();
    lblLength->setText(
        QString::fromUtf8(songTimes_.text(lengthTexts(settings.language).length, now)));
    if (!songTimes_.playing(now))
        lengthTimer_->stop();
}

// ---- Playback

void TfrmMain::cmdPlayClick() {
    guarded([&] {
        const std::string path = SelectedFilePath();
        if (playback_.play(path) == Playback::PlayResult::ChooseFile) {
            showPlainMessage(this, QString::fromUtf8(texts->msgChooseFile));
            return;
        }
        // Remembered because the user may select another file while this one plays, and track()
        // must go on naming the song that sounds.
        playingPath_ = path;
        playerChanged();
        // A file the sequencer refused plays nothing: no elapsed time for it.
        if (MidiDeviceID() != 0) {
            songTimes_.played(SongTimes::Clock::now());
            // Restarting a running timer begins a new full second, so the ticks line up with the
            // start of this song.
            lengthTimer_->start();
        } else {
            songTimes_.stopped();
        }
        showSongLength();
    });
}

void TfrmMain::cmdStopClick() {
    // The playback is stopped before playerChanged reads its state; the other way round the
    // controls would be told that it still plays.
    playback_.stop();
    songTimes_.stopped();
    lengthTimer_->stop();
    showSongLength();
    playerChanged();
}

// ---- Browsing

const std::vector<std::string>& TfrmMain::fileNames() const {
    return fileModel_->names();
}

// Gives an empty string unless exactly one row is selected and that row exists in the model.
// Callers take the empty string as "no file chosen".
std::string TfrmMain::SelectedFilePath() const {
    const QModelIndexList selected = FileList->selectionModel()->selectedRows();
    if (selected.size() != 1)
        return {};
    const auto row = static_cast<std::size_t>(selected.front().row());
    if (row >= fileModel_->names().size())
        return {};
    return joinPath(currentFolder_, fileModel_->names()[row]);
}

void TfrmMain::RereadFileList() {
    // Read before anything is changed: if listing throws, the list on show stays as it was.
    auto files = listMidiFiles(currentFolder_);
    fileModel_->setNames(std::move(files));
    // The song list uses the same row numbers as the model, so the two must be filled together and
    // in the same order.
    songList_.setSongs(currentFolder_, fileModel_->names());
    FileList->selectionModel()->clearSelection();
    // Called directly because clearing a selection that is already empty sends no signal.
    FileListChange();
}

void TfrmMain::FileListChange() {
    const QModelIndexList selected = FileList->selectionModel()->selectedRows();
    // Set before playerChanged, because the player controls ask canPlay, canGoNext and
    // canGoPrevious, which read this selection.
    songList_.select(selected.size() == 1 ? std::optional(static_cast<std::size_t>(
                                                selected.front().row()))
                                          : std::nullopt);
    playerChanged();
    const std::string path = SelectedFilePath();
    askSongLength(path);
    if (path.empty())
        return;
    services_.sequencer->preload(path); // its instruments load while the user reaches Play
    const auto size = regularFileSize(path);
    if (!size) { // gone since the list was read
        lblSize->setText(QString::fromUtf8(texts->txtSize));
        return;
    }
    lblSize->setText(
        QString::fromUtf8(sizeLabelText(texts->txtSize, *size, groupSeparator(), texts->txtBytes)));
}

// The null test is for the first LoadSettings, which shows a folder before the language is known.
void TfrmMain::DriveBoxChange() {
    if (texts)
        lblSize->setText(QString::fromUtf8(texts->txtSize));
}

// Puts a folder on show from lists that are already read, so no disk error can leave it half done.
// driveIndex_ must be set before the call: it decides under which drive the folder is remembered
// for chooseDrive.
void TfrmMain::showFolder(const std::string& folder, std::vector<std::string> files,
                          std::vector<FolderRow> rows) {
    currentFolder_ = folder;
    lastFolderOnDrive_[drives_[static_cast<std::size_t>(driveIndex_)].mountPoint] = folder;
    fileModel_->setNames(std::move(files));
    songList_.setSongs(currentFolder_, fileModel_->names());
    FileList->selectionModel()->clearSelection();
    FileListChange();
    folderModel_->setRows(std::move(rows));
    const QModelIndex current = folderModel_->index(folderModel_->currentRow(), 0);
    // Set after the rows, since an index made from the old rows would not be valid for the new
    // ones.
    DirList->setCurrentIndex(current);
    DirList->scrollTo(current);
}

void TfrmMain::syncDriveBox() {
    const QSignalBlocker block(DriveBox);
    DriveBox->setCurrentIndex(driveIndex_);
}

// Does nothing for an empty folder or the one on show; RereadFileList is the way to list the same
// folder again. Both lists are read before any member changes, so a folder that cannot be read
// throws and leaves the window as it was.
void TfrmMain::setFolder(const std::string& folder) {
    if (folder.empty())
        return;
    const std::string target = normalizeFolder(folder);
    if (target == currentFolder_)
        return;
    auto files = listMidiFiles(target);
    const auto drive = driveIndexFor(drives_, target);
    auto rows = folderRows(drives_[drive].mountPoint, target);
    driveIndex_ = static_cast<int>(drive);
    syncDriveBox();
    showFolder(target, std::move(files), std::move(rows));
    DriveBoxChange();
}

void TfrmMain::enterFolderRow(int row) {
    const auto& rows = folderModel_->rows();
    if (row < 0 || row >= static_cast<int>(rows.size()))
        return;
    // A copy, not a reference: setFolder replaces the model's rows, and with them the string it
    // would still be using.
    const std::string path = rows[static_cast<std::size_t>(row)].path;
    guarded([&] { setFolder(path); });
}

// Goes to the folder last shown on the chosen drive. If "/mnt/b/songs" is gone, "/mnt/b" is tried;
// if that fails as well, guarded shows the error and the box is set back.
void TfrmMain::chooseDrive(int index) {
    if (index < 0 || index >= static_cast<int>(drives_.size()) || index == driveIndex_)
        return;
    const std::string mount = drives_[static_cast<std::size_t>(index)].mountPoint;
    const auto last = lastFolderOnDrive_.find(mount);
    const std::string target = last == lastFolderOnDrive_.end() ? mount : last->second;
    guarded([&] {
        try {
            setFolder(target);
        } catch (const IoError&) {
            if (target == mount)
                throw;
            setFolder(mount); // the folder last shown there is gone: its mount point
        }
        DriveBoxChange();
    });
    syncDriveBox(); // back on the shown drive when the chosen one could not be entered
}

// Shows the place of `path` and leaves the rest, a message or the start of playback, in the
// pending members for runPendingOpen. A call before the first paint thus opens no box and plays
// nothing yet; a later call replaces what an earlier one left.
void TfrmMain::openPath(const std::string& path) {
    pendingMessage_.clear();
    pendingPlay_ = false;
    const OpenTarget target = openTarget(path);
    const bool french = isFrench(settings.language);
    const std::string shown = displayName(target.path.empty() ? path : target.path);
    // Shows `folder`, listing it again when it is already shown: the file may be new.
    auto show = [this](const std::string& folder) {
        if (normalizeFolder(folder) == currentFolder_)
            RereadFileList();
        else
            setFolder(folder);
    };
    try {
        switch (target.kind) {
        case OpenTarget::Kind::Folder:
            show(target.path);
            break;
        case OpenTarget::Kind::File:
            show(target.folder);
            // Selecting the row also runs FileListChange, so the preload begins even when playback
            // has to wait for the first paint.
            if (selectFile(target.name))
                pendingPlay_ = true;
            else
                pendingMessage_ = notListedText(french, shown);
            break;
        case OpenTarget::Kind::NotMidi:
            pendingMessage_ = notListedText(french, shown);
            break;
        case OpenTarget::Kind::Failed:
            pendingMessage_ = cannotOpenText(french, shown, target.ioCode);
            break;
        }
    } catch (const IoError& error) {
        pendingMessage_ = cannotOpenText(french, shown, error.code());
    }
    // Before the first paint nothing runs here: paintEvent does it then.
    if (painted_)
        runPendingOpen();
}

// Each pending member is emptied before it is acted on, because a box runs its own event loop and
// this method could be entered again from there. A moved-from string may hold anything, hence the
// explicit clear.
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
}

// Compares names byte by byte, so "Tune.mid" does not find "tune.mid". False means that the name
// is not in the list and the selection is unchanged.
bool TfrmMain::selectFile(const std::string& name) {
    const auto& names = fileModel_->names();
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end())
        return false;
    const QModelIndex index = fileModel_->index(static_cast<int>(it - names.begin()), 0);
    FileList->setCurrentIndex(index);
    FileList->scrollTo(index);
    return true;
}

// True while a box or a menu is open or a copy shows its progress. Changing the folder or the
// selection then would pull the file away from under a question or a running copy.
bool TfrmMain::busy() const {
    return QApplication::activeModalWidget() || QApplication::activePopupWidget() ||
           PB->isVisible();
}

void TfrmMain::bringToFront() {
    if (isMinimized())
        showNormal();
    else
        show();
    raise();
    activateWindow();
}

// False tells the caller that this window is closing and has not taken the song. Without a path
// the window only comes to the front. A single path is kept: of two songs sent while a box is
// open, the second is played.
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

// Reached from the posted call and from the timer. Whichever comes second finds no path left and
// returns.
void TfrmMain::openWaitingPath() {
    if (closed_ || !waitingPath_)
        return;
    if (busy()) {
        waitTimer_->start();
        return;
    }
    waitTimer_->stop();
    const std::string path = *waitingPath_;
    // Emptied before openPath, which may show a box: a song that arrives meanwhile is stored here
    // and would be lost if the reset came afterwards.
    waitingPath_.reset();
    openPath(path);
}

// ---- Delete, copy and move

QString TfrmMain::questionText(const char* message, const std::string& path) const {
    return QString::fromUtf8(message) +
           QString::fromUtf8(displayName(asciiUpper(fileNamePart(path)))) + QStringLiteral(" ?");
}

// Read from the settings at each call, so a change in the options dialog holds for the next file.
DeletionChoices TfrmMain::deletionChoices() const {
    return {settings.askConfirmation, settings.useRecycleBin};
}

// Deleting, copying and moving share transfer_, which was given this window and turns to it for
// questions, messages and the new list. The path may be empty when no file is selected.
void TfrmMain::RemoveFile(const std::string& path) {
    transfer_.removeFile(path, deletionChoices());
}

void TfrmMain::popDeleteClick() {
    RemoveFile(SelectedFilePath());
}

void TfrmMain::FileListKeyDown(int key) {
    if (key == Qt::Key_Delete)
        RemoveFile(SelectedFilePath());
}

void TfrmMain::popCopyClick() {
    transfer_.copyFile(SelectedFilePath(), deletionChoices());
}

void TfrmMain::popMoveClick() {
    transfer_.moveFile(SelectedFilePath(), deletionChoices());
}

void TfrmMain::showChooseFile() {
    showPlainMessage(this, QString::fromUtf8(texts->msgChooseFile));
}

// The folder chosen last is offered as the start of the next choice. Cancelling clears it, so the
// time after that begins without one.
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
    // The namespace is needed: the member of the same name would otherwise hide the free function,
    // and the call would not compile.
    sonvero::showRemoveFailure(this, message);
}

void TfrmMain::rereadFileList() {
    RereadFileList();
}

void TfrmMain::runCopy(const std::function<void(CopyProgress&)>& copy) {
    // The same bar's visibility is what busy() checks to see that a copy is going on.
    runCopyWithProgress(PB, copy);
}

bool TfrmMain::startPlayerControls(const QDBusConnection& bus) {
    // The old controls go first, so that two of them are never registered on the bus at once.
    // Deleting null is allowed.
    delete mpris_;
    mpris_ = new Mpris(*this, bus, this);
    // Controls that could not register are dropped; with a null mpris_, playerChanged does nothing
    // and the polling timer never starts.
    if (!mpris_->registered()) {
        delete mpris_;
        mpris_ = nullptr;
    }
    return mpris_ != nullptr;
}

// The state is noted here so that watchPlayback reports only a change nobody has announced yet.
// The timer runs just while a song plays.
void TfrmMain::playerChanged() {
    if (mpris_ == nullptr)
        return;
    watchedState_ = playback_.state();
    if (watchedState_ == Playback::State::Playing)
        playbackWatch_->start();
    else
        playbackWatch_->stop();
    mpris_->changed();
}

void TfrmMain::watchPlayback() {
    if (playback_.state() != watchedState_)
        playerChanged(); // the song reached its end
}

// `index` counts in songList_ and is used as a row of fileModel_, which holds the same names. The
// new current row runs FileListChange, so the song list, size and length follow.
void TfrmMain::selectSong(std::size_t index) {
    const QModelIndex row = fileModel_->index(static_cast<int>(index), 0);
    FileList->setCurrentIndex(row);
    FileList->scrollTo(row);
}

PlayerControls::Status TfrmMain::status() {
    switch (playback_.state()) {
    case Playback::State::Playing:
        return Status::Playing;
    case Playback::State::Paused:
        return Status::Paused;
    case Playback::State::Stopped:
        break;
    }
    return Status::Stopped;
}

// Resumes a paused song, or else starts the selected one. The selection is tested first so that a
// press on the desktop's controls does not bring up the "choose a file" box.
void TfrmMain::play() {
    if (playback_.resume()) {
        songTimes_.resumed(SongTimes::Clock::now());
        lengthTimer_->start();
        showSongLength();
        playerChanged();
        return;
    }
    if (!SelectedFilePath().empty())
        cmdPlayClick();
}

void TfrmMain::pause() {
    // When nothing could be paused, the elapsed time must go on counting, so the clock is left
    // alone.
    if (!playback_.pause())
        return;
    songTimes_.paused(SongTimes::Clock::now());
    lengthTimer_->stop();
    showSongLength();
    playerChanged();
}

void TfrmMain::stop() {
    cmdStopClick();
}

void TfrmMain::next() {
    // busy() is tested first because songList_.next() already moves the song list on; the window
    // has to follow each such move.
    if (!busy() && songList_.next()) {
        // cmdPlayClick takes its path from the list view, so the view must be moved before it is
        // called.
        selectSong(*songList_.selected());
        cmdPlayClick();
    }
}

void TfrmMain::previous() {
    if (!busy() && songList_.previous()) {
        selectSong(*songList_.selected());
        cmdPlayClick();
    }
}

bool TfrmMain::canGoNext() {
    return songList_.canGoNext();
}

bool TfrmMain::canGoPrevious() {
    return songList_.canGoPrevious();
}

bool TfrmMain::canPlay() {
    // A playing or paused song can be played on even when no file is selected any more.
    return playback_.state() != Playback::State::Stopped || songList_.selected().has_value();
}

// Describes the song that plays or is paused, otherwise the selected one.
std::optional<PlayerControls::Track> TfrmMain::track() {
    const std::string path =
        playback_.state() != Playback::State::Stopped ? playingPath_ : SelectedFilePath();
    if (path.empty())
        return std::nullopt;
    // The number rises whenever the path differs from the one last asked for, so songs A, B, A get
    // three different numbers and the return to A counts as a new track.
    if (path != trackPath_) {
        trackPath_ = path;
        ++trackNumber_;
    }
    Track track;
    track.path = path;
    track.number = trackNumber_;
    // Takes only what is already known. The length's arrival calls playerChanged, after which the
    // controls can ask again.
    const auto summary = songSummaries().known(path);
    if (summary)
        track.seconds = summary->seconds;
    track.title = summary && !summary->title.empty() ? songTitle(summary->title)
                                                     : displayName(songStem(fileNamePart(path)));
    return track;
}

std::optional<double> TfrmMain::position() {
    return playback_.position();
}

bool TfrmMain::canSeek() {
    return services_.sequencer->canSeek() && playback_.state() != Playback::State::Stopped;
}

void TfrmMain::seek(double seconds) {
    // A refused seek must not move the displayed time, so the clock is told only after playback
    // has agreed.
    if (!playback_.seek(seconds))
        return;
    songTimes_.seeked(seconds, SongTimes::Clock::now());
    showSongLength();
}

// As a share of the range: position 25 of 50 gives 0.5.
double TfrmMain::volume() {
    return sldvol->value() / static_cast<double>(sldvol->maximum());
}

void TfrmMain::setVolume(double volume) {
    // Rounds to the nearest step: 0.75 gives 37.5, so position 38, which volume() then reports as
    // 0.76. The slider limits values outside its range, so 1.2 ends at 50. A changed position
    // reaches the mixer through sldVolChange.
    sldvol->setValue(static_cast<int>(std::lround(volume * sldvol->maximum())));
}

} // namespace sonvero
