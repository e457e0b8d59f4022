#include "stall_drive.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/private_bus.h"
#include "support/window/quiet_window_fixture.h"
#include "support/window/window_fixture.h"

#include "playback/fluid_sequencer.h"
#include "settings/settings.h"
#include "ui/export_picker.h"
#include "ui/export_runner.h"
#include "ui/folder_picker.h"
#include "ui/soundfont_picker.h"

#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QProcess>
#include <QProcessEnvironment>
#include <QProgressBar>
#include <QPushButton>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// What the window may take for one call while a drive does not answer: a generous bound that
// only tells a busy machine from a held thread; the program's own figure (a key answered within
// 100 ms) is measured in the benchmark.
constexpr qint64 answerBound = 5000;

// The window over a drive that stops answering on demand.
class StallTest : public QuietWindowFixture {
  protected:
    void SetUp() override {
        QuietWindowFixture::SetUp();
        backing = root + "/backing";
        mount = root + "/drive";
        flag = root + "/stalled";
        fs::create_directories(backing + "/songs/sub");
        writeFile(backing + "/songs/a.mid", std::string(1000, 'a'));
        writeFile(backing + "/songs/b.mid", std::string(2000, 'b'));
        writeFile(backing + "/songs/sub/c.mid");
        if (const auto why = drive.start(backing, mount, flag))
            GTEST_SKIP() << *why;
        // The test's drive is the home folder's file system, so the drive box offers it.
        mounts = root + "/mounts";
        std::ofstream(mounts) << "/dev/root / ext4 rw 0 0\nstallfs " << mount << " fuse rw 0 0\n";
        services.mountsFile = mounts;
        services.homeFolder = mount;
        local = music;
        writeFile(local + "/here.mid");
    }

    void TearDown() override {
        drive.stop();
        QuietWindowFixture::TearDown();
    }

    void stall() { drive.stall(); }
    void release() { drive.release(); }

    // Runs `call` and says how long the window's thread was held by it.
    static qint64 heldFor(const std::function<void()>& call) {
        QElapsedTimer clock;
        clock.start();
        call();
        return clock.elapsed();
    }

    // The window answers a key at once: Down in the file list moves nothing it must wait for.
    static qint64 keyAnswer(TfrmMain& window) {
        return heldFor([&] { QTest::keyClick(ui(window).FileList, Qt::Key_Down); });
    }

    StallDrive drive;
    std::string backing, mount, flag, mounts, local;
};

