#include "app/command_line.h"
#include "files/paths.h"
#include "settings/settings.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSignalSpy>
#include <cstdio>
#include <sys/stat.h>

using namespace sonvero;

namespace {

using OpenPathTest = WindowFixture;

TEST_F(OpenPathTest, FileOpensOnItsFolderSelectedAndPlaysOnceShown) {
    writeFile(music + "/sub/song.mid", tinyMidi());
    writeFile(music + "/sub/other.mid", tinyMidi());
    saveDirectory(settingsFile, other); // today's start would show this folder
    ModalDriver driver;
    auto window = makeWindow();
    ASSERT_EQ(window->currentFolder(), other);

    window->openPath(music + "/sub/song.mid");
    EXPECT_EQ(window->currentFolder(), music + "/sub");
    EXPECT_EQ(ui(*window).DriveBox->currentIndex(), 0);
    EXPECT_EQ(window->SelectedFilePath(), music + "/sub/song.mid");
    EXPECT_TRUE(ui(*window).lblSize->text().startsWith("Size : \n"));
    EXPECT_EQ(window->MidiDeviceID(), 0u) << "played before the window was on screen";

    window->show();
    EXPECT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0u; }));
    EXPECT_TRUE(sounds());
    EXPECT_TRUE(driver.seen.empty());
    // Play stays Play: the same file again, from the button.
    const auto first = window->MidiDeviceID();
    ui(*window).cmdPlay->click();
    EXPECT_NE(window->MidiDeviceID(), first);
}

// A song the program started before its window was built is shown selected and playing once
// the window is on screen, and not started a second time.
TEST_F(OpenPathTest, ASongStartedBeforeTheWindowIsTakenOver) {
    writeFile(music + "/sub/song.mid", tinyMidi());
    const std::string song = music + "/sub/song.mid";
    const std::uint32_t started = services.sequencer->open(song);
    ASSERT_NE(started, 0u);
    ASSERT_EQ(services.sequencer->play(started), 0);
    ModalDriver driver;
    auto window = makeWindow();
    window->openPath(song, started);
    EXPECT_EQ(window->MidiDeviceID(), started);
    EXPECT_EQ(window->player().status(), Player::Status::Playing);
    EXPECT_EQ(window->SelectedFilePath(), song);
    QSignalSpy painted(window.get(), &TfrmMain::firstPainted);
    window->show();
    // The window's own Play of an opened song comes right after its first paint.
    ASSERT_TRUE(waitFor([&] { return painted.count() > 0; }));
    QApplication::processEvents();
    EXPECT_TRUE(sounds());
    EXPECT_EQ(window->MidiDeviceID(), started) << "started again";
    EXPECT_TRUE(driver.seen.empty());
    // Play stays Play: the button starts it again.
    ui(*window).cmdPlay->click();
    EXPECT_NE(window->MidiDeviceID(), started);
}

TEST_F(OpenPathTest, FileFarDownTheListIsScrolledIntoView) {
    for (int i = 0; i < 100; ++i)
        writeFile(music + "/song" + std::to_string(100 + i) + ".mid", tinyMidi());
    auto window = makeWindow();
    window->openPath(music + "/song190.mid");
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0u; }));
    const QModelIndex selected = ui(*window).FileList->currentIndex();
    ASSERT_EQ(selected.row(), 90);
    EXPECT_TRUE(ui(*window).FileList->viewport()->rect().contains(
        ui(*window).FileList->visualRect(selected)));
}

TEST_F(OpenPathTest, NamesThatAreNotUtf8AndRelativeSpellings) {
    const std::string latin1 = "\xe9t\xe9.mid"; // "été.mid" written by an old Windows disk
    writeFile(music + "/" + latin1, tinyMidi());
    ModalDriver driver;
    auto window = makeWindow();
    QSignalSpy painted(window.get(), &TfrmMain::firstPainted);
    window->show();
    ASSERT_TRUE(painted.count() > 0 || painted.wait(10000));
    window->openPath(other + "/../music/sub/../" + latin1);
    EXPECT_EQ(window->currentFolder(), music);
    EXPECT_EQ(window->SelectedFilePath(), music + "/" + latin1);
    EXPECT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0u; }));
    EXPECT_TRUE(driver.seen.empty());
}

