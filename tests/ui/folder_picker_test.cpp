/*
 * Drives the real folder picker over a temporary home folder and checks both what it shows and the
 * path it returns. A picker run blocks until its window closes, so the answers are queued
 * beforehand in a ModalDriver, as steps that click and type when a window comes up; the driver's
 * record of the windows is checked afterwards. Chosen paths are compared as raw bytes, shown texts
 * as QString. Some dialogs are built directly just to read their texts, and the last test reaches
 * the picker through the main window's copy and move.
 */
#include "language/language.h"
#include "playback/sequencer.h"
#include "support/temp_folder.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "ui/folder_picker.h"
#include "ui/list_models.h"
#include "ui/main_window.h"

#include <QAccessible>
#include <QComboBox>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QTest>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// Byte 0xE9 opens a three-byte sequence in UTF-8 and the t after it cannot continue one, so the
// name does not decode. The tests find it by its readable form, with \xc3\xa9 for each \xe9, and
// expect these bytes back.
const std::string latin1Name = "Chanson \xe9t\xe9"; // not UTF-8

class FolderPickerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path();
        fs::create_directories(root + "/" + latin1Name + "/inner");
        fs::create_directories(root + "/other");
        fs::create_directories(root + "/config");
        // Copied to a string before setenv changes the environment, as the pointer from getenv may
        // not outlive that.
        oldHome = std::getenv("HOME") ? std::getenv("HOME") : "";
        ::setenv("HOME", root.c_str(), 1);
        ::setenv("XDG_CONFIG_HOME", (root + "/config").c_str(), 1);
    }
    void TearDown() override {
        ::setenv("HOME", oldHome.c_str(), 1);
        ::unsetenv("XDG_CONFIG_HOME");
    }

    // Answers a single picker window with the step and returns the picker's result. The step has
    // to be queued first and has to end by closing the picker, because runFolderPicker does not
    // return before that.
    std::optional<std::string> run(const std::string& preselect, ModalDriver::Step step,
                                   const std::string& language = "Anglais") {
        ModalDriver driver;
        driver.then(std::move(step));
        auto chosen = runFolderPicker(nullptr, preselect, language, "/proc/self/mounts", root);
        seen = driver.seen;
        return chosen;
    }

    static FolderPickerDialog& picker(QWidget* w) { return *qobject_cast<FolderPickerDialog*>(w); }

    // Highlights the row showing `name` (its name as shown, without indentation).
    static void highlight(FolderPickerDialog& p, const QString& name) {
        // A row that is not found is a non-fatal failure: the step goes on to its next line and
        // can still close the picker, so the blocked call returns.
        QAbstractItemModel* model = p.DirList->model();
        for (int row = 0; row < model->rowCount(); ++row) {
            const QModelIndex index = model->index(row, 0);
            if (index.data(Qt::DisplayRole).toString().trimmed() == name) {
                p.DirList->setCurrentIndex(index);
                return;
            }
        }
        ADD_FAILURE() << "no row " << name.toStdString();
    }

    sonvero::test::TempFolder temp{"picker"};
    std::string root, oldHome;
    std::vector<ModalDriver::Seen> seen;
};

TEST_F(FolderPickerTest, ALatin1FolderIsListedAndChosenByItsRawName) {
    const auto chosen = run({}, [](QWidget* w) {
        FolderPickerDialog& p = picker(w);
        // The row is looked up by its readable text, while the result below must hold the Latin-1
        // bytes: the text turned back into UTF-8 would name a folder that does not exist.
        highlight(p, QString::fromUtf8("Chanson \xc3\xa9t\xc3\xa9"));
        p.cmdOk->click();
    });
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, root + "/" + latin1Name);

    // Entered with Right, then chosen with Enter from the list.
    const auto inner = run(root + "/" + latin1Name, [](QWidget* w) {
        FolderPickerDialog& p = picker(w);
        highlight(p, QStringLiteral("inner"));
        QTest::keyClick(p.DirList, Qt::Key_Right);
        EXPECT_EQ(p.edtFolder->text().section('/', -1), "inner");
        QTest::keyClick(p.DirList, Qt::Key_Return);
    });
    ASSERT_TRUE(inner);
    EXPECT_EQ(*inner, root + "/" + latin1Name + "/inner");
}