// While the drive does not answer, entering one of its folders, choosing it in the drive box,
// selecting a song on it and reading its size never hold the window; a newer move drops the one
// that waits; the wait cursor comes over the file list after a while; once the drive answers,
// what waited is shown.
TEST_F(StallTest, TheWindowAnswersWhileADriveStalls) {
    auto window = makeWindow();
    window->setFolder(mount + "/songs");
    ASSERT_EQ(window->fileNames().toVector(), (std::vector<std::string>{"a.mid", "b.mid"}));

    // Selecting a song: its size waits, the window does not.
    stall();
    EXPECT_LT(heldFor([&] {
                  ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(1, 0));
              }),
              answerBound);
    EXPECT_EQ(ui(*window).lblSize->text(), QStringLiteral("Size : "));
    EXPECT_LT(keyAnswer(*window), answerBound);
    release();
    EXPECT_TRUE(waitFor([&] { return ui(*window).lblSize->text() != QStringLiteral("Size : "); }));

    // Entering a folder: the old lists stay until it answers, with the wait cursor after a while.
    stall();
    EXPECT_LT(heldFor([&] { window->setFolder(mount + "/songs/sub"); }), answerBound);
    EXPECT_TRUE(window->folderPending());
    EXPECT_EQ(window->currentFolder(), mount + "/songs");
    EXPECT_LT(keyAnswer(*window), answerBound);
    EXPECT_TRUE(waitFor([&] { return ui(*window).FileList->cursor().shape() == Qt::WaitCursor; }));
    release();
    ASSERT_TRUE(waitFor([&] { return !window->folderPending(); }));
    EXPECT_EQ(window->currentFolder(), mount + "/songs/sub");
    EXPECT_EQ(window->fileNames().toVector(), std::vector<std::string>{"c.mid"});
    EXPECT_NE(ui(*window).FileList->cursor().shape(), Qt::WaitCursor);

    // A newer move drops the one that waits: a local folder wins over the stalled drive.
    stall();
    EXPECT_LT(heldFor([&] { window->setFolder(mount + "/songs"); }), answerBound);
    EXPECT_LT(heldFor([&] { window->setFolder(local); }), answerBound);
    EXPECT_EQ(window->currentFolder(), local);
    EXPECT_FALSE(window->folderPending());
    release();
    QTest::qWait(300); // the dropped answer comes back in this while and may change nothing
    EXPECT_EQ(window->currentFolder(), local);
    EXPECT_EQ(window->fileNames().toVector(), std::vector<std::string>{"here.mid"});

    // Choosing the stalled drive in the drive box.
    stall();
    const int drive = ui(*window).DriveBox->findText(QString::fromStdString(mount));
    ASSERT_GE(drive, 0);
    EXPECT_LT(heldFor([&] { window->chooseDrive(drive); }), answerBound);
    EXPECT_LT(keyAnswer(*window), answerBound);
    release();
    EXPECT_TRUE(waitFor([&] { return window->currentFolder() == mount + "/songs/sub"; }));
}

// Threads of this process now.
std::size_t threadCount() {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator("/proc/self/task"))
        ++count;
    return count;
}

// Moving through a stalled drive's songs leaves at most one waiting reader per purpose (length,
// preload, size): a newer selection replaces the one waiting rather than adding a thread.
TEST_F(StallTest, SelectionsOnAStalledDriveLeaveOneReaderAPurpose) {
    constexpr int songs = 20;
    for (int i = 0; i < songs; ++i)
        writeFile(backing + "/songs/s" + std::to_string(100 + i) + ".mid",
                  std::string(100 + static_cast<std::size_t>(i), 's'));
    auto window = makeWindow();
    window->setFolder(mount + "/songs");
    ASSERT_EQ(window->fileNames().size(), static_cast<std::size_t>(songs + 2));
    ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
    ASSERT_TRUE(waitFor([&] { return ui(*window).lblSize->text() != QStringLiteral("Size : "); }));
    const std::size_t before = threadCount();

    stall();
    for (int press = 0; press < 100; ++press)
        QTest::keyClick(ui(*window).FileList, press % 20 < 10 ? Qt::Key_Down : Qt::Key_Up);
    EXPECT_EQ(ui(*window).FileList->currentIndex().row(), 0);
    // The size reader and the two readers that were idle now wait, one each; more would be
    // one a selection.
    EXPECT_LE(threadCount(), before + 3);
    release();
    // The newest selection's size shows once the drive answers.
    EXPECT_TRUE(waitFor([&] { return ui(*window).lblSize->text() != QStringLiteral("Size : "); }));
}

