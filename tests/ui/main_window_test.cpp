/*
 * Drives the real main window by clicks, keys and menu actions, then checks its labels, the
 * message boxes it raised, the files on disk and the settings file. A fixture gives the window a
 * temporary folder tree and a set of services whose folder picker and link opener are replaced by
 * recorders. Message boxes and dialogs block, so a test queues its answer on a ModalDriver before
 * the step that raises the box and reads what was seen afterwards. Stored settings likewise have
 * to be on disk before the window is built, or be reloaded through the options dialog.
 */
#include "files/browser.h"
#include "playback/fluid_sequencer.h"
#include "settings/store.h"
#include "support/temp_folder.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "ui/about_box.h"
#include "ui/link_label.h"
#include "ui/main_window.h"
#include "ui/option.h"
#include "ui/system_menu_texts.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLibraryInfo>
#include <QListView>
#include <QLocale>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QTest>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// A short Standard MIDI File: one note.
std::string tinyMidi() {
    const unsigned char bytes[] = {'M', 'T', 'h', 'd',  0,   0,   0, 6,    0,    0,  0, 1,
                                   0,   96,  'M', 'T',  'r', 'k', 0, 0,    0,    12, 0, 0x90,
                                   60,  100, 96,  0x80, 60,  0,   0, 0xFF, 0x2F, 0};
    // The length is passed because the content holds zero bytes: built from the pointer alone, the
    // string would end after "MThd".
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// The stream is a temporary, destroyed at the end of the statement, so the content is flushed and
// the file closed before the caller goes on. An existing file is replaced. A parent folder that
// does not exist is not created and nothing is reported, so callers make it first.
void writeFile(const std::string& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// Reads raw bytes, blanks and line ends included, so results can be compared exactly with what was
// written. A file that cannot be opened gives an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

class MainWindowTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Every path hangs off the temporary folder, and the two environment variables below move
        // the home and data folders there as well. That is why the deletion tests look for the
        // Trash under root/data/Trash instead of in the desktop's own.
        root = temp.path();
        music = root + "/music";
        other = root + "/other";
        fs::create_directories(music + "/sub");
        fs::create_directories(other);
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root + "/data").c_str(), 1);
        // Only the path is set here: neither the file nor its folder is created. The first-run
        // test depends on that absence, and a test that writes the file by hand must create
        // root/config/sonvero first.
        settingsFile = root + "/config/sonvero/settings.reg";
        services.settingsFile = settingsFile;
        services.sequencer =
            std::make_unique<FluidSequencer>(FluidOptions::offline(SONVERO_TEST_SOUNDFONT));
        services.mixer = makeAlsaMixer();
        services.remover = makeFreedesktopRemover();
        // Addresses are collected instead of opened, so a test can count them and no browser
        // starts.
        services.openUrl = [this](const QUrl& url) { opened.push_back(url); };
        // Stands in for the folder dialog. It notes the folder offered as preselection and answers
        // with nextFolder as it is at the time of the call, so a test can change the answer
        // between two operations. An empty optional plays the part of a cancelled dialog.
        services.pickFolder = [this](QWidget*, const std::string& preselect, const std::string&) {
            preselected.push_back(preselect);
            return nextFolder;
        };
        services.startFolder = music;
        services.homeFolder = root;
    }

    void TearDown() override { ::chmod(other.c_str(), 0755); }

    // Shows the window at once, so boxes caused by a bad settings file appear during this call. A
    // test that expects some must have its ModalDriver in place before, and whatever the window is
    // to read at its start must already be written.
    std::unique_ptr<TfrmMain> makeWindow() {
        auto window = std::make_unique<TfrmMain>(services);
        window->show();
        return window;
    }

    // Selects a song the way the list itself does, by its row. It works only while the window
    // shows the music folder, since the closing check builds the path from it. A failed ASSERT
    // leaves this helper alone, not the calling test, which runs on.
    void select(TfrmMain& window, const std::string& name) {
        const auto& names = window.fileNames();
        const auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        // The position in fileNames() serves as the row in the list's model: with "a.mid" and
        // "b.mid" listed, "b.mid" is row 1. The search compares bytes, so names that are not UTF-8
        // are found too.
        const QModelIndex index =
            ui(window).FileList->model()->index(static_cast<int>(it - names.begin()), 0);
        ui(window).FileList->setCurrentIndex(index);
        ASSERT_EQ(window.SelectedFilePath(), music + "/" + name);
    }

    // Runs `operation` and waits for the copy it may start to end, as the window's loop runs.
    static void runToEnd(TfrmMain& window, QAction* operation) {
        // The trigger can return while the copy is still going on, and the wait below keeps events
        // flowing so that it can finish. When no copy starts, as with nothing selected or a
        // cancelled picker, copying() is already false and the wait ends at once. The limit is 20
        // seconds.
        operation->trigger();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.copying(); }, 20000));
    }

    // Opens the settings afresh on each call, so it sees what is on disk now and not what the
    // window holds in memory. The marker text keeps a missing key apart from a stored value.
    std::string storedString(const char* name) {
        SettingsKey key(settingsFile);
        if (!key.open())
            return "<no key>";
        return key.readString(name);
    }

    // Declared first and so destroyed last: the folder outlives the services that work on files
    // inside it.
    sonvero::test::TempFolder temp{"app"};
    std::string root, music, other, settingsFile;
    Services services;
    std::vector<QUrl> opened;
    std::vector<std::string> preselected;
    // Starts empty, so the picker counts as cancelled until a test names a folder.
    std::optional<std::string> nextFolder;
};

