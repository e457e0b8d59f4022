#include "support/song_writer.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/window_fixture.h"
#include "ui/song_window.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QSpinBox>
#include <QTabWidget>
#include <QTextEdit>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// A song of about `seconds` at 120 beats a minute, 480 ticks a quarter: a note, then a text
// event just before its end of track.
test::Bytes songOf(std::uint32_t seconds) {
    return test::song(
        0, 480,
        {test::join({test::note(0, 480), test::ev(seconds * 960 - 480, {0xFF, 0x01, 0x01, 'x'})})});
}

// A song with words: lyric events, two a second from 0.5 s, over two lines; then silence to 20 s.
test::Bytes wordsSong() {
    const auto lyric = [](std::uint32_t delta, const std::string& text) {
        test::Bytes event = test::vlq(delta);
        event.insert(event.end(), {0xFF, 0x05, static_cast<std::uint8_t>(text.size())});
        event.insert(event.end(), text.begin(), text.end());
        return event;
    };
    return test::song(
        0, 480,
        {test::join({lyric(480, "Twin"), lyric(480, "kle\r"), lyric(480, "lit"), lyric(480, "tle"),
                     test::note(0, 480), test::ev(960 * 18, {0xFF, 0x01, 0x01, 'x'})})});
}

class SongWindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        for (const auto& [name, seconds] : {std::pair{"a.mid", 100u}, std::pair{"b.mid", 90u}})
            ASSERT_TRUE(test::writeSong(music + "/" + name, songOf(seconds)));
        window = makeWindow();
        window->show();
        QApplication::setActiveWindow(window.get());
    }

    void TearDown() override {
        window->player().stop();
        window.reset();
    }

    void select(const std::string& name) {
        // The folder is read off the window's thread: its list may come a moment later.
        ASSERT_TRUE(waitFor([&] {
            const auto& names = window->fileNames();
            return std::find(names.begin(), names.end(), name) != names.end();
        })) << name;
        const auto& names = window->fileNames();
        const auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        ui(*window).FileList->setCurrentIndex(
            ui(*window).FileList->model()->index(static_cast<int>(it - names.begin()), 0));
    }

    QAction* songEntry() {
        for (QAction* action : ui(*window).windowMenu->actions())
            if (action->data().toInt() == cmdSong)
                return action;
        return nullptr;
    }

    // Opens the song window from the window menu, as a user does.
    TfrmSong* openFromMenu() {
        QAction* entry = songEntry();
        EXPECT_NE(entry, nullptr);
        if (entry)
            entry->trigger();
        TfrmSong* song = window->songWindow();
        if (song)
            QApplication::setActiveWindow(song);
        return song;
    }

    // Renders `seconds` of sound offline, as a sound card would pull it: the song's time goes on.
    void render(double seconds) {
        std::vector<std::int16_t> block(2 * 441);
        for (int i = 0; i < seconds * 100; ++i)
            SequencerProbe(*fluid).render(441, block.data());
    }

    static void key(QWidget* widget, Qt::Key key, Qt::KeyboardModifiers modifiers = {}) {
        QTest::keyClick(widget, key, modifiers);
    }

    void setStoredLanguage(const char* language) {
        fs::create_directories(fs::path(settingsFile).parent_path());
        std::ifstream in(settingsFile, std::ios::binary);
        std::stringstream kept;
        kept << in.rdbuf();
        std::string text = kept.str();
        // The stored place stays; the language is put anew.
        const auto at = text.find("\"songwindow\"");
        const std::string place =
            at == std::string::npos ? "" : text.substr(at, text.find("\r\n", at) + 2 - at);
        writeFile(settingsFile, std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n"
                                            "\"langue\"=\"") +
                                    language + "\"\r\n" + place);
    }

    std::unique_ptr<TfrmMain> window;
};

