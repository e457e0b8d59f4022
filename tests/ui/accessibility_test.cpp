/*
 * Drives the main window the way a screen reader or a keyboard user would and checks what comes
 * back. The first group asks Qt's accessibility interfaces for names, descriptions, values and
 * actions, in both languages of the program. The second sends key presses and tooltip events to
 * the folder and file lists and compares the current folder, the dialogs and the tooltip text. The
 * fixture supplies the window, its services and a music folder, which a test fills before it makes
 * the window when it needs certain files or folders.
 */
#include "settings/settings.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/quiet_window_fixture.h"
#include "ui/link_label.h"
#include "ui/list_models.h"
#include "ui/option.h"

#include <QAccessible>
#include <QComboBox>
#include <QHelpEvent>
#include <QLabel>
#include <QProgressBar>
#include <QSlider>
#include <QTest>
#include <QToolTip>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

class ScreenReaderTest : public QuietWindowFixture {};

// A missing interface is reported under the object's name. EXPECT is used because ASSERT cannot
// stand in a function that returns a value.
QAccessibleInterface* accessible(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    EXPECT_NE(iface, nullptr) << object->objectName().toStdString();
    return iface;
}

TEST_F(ScreenReaderTest, ControlsHaveNamesAndDescriptionsInTheProgramsLanguage) {
    const struct {
        const char* language;
        QStringList names; // drive box, folders, files, volume
        QString sizeDescription;
        QString linkDescription;
        QString progressName;
    } cases[] = {
        {"Anglais",
         {"Drive", "Folders", "MIDI files", "Volume"},
         "Size of the selected file",
         "Opens the maker's web page",
         "Copy or export progress"},
        {"Francais",
         {"Lecteur", "Dossiers", "Fichiers MIDI", "Volume"},
         "Taille du fichier choisi",
         QString::fromUtf8("Ouvre la page web de l'auteur"),
         QString::fromUtf8("Progression de la copie ou de l'exportation")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // Stored before the window is made, so each pass checks a window that starts in the
        // language under test rather than one switched later.
        saveOptionChoices(services.settingsFile, OptionChoices{isFrench(c.language), false, false});
        auto window = makeWindow();
        // Same order as the names in each case, since the loop pairs the two lists by index.
        const QList<QWidget*> named = {ui(*window).DriveBox, ui(*window).DirList,
                                       ui(*window).FileList, ui(*window).sldvol};
        for (int i = 0; i < named.size(); ++i) {
            QAccessibleInterface* iface = accessible(named[i]);
            EXPECT_EQ(named[i]->accessibleName(), c.names[i]);
            // The wording of these descriptions is left open; they only have to exist.
            EXPECT_FALSE(iface->text(QAccessible::Description).isEmpty());
            // On Linux a combo box reads its value as its name; the name comes from its label.
            if (named[i] == ui(*window).DriveBox) {
                // Each relation is a pair whose first part is the interface of the related widget,
                // here the label. Exactly one is expected, so a reader has a single name to
                // announce.
                const auto labels = iface->relations(QAccessible::Label);
                ASSERT_EQ(labels.size(), 1);
                EXPECT_EQ(labels.front().first->text(QAccessible::Name), c.names[i]);
            } else {
                EXPECT_EQ(iface->text(QAccessible::Name), c.names[i]);
            }
        }
        QAccessibleInterface* size = accessible(ui(*window).lblSize);
        EXPECT_EQ(size->text(QAccessible::Name), ui(*window).lblSize->text()); // what it shows
        // The name of this label changes with the file shown, so the fixed description has to say
        // what the figure means.
        EXPECT_EQ(size->text(QAccessible::Description), c.sizeDescription);
        QAccessibleInterface* link = accessible(ui(*window).lblURL);
        EXPECT_EQ(link->role(), QAccessible::Link);
        EXPECT_EQ(link->text(QAccessible::Name), "Kelbrin");
        EXPECT_EQ(link->text(QAccessible::Description), c.linkDescription);
        QAccessibleInterface* progress = accessible(ui(*window).PB);
        EXPECT_EQ(progress->role(), QAccessible::ProgressBar);
        EXPECT_EQ(progress->text(QAccessible::Name), c.progressName);
    }
}

// The slider runs from 0 to 50 but is announced from 0 to 100, so a position counts double: 37
// reads as 74%.
TEST_F(ScreenReaderTest, TheVolumeReadsInPercentAndTheLinkCanBePressed) {
    auto window = makeWindow();
    QAccessibleInterface* volume = accessible(ui(*window).sldvol);
    ASSERT_EQ(volume->role(), QAccessible::Slider);
    // Fetched once and kept, so every reading in the loop must follow the slider's present
    // position.
    QAccessibleValueInterface* value = volume->valueInterface();
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->minimumValue().toInt(), 0);
    EXPECT_EQ(value->maximumValue().toInt(), 100);
    const struct {
        int position;
        int percent;
    } cases[] = {{0, 0}, {1, 2}, {20, 40}, {37, 74}, {50, 100}};
    for (const auto& c : cases) {
        ui(*window).sldvol->setValue(c.position);
        EXPECT_EQ(value->currentValue().toInt(), c.percent);
        EXPECT_EQ(volume->text(QAccessible::Value), QString::number(c.percent) + "%");
    }
    value->setCurrentValue(50); // a screen reader sets it in percent too
    // The opposite direction halves: 50 percent is position 25, not the slider's maximum of 50.
    EXPECT_EQ(ui(*window).sldvol->value(), 25);

    QAccessibleActionInterface* press = accessible(ui(*window).lblURL)->actionInterface();
    ASSERT_NE(press, nullptr);
    // The action must be listed as well as work, because a screen reader offers what actionNames()
    // returns.
    ASSERT_TRUE(press->actionNames().contains(QAccessibleActionInterface::pressAction()));
    press->doAction(QAccessibleActionInterface::pressAction());
    // One press opens the page exactly once.
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0].toString(), "https://www.kelbrin.com/sonvero/");
}