// A folder that takes long to read shows its first rows early; a song chosen and a row scrolled
// to among them stay so once the whole folder is in, whatever came in between.
TEST_F(StallTest, WhatIsChosenAmongTheEarlyRowsStaysChosen) {
    const std::string many = backing + "/songs/many";
    fs::create_directories(many);
    constexpr int count = 20000; // read through the pass-through, far slower than the early rows
    for (int i = 0; i < count; ++i)
        writeFile(many + "/song " + std::to_string(i) + ".mid");
    auto window = makeWindow();
    window->setFolder(mount + "/songs/many");
    ASSERT_TRUE(waitFor([&] {
        return !window->fileNames().empty() && window->fileNames()[0].starts_with("song ");
    }));
    stall(); // the rest of the folder waits
    ASSERT_TRUE(window->folderPending()) << "the whole folder came at once";
    const auto shown = window->fileNames().size();
    ASSERT_GT(shown, 200u);
    ASSERT_LT(shown, static_cast<std::size_t>(count));

    const QAbstractItemModel* model = ui(*window).FileList->model();
    ui(*window).FileList->scrollTo(model->index(150, 0), QAbstractItemView::PositionAtTop);
    ui(*window).FileList->setCurrentIndex(model->index(150, 0)); // the top row: both can stay
    const auto nameAt = [&](const QModelIndex& index) {
        return index.isValid() ? window->fileNames()[static_cast<std::size_t>(index.row())]
                               : std::string_view();
    };
    const std::string top(nameAt(ui(*window).FileList->indexAt(QPoint(0, 0))));
    const std::string chosen(nameAt(ui(*window).FileList->currentIndex()));
    ASSERT_EQ(window->SelectedFilePath(), mount + "/songs/many/" + chosen);

    release();
    ASSERT_TRUE(waitFor([&] { return !window->folderPending(); }));
    EXPECT_EQ(window->fileNames().size(), static_cast<std::size_t>(count));
    EXPECT_EQ(window->SelectedFilePath(), mount + "/songs/many/" + chosen);
    EXPECT_EQ(nameAt(ui(*window).FileList->indexAt(QPoint(0, 0))), top);
}

// A copy from a drive that stalls mid-way keeps the window answering; Escape calls it off at
// once, and once the drive answers again nothing of the copy is left and the old file is whole.
TEST_F(StallTest, ACopyFromAStalledDriveIsCalledOff) {
    writeFile(backing + "/songs/big.mid", std::string(8 << 20, 'x'));
    writeFile(local + "/big.mid", "old");
    services.pickFolder = [this](QWidget*, const std::string&, const std::string&) {
        return std::optional<std::string>(local);
    };
    auto window = makeWindow();
    window->settings = {{}, false, false}; // no delete question: the copy follows the Yes
    window->setFolder(mount + "/songs");
    const auto& names = window->fileNames();
    const auto row = std::find(names.begin(), names.end(), "big.mid") - names.begin();
    ui(*window).FileList->setCurrentIndex(
        ui(*window).FileList->model()->index(static_cast<int>(row), 0));
    // The drive stalls as the overwrite question is answered Yes: the copy meets the stall.
    ModalDriver driver;
    driver.then([this](QWidget* box) {
        stall();
        for (QPushButton* button : box->findChildren<QPushButton*>())
            if (button->text() == QStringLiteral("&Yes"))
                button->click();
    });
    ui(*window).popCopy->trigger();
    EXPECT_EQ(driver.seen.size(), 1u);
    ASSERT_TRUE(window->copying());
    EXPECT_TRUE(ui(*window).PB->isVisible());
    EXPECT_LT(heldFor([&] { QTest::keyClick(ui(*window).FileList, Qt::Key_Escape); }), answerBound);
    EXPECT_FALSE(window->copying());
    EXPECT_TRUE(ui(*window).PB->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    release();
    // The copy's thread comes back, finds the copy called off and takes away what it began.
    const std::set<std::string> before = {"big.mid", "here.mid", "sub"};
    EXPECT_TRUE(waitFor([&] {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(local))
            names.insert(entry.path().filename().string());
        return names == before;
    }));
    std::ifstream old(local + "/big.mid");
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(old), {}), "old");
}