TEST_F(FolderPickerTest, TheFieldHasTheFocusAndATypedPathWithEnterChoosesIt) {
    // Three spellings that must end at an existing folder: absolute, relative to the home folder
    // (shown when nothing is preselected), and from ~ with the readable form of the Latin-1 name,
    // which has to be matched back to the bytes on disk.
    const struct {
        const char* name;
        QString typed;
        std::string folder;
    } cases[] = {
        {"absolute", QString::fromStdString(root + "/other"), root + "/other"},
        {"relative to the folder shown", QStringLiteral("other"), root + "/other"},
        {"a Latin-1 name as it reads", QString::fromUtf8("~/Chanson \xc3\xa9t\xc3\xa9/inner"),
         root + "/" + latin1Name + "/inner"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = run({}, [&](QWidget* w) {
            FolderPickerDialog& p = picker(w);
            EXPECT_EQ(p.focusWidget(), p.edtFolder);
            EXPECT_TRUE(p.edtFolder->text().isEmpty()) << "nothing is preselected";
            EXPECT_FALSE(p.cmdOk->isEnabled());
            p.edtFolder->insert(c.typed); // keyClicks takes ASCII only
            QTest::keyClick(p.edtFolder, Qt::Key_Return);
        });
        ASSERT_TRUE(chosen);
        EXPECT_EQ(*chosen, c.folder);
    }
}

// A typed folder that is not there: explained when the folder that would hold it is missing
// too, else offered to be made; No leaves the picker as it was, Yes makes it and chooses it.
TEST_F(FolderPickerTest, AMissingFolderIsExplainedOrOfferedAndThePickerStays) {
    // Neither a nor a/b exists, so deep gets the explanation; the parent of made is root, which
    // exists, so made gets the question.
    const QString deep = QString::fromUtf8(root + "/a/b");
    const QString made = QString::fromUtf8(root + "/made");
    bool stayed = false;
    ModalDriver driver;
    const auto type = [](const QString& path) {
        return [path](QWidget* w) {
            FolderPickerDialog& p = picker(w);
            p.edtFolder->setText(path);
            QTest::keyClick(p.edtFolder, Qt::Key_Return);
        };
    };
    // The steps answer windows in order of appearance, which gives the indexes into driver.seen
    // used below: 0 picker, 1 explanation, 2 picker, 3 question answered No, 4 picker, 5 question
    // answered Yes, and possibly 6, the picker again.
    driver.then(type(deep));
    driver.then([](QWidget* box) { box->close(); }); // the explanation
    driver.then(type(made));
    driver.thenClick(QStringLiteral("&No"));
    driver.then([&stayed, made](QWidget* w) {
        // A cast with a null check, unlike picker(): if another window is on top here, stayed
        // remains false and the test fails at its expectation.
        auto* p = qobject_cast<FolderPickerDialog*>(w);
        stayed = p && p->isVisible() && p->edtFolder->text() == made;
        if (p)
            p->cmdOk->click();
    });
    driver.thenClick(QStringLiteral("&Yes"));
    driver.then([](QWidget*) {}); // the picker seen again, if so, waits for the folder made
    const auto chosen = runFolderPicker(nullptr, {}, "Anglais", "/proc/self/mounts", root);
    EXPECT_TRUE(stayed);
    // A drive slower than the picker's patience shows the picker again while the folder is made.
    ASSERT_GE(driver.seen.size(), 6u);
    ASSERT_LE(driver.seen.size(), 7u);
    if (driver.seen.size() == 7u) {
        EXPECT_EQ(driver.seen[6].className, "sonvero::FolderPickerDialog");
    }
    EXPECT_EQ(driver.seen[1].title, "Sonvero");
    EXPECT_EQ(driver.seen[1].text,
              "The folder " + deep + " does not exist, nor the folder that would hold it.");
    for (std::size_t i : {3u, 5u}) {
        EXPECT_EQ(driver.seen[i].title, "Warning");
        EXPECT_EQ(driver.seen[i].text, "The folder " + made + " does not exist. Create it?");
    }
    EXPECT_FALSE(fs::exists(root + "/a"));
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, root + "/made");
    EXPECT_TRUE(fs::is_directory(root + "/made"));
}