// Separators become "-", so one list comparison covers the wording, the order and the grouping of
// a menu.
QStringList menuTexts(QMenu* menu) {
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

TEST_F(MainWindowTest, FirstRunIsEnglishWithVersionAndWindowMenu) {
    writeFile(music + "/song.mid", tinyMidi());
    ModalDriver driver;
    auto window = makeWindow();

    EXPECT_EQ(window->size(), QSize(273, 326));
    EXPECT_EQ(ui(*window).cmdPlay->text(), "Play");
    EXPECT_EQ(ui(*window).cmdStop->text(), "Stop");
    EXPECT_EQ(ui(*window).cmdExit->text(), "Exit");
    EXPECT_EQ(ui(*window).cmdOpt->text(), "Options");
    EXPECT_EQ(ui(*window).popCopy->text(), "Copy");
    EXPECT_EQ(ui(*window).popMove->text(), "Move");
    EXPECT_EQ(ui(*window).popDelete->text(), "Delete");
    EXPECT_EQ(ui(*window).lblSize->text(), "Size : ");
    EXPECT_EQ(ui(*window).lblVer->text(), "Version " SONVERO_VERSION);
    EXPECT_EQ(ui(*window).lblURL->text(), "Kelbrin");
    EXPECT_TRUE(ui(*window).PB->isHidden());
    // The window system's items in the desktop's language, the program's own behind them.
    EXPECT_EQ(
        menuTexts(ui(*window).windowMenu),
        QStringList({systemMenuText("Minimize"), "-", systemMenuText("Close"), "-", "About Sonvero",
                     "-", "SoundFont...", "Output...", "Export...", "Song..."}));
    for (QAction* item : {ui(*window).popCopy, ui(*window).popMove, ui(*window).popDelete})
        EXPECT_FALSE(item->icon().isNull()) << item->text().toStdString();
    // The slider is compared with the mixer's own reading because the level belongs to the machine
    // running the test. Where the mixer gives no level, the slider is expected at 0.
    const auto left = services.mixer->leftVolume();
    EXPECT_EQ(ui(*window).sldvol->value(), left ? sliderFromLevel(*left) : 0);
    EXPECT_EQ(window->currentFolder(), music);
    EXPECT_EQ(window->fileNames().toVector(), std::vector<std::string>{"song.mid"});
    // With nothing stored, the deletion choices the options dialog shows: ask, to the Trash.
    EXPECT_TRUE(window->settings.askConfirmation);
    EXPECT_TRUE(window->settings.useRecycleBin);
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_FALSE(fs::exists(settingsFile)) << "nothing is written before the user saves";
}

TEST(SystemMenuTexts, FollowTheDesktopsLanguage) {
    const QString translations = QLibraryInfo::path(QLibraryInfo::TranslationsPath);
    // The French catalogue serves as the probe for the whole set: without Qt's translations, the
    // French and German cases could not give their words.
    if (!QFile::exists(translations + "/qtbase_fr.qm"))
        GTEST_SKIP() << "Qt's translations are not installed (qt6-translations-l10n)";
    // The locale is handed over explicitly, so the result does not hang on the language of the
    // machine. fr_CA expects the same words as fr_FR: the region makes no difference here.
    const struct {
        const char* desktop;
        const char* minimize;
        const char* close;
    } cases[] = {
        {"fr_FR", "Réduire", "Fermer"},
        {"fr_CA", "Réduire", "Fermer"},
        {"de_DE", "Minimieren", "Schließen"},
        {"en_GB", "Minimize", "Close"},
        {"C", "Minimize", "Close"},
        {"zu_ZA", "Minimize", "Close"}, // no translation of Qt's: English
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.desktop);
        const QLocale desktop(QString::fromLatin1(c.desktop));
        EXPECT_EQ(systemMenuText("Minimize", desktop), QString::fromUtf8(c.minimize));
        EXPECT_EQ(systemMenuText("Close", desktop), QString::fromUtf8(c.close));
    }
}