// Copy, Move and Delete clicked while the drive does not answer: the looks before the copy and
// the removal wait, the window does not; once the drive answers, each operation ends as usual
// (the removed files in the drive's own Trash).
TEST_F(StallTest, CopyMoveAndDeleteWaitForAStalledDrive) {
    services.pickFolder = [this](QWidget*, const std::string&, const std::string&) {
        return std::optional<std::string>(local);
    };
    auto window = makeWindow();
    window->settings.askConfirmation = false;
    window->settings.useRecycleBin = true;
    window->setFolder(mount + "/songs");
    ASSERT_EQ(window->fileNames().toVector(), (std::vector<std::string>{"a.mid", "b.mid"}));
    const std::string trash = backing + "/.Trash-" + std::to_string(::getuid()) + "/files";
    const auto size = [](const std::string& path) {
        std::error_code error;
        const auto bytes = fs::file_size(path, error);
        return error ? -1 : static_cast<std::int64_t>(bytes);
    };
    const auto settled = [&] { return !window->copying() && !window->folderPending(); };

    ASSERT_TRUE(highlight(ui(*window).FileList, QStringLiteral("a.mid")));
    stall();
    EXPECT_LT(heldFor([&] { ui(*window).popCopy->trigger(); }), answerBound);
    EXPECT_LT(keyAnswer(*window), answerBound);
    QTest::qWait(200);                          // no copy in this while: the time is the point
    EXPECT_FALSE(fs::exists(local + "/a.mid")); // the copy waits for the drive
    release();
    EXPECT_TRUE(waitFor([&] { return size(local + "/a.mid") == 1000 && settled(); }));
    EXPECT_TRUE(fs::exists(backing + "/songs/a.mid"));

    ASSERT_TRUE(highlight(ui(*window).FileList, QStringLiteral("b.mid")));
    stall();
    EXPECT_LT(heldFor([&] { ui(*window).popMove->trigger(); }), answerBound);
    EXPECT_LT(keyAnswer(*window), answerBound);
    QTest::qWait(200); // no move in this while: the time is the point
    EXPECT_FALSE(fs::exists(local + "/b.mid"));
    release();
    EXPECT_TRUE(waitFor([&] {
        return size(local + "/b.mid") == 2000 && !fs::exists(backing + "/songs/b.mid") &&
               settled() && window->fileNames().toVector() == std::vector<std::string>{"a.mid"};
    }));
    EXPECT_EQ(size(trash + "/b.mid"), 2000);

    ASSERT_TRUE(highlight(ui(*window).FileList, QStringLiteral("a.mid")));
    stall();
    EXPECT_LT(heldFor([&] { ui(*window).popDelete->trigger(); }), answerBound);
    EXPECT_LT(keyAnswer(*window), answerBound);
    // A look that has waited a while shows it over the list.
    EXPECT_TRUE(waitFor([&] { return ui(*window).FileList->cursor().shape() == Qt::WaitCursor; }));
    EXPECT_TRUE(fs::exists(backing + "/songs/a.mid"));
    release();
    EXPECT_TRUE(waitFor([&] {
        return !fs::exists(backing + "/songs/a.mid") && settled() && window->fileNames().empty();
    }));
    EXPECT_NE(ui(*window).FileList->cursor().shape(), Qt::WaitCursor);
    EXPECT_EQ(size(trash + "/a.mid"), 1000);
    EXPECT_EQ(size(local + "/a.mid"), 1000);
}

// Play of a song the drive does not hand over: Play, Stop and the window's keys answer at once,
// and the sequencer, whose thread waits for the file, lets the program end at once.
TEST_F(StallTest, PlayAndStopOfASongOnAStalledDriveHoldNothing) {
    services.sequencer =
        std::make_unique<FluidSequencer>(FluidOptions::offline(SONVERO_TEST_SOUNDFONT));
    services.sequencer->prepare();
    auto window = makeWindow();
    window->setFolder(mount + "/songs");
    ASSERT_TRUE(waitFor([&] { return !window->folderPending(); })); // on a busy machine it waits
    ASSERT_TRUE(highlight(ui(*window).FileList, QStringLiteral("a.mid")));
    stall();
    EXPECT_LT(heldFor([&] { ui(*window).cmdPlay->click(); }), answerBound);
    EXPECT_LT(keyAnswer(*window), answerBound);
    EXPECT_LT(heldFor([&] { ui(*window).cmdStop->click(); }), answerBound);
    EXPECT_LT(heldFor([&] { ui(*window).cmdPlay->click(); }), answerBound);
    // The program's end: the window, then the sequencer.
    EXPECT_LT(heldFor([&] {
                  window.reset();
                  services.sequencer.reset();
              }),
              answerBound * 2);
    release();
}