TEST_F(SongWindowTest, OpensFromTheMenuFollowsTheSongAndEscapeClosesIt) {
    // The entry sits with the program's own, after Export.
    const QList<QAction*> actions = ui(*window).windowMenu->actions();
    ASSERT_NE(songEntry(), nullptr);
    EXPECT_EQ(songEntry()->text(), "Song...");
    EXPECT_EQ(actions.at(actions.indexOf(songEntry()) - 1)->data().toInt(), cmdExport);

    TfrmSong* song = openFromMenu();
    ASSERT_NE(song, nullptr);
    EXPECT_TRUE(song->isVisible());
    EXPECT_EQ(song->windowTitle(), "Song");
    EXPECT_EQ(song->windowType(), Qt::Window);
    EXPECT_EQ(song->parentWidget(), nullptr) << "a window of its own, not kept above";
    EXPECT_EQ(song->lblSong->text(), "No song selected");
    EXPECT_FALSE(song->sldPosition->isEnabled());

    // The selected song, then the one playing whatever is selected.
    select("a.mid");
    EXPECT_EQ(song->lblSong->text(), "a");
    EXPECT_TRUE(waitFor([&] { return song->lblTimes->text() == "0:00 / 1:40"; }))
        << song->lblTimes->text().toStdString();
    EXPECT_EQ(song->txtLyrics->toPlainText(), "No lyrics");
    ui(*window).cmdPlay->click();
    select("b.mid");
    EXPECT_EQ(song->lblSong->text(), "a") << "the song playing, not the one selected";
    ui(*window).cmdStop->click();
    EXPECT_EQ(song->lblSong->text(), "b");
    EXPECT_TRUE(waitFor([&] { return song->lblTimes->text() == "0:00 / 1:30"; }));

    // Escape closes it; the menu shows it again, once, where it was left.
    song->move(song->pos() + QPoint(17, 9));
    const QPoint place = song->pos();
    key(song, Qt::Key_Escape);
    EXPECT_FALSE(song->isVisible());
    EXPECT_EQ(openFromMenu(), song) << "one song window for the run";
    EXPECT_TRUE(song->isVisible());
    EXPECT_EQ(song->pos(), place);
    key(song->cmdPause, Qt::Key_Escape);
    EXPECT_FALSE(song->isVisible());

    // The next run opens it where this one left it.
    std::ifstream in(settingsFile, std::ios::binary);
    std::stringstream stored;
    stored << in.rdbuf();
    EXPECT_NE(stored.str().find("\"songwindow\"=\"" + std::to_string(place.x()) + "," +
                                std::to_string(place.y()) + "\""),
              std::string::npos)
        << stored.str();
    window.reset();
    window = makeWindow();
    window->show();
    TfrmSong* again = openFromMenu();
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->pos(), place);
}