TEST_F(MainWindowTest, TabWalksTheCycleBothWays) {
    auto window = makeWindow();
    // Qt reports a focus widget only for the active window, and the key clicks below are sent to
    // whichever widget that is.
    QApplication::setActiveWindow(window.get());
    ui(*window).DriveBox->setFocus();
    // Labels, the link among them, and the progress bar are never visited.
    const QStringList cycle = {"DriveBox", "DirList", "FileList", "cmdPlay",
                               "cmdStop",  "cmdOpt",  "cmdExit",  "sldvol"};
    // The index wraps at the end: step 1 expects DirList, step 7 sldvol, and step 8 gives 8 % 8 =
    // 0, back at DriveBox. The way back starts there, so its first Backtab must reach entry 7,
    // sldvol, and its last one DriveBox again.
    for (int step = 1; step <= cycle.size(); ++step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), cycle[step % cycle.size()]);
    }
    for (int step = cycle.size() - 1; step >= 0; --step) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
        EXPECT_EQ(QApplication::focusWidget()->objectName(), cycle[step]);
    }
}

TEST_F(MainWindowTest, OptionsDialogsLeaveVersionAndMenuAlone) {
    ModalDriver driver;
    auto window = makeWindow();
    // Three rounds, because a menu item or version text added on each opening would only show up
    // after repetition: "About Sonvero" must still be counted once.
    for (int i = 0; i < 3; ++i) {
        driver.thenClick(QStringLiteral("Cancel"));
        window->cmdOptClick();
    }
    EXPECT_EQ(ui(*window).lblVer->text(), "Version " SONVERO_VERSION);
    EXPECT_EQ(menuTexts(ui(*window).windowMenu).count("About Sonvero"), 1);
    ASSERT_EQ(driver.seen.size(), 3u);
    EXPECT_EQ(driver.seen[0].className, "sonvero::TfrmOpt");
    // The folder was stored before the dialog opened; Cancel wrote nothing else.
    EXPECT_EQ(storedString("repertoire"), music);
    // The key must open, since the folder was stored in it. Only then does the absence of "langue"
    // show that Cancel left the language unsaved.
    SettingsKey key(settingsFile);
    ASSERT_TRUE(key.open());
    EXPECT_FALSE(key.hasValue("langue"));
}

TEST_F(MainWindowTest, SavingFrenchSwitchesTheWindowAtOnce) {
    writeFile(music + "/song.mid", std::string(1500, 'x'));
    ModalDriver driver;
    auto window = makeWindow();
    select(*window, "song.mid");
    ASSERT_TRUE(ui(*window).lblSize->text().startsWith("Size : \n"));

    // Runs inside the modal dialog, while cmdOptClick() below is still waiting for it to close.
    // Clicking Save here is what lets that call return.
    driver.then([](QWidget* dialog) {
        // First opening: English selected (the key exists without "langue"), both ticked.
        auto* french = dialog->findChild<QRadioButton*>("optFranc");
        EXPECT_TRUE(dialog->findChild<QRadioButton*>("optAng")->isChecked());
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("chkConfir")->isChecked());
        EXPECT_TRUE(dialog->findChild<QCheckBox*>("chkRecycle")->isChecked());
        french->setChecked(true);
        dialog->findChild<QPushButton*>("cmdSave")->click();
    });
    window->cmdOptClick();

    EXPECT_EQ(ui(*window).cmdPlay->text(), "Jouer");
    EXPECT_EQ(ui(*window).cmdStop->text(), QString::fromUtf8("Arrêter"));
    EXPECT_EQ(ui(*window).cmdExit->text(), "Quitter");
    EXPECT_EQ(ui(*window).popCopy->text(), "Copier");
    EXPECT_EQ(ui(*window).popMove->text(), QString::fromUtf8("Déplacer"));
    EXPECT_EQ(ui(*window).popDelete->text(), "Effacer");
    for (QAction* item : {ui(*window).popCopy, ui(*window).popMove, ui(*window).popDelete})
        EXPECT_FALSE(item->icon().isNull());
    EXPECT_EQ(ui(*window).lblSize->text(), "Taille : "); // bare prefix after a reload
    EXPECT_TRUE(window->settings.askConfirmation);
    EXPECT_TRUE(window->settings.useRecycleBin);
    EXPECT_EQ(window->currentFolder(), music);

    // The next dialog speaks French too.
    driver.then([](QWidget* dialog) {
        EXPECT_EQ(dialog->findChild<QCheckBox*>("chkConfir")->text(), "Demande Confirmation");
        EXPECT_TRUE(dialog->findChild<QRadioButton*>("optFranc")->isChecked());
        dialog->findChild<QPushButton*>("cmdCancel")->click();
    });
    window->cmdOptClick();
    EXPECT_EQ(driver.seen.size(), 2u);
}