TEST_F(OpenPathTest, FoldersAndPathsThatCannotBeShown) {
    // A song named .kar plays in the song window: song_window_test.cpp.
    writeFile(music + "/sub/.hidden.mid", tinyMidi());
    writeFile(other + "/x.mid", tinyMidi());
    ::mkfifo((music + "/pipe.mid").c_str(), 0600);
    struct Case {
        const char* name;
        std::string language;
        std::string path;
        std::string folder;  // shown afterwards
        std::string message; // the error box's text, empty for none
    };
    const Case cases[] = {
        {"folder", "Anglais", music + "/sub", music + "/sub", ""},
        {"folder with a slash", "Anglais", other + "/", other, ""},
        {"missing file", "Anglais", music + "/gone.mid", music,
         "Cannot open " + music + "/gone.mid: no such file or folder."},
        {"missing file, French", "Francais", music + "/gone.mid", music,
         "Impossible d'ouvrir " + music + "/gone.mid : fichier ou dossier introuvable."},
        {"file named as a folder", "Anglais", other + "/x.mid/", music,
         "Cannot open " + other + "/x.mid: no such file or folder."},
        {"hidden file", "Francais", music + "/sub/.hidden.mid", music + "/sub",
         music + "/sub/.hidden.mid n'est pas un fichier MIDI (*.mid, *.midi, *.kar, *.rmi)"},
        {"pipe", "Anglais", music + "/pipe.mid", music,
         music + "/pipe.mid is not a MIDI file (*.mid, *.midi, *.kar, *.rmi)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        saveOptionChoices(settingsFile, OptionChoices{c.language == "Francais", false, false});
        saveDirectory(settingsFile, music);
        ModalDriver driver;
        auto window = makeWindow();
        window->openPath(c.path);
        EXPECT_TRUE(driver.seen.empty()) << "a box before the window is on screen";
        window->show();
        if (c.message.empty()) {
            QTest::qWait(100); // no box within this while: the time is the point
            EXPECT_TRUE(driver.seen.empty());
        } else {
            EXPECT_TRUE(waitFor([&] { return !driver.seen.empty(); }));
            ASSERT_EQ(driver.seen.size(), 1u);
            EXPECT_EQ(driver.seen[0].title, "Sonvero");
            EXPECT_EQ(driver.seen[0].icon, QMessageBox::Critical);
            EXPECT_EQ(driver.seen[0].text.toStdString(), c.message);
        }
        EXPECT_EQ(window->currentFolder(), c.folder);
        EXPECT_EQ(window->SelectedFilePath(), "");
        EXPECT_EQ(window->MidiDeviceID(), 0u);
    }
}

TEST_F(OpenPathTest, ALaterStartWaitsForTheOpenDialogAndRaisesTheWindow) {
    writeFile(music + "/song.mid", tinyMidi());
    saveDirectory(settingsFile, other);
    ModalDriver driver;
    auto window = makeWindow();
    QSignalSpy painted(window.get(), &TfrmMain::firstPainted);
    window->show();
    ASSERT_TRUE(painted.count() > 0 || painted.wait(10000));

    bool taken = false;
    driver.then([&](QWidget* dialog) {
        taken = window->openFromOutside(music + "/song.mid");
        QTest::qWait(500); // a while in which nothing may move: the time is the point
        // Nothing moves under the dialog.
        EXPECT_EQ(window->currentFolder(), other);
        EXPECT_EQ(window->MidiDeviceID(), 0u);
        dialog->findChild<QPushButton*>("cmdCancel")->click();
    });
    window->cmdOptClick();
    EXPECT_TRUE(taken);
    EXPECT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0u; }));
    EXPECT_EQ(window->currentFolder(), music);
    EXPECT_EQ(window->SelectedFilePath(), music + "/song.mid");

    // Without a path: the minimized window comes back and nothing else changes.
    window->showMinimized();
    EXPECT_TRUE(waitFor([&] { return window->isMinimized(); }));
    EXPECT_TRUE(window->openFromOutside(std::nullopt));
    EXPECT_TRUE(waitFor([&] { return !window->isMinimized(); }));
    EXPECT_EQ(window->SelectedFilePath(), music + "/song.mid");

    // A closed window takes nothing: the caller runs its own.
    ASSERT_TRUE(window->close());
    EXPECT_FALSE(window->openFromOutside(music));
}

// A later start's request (a D-Bus Open with a file URI) for a missing file of a 4 MB path: the
// error box is up at once, the path cut to the screen, and the window takes the next request.
TEST_F(OpenPathTest, VeryLongMissingPathIsAnsweredAtOnce) {
    std::string path = music;
    while (path.size() < (4u << 20))
        path += "/ab\xe9 cd"; // blanks and a Latin-1 letter, as in real names
    path += "/gone.mid";
    const auto fromUri = pathFromFileUri(fileUri(path));
    ASSERT_EQ(fromUri, path);

    ModalDriver driver;
    QElapsedTimer clock;
    qint64 shownAfter = -1;
    driver.then([&](QWidget* box) {
        shownAfter = clock.elapsed();
        box->close();
    });
    auto window = makeWindow();
    bool painted = false;
    QObject::connect(window.get(), &TfrmMain::firstPainted, [&] { painted = true; });
    window->show();
    ASSERT_TRUE(waitFor([&] { return painted; }));

    clock.start();
    ASSERT_TRUE(window->openFromOutside(*fromUri));
    ASSERT_TRUE(waitFor([&] { return shownAfter >= 0; }, 20000));
    std::printf("[ open ] 4 MB path: error box shown after %lld ms\n",
                static_cast<long long>(shownAfter));
    EXPECT_LT(shownAfter, 10000); // a generous bound: the long path holds nothing up
    ASSERT_EQ(driver.seen.size(), 1u);
    const QString shown = driver.seen[0].text;
    EXPECT_TRUE(shown.startsWith(QStringLiteral("Cannot open ") + QString::fromUtf8(music)))
        << shown.left(200).toStdString();
    EXPECT_LT(shown.size(), 20001);
    EXPECT_EQ(window->currentFolder(), music);

    ASSERT_TRUE(waitFor([&] { return !QApplication::activeModalWidget(); }));
    writeFile(other + "/song.mid", tinyMidi());
    ASSERT_TRUE(window->openFromOutside(other + "/song.mid"));
    EXPECT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0u; }));
    EXPECT_EQ(window->currentFolder(), other);
}

} // namespace
