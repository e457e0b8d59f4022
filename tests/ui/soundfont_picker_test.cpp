/*
 * Tests the choice of a SoundFont at two levels: the picker dialog over a temporary folder tree,
 * and the main window with a callback in place of that dialog. An answer has three forms
 * throughout: a path is a file, an empty string is the default, and no value is a cancel. Modal
 * runs need their ModalDriver steps queued before the blocking call, while other picker tests
 * build the dialog directly and read its widgets. The window tests write the settings file first,
 * then make the window, and check both the value stored and the SoundFont the sequencer reports in
 * use.
 */
#include "playback/sequencer_probe.h"
#include "settings/store.h"
#include "support/temp_folder.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/window_fixture.h"
#include "ui/list_models.h"
#include "ui/main_window.h"
#include "ui/soundfont_picker.h"
#include "ui/system_menu_texts.h"

#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// Each \xe9 is a lone byte that is not valid UTF-8, so the path survives only if the picker hands
// back the file's raw bytes instead of re-encoding the text it displays.
const std::string latin1Font = "Piano \xe9t\xe9.SF2"; // not UTF-8

// Gives each test two sibling folders, one to browse and one for the look-up, so that an answer or
// an opening folder shows which of them it came from.
class SoundFontPickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path();
        fonts = root + "/fonts";
        lookUp = root + "/sf2";
        fs::create_directories(fonts + "/more");
        fs::create_directories(lookUp);
        // Three of the five names are SoundFonts, with endings in differing case (.sf2, .sf3,
        // .SF2); song.mid and notes.txt must be left out of the list. The content is a single "x",
        // so these tests rest on names and not on a font that loads.
        for (const std::string& name : {std::string("b.sf2"), std::string("A.sf3"), latin1Font,
                                        std::string("song.mid"), std::string("notes.txt")})
            std::ofstream(fonts + "/" + name) << "x";
        std::ofstream(lookUp + "/GM.sf2") << "x";
    }

    // Runs the picker modally with one scripted step and returns its answer. The step has to close
    // the picker, or the call does not come back.
    std::optional<std::string> run(const std::string& current, ModalDriver::Step step,
                                   const std::string& language = "Anglais") {
        // Made before the picker opens: runSoundFontPicker returns only with the answer, so
        // nothing after it could act on the dialog.
        ModalDriver driver;
        driver.then(std::move(step));
        auto chosen =
            runSoundFontPicker(nullptr, current, language, "/proc/self/mounts", root, lookUp);
        seen = driver.seen;
        return chosen;
    }

    // For steps whose widget is known to be the picker; the cast gives null for a widget of
    // another class.
    static SoundFontPickerDialog& picker(QWidget* w) {
        return *qobject_cast<SoundFontPickerDialog*>(w);
    }

    // Reads the texts from the model, so rows scrolled out of view count too. Trimming lets folder
    // and file rows be compared by bare name.
    static QStringList rows(QListView* list) {
        QStringList texts;
        for (int row = 0; row < list->model()->rowCount(); ++row)
            texts << list->model()->index(row, 0).data().toString().trimmed();
        return texts;
    }

    // Makes the row with exactly this text current. A missing name gives row -1 and a failure, but
    // ASSERT_GE leaves only this helper: the calling step carries on.
    static void highlight(QListView* list, const QString& name) {
        const int row = rows(list).indexOf(name);
        ASSERT_GE(row, 0) << name.toStdString();
        list->setCurrentIndex(list->model()->index(row, 0));
    }

    sonvero::test::TempFolder temp{"sfpicker"};
    std::string root, fonts, lookUp;
    std::vector<ModalDriver::Seen> seen;
};