TEST_F(ScreenReaderTest, FolderItemsReadWithoutTheirIndentation) {
    fs::create_directories(music + "/sub/deeper");
    auto window = makeWindow();
    // Gives the list folders at several depths: music, sub within it and deeper within that.
    window->setFolder(music + "/sub");
    QAccessibleInterface* list = accessible(ui(*window).DirList);
    QStringList names;
    // Goes through the accessible children rather than the model, so the names are those a screen
    // reader receives.
    for (int i = 0; i < list->childCount(); ++i)
        if (QAccessibleInterface* item = list->child(i))
            names << item->text(QAccessible::Name);
    EXPECT_TRUE(names.contains("music")) << names.join('|').toStdString();
    EXPECT_TRUE(names.contains("sub"));
    EXPECT_TRUE(names.contains("deeper"));
    // The depth is drawn with leading spaces, which would otherwise be part of the spoken name.
    for (const QString& name : names)
        EXPECT_FALSE(name.startsWith(' ')) << name.toStdString();
    // The list still shows the indentation.
    EXPECT_TRUE(ui(*window).DirList->model()->index(2, 0).data().toString().startsWith(' '));
}

class KeyboardTest : public QuietWindowFixture {};

TEST_F(KeyboardTest, KeysEnterTheHighlightedFolderAndGoBackUp) {
    fs::create_directories(music + "/sub/deeper");
    writeFile(music + "/song.mid", "MThd");
    // Collects the dialogs the window raises during the test; they are counted at the end.
    ModalDriver driver;
    auto window = makeWindow();
    // The steps form one walk and each starts where the one before it ended: sub, deeper, sub,
    // music, root, music, root, root. Moving or removing a step changes the folder expected from
    // those after it.
    const struct {
        const char* name;
        QWidget* target;
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* highlight; // folder row to highlight first, or ""
        std::string folderAfter;
    } steps[] = {
        {"Right enters", ui(*window).DirList, Qt::Key_Right, Qt::NoModifier, "sub", music + "/sub"},
        {"Alt+Down enters", ui(*window).DirList, Qt::Key_Down, Qt::AltModifier, "deeper",
         music + "/sub/deeper"},
        {"Backspace goes up", ui(*window).DirList, Qt::Key_Backspace, Qt::NoModifier, "",
         music + "/sub"},
        {"Alt+Up goes up", ui(*window).DirList, Qt::Key_Up, Qt::AltModifier, "", music},
        {"Left goes up", ui(*window).DirList, Qt::Key_Left, Qt::NoModifier, "", root},
        {"Right on a folder of the way enters it", ui(*window).DirList, Qt::Key_Right,
         Qt::NoModifier, "music", music},
        {"Backspace in the file list goes up", ui(*window).FileList, Qt::Key_Backspace,
         Qt::NoModifier, "", root},
        {"Left in the file list stays", ui(*window).FileList, Qt::Key_Left, Qt::NoModifier, "",
         root},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        // An empty string starts with its terminating zero, so steps without a folder to highlight
        // skip this.
        if (*step.highlight) {
            ASSERT_TRUE(highlight(ui(*window).DirList, QString::fromUtf8(step.highlight)));
        }
        QTest::keyClick(step.target, step.key, step.modifiers);
        EXPECT_EQ(window->currentFolder(), step.folderAfter);
        // With no file selected the size label stays bare after each move, although music holds
        // song.mid.
        EXPECT_EQ(ui(*window).lblSize->text(), "Size : ");
    }
    // At the top of a drive there is nothing above: no error, nothing moves.
    window->setFolder("/");
    // The top folder has no parent, so going up must leave the current folder as it is.
    QTest::keyClick(ui(*window).DirList, Qt::Key_Backspace);
    EXPECT_EQ(window->currentFolder(), "/");

    // Enter in the folder list still plays (here: asks for a file), and enters nothing.
    window->setFolder(music);
    // Highlighting sub makes the check meaningful: had Enter opened the highlighted folder, the
    // current folder would have changed.
    ASSERT_TRUE(highlight(ui(*window).DirList, "sub"));
    QTest::keyClick(ui(*window).DirList, Qt::Key_Return);
    EXPECT_EQ(window->currentFolder(), music);
    // One dialog in the whole test also proves that none of the earlier keys raised one, not even
    // Backspace at the top.
    ASSERT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(driver.seen[0].text, "Please choose a file !");
}