TEST_F(MainWindowTest, SizeLabelShowsGroupedBytesAndResetsOnFolderChange) {
    writeFile(music + "/big.mid", std::string(1234567, 'x'));
    writeFile(music + "/empty.mid", "");
    auto window = makeWindow();
    // The expected text takes its separator from the system locale, as digits are grouped
    // differently from one machine to the next.
    const std::string separator = QLocale::system().groupSeparator().toStdString();

    select(*window, "big.mid");
    EXPECT_EQ(ui(*window).lblSize->text().toStdString(),
              "Size : \n" + groupDigits(1234567, separator) + " bytes");
    // An empty file must read "0 bytes", which keeps it apart from no selection at all, where only
    // the bare prefix stands.
    select(*window, "empty.mid");
    EXPECT_EQ(ui(*window).lblSize->text().toStdString(), "Size : \n0 bytes");

    window->setFolder(music + "/sub");
    EXPECT_EQ(ui(*window).lblSize->text(), "Size : ");
    EXPECT_EQ(window->SelectedFilePath(), "");
}

TEST_F(MainWindowTest, PlayWithoutSelectionAsksForAFile) {
    writeFile(music + "/song.mid", tinyMidi());
    ModalDriver driver;
    auto window = makeWindow();
    ui(*window).cmdPlay->click();
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].title, "Sonvero");
    EXPECT_EQ(driver.seen[0].text, "Please choose a file !");
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::NoIcon);
    // Device 0 means that no song is open.
    EXPECT_EQ(window->MidiDeviceID(), 0u);
}

TEST_F(MainWindowTest, EnterAndDoubleClickPlayAndExitStops) {
    writeFile(music + "/song.mid", tinyMidi());
    ModalDriver driver;
    auto window = makeWindow();
    select(*window, "song.mid");
    // Return goes to the song list and Enter to the folder list: both must play the selected song,
    // each time on a new device.
    QTest::keyClick(ui(*window).FileList, Qt::Key_Return);
    const auto first = window->MidiDeviceID();
    EXPECT_NE(first, 0u);
    QTest::keyClick(ui(*window).DirList, Qt::Key_Enter); // plays, does not enter a folder
    EXPECT_EQ(window->currentFolder(), music);
    const auto second = window->MidiDeviceID();
    EXPECT_NE(second, first);
    // Closing a device that is no longer open returns a value other than 0. The call thus shows
    // that the window had already closed the first device when it started the second. The check
    // after Exit works the same way.
    EXPECT_NE(services.sequencer->close(first), 0) << "the first device was left open";

    window->cmdExitClick();
    EXPECT_NE(services.sequencer->close(second), 0) << "Exit did not stop the song";
    EXPECT_TRUE(driver.seen.empty());
    EXPECT_EQ(storedString("repertoire"), music);
}