// New folder asks for a name and makes it in the folder shown (or the highlighted one), then
// shows it highlighted so that OK chooses it; a name something has already is refused and the
// picker stays. The texts follow the language.
TEST_F(FolderPickerTest, NewFolderMakesAFolderAndRefusesANameThatExists) {
    const QString name = QString::fromUtf8("Chants d'\xc3\xa9t\xc3\xa9");
    QString newFolderText;
    QString shownAfter;
    ModalDriver driver;
    const auto answerName = [](const QString& typed) {
        return [typed](QWidget* w) {
            auto* ask = qobject_cast<QInputDialog*>(w);
            if (!ask) {
                w->close();
                return;
            }
            ask->setTextValue(typed);
            ask->accept();
        };
    };
    // The name is made off the window's thread: the picker may come back on top before the box
    // that refuses a name, so each window is answered by what it is.
    std::deque<QString> names = {QStringLiteral("other"), name};
    // Counts the picker's turns that were acted on: 0 opens New folder for the taken name, 1 opens
    // it for the new one, and from 2 on the made folder is awaited and chosen.
    int pickerTurn = 0;
    // True from the moment the taken name is given until its refusal is closed. A picker seen in
    // between is left alone and does not use up a turn; otherwise New folder would be clicked
    // while the box is still coming.
    bool boxDue = false;
    const ModalDriver::Step answer = [&](QWidget* w) {
        if (qobject_cast<QInputDialog*>(w)) {
            boxDue = names.front() == QStringLiteral("other");
            answerName(names.front())(w);
            names.pop_front();
            return;
        }
        if (qobject_cast<QMessageBox*>(w)) {
            boxDue = false;
            w->close();
            return;
        }
        if (boxDue)
            return; // the refusal is on its way
        FolderPickerDialog& p = picker(w);
        switch (pickerTurn++) {
        case 0:
            newFolderText = p.cmdNewFolder->text();
            p.cmdNewFolder->click();
            break;
        case 1:
            p.cmdNewFolder->click();
            break;
        default:
            // The folder is made off this thread, so the field may still show the old path.
            // qWaitFor keeps the event loop running meanwhile, which lets the result arrive; OK
            // before that could choose another folder.
            EXPECT_TRUE(QTest::qWaitFor([&] { return p.edtFolder->text().endsWith(name); }, 20000));
            shownAfter = p.edtFolder->text();
            p.cmdOk->click();
        }
    };
    // One step is used per window, and the number of windows varies. The shortest course takes six
    // (picker, name, refusal, picker, name, picker); twelve leave room for the picker showing up
    // in between.
    for (int i = 0; i < 12; ++i)
        driver.then(answer);
    const auto chosen = runFolderPicker(nullptr, {}, "Anglais", "/proc/self/mounts", root);
    EXPECT_EQ(newFolderText, "&New folder");
    const auto box = std::find_if(driver.seen.begin(), driver.seen.end(),
                                  [](const auto& seen) { return seen.title == "Sonvero"; });
    ASSERT_NE(box, driver.seen.end()) << "the taken name was not refused";
    EXPECT_EQ(box->text, "other is already here.");
    EXPECT_EQ(std::count_if(driver.seen.begin(), driver.seen.end(),
                            [](const auto& seen) { return seen.title == "New folder"; }),
              2);
    EXPECT_EQ(shownAfter, QString::fromUtf8(root) + "/" + name);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(*chosen, root + "/Chants d'\xc3\xa9t\xc3\xa9");
    EXPECT_TRUE(fs::is_directory(*chosen));
    EXPECT_TRUE(fs::is_directory(root + "/other"));

    FolderPickerDialog french(nullptr, {Drive{"/", {}}}, root, {}, "Francais");
    EXPECT_EQ(french.cmdNewFolder->text(), "&Nouveau dossier");
}