TEST_F(SongWindowTest, PauseResumeSeekAndSkipFromTheKeyboardOnly) {
    select("a.mid");
    TfrmSong* song = openFromMenu();
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(waitFor([&] { return song->lblTimes->text() == "0:00 / 1:40"; }));
    EXPECT_EQ(QApplication::focusWidget(), song->cmdPause);
    EXPECT_EQ(song->cmdPause->text(), "&Play");
    EXPECT_FALSE(song->cmdPrevious->isEnabled()) << "the first song of the folder";
    EXPECT_TRUE(song->cmdNext->isEnabled());

    key(song->cmdPause, Qt::Key_Space);
    ASSERT_EQ(window->player().status(), Player::Status::Playing);
    EXPECT_EQ(song->cmdPause->text(), "&Pause");
    EXPECT_TRUE(song->sldPosition->isEnabled());
    render(1);
    EXPECT_TRUE(waitFor([&] { return song->lblTimes->text() == "0:01 / 1:40"; }))
        << song->lblTimes->text().toStdString();

    // The slider's keys: 5 s, and a bar (2 s: 4/4 at 120 beats a minute) a page; Home.
    key(song->cmdPause, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), song->sldPosition);
    const auto at = [&] { return window->player().position().value_or(-1); };
    const struct {
        Qt::Key key;
        double from, to; // where the song is after the key, give or take what renders between
    } moves[] = {
        {Qt::Key_Right, 6, 6.5},  {Qt::Key_PageDown, 8, 8.5}, {Qt::Key_Left, 3, 3.5},
        {Qt::Key_PageUp, 2, 2.5}, {Qt::Key_Home, 0, 0.5},
    };
    for (const auto& move : moves) {
        key(song->sldPosition, move.key);
        // The engine takes the new place on its own thread.
        EXPECT_TRUE(waitFor([&] { return at() >= move.from && at() < move.to; }, 5000))
            << move.key << ": " << at();
        EXPECT_TRUE(waitFor([&] {
            return song->sldPosition->value() >= move.from * TfrmSong::positionUnits &&
                   song->sldPosition->value() < move.to * TfrmSong::positionUnits;
        })) << move.key;
    }
    // A drag goes to the place let go of.
    song->sldPosition->setSliderDown(true);
    song->sldPosition->setSliderPosition(50 * TfrmSong::positionUnits);
    EXPECT_EQ(song->lblTimes->text(), "0:50 / 1:40") << "the place under the drag";
    EXPECT_LT(at(), 1.0) << "nothing moves before it is let go";
    song->sldPosition->setSliderDown(false);
    EXPECT_TRUE(waitFor([&] { return at() >= 50 && at() < 50.5; }, 5000)) << at();

    // Pause and Resume, with the main window's length label saying so.
    key(song->sldPosition, Qt::Key_Tab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), song->cmdPause);
    key(song->cmdPause, Qt::Key_Space);
    EXPECT_EQ(window->player().status(), Player::Status::Paused);
    EXPECT_EQ(song->cmdPause->text(), "&Resume");
    const QString length = ui(*window).lblLength->accessibleName().isEmpty()
                               ? ui(*window).lblLength->text()
                               : ui(*window).lblLength->accessibleName();
    EXPECT_TRUE(length.contains("paused")) << length.toStdString();
    const double held = at();
    render(1);
    EXPECT_NEAR(at(), held, 0.05) << "a paused song stays where it is";
    key(song->cmdPause, Qt::Key_Space);
    EXPECT_EQ(window->player().status(), Player::Status::Playing);
    EXPECT_EQ(song->cmdPause->text(), "&Pause");

    // Next and Previous: the song window and the main window's list follow.
    key(song->cmdPause, Qt::Key_Tab);
    key(song->sldPosition, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), song->cmdNext) << "a greyed Previous is passed over";
    key(song->cmdNext, Qt::Key_Space);
    EXPECT_EQ(window->SelectedFilePath(), music + "/b.mid");
    EXPECT_EQ(window->player().status(), Player::Status::Playing);
    EXPECT_EQ(song->lblSong->text(), "b");
    EXPECT_TRUE(song->cmdPrevious->isEnabled());
    EXPECT_FALSE(song->cmdNext->isEnabled()) << "the last song of the folder";
    song->cmdPrevious->setFocus();
    key(song->cmdPrevious, Qt::Key_Space);
    EXPECT_EQ(window->SelectedFilePath(), music + "/a.mid");
    EXPECT_EQ(song->lblSong->text(), "a");

    // Played to its end the song stops, and the button offers Play again.
    key(song->cmdPrevious, Qt::Key_Tab, Qt::ShiftModifier);
    key(song->sldPosition, Qt::Key_End); // the end key does not end the song
    EXPECT_EQ(window->player().status(), Player::Status::Playing);
    window->player().seek(98.5);
    render(2.5);
    EXPECT_TRUE(waitFor([&] { return window->player().status() == Player::Status::Stopped; }));
    EXPECT_TRUE(waitFor([&] { return song->cmdPause->text() == "&Play"; }));
    EXPECT_FALSE(song->sldPosition->isEnabled());
}