TEST_F(MainWindowTest, DeleteAsksThenSendsToTheTrash) {
    writeFile(music + "/song.mid", tinyMidi());
    // The three choices are French, ask before deleting, and use the Trash, in that order: here
    // English, with the question, to the Trash.
    saveOptionChoices(settingsFile, OptionChoices{false, true, true});
    ModalDriver driver;
    auto window = makeWindow();
    ASSERT_TRUE(window->settings.askConfirmation);

    select(*window, "song.mid");
    // The answer is queued before the trigger, which does not return until the question is closed.
    // The "&" belongs to the button's text, where it marks the shortcut letter.
    driver.thenClick(QStringLiteral("&No"));
    ui(*window).popDelete->trigger();
    EXPECT_TRUE(fs::exists(music + "/song.mid"));

    select(*window, "song.mid");
    driver.thenClick(QStringLiteral("&Yes"));
    ui(*window).popDelete->trigger();
    EXPECT_FALSE(fs::exists(music + "/song.mid"));
    EXPECT_TRUE(fs::exists(root + "/data/Trash/files/song.mid"));
    EXPECT_TRUE(fs::exists(root + "/data/Trash/info/song.mid.trashinfo"));
    EXPECT_TRUE(window->fileNames().empty());

    ASSERT_EQ(driver.seen.size(), 2u);
    EXPECT_EQ(driver.seen[0].title, "Warning");
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::Warning);
    EXPECT_EQ(driver.seen[0].text, "Are you sure you want to delete SONG.MID ?");

    // Nothing selected: nothing happens at all.
    ui(*window).popDelete->trigger();
    // The count still stands at 2 from the No and the Yes above, so the last trigger raised no
    // box.
    EXPECT_EQ(driver.seen.size(), 2u);
}

// The Delete key follows the stored choices; an empty store asks and keeps the song in the
// Trash, explicit zeros still delete for good without a question.
TEST_F(MainWindowTest, DeleteKeyFollowsTheStoredChoicesAndAnEmptyStoreIsSafe) {
    // The two accented letters are single Latin-1 bytes, which is not valid UTF-8, so the name
    // must pass through the list, the deletion and the Trash byte for byte. The characters after
    // each escape, "t" and ".", are no hex digits and therefore end it.
    const std::string name = "Chanson \xe9t\xe9.mid";
    const struct {
        const char* label;
        const char* stored; // section lines; nullptr: no settings file at all
        bool asks;
        bool toTrash;
    } cases[] = {
        {"nothing stored", nullptr, true, true},
        {"only the folder", "\"repertoire\"=\"<music>\"\n", true, true},
        {"both stored as 0", "\"confirmation\"=dword:00000000\n\"recycle\"=dword:00000000\n", false,
         false},
        {"no question, to the Trash", "\"confirmation\"=dword:00000000\n", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        // Store and Trash are cleared for each case, or the settings and the deleted song of the
        // previous one would decide this one's result. The song itself is written again because
        // the last round deleted it.
        fs::remove_all(root + "/config");
        fs::remove_all(root + "/data");
        writeFile(music + "/" + name, tinyMidi());
        std::string stored;
        if (c.stored) {
            stored = std::string("Windows Registry Editor Version 5.00\n\n"
                                 "[HKEY_CURRENT_USER\\Software\\Sonvero]\n") +
                     c.stored;
            // The folder's path is known only at run time, so the table carries a marker of 7
            // characters that is replaced here. Cases without the marker are left as they are.
            if (const auto at = stored.find("<music>"); at != std::string::npos)
                stored.replace(at, 7, music);
            fs::create_directories(root + "/config/sonvero");
            writeFile(settingsFile, stored);
        }
        ModalDriver driver;
        auto window = makeWindow();
        select(*window, name);
        // Queued for every case, also for those that must not ask. There the answer stays unused,
        // and the empty driver.seen below proves that no question came.
        driver.thenClick(QStringLiteral("&Yes"));
        QTest::keyClick(ui(*window).FileList, Qt::Key_Delete);
        EXPECT_FALSE(fs::exists(music + "/" + name));
        EXPECT_EQ(fs::exists(root + "/data/Trash/files/" + name), c.toTrash);
        // Stricter than the check above: no Trash folder at all may have been made, so the song
        // cannot have landed there under another name.
        if (!c.toTrash) {
            EXPECT_FALSE(fs::exists(root + "/data/Trash/files"));
        }
        if (c.asks) {
            ASSERT_EQ(driver.seen.size(), 1u);
            // The comparison stops before the Latin-1 letters, so it does not depend on how those
            // bytes are displayed.
            EXPECT_TRUE(driver.seen[0].text.startsWith("Are you sure you want to delete CHANSON "));
        } else {
            EXPECT_TRUE(driver.seen.empty());
        }
        // Nothing was written by the deletion: the store is as it was.
        if (c.stored) {
            EXPECT_EQ(readFile(settingsFile), stored);
        } else {
            EXPECT_FALSE(fs::exists(settingsFile));
        }
    }
}

TEST_F(MainWindowTest, CopyAsksBeforeOverwritingAndNeverCopiesOntoItself) {
    writeFile(music + "/song.mid", tinyMidi());
    writeFile(other + "/song.mid", "old");
    saveOptionChoices(settingsFile, OptionChoices{false, false, false}); // no question, for good
    ModalDriver driver;
    auto window = makeWindow();

    // Nothing selected: the message, and no folder picker.
    runToEnd(*window, ui(*window).popCopy);
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text, "Please choose a file !");
    EXPECT_TRUE(preselected.empty());

    // The picker now answers with a folder that already holds a song of the same name, which
    // brings up the overwrite question.
    nextFolder = other;
    select(*window, "song.mid");
    driver.thenClick(QStringLiteral("&No"));
    runToEnd(*window, ui(*window).popCopy);
    EXPECT_EQ(readFile(other + "/song.mid"), "old");
    EXPECT_EQ(driver.seen.back().text, "Do you want to overwrite SONG.MID ?");

    select(*window, "song.mid");
    driver.thenClick(QStringLiteral("&Yes"));
    runToEnd(*window, ui(*window).popCopy);
    EXPECT_EQ(readFile(other + "/song.mid"), tinyMidi());
    EXPECT_EQ(preselected.back(), other); // the picker offers the last choice

    // Into its own folder: nothing asked, the file intact.
    nextFolder = music;
    select(*window, "song.mid");
    // Boxes from the earlier steps stay in driver.seen, so only a count that does not change shows
    // that nothing was asked.
    const auto asked = driver.seen.size();
    runToEnd(*window, ui(*window).popCopy);
    EXPECT_EQ(driver.seen.size(), asked);
    EXPECT_EQ(readFile(music + "/song.mid"), tinyMidi());

    // A cancelled picker: nothing, and the next run preselects nothing.
    nextFolder.reset();
    select(*window, "song.mid");
    // Move is used for the cancelled picker because it is the operation that could cost the source
    // file.
    runToEnd(*window, ui(*window).popMove);
    EXPECT_TRUE(fs::exists(music + "/song.mid"));
    nextFolder = other;
    select(*window, "song.mid");
    driver.thenClick(QStringLiteral("&No"));
    runToEnd(*window, ui(*window).popCopy);
    EXPECT_EQ(preselected.back(), "");
}