TEST_F(FolderPickerTest, TextsFollowTheLanguage) {
    const struct {
        const char* language;
        const char* title;
        const char* folder;
        const char* cancel;
    } cases[] = {
        {"Francais", "Choisir un dossier", "&Dossier :", "Annuler"},
        {"Anglais", "Choose a folder", "&Folder:", "Cancel"},
    };
    for (const auto& c : cases) {
        FolderPickerDialog p(nullptr, {Drive{"/", {}}}, root, {}, c.language);
        EXPECT_EQ(p.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(p.lblFolder->text(), QString::fromUtf8(c.folder));
        EXPECT_EQ(p.cmdOk->text(), "OK");
        EXPECT_EQ(p.cmdCancel->text(), QString::fromUtf8(c.cancel));
        // The buddy is what the & in the label's text acts on: its shortcut moves the focus to the
        // field. It also gives the field its accessible name, the label's text without the &, so
        // "&Folder:" is read as "Folder:".
        EXPECT_EQ(p.lblFolder->buddy(), p.edtFolder);
        EXPECT_EQ(p.DirList->accessibleName(), isFrench(c.language) ? "Dossiers" : "Folders");
        EXPECT_EQ(QAccessible::queryAccessibleInterface(p.edtFolder)->text(QAccessible::Name),
                  QString::fromUtf8(c.folder).remove('&'));
    }
}

// The main window with the real picker: a Cancel forgets the folder chosen before, and the
// program writes no file of Qt's own.
TEST_F(FolderPickerTest, AfterACancelTheNextPickerPreselectsNothing) {
    fs::create_directories(root + "/music");
    std::ofstream(root + "/music/song.mid") << "MThd";
    Services services;
    services.settingsFile = root + "/config/sonvero/settings.reg";
    services.sequencer = makeNullSequencer();
    services.mixer = makeNullMixer();
    services.remover = makeFreedesktopRemover();
    services.startFolder = root + "/music";
    services.homeFolder = root;
    services.pickFolder = [this](QWidget* parent, const std::string& preselect,
                                 const std::string& language) {
        return runFolderPicker(parent, preselect, language, "/proc/self/mounts", root);
    };
    TfrmMain window(services);
    window.show();
    auto selectSong = [&] {
        ui(window).FileList->setCurrentIndex(ui(window).FileList->model()->index(0, 0));
        ASSERT_EQ(window.SelectedFilePath(), root + "/music/song.mid");
    };

    ModalDriver driver;
    QStringList fields;
    auto answer = [&](bool ok, const QString& typed) {
        // The field is recorded before anything is typed, so it holds the preselection. ok and
        // typed are copied, since they are gone by the time the step runs.
        driver.then([&fields, ok, typed](QWidget* w) {
            FolderPickerDialog& p = picker(w);
            fields << p.edtFolder->text();
            if (!typed.isEmpty())
                p.edtFolder->setText(typed);
            (ok ? p.cmdOk : p.cmdCancel)->click();
        });
    };
    selectSong();
    answer(true, QString::fromUtf8(root + "/Chanson \xc3\xa9t\xc3\xa9")); // typed as it reads
    ui(window).popCopy->trigger();
    EXPECT_TRUE(QTest::qWaitFor([&] { return !window.copying(); }, 20000));
    EXPECT_TRUE(fs::exists(root + "/" + latin1Name + "/song.mid"));

    // Two more pickers, both cancelled: the first must still offer the folder chosen for the copy,
    // the second must come up empty because of the Cancel before it.
    selectSong();
    answer(false, {});
    ui(window).popCopy->trigger();
    selectSong();
    answer(false, {});
    ui(window).popMove->trigger();
    EXPECT_TRUE(fs::exists(root + "/music/song.mid"));

    ASSERT_EQ(fields.size(), 3);
    EXPECT_EQ(driver.seen.size(), 3u) << "a box came up";
    EXPECT_EQ(fields[0], "");
    EXPECT_EQ(fields[1], QString::fromUtf8(root + "/Chanson \xc3\xa9t\xc3\xa9"));
    EXPECT_EQ(fields[2], "") << "a Cancel must clear the preselection";
    EXPECT_EQ(window.BrowseDir.Selection, "");

    window.close();
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator(root + "/config"))
        written.push_back(entry.path().string());
    // rfind from position 0 can match at the start alone, which makes this a prefix test; the
    // folder config/sonvero itself passes as well.
    for (const std::string& path : written)
        EXPECT_EQ(path.rfind(root + "/config/sonvero", 0), 0u) << "unexpected file " << path;
    // Qt's file dialogs keep their state in QtProject.conf, under XDG_CONFIG_HOME or else
    // ~/.config; both places are checked.
    EXPECT_FALSE(fs::exists(root + "/config/QtProject.conf"));
    EXPECT_FALSE(fs::exists(root + "/.config/QtProject.conf"));
}

} // namespace