TEST_F(SongWindowTest, SpeaksTheProgramsLanguageAndNamesEveryControl) {
    TfrmSong* song = openFromMenu();
    ASSERT_NE(song, nullptr);
    // Every control that takes the focus has a name a screen reader says.
    for (QWidget* control : song->findChildren<QWidget*>()) {
        if (control->focusPolicy() == Qt::NoFocus || !control->isVisibleTo(song) ||
            control->objectName().startsWith(QLatin1String("qt_")))
            continue;
        QAccessibleInterface* access = QAccessible::queryAccessibleInterface(control);
        ASSERT_NE(access, nullptr);
        EXPECT_FALSE(access->text(QAccessible::Name).isEmpty())
            << control->metaObject()->className() << " " << control->objectName().toStdString();
    }
    const struct {
        const char* language;
        const char* title;
        const char* play;
        const char* noSong;
        const char* lyricsTab;
        const char* entry;
        const char* firstMode;
    } cases[] = {
        {"Francais", "Morceau", "&Jouer", "Aucun morceau choisi", "Paro&les", "Morceau...",
         "S'arrêter"},
        {"Anglais", "Song", "&Play", "No song selected", "&Lyrics", "Song...", "Stop"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Options closes; the main window reads the settings again, and the song window follows.
        setStoredLanguage(c.language);
        ModalDriver driver;
        driver.then([](QWidget* dialog) { dialog->close(); });
        window->cmdOptClick();
        EXPECT_EQ(song->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(song->cmdPause->text(), QString::fromUtf8(c.play));
        EXPECT_EQ(song->lblSong->text(), QString::fromUtf8(c.noSong));
        EXPECT_EQ(song->tabs->tabText(1), QString::fromUtf8(c.lyricsTab));
        EXPECT_EQ(songEntry()->text(), QString::fromUtf8(c.entry));
        EXPECT_EQ(song->cboMode->itemText(0), QString::fromUtf8(c.firstMode));
        EXPECT_EQ(song->cboMode->count(), 5);
        select("a.mid");
        EXPECT_EQ(song->txtLyrics->toPlainText().toStdString(),
                  std::string(c.language) == "Francais" ? "Pas de paroles" : "No lyrics");
        ui(*window).FileList->clearSelection();
    }
}

TEST_F(SongWindowTest, GoesAndComesBackWithTheMinimizedProgram) {
    TfrmSong* song = openFromMenu();
    ASSERT_NE(song, nullptr);
    window->setWindowState(Qt::WindowMinimized);
    EXPECT_FALSE(song->isVisible());
    window->showNormal();
    EXPECT_TRUE(song->isVisible());
    EXPECT_FALSE(song->isMinimized());
    // Closed by the user, it stays closed when the program comes back.
    song->close();
    window->showMinimized();
    window->showNormal();
    EXPECT_FALSE(song->isVisible());
}

// The words, the line being sung and its syllable highlighted as the song plays.
TEST_F(SongWindowTest, ShowsTheWordsAndTheSyllableSung) {
    ASSERT_TRUE(test::writeSong(music + "/words.mid", wordsSong()));
    window->RereadFileList();
    ASSERT_TRUE(waitFor([&] { return window->fileNames().size() == 3; }));
    select("words.mid");
    TfrmSong* song = openFromMenu();
    ASSERT_NE(song, nullptr);
    ASSERT_TRUE(waitFor([&] { return song->txtLyrics->toPlainText() == "Twinkle\nlittle"; }))
        << song->txtLyrics->toPlainText().toStdString();
    EXPECT_TRUE(song->txtLyrics->extraSelections().isEmpty()) << "nothing sung yet";
    const auto sung = [&] {
        const auto marks = song->txtLyrics->extraSelections();
        return marks.size() == 2 ? marks.at(1).cursor.selectedText().toStdString() : std::string();
    };
    ui(*window).cmdPlay->click();
    const struct {
        double renderTo;
        const char* syllable;
    } steps[] = {{0.7, "Twin"}, {1.2, "kle"}, {1.7, "lit"}, {2.2, "tle"}};
    double rendered = 0;
    for (const auto& step : steps) {
        render(step.renderTo - rendered);
        rendered = step.renderTo;
        EXPECT_TRUE(waitFor([&] { return sung() == step.syllable; }, 5000))
            << step.syllable << " at " << step.renderTo << ": " << sung();
    }
    // The details name the song's length and its first instrument on its channel.
    EXPECT_TRUE(song->txtDetails->toPlainText().contains("Length: 0:20"))
        << song->txtDetails->toPlainText().toStdString();
    EXPECT_EQ(song->lblChannel[0]->text(), "Channel 1: Acoustic Grand Piano");
    EXPECT_EQ(song->lblChannel[1]->text(), "Channel 2: not used");
}

// A song under another name than *.mid, opened from outside: it plays, shown in the song
// window, while the list keeps showing *.mid only.
TEST_F(SongWindowTest, ASongOpenedUnderAnotherNamePlaysInTheSongWindow) {
    ASSERT_TRUE(test::writeSong(other + "/sing.kar", wordsSong()));
    ASSERT_TRUE(test::writeSong(other + "/also.mid", songOf(30)));
    ModalDriver driver;
    window->openPath(other + "/sing.kar");
    ASSERT_TRUE(waitFor([&] { return window->songWindow() && window->songWindow()->isVisible(); }));
    TfrmSong* song = window->songWindow();
    EXPECT_EQ(window->currentFolder(), other);
    EXPECT_EQ(window->fileNames().toVector(), std::vector<std::string>{"also.mid"});
    EXPECT_EQ(window->player().status(), Player::Status::Playing);
    EXPECT_EQ(song->lblSong->text(), "sing.kar");
    EXPECT_TRUE(waitFor([&] { return song->txtLyrics->toPlainText() == "Twinkle\nlittle"; }));
    EXPECT_TRUE(sounds());
    EXPECT_TRUE(driver.seen.empty()) << "no box: it is a song";
    // Stopped, it stays the song shown, and Play there plays it again.
    ui(*window).cmdStop->click();
    EXPECT_EQ(song->lblSong->text(), "sing.kar");
    song->cmdPause->click();
    EXPECT_EQ(window->player().status(), Player::Status::Playing);
    ASSERT_TRUE(window->player().track());
    EXPECT_EQ(window->player().track()->path, other + "/sing.kar");
}

// The play mode and the song's shaping, set from the window's controls and shown back.
TEST_F(SongWindowTest, PlayModeAndShapingFromItsControls) {
    select("a.mid");
    TfrmSong* song = openFromMenu();
    ASSERT_NE(song, nullptr);
    EXPECT_EQ(song->cboMode->currentIndex(), 0) << "Stop at the end, as the main window does";
    const struct {
        int index;
        Player::PlayMode mode;
    } modes[] = {{1, Player::PlayMode::PlayOn},
                 {2, Player::PlayMode::RepeatSong},
                 {3, Player::PlayMode::RepeatFolder},
                 {4, Player::PlayMode::Shuffle},
                 {0, Player::PlayMode::StopAtEnd}};
    for (const auto& m : modes) {
        song->cboMode->setCurrentIndex(m.index);
        EXPECT_EQ(window->player().playMode(), m.mode) << m.index;
    }
    ASSERT_TRUE(song->tabs->widget(2)->isEnabled());
    song->spnTempo->setValue(150);
    song->spnTranspose->setValue(-3);
    song->chkMute[2]->setChecked(true);
    song->chkSolo[9]->setChecked(true);
    EXPECT_EQ(window->player().tempo(), 150);
    EXPECT_EQ(window->player().transpose(), -3);
    EXPECT_TRUE(window->player().muted(2));
    EXPECT_TRUE(window->player().soloed(9));
    // Another song shows its own (the default); the first song's come back with it.
    select("b.mid");
    EXPECT_TRUE(waitFor([&] { return song->spnTempo->value() == 100; }));
    EXPECT_FALSE(song->chkMute[2]->isChecked());
    select("a.mid");
    EXPECT_TRUE(waitFor([&] { return song->spnTempo->value() == 150; }));
    EXPECT_EQ(song->spnTranspose->value(), -3);
    EXPECT_TRUE(song->chkMute[2]->isChecked());
    EXPECT_TRUE(song->chkSolo[9]->isChecked());
    song->cmdReset->click();
    EXPECT_EQ(window->player().tempo(), 100);
    EXPECT_EQ(song->spnTempo->value(), 100);
    EXPECT_EQ(song->spnTranspose->value(), 0);
    EXPECT_FALSE(song->chkMute[2]->isChecked());
    EXPECT_FALSE(song->chkSolo[9]->isChecked());
}

// Shift+F10 and the Menu key open the window menu, except on the file list, where they open the
// file's popup as a right-click does.
TEST_F(SongWindowTest, ContextMenuKeysOpenTheWindowMenuOrTheFilesPopup) {
    select("a.mid");
    const struct {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
    } keys[] = {{Qt::Key_F10, Qt::ShiftModifier}, {Qt::Key_Menu, Qt::NoModifier}};
    for (const auto& k : keys) {
        for (QWidget* focus : std::initializer_list<QWidget*>{
                 ui(*window).DriveBox, ui(*window).DirList, ui(*window).cmdPlay, ui(*window).sldvol,
                 ui(*window).FileList}) {
            SCOPED_TRACE(focus->objectName().toStdString() + " " + std::to_string(k.key));
            QApplication::setActiveWindow(window.get());
            focus->setFocus();
            key(focus, k.key, k.modifiers);
            const bool onFiles = focus == ui(*window).FileList;
            EXPECT_EQ(ui(*window).windowMenu->isVisible(), !onFiles);
            EXPECT_EQ(ui(*window).PopupMenu->isVisible(), onFiles);
            ui(*window).windowMenu->close();
            ui(*window).PopupMenu->close();
        }
    }
    // Its Song entry is reached from the keyboard.
    QApplication::setActiveWindow(window.get());
    ui(*window).cmdPlay->setFocus();
    key(ui(*window).cmdPlay, Qt::Key_F10, Qt::ShiftModifier);
    ASSERT_TRUE(ui(*window).windowMenu->isVisible());
    ui(*window).windowMenu->setActiveAction(songEntry());
    key(ui(*window).windowMenu, Qt::Key_Return);
    ASSERT_NE(window->songWindow(), nullptr);
    EXPECT_TRUE(window->songWindow()->isVisible());
}

} // namespace