TEST_F(MainWindowTest, FailedCopyShowsTheErrorAndRestoresTheWindow) {
    writeFile(music + "/song.mid", tinyMidi());
    ModalDriver driver;
    auto window = makeWindow();
    // The target's parent does not exist either, so the copy cannot begin and the move must stop
    // before it deletes anything.
    nextFolder = root + "/missing/folder";
    select(*window, "song.mid");
    runToEnd(*window, ui(*window).popMove);
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].title, "Sonvero");
    EXPECT_EQ(driver.seen[0].icon, QMessageBox::Critical);
    EXPECT_EQ(driver.seen[0].text, "Invalid filename.");
    EXPECT_TRUE(ui(*window).PB->isHidden());
    EXPECT_EQ(ui(*window).PB->value(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_TRUE(fs::exists(music + "/song.mid")) << "a failed move lost its source";
    // A selection that is still there shows that the list was left alone, since reading it again
    // drops the selection.
    EXPECT_FALSE(window->SelectedFilePath().empty()) << "the list was read again";
}

// Overwriting on a full drive: the old file stays whole, no temporary file is left, the error
// box says why, and the window is back as it was.
TEST_F(MainWindowTest, OverwriteOnAFullDriveKeepsTheOldFile) {
    // The mount has to come before anything is written to this folder, because it hides what lay
    // there. It gives the target a drive of 1 MiB, and it needs rights an ordinary user lacks,
    // hence the skip.
    if (::mount("tmpfs", other.c_str(), "tmpfs", 0, "size=1m") != 0)
        GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno) << "); needs root";
    // A destructor does the unmounting, so it also happens when an ASSERT ends the test early.
    // Being declared before the driver and the window, it runs after both are gone. MNT_DETACH
    // takes the mount out of the tree even if something still uses it.
    struct Unmount {
        std::string path;
        ~Unmount() { ::umount2(path.c_str(), MNT_DETACH); }
    } unmount{other};
    // 3 MiB, or 3145728 bytes, against a drive of 1048576, so writing the new file must fail part
    // of the way.
    const std::string big(3 * 1024 * 1024, 'n');
    writeFile(music + "/song.mid", big);
    writeFile(other + "/song.mid", "old");
    saveOptionChoices(settingsFile, OptionChoices{false, true, true}); // ask, to the Trash
    ModalDriver driver;
    auto window = makeWindow();
    nextFolder = other;

    // Copy runs first and must leave everything as it was, which gives Move the same starting
    // point without any setting up again.
    for (QAction* operation : {ui(*window).popCopy, ui(*window).popMove}) {
        select(*window, "song.mid");
        driver.thenClick(QStringLiteral("&Yes")); // overwrite
        driver.thenClick(QStringLiteral("&Yes")); // delete the old file
        const auto before = driver.seen.size();
        runToEnd(*window, operation);
        // Three boxes for each operation: the overwrite question, the deletion question for the
        // old file, and the error. Counting from `before` keeps the second round's boxes apart
        // from the first's.
        ASSERT_EQ(driver.seen.size(), before + 3);
        EXPECT_EQ(driver.seen[before].text, "Do you want to overwrite SONG.MID ?");
        EXPECT_EQ(driver.seen[before + 1].text, "Are you sure you want to delete SONG.MID ?");
        EXPECT_EQ(driver.seen[before + 2].title, "Sonvero");
        EXPECT_EQ(driver.seen[before + 2].icon, QMessageBox::Critical);
        EXPECT_EQ(driver.seen[before + 2].text, "Disk full.");
        EXPECT_EQ(readFile(other + "/song.mid"), "old");
        EXPECT_EQ(readFile(music + "/song.mid"), big);
        // Although the user agreed to the deletion, the old file must not reach the Trash when its
        // replacement could not be written.
        EXPECT_FALSE(fs::exists(root + "/data/Trash/files/song.mid"));
        // The whole folder is listed because a leftover temporary file could have any name.
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(other))
            names.push_back(entry.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"song.mid"});
        EXPECT_TRUE(ui(*window).PB->isHidden());
        EXPECT_EQ(ui(*window).PB->value(), 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    }
}