TEST_F(KeyboardTest, LongNamesCutShortShowWholeInATooltip) {
    const std::string longFile = "a very long song name that the list cannot show whole.mid";
    const std::string longFolder = "a folder whose name is far too long for the list";
    writeFile(music + "/" + longFile);
    writeFile(music + "/short.mid");
    fs::create_directories(music + "/" + longFolder);
    auto window = makeWindow();

    // Sends the tooltip event itself, aimed at the middle of the row, instead of hovering and
    // waiting. An empty result means that no tooltip appeared.
    auto tooltipOver = [](QListView* list, int row) -> QString {
        QToolTip::hideText(); // it goes after a short delay
        // Without this wait a tooltip left from the previous call could be taken for the answer to
        // this one.
        EXPECT_TRUE(QTest::qWaitFor([] { return !QToolTip::isVisible(); }, 3000));
        const QRect rect = list->visualRect(list->model()->index(row, 0));
        QHelpEvent help(QEvent::ToolTip, rect.center(),
                        list->viewport()->mapToGlobal(rect.center()));
        // Sent to the viewport, the widget inside the list that draws the rows and whose
        // coordinates visualRect uses. sendEvent returns after the event is handled, so the
        // tooltip can be read at once.
        QApplication::sendEvent(list->viewport(), &help);
        return QToolTip::isVisible() ? QToolTip::text() : QString();
    };
    // A file's place in fileNames() is used as its row in the list, so the distance from the
    // beginning is the row number.
    const auto& files = window->fileNames();
    const int longRow =
        static_cast<int>(std::find(files.begin(), files.end(), longFile) - files.begin());
    const int shortRow =
        static_cast<int>(std::find(files.begin(), files.end(), "short.mid") - files.begin());
    EXPECT_EQ(tooltipOver(ui(*window).FileList, longRow), QString::fromStdString(longFile));
    EXPECT_EQ(tooltipOver(ui(*window).FileList, shortRow), "") << "a name shown whole gets none";

    QAbstractItemModel* folders = ui(*window).DirList->model();
    // Stays at -1 when no row matches, which the assertion after the loop catches before the row
    // is used.
    int folderRow = -1;
    // Searches by the accessible text because the displayed text carries the indentation and would
    // not equal the plain folder name.
    for (int row = 0; row < folders->rowCount(); ++row)
        if (folders->index(row, 0).data(Qt::AccessibleTextRole).toString().toStdString() ==
            longFolder)
            folderRow = row;
    ASSERT_GE(folderRow, 0);
    EXPECT_EQ(tooltipOver(ui(*window).DirList, folderRow), QString::fromStdString(longFolder))
        << "the whole name, without the indentation";
    // The first row's name fits in the list, so folders follow the same rule as files: nothing cut
    // off, no tooltip.
    EXPECT_EQ(tooltipOver(ui(*window).DirList, 0), "");
    QToolTip::hideText();
}

} // namespace