// The pickers opened on a drive that does not answer: each comes up at once and fills in its
// folder once the drive answers; a folder entered meanwhile waits in the same way.
TEST_F(StallTest, PickersComeUpAtOnceOnAStalledDrive) {
    writeFile(backing + "/songs/piano.sf2");
    const std::string songs = mount + "/songs";
    stall();
    std::unique_ptr<FolderPickerDialog> folders;
    std::unique_ptr<SoundFontPickerDialog> fonts;
    std::unique_ptr<ExportPickerDialog> exports;
    EXPECT_LT(heldFor([&] {
                  folders = std::make_unique<FolderPickerDialog>(
                      nullptr, drivesAtOnce(mounts, mount), mount, songs, "Anglais");
              }),
              answerBound);
    EXPECT_LT(heldFor([&] {
                  fonts = std::make_unique<SoundFontPickerDialog>(
                      nullptr, drivesAtOnce(mounts, mount), mount, songs + "/piano.sf2", songs,
                      "Anglais");
              }),
              answerBound);
    EXPECT_LT(heldFor([&] {
                  exports = std::make_unique<ExportPickerDialog>(
                      nullptr, drivesAtOnce(mounts, mount), mount, songs + "/a.mid", songs,
                      std::vector<AudioFormat>{AudioFormat::Flac}, "Anglais");
              }),
              answerBound);
    release();
    EXPECT_TRUE(waitFor([&] { return folders->edtFolder->text().toStdString() == songs; }));
    EXPECT_TRUE(
        waitFor([&] { return fonts->edtFile->text().toStdString() == songs + "/piano.sf2"; }));
    EXPECT_TRUE(waitFor([&] {
        const auto rows = exports->DirList->model()->rowCount();
        return rows > 0 && exports->DirList->model()
                                   ->index(rows - 1, 0)
                                   .data(Qt::AccessibleTextRole)
                                   .toString() == QStringLiteral("sub");
    }));

    // Entering a folder while the drive stalls: the pane waits, the picker does not.
    stall();
    EXPECT_LT(heldFor([&] {
                  QTest::keyClick(folders->DirList, Qt::Key_Left); // to the parent
              }),
              answerBound);
    EXPECT_EQ(folders->edtFolder->text().toStdString(), songs);
    release();
    EXPECT_TRUE(waitFor([&] { return folders->edtFolder->text().toStdString() == mount; }));

    // OK while the drive stalls: the folder is looked at, the picker answers meanwhile.
    stall();
    EXPECT_LT(heldFor([&] { folders->cmdOk->click(); }), answerBound);
    EXPECT_NE(folders->result(), QDialog::Accepted);
    release();
    EXPECT_TRUE(waitFor([&] { return folders->result() == QDialog::Accepted; }));
    EXPECT_EQ(folders->chosen(), mount);
}