// The folder's SoundFonts only, beside its folders; a file highlighted and OK, Default and
// Cancel give the three answers.
TEST_F(SoundFontPickerTest, ListsSoundFontsAndAnswersOkDefaultAndCancel) {
    // The text on screen for latin1Font: byte e9 is é in Latin-1, which UTF-8 writes as c3 a9. The
    // list and the field show this form, while the answer keeps the single byte.
    const auto shownLatin1 = QString::fromUtf8("Piano \xc3\xa9t\xc3\xa9.SF2");
    const struct {
        const char* name;
        std::function<void(SoundFontPickerDialog&)> act;
        // Compared as an optional, so Default's empty string and Cancel's missing value cannot
        // pass for each other.
        std::optional<std::string> chosen;
    } cases[] = {
        {"a Latin-1 file by its raw name",
         [&](SoundFontPickerDialog& p) {
             highlight(p.FileList, shownLatin1);
             // The field holds a whole path; section('/', -1) keeps what follows the last slash,
             // here the file name.
             EXPECT_EQ(p.edtFile->text().section('/', -1), shownLatin1);
             p.cmdOk->click();
         },
         fonts + "/" + latin1Font},
        {"double-click",
         [&](SoundFontPickerDialog& p) {
             highlight(p.FileList, "A.sf3");
             const QRect place = p.FileList->visualRect(p.FileList->currentIndex());
             // visualRect is in viewport coordinates, so the mouse events go to the viewport and
             // not to the list itself.
             QTest::mouseClick(p.FileList->viewport(), Qt::LeftButton, {}, place.center());
             QTest::mouseDClick(p.FileList->viewport(), Qt::LeftButton, {}, place.center());
         },
         fonts + "/A.sf3"},
        {"Enter from the list",
         [&](SoundFontPickerDialog& p) {
             highlight(p.FileList, "b.sf2");
             QTest::keyClick(p.FileList, Qt::Key_Return);
         },
         fonts + "/b.sf2"},
        {"typed in the field",
         [&](SoundFontPickerDialog& p) {
             // A full path outside the folder on show: the field must be able to answer with a
             // file the list does not offer.
             p.edtFile->setText(QString::fromStdString(lookUp + "/GM.sf2"));
             QTest::keyClick(p.edtFile, Qt::Key_Return);
         },
         lookUp + "/GM.sf2"},
        {"Default", [](SoundFontPickerDialog& p) { p.cmdDefault->click(); }, std::string()},
        {"Cancel", [](SoundFontPickerDialog& p) { p.cmdCancel->click(); }, std::nullopt},
        {"Escape", [](SoundFontPickerDialog& p) { QTest::keyClick(&p, Qt::Key_Escape); },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = run(fonts + "/b.sf2", [&](QWidget* w) {
            SoundFontPickerDialog& p = picker(w);
            // The order ignores case: by byte value "Piano" (P is 0x50) would come before "b.sf2"
            // (b is 0x62), but here it comes last.
            EXPECT_EQ(rows(p.FileList), QStringList({"A.sf3", "b.sf2", shownLatin1}));
            // Only the last row is compared, as the rows before it may depend on where the
            // temporary folder lies.
            EXPECT_EQ(rows(p.DirList).last(), "more");
            c.act(p);
            // A case that left the picker open fails instead of waiting for ever.
            QTimer::singleShot(5000, &p, [&p] {
                // The dialog is the timer's context object, so a picker destroyed within the 5000
                // ms takes this callback with it and a case that closed in time reports nothing.
                ADD_FAILURE() << "the picker stayed open";
                // Ends the modal loop, so that run returns and the remaining cases still get their
                // turn.
                p.reject();
            });
        });
        EXPECT_EQ(chosen, c.chosen);
    }
}

// It opens on the SoundFont in use, highlighted; with the look-up on the look-up's folder with
// nothing chosen; a folder entered lists its own files.
TEST_F(SoundFontPickerTest, OpensOnTheCurrentChoice) {
    // The three ways to open: a file that exists, no choice at all, and a path whose folder is
    // gone. The last two must look the same.
    const struct {
        std::string current;
        std::string folder;
        QString highlighted; // empty: nothing, OK disabled
    } cases[] = {
        {fonts + "/b.sf2", fonts, "b.sf2"},
        {"", lookUp, ""},
        {root + "/gone/x.sf2", lookUp, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        // Built and shown without a modal loop, so the state can be read straight after opening,
        // with no driver.
        SoundFontPickerDialog p(nullptr, {Drive{"/", {}}}, root, c.current, lookUp, "Anglais");
        p.show();
        // The current folder row carries just the last part of the path: root + "/fonts" gives
        // "fonts".
        EXPECT_EQ(p.DirList->currentIndex().data().toString().trimmed(),
                  QString::fromStdString(fs::path(c.folder).filename().string()));
        // Asks for the selection and not the current index, since a list view can have a current
        // row that is not selected.
        const QModelIndexList selected = p.FileList->selectionModel()->selectedRows();
        EXPECT_EQ(selected.isEmpty() ? QString() : selected.front().data().toString(),
                  c.highlighted);
        EXPECT_EQ(p.cmdOk->isEnabled(), !c.highlighted.isEmpty());
        QApplication::setActiveWindow(&p);
        // The cast gives both branches a common type; QLineEdit* and QListView* have none of their
        // own for the conditional.
        EXPECT_EQ(p.focusWidget(),
                  c.highlighted.isEmpty() ? static_cast<QWidget*>(p.edtFile) : p.FileList);
    }
    SoundFontPickerDialog p(nullptr, {Drive{"/", {}}}, root, fonts + "/b.sf2", lookUp, "Anglais");
    highlight(p.DirList, "more");
    // Right enters "more", which SetUp left empty, so files still listed or a path still in the
    // field would be left over from the parent folder.
    QTest::keyClick(p.DirList, Qt::Key_Right);
    EXPECT_TRUE(rows(p.FileList).isEmpty());
    EXPECT_TRUE(p.edtFile->text().isEmpty());
    QTest::keyClick(p.DirList, Qt::Key_Backspace);
    // Backspace has gone back up to the three SoundFonts of the parent.
    EXPECT_EQ(rows(p.FileList).size(), 3);
}

// Three modal turns in a fixed order: the picker takes a name that does not exist, the message box
// is closed, and the picker is met again and cancelled.
TEST_F(SoundFontPickerTest, AMissingFileShowsTheErrorAndThePickerStays) {
    bool stayed = false;
    ModalDriver driver;
    driver.then([](QWidget* w) {
        picker(w).edtFile->setText(QStringLiteral("missing.sf2"));
        QTest::keyClick(picker(w).edtFile, Qt::Key_Return);
    });
    driver.then([](QWidget* box) { box->close(); });
    driver.then([&stayed](QWidget* w) {
        // Checked here, unlike in the first step: if the picker had closed with the message, the
        // driver could meet some other widget, and stayed must then remain false.
        auto* p = qobject_cast<SoundFontPickerDialog*>(w);
        stayed = p && p->isVisible();
        if (p)
            p->cmdCancel->click();
    });
    const auto chosen =
        runSoundFontPicker(nullptr, fonts + "/b.sf2", "Anglais", "/proc/self/mounts", root, lookUp);
    EXPECT_FALSE(chosen);
    EXPECT_TRUE(stayed);
    // Stops the test before seen[1] is read if there were fewer turns. Index 1 is the message box,
    // between the two meetings with the picker.
    ASSERT_EQ(driver.seen.size(), 3u);
    EXPECT_EQ(driver.seen[1].text, "File not found.");
}

TEST_F(SoundFontPickerTest, TextsFollowTheLanguage) {
    const struct {
        const char* language;
        const char* title;
        const char* file;
        // The French text is split after \xa9 because a hex escape takes in every hex digit that
        // follows: the "fa" of "faut" would otherwise become part of it.
        const char* standard;
        const char* cancel;
    } cases[] = {
        {"Francais", "Choisir une SoundFont", "&Fichier :",
         "Par &d\xc3\xa9"
         "faut",
         "Annuler"},
        {"Anglais", "Choose a SoundFont", "&File:", "&Default", "Cancel"},
    };
    for (const auto& c : cases) {
        SoundFontPickerDialog p(nullptr, {Drive{"/", {}}}, root, {}, lookUp, c.language);
        EXPECT_EQ(p.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(p.lblFile->text(), QString::fromUtf8(c.file));
        // The & in a label's text works as a shortcut only with a buddy set, which then receives
        // the focus.
        EXPECT_EQ(p.lblFile->buddy(), p.edtFile);
        EXPECT_EQ(p.cmdDefault->text(), QString::fromUtf8(c.standard));
        EXPECT_EQ(p.cmdOk->text(), "OK");
        EXPECT_EQ(p.cmdCancel->text(), QString::fromUtf8(c.cancel));
        EXPECT_EQ(p.FileList->accessibleName(), "SoundFonts");
    }
}

// The window's side: the menu entry, the choice stored and sounding from the next Play, and a
// stored file that fails.
class SoundFontWindowTest : public WindowFixture {
  protected:
    // The base comes first, as the lines below use its music folder and its services. The callback
    // reads answer when it is called, so a test can change the answer between two commands.
    void SetUp() override {
        WindowFixture::SetUp();
        writeFile(music + "/song.mid", tinyMidi());
        services.pickSoundFont = [this](QWidget*, const std::string& current, const std::string&) {
            offered.push_back(current);
            return answer;
        };
    }

    // Writes the language and the SoundFont as an earlier run would have left them; the tests call
    // it before makeWindow. A failure here ends only this helper.
    void store(const std::string& language, const std::string& soundFont) {
        SettingsKey key(settingsFile);
        ASSERT_TRUE(key.create());
        key.writeString("langue", language);
        key.writeString("soundfont", soundFont);
        key.close();
    }
    // "<no key>" keeps settings that cannot be opened apart from an empty value, which stands for
    // the default.
    std::string stored() {
        SettingsKey key(settingsFile);
        return key.open() ? key.readString("soundfont") : "<no key>";
    }

    // Without a value at first, so a test that does not set it cancels the picker.
    std::optional<std::string> answer;
    // The current choice handed to the picker at each call, in order; its length also tells how
    // often the picker was asked for.
    std::vector<std::string> offered;
};

TEST_F(SoundFontWindowTest, TheMenuEntryFollowsAboutInBothLanguages) {
    for (const char* language : {"Francais", "Anglais"}) {
        SCOPED_TRACE(language);
        store(language, "");
        auto window = makeWindow();
        QStringList texts;
        for (QAction* action : ui(*window).windowMenu->actions())
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
        EXPECT_EQ(texts, QStringList({systemMenuText("Minimize"), "-", systemMenuText("Close"), "-",
                                      "About Sonvero", "-", "SoundFont...",
                                      QString::fromUtf8(outputTexts(language).menu),
                                      QString::fromUtf8(exportTexts(language).menu),
                                      QString::fromUtf8(songTexts(language).menu)}));
        // Reached from the keyboard like the rest of the menu: Alt+Space, then Up three times
        // (Song..., then Export, with no song selected, is passed over, Output, SoundFont).
        window->show();
        QApplication::setActiveWindow(window.get());
        QTest::keyClick(window.get(), Qt::Key_Space, Qt::AltModifier);
        ASSERT_TRUE(ui(*window).windowMenu->isVisible());
        QTest::keyClick(ui(*window).windowMenu, Qt::Key_Up);
        QTest::keyClick(ui(*window).windowMenu, Qt::Key_Up);
        QTest::keyClick(ui(*window).windowMenu, Qt::Key_Up);
        QTest::keyClick(ui(*window).windowMenu, Qt::Key_Return);
        // One entry proves that the third Up landed on SoundFont and that Return triggered it
        // once; the value is the empty choice stored above.
        EXPECT_EQ(offered, std::vector<std::string>{""});
        // The fixture lives through both languages, so the second pass would otherwise find two
        // entries.
        offered.clear();
    }
}

TEST_F(SoundFontWindowTest, AChoiceIsStoredAndSoundsFromTheNextPlay) {
    store("Anglais", "");
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(SequencerProbe(*fluid).ready());
    EXPECT_EQ(fluid->soundFontInUse(), SONVERO_TEST_SOUNDFONT);
    // This file has to be installed at this path: the test plays with it and expects the sequencer
    // to report it in use.
    const std::string fluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";

    ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
    window->cmdPlayClick();
    answer = fluidR3;
    window->FormSystemCommand(cmdSoundFont);
    // The setting changes at once, while the song that is playing keeps its SoundFont until the
    // next Play.
    EXPECT_EQ(stored(), fluidR3);
    SequencerProbe(*fluid).settle();
    EXPECT_EQ(fluid->soundFontInUse(), SONVERO_TEST_SOUNDFONT) << "the song plays on";
    window->cmdPlayClick();
    SequencerProbe(*fluid).settle();
    EXPECT_EQ(fluid->soundFontInUse(), fluidR3);
    EXPECT_TRUE(sounds());

    // Cancel changes nothing; Default stores the look-up; the picker opens on what is stored.
    answer = std::nullopt;
    window->FormSystemCommand(cmdSoundFont);
    EXPECT_EQ(stored(), fluidR3);
    answer = "";
    window->FormSystemCommand(cmdSoundFont);
    EXPECT_EQ(stored(), "");
    // Stop is enough here: with nothing playing, the look-up's SoundFont is back in use without
    // another Play.
    window->cmdStopClick();
    SequencerProbe(*fluid).settle();
    EXPECT_EQ(fluid->soundFontInUse(), SONVERO_TEST_SOUNDFONT);
    // One entry a command: nothing stored at first, then FluidR3 for the cancelled call, and
    // FluidR3 again for Default because the cancel had left it in place.
    EXPECT_EQ(offered, (std::vector<std::string>{"", fluidR3, fluidR3}));

    // Exit's save of the folder keeps the choice.
    answer = fluidR3;
    window->FormSystemCommand(cmdSoundFont);
    window->close();
    EXPECT_EQ(stored(), fluidR3);
}

// A stored file that is gone: the look-up sounds, the message comes once, the value stays.
TEST_F(SoundFontWindowTest, AStoredFileThatFailsIsSaidOnceAndKept) {
    const struct {
        const char* language;
        const char* message;
    } cases[] = {
        {"Anglais", "The SoundFont %1 could not be loaded; the default SoundFont is used instead."},
        {"Francais", "La SoundFont %1 n'a pas pu \xc3\xaatre charg\xc3\xa9"
                     "e ; la SoundFont par d\xc3\xa9"
                     "faut la remplace."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The lone byte e9 makes the path invalid as UTF-8; the message must still show é, which
        // is why the expected text below spells it c3 a9.
        const std::string gone = root + "/media/Cl\xe9/gone.sf2";
        store(c.language, gone);
        // In place before the window exists, so that the message finds a driver whenever it comes
        // up.
        ModalDriver driver;
        auto window = makeWindow();
        window->show();
        QApplication::processEvents();
        ASSERT_TRUE(SequencerProbe(*fluid).ready());
        // The message may come some time after the sequencer is ready, so it is waited for;
        // seen[0] exists only from then on.
        ASSERT_TRUE(waitFor([&] { return !driver.seen.empty(); }));
        EXPECT_EQ(driver.seen[0].title, "Sonvero");
        EXPECT_EQ(driver.seen[0].text, QString::fromUtf8(c.message).arg(
                                           QString::fromStdString(root) +
                                           QString::fromUtf8("/media/Cl\xc3\xa9/gone.sf2")));
        EXPECT_EQ(fluid->soundFontInUse(), SONVERO_TEST_SOUNDFONT);
        ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
        window->cmdPlayClick();
        EXPECT_TRUE(sounds());
        window->cmdStopClick();
        window->cmdOptClick(); // closed by the driver
        QTest::qWait(50);      // the message may not come again in this while
        // Two boxes in all: the message at the start and the options dialog just opened. A third
        // would be the message repeated by Play, Stop or the options.
        EXPECT_EQ(driver.seen.size(), 2u) << "the message came again";
        window->close();
        EXPECT_EQ(stored(), gone);
        // The window goes before the sequencer it works with is replaced. The new sequencer has
        // not met a failing file yet, so the second language gets its own first message.
        window.reset();
        services.sequencer =
            std::make_unique<FluidSequencer>(FluidOptions::offline(SONVERO_TEST_SOUNDFONT));
        // The assignment above destroyed the old sequencer, so the plain pointer has to be taken
        // again; services keeps the ownership.
        fluid = static_cast<FluidSequencer*>(services.sequencer.get());
    }
}

} // namespace