// A move is a copy followed by a deletion that obeys the same choices as the Delete item. The
// first song goes without a question. For the second the question is answered with No, which
// leaves it in both folders.
TEST_F(MainWindowTest, MoveKeepsTheSourceWhenItsDeletionIsRefused) {
    writeFile(music + "/a.mid", tinyMidi());
    writeFile(music + "/b.mid", tinyMidi());
    saveOptionChoices(settingsFile, OptionChoices{false, false, false}); // no question, for good
    ModalDriver driver;
    auto window = makeWindow();
    nextFolder = other;
    select(*window, "a.mid");
    runToEnd(*window, ui(*window).popMove);
    EXPECT_FALSE(fs::exists(music + "/a.mid"));
    EXPECT_EQ(readFile(other + "/a.mid"), tinyMidi());

    // This changes only the file on disk. The window goes on with the choices it has read until
    // the options dialog has been opened and closed.
    saveOptionChoices(settingsFile, OptionChoices{false, true, false});
    driver.thenClick(QStringLiteral("Cancel"));
    window->cmdOptClick(); // reload the choices
    select(*window, "b.mid");
    driver.thenClick(QStringLiteral("&No"));
    runToEnd(*window, ui(*window).popMove);
    EXPECT_TRUE(fs::exists(music + "/b.mid"));
    EXPECT_TRUE(fs::exists(other + "/b.mid"));
    EXPECT_EQ(driver.seen.back().text, "Are you sure you want to delete B.MID ?");
}

TEST_F(MainWindowTest, AboutBoxComesToTheFrontOnce) {
    auto window = makeWindow();
    TfrmAbout about;
    window->setAboutBox(&about);
    EXPECT_EQ(about.ProgNameLabel->text(), "Sonvero " SONVERO_VERSION);
    EXPECT_FALSE(about.isVisible());
    // Alt+Space opens the window menu; its About item shows the box, a second time only raises
    // it.
    QApplication::setActiveWindow(window.get());
    QTest::keyClick(window.get(), Qt::Key_Space, Qt::AltModifier);
    EXPECT_TRUE(ui(*window).windowMenu->isVisible());
    ui(*window).windowMenu->close();
    // Item 4 is About Sonvero, as separators count too: 0 Minimize, 1 separator, 2 Close, 3
    // separator, 4 About.
    ui(*window).windowMenu->actions().at(4)->trigger();
    window->FormSystemCommand(cmdAbout);
    EXPECT_TRUE(about.isVisible());
    EXPECT_EQ(about.Button1->text(), "&Ok");

    QApplication::setActiveWindow(&about);
    QTest::keyClick(&about, Qt::Key_Escape);
    EXPECT_TRUE(about.isVisible()) << "Escape must do nothing";
    // A plain O, the letter marked in "&Ok", is enough to close the box, without Alt.
    QTest::keyClick(&about, Qt::Key_O);
    EXPECT_FALSE(about.isVisible());
}