// An export whose SoundFont is on a drive that does not answer: an interrupt, a termination or
// a hang-up ends `sonvero --export` at once with no file left, and the window's export runner
// lets go of it when the window ends.
TEST_F(StallTest, AnExportStuckLoadingItsSoundFontEndsAtOnce) {
    fs::copy_file(SONVERO_TEST_SOUNDFONT, backing + "/font.sf2");
    const std::string song = local + "/tune.mid";
    // One note: a format-0 song of 96 ticks a quarter.
    const unsigned char tune[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                  0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                  60,  100, 96,  0x80, 60,  0,   0, 0xFF, 0x2F, 0};
    writeFile(song, std::string(reinterpret_cast<const char*>(tune), sizeof tune));
    const std::string other = root + "/exported";
    fs::create_directories(other);
    const std::string font = mount + "/font.sf2";
    const std::string held = flag + ".held";
    const auto fontHeld = [&] {
        std::ifstream in(held);
        const std::string calls((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        return calls.find("font.sf2") != std::string::npos;
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(root));
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(::strsignal(signal));
        const std::string out = other + "/out.flac";
        fs::remove(held);
        stall();
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(SONVERO_PROGRAM),
                      {QStringLiteral("--export"), QString::fromStdString(song),
                       QString::fromStdString(out), QStringLiteral("--soundfont"),
                       QString::fromStdString(font)});
        ASSERT_TRUE(program.waitForStarted(10000));
        ASSERT_TRUE(waitFor(fontHeld, 20000)) << "the export never reached its SoundFont";
        ::kill(static_cast<pid_t>(program.processId()), signal);
        // The program gives up at once; the kernel holds its last thread until the drive
        // answers the call it has taken in, which no program can end sooner.
        std::string errors;
        EXPECT_TRUE(waitFor(
            [&] {
                errors += program.readAllStandardError().toStdString();
                return errors.find("export cancelled") != std::string::npos;
            },
            static_cast<int>(answerBound) * 3))
            << errors;
        release();
        EXPECT_TRUE(program.waitForFinished(10000));
        EXPECT_EQ(program.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(program.exitCode(), 1);
        EXPECT_TRUE(fs::is_empty(other)) << "a file was left";
    }

    fs::remove(held);
    stall();
    QProgressBar bar;
    bool answered = false;
    auto runner = std::make_unique<ExportRunner>(&bar, [] { return false; });
    ExportRequest request;
    request.song = song;
    request.destination = other + "/window.flac";
    request.soundFonts = {font};
    runner->start(request, [&](const ExportResult&) { answered = true; });
    ASSERT_TRUE(waitFor(fontHeld, 20000)) << "the export never reached its SoundFont";
    EXPECT_LT(heldFor([&] { runner.reset(); }), answerBound);
    EXPECT_FALSE(answered);
    release();
    EXPECT_TRUE(fs::is_empty(other));
}

// The real program, started on a folder of a drive that does not answer: its window is up and
// answers the desktop's player controls, and Quit ends its run at once. A thread whose call the
// drive has taken is the kernel's until the drive answers: the process goes then.
TEST_F(StallTest, TheProgramStartsAndEndsOnAStalledDrive) {
    PrivateBus bus;
    if (bus.address.isEmpty())
        GTEST_SKIP() << "needs dbus-daemon";
    stall();
    QProcess program;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus.address);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("HOME"), QString::fromStdString(root));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), QString::fromStdString(root + "/config"));
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(SONVERO_PROGRAM), {QString::fromStdString(mount + "/songs")});
    ASSERT_TRUE(program.waitForStarted(10000));

    const auto run = [&](const QStringList& args) {
        QProcess send;
        send.setProcessEnvironment(env);
        send.start(QStringLiteral("dbus-send"), args);
        return send.waitForFinished(5000) && send.exitCode() == 0
                   ? QString::fromUtf8(send.readAllStandardOutput())
                   : QString();
    };
    const auto call = [&](const char* method) {
        return !run({QStringLiteral("--session"), QStringLiteral("--print-reply"),
                     QStringLiteral("--reply-timeout=1000"),
                     QStringLiteral("--dest=org.mpris.MediaPlayer2.sonvero"),
                     QStringLiteral("/org/mpris/MediaPlayer2"),
                     QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromLatin1(method)})
                    .isNull();
    };
    const auto named = [&] {
        return run({QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.DBus"),
                    QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    QStringLiteral("string:org.mpris.MediaPlayer2.sonvero")})
            .contains(QStringLiteral("true"));
    };
    // Raise answers once the window's loop runs: the stalled folder holds nothing up.
    ASSERT_TRUE(waitFor([&] { return call("Raise"); }, 20000));
    ASSERT_TRUE(call("Quit"));
    EXPECT_TRUE(waitFor([&] { return !named(); }, answerBound * 3)) << "the run did not end";
    release();
    EXPECT_TRUE(program.waitForFinished(10000)) << "the program did not end";
}

// The test's drive offers neither renameat2's flags nor hard links (the pass-through has no link
// call), as many network and FUSE drives: a copy and an export onto it still end in place, and
// an existing file there is replaced only after the Yes.
TEST_F(StallTest, CopyAndExportOntoADriveWithoutRenameFlagsOrLinks) {
    const std::string songs = mount + "/songs";
    ASSERT_NE(::link((songs + "/a.mid").c_str(), (songs + "/linked.mid").c_str()), 0);
    ASSERT_NE(::renameat2(AT_FDCWD, (songs + "/a.mid").c_str(), AT_FDCWD,
                          (songs + "/renamed.mid").c_str(), RENAME_NOREPLACE),
              0);
    const unsigned char midi[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                  0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                  60,  100, 96,  0x80, 60,  0,   0, 0xFF, 0x2F, 0};
    const std::string song(reinterpret_cast<const char*>(midi), sizeof midi);
    writeFile(local + "/tune.mid", song);
    ASSERT_EQ(saveSoundFont(services.settingsFile, SONVERO_TEST_SOUNDFONT), "");
    ASSERT_EQ(saveOptionChoices(services.settingsFile, {false, false, false}), "");
    services.pickFolder = [&](QWidget*, const std::string&, const std::string&) {
        return std::optional<std::string>(songs);
    };
    services.pickExport = [&](QWidget*, const std::string&, const std::string&,
                              const std::string&) {
        return std::optional<ExportChoice>(ExportChoice{songs + "/tune.wav", AudioFormat::Wav16});
    };
    const auto read = [](const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const auto names = [&] {
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(backing + "/songs"))
            found.insert(entry.path().filename().string());
        return found;
    };
    ModalDriver driver;
    auto window = makeWindow();
    ASSERT_TRUE(
        waitFor([&] { return highlight(ui(*window).FileList, QStringLiteral("tune.mid")); }));
    ui(*window).popCopy->trigger();
    ASSERT_TRUE(waitFor([&] { return !window->copying() && fs::exists(songs + "/tune.mid"); }));
    EXPECT_EQ(read(backing + "/songs/tune.mid"), song);

    // Something there already: No keeps it, Yes replaces it.
    writeFile(backing + "/songs/tune.mid", "old");
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ASSERT_TRUE(
            waitFor([&] { return highlight(ui(*window).FileList, QStringLiteral("tune.mid")); }));
        driver.thenClick(yes ? QStringLiteral("&Yes") : QStringLiteral("&No"));
        const auto asked = driver.seen.size();
        ui(*window).popCopy->trigger();
        ASSERT_TRUE(waitFor([&] { return driver.seen.size() > asked && !window->copying(); }));
        ASSERT_EQ(driver.seen.size(), asked + 1) << driver.seen.back().text.toStdString();
        EXPECT_EQ(driver.seen.back().text, QStringLiteral("Do you want to overwrite TUNE.MID ?"));
        EXPECT_EQ(read(backing + "/songs/tune.mid"), yes ? song : "old");
    }

    ASSERT_TRUE(
        waitFor([&] { return highlight(ui(*window).FileList, QStringLiteral("tune.mid")); }));
    window->FormSystemCommand(cmdExport);
    ASSERT_TRUE(waitFor([&] { return !window->exporting() && fs::exists(songs + "/tune.wav"); }));
    EXPECT_EQ(read(backing + "/songs/tune.wav").substr(0, 4), "RIFF");
    EXPECT_EQ(driver.seen.size(), 2u) << "a box came up: " << driver.seen.back().text.toStdString();
    EXPECT_EQ(names(), (std::set<std::string>{"a.mid", "b.mid", "sub", "tune.mid", "tune.wav"}));
}

} // namespace