TEST_F(MainWindowTest, OnlyADoubleClickOnTheMakerOpensThePage) {
    auto window = makeWindow();
    QApplication::setActiveWindow(window.get());
    // The focus is placed on the list first, so that a click which moved it to the label would be
    // noticed.
    ui(*window).FileList->setFocus();
    QTest::mouseClick(ui(*window).lblURL, Qt::LeftButton);
    EXPECT_TRUE(opened.empty());
    EXPECT_EQ(QApplication::focusWidget(), ui(*window).FileList) << "a label takes no focus";
    QTest::mouseDClick(ui(*window).lblURL, Qt::LeftButton);
    QTest::mouseDClick(ui(*window).lblURL, Qt::LeftButton);
    // Two double clicks give two openings: the single click before added none, and the second
    // double click is not swallowed.
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0].toString().toStdString(), makerAddress);
}

TEST_F(MainWindowTest, StoredFolderIsRestoredAndStoredAgainOnClose) {
    saveDirectory(settingsFile, other);
    auto window = makeWindow();
    // Each read answers within the window's patience on an idle machine, later on a busy one.
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->currentFolder() == other; }, 20000));
    window->setFolder(music + "/sub");
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->currentFolder() == music + "/sub"; }, 20000));
    EXPECT_TRUE(window->close());
    EXPECT_EQ(storedString("repertoire"), music + "/sub");
}

TEST_F(MainWindowTest, BrokenStoreStillStartsTheWindow) {
    struct Case {
        const char* name;
        std::string content;
        std::string message; // the one box expected, empty for none
    };
    // The first case names a folder that does not exist. The second stores "langue" as a number
    // where the window expects text such as "Francais".
    const Case cases[] = {
        {"missing folder",
         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n"
         "\"repertoire\"=\"/nonexistent/sonvero/folder\"\r\n",
         "Invalid filename."},
        {"wrong type",
         "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n"
         "\"langue\"=dword:00000001\r\n",
         "Invalid data type for 'Langue'"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::create_directories(fs::path(settingsFile).parent_path());
        writeFile(settingsFile, c.content);
        ModalDriver driver;
        auto window = makeWindow();
        // Exactly one box, raised while the window was being built. After it the window must be
        // usable with its defaults: English texts and the start folder handed over by the fixture,
        // which is music.
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].text.toStdString(), c.message);
        EXPECT_EQ(ui(*window).lblVer->text(), "Version " SONVERO_VERSION);
        EXPECT_EQ(ui(*window).cmdPlay->text(), "Play");
        EXPECT_EQ(window->currentFolder(), music);
    }
}

// A Trash that cannot be used is said in the program's language, and the song stays.
TEST_F(MainWindowTest, ATrashFailureIsSaidInFrench) {
    writeFile(music + "/song.mid", tinyMidi());
    fs::create_directories(root + "/data");
    // A plain file in the place of the folder makes the Trash unusable for every user, root
    // included, which taking away permissions would not do.
    writeFile(root + "/data/Trash", "a file where the Trash folder should be");
    fs::create_directories(root + "/config/sonvero");
    // The question is switched off and the Trash switched on, so the only box that can come up is
    // the one about the failure.
    writeFile(settingsFile, "Windows Registry Editor Version 5.00\n\n"
                            "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                            "\"langue\"=\"Francais\"\n"
                            "\"confirmation\"=dword:00000000\n\"recycle\"=dword:00000001\n");
    ModalDriver driver;
    auto window = makeWindow();
    select(*window, "song.mid");
    ui(*window).popDelete->trigger();
    // A failed move to the Trash must not turn into a permanent deletion.
    EXPECT_TRUE(fs::exists(music + "/song.mid"));
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_TRUE(driver.seen[0].text.startsWith("Impossible de mettre "))
        << driver.seen[0].text.toStdString();
    EXPECT_TRUE(driver.seen[0].text.contains("Corbeille"));
}

} // namespace
