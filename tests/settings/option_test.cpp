/*
 * Drives the options dialog TfrmOpt through Qt's test events and checks its layout, texts, focus
 * order and what it writes to the settings file. A test prepares the file, then makes the dialog,
 * shows it where focus or keys matter, acts on the controls, and reads the outcome back through
 * stored or as raw bytes. Errors the dialog reports collect in the fixture's errors vector. Behind
 * many of the tests lies one rule: Save acts as soon as focus arrives on it or the mouse button
 * goes down.
 */
#include "settings/settings.h"
#include "settings_fixture.h"
#include "ui/option.h"

#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QStyleOptionButton>
#include <QTest>
#include <memory>

namespace sonvero::test {
namespace {

class OptionDialogTest : public SettingsFolderTest {
  protected:
    // The file has to be in place before this call, since the dialog takes its choices from it
    // while being built. The language given here sets the texts, not which radio button is
    // checked. The callback holds the fixture's pointer, so the dialog must not outlive the test.
    std::unique_ptr<TfrmOpt> makeDialog(const std::string& language = "Anglais") {
        auto dialog = std::make_unique<TfrmOpt>(
            &owner, file, language, [this](const std::string& error) { errors.push_back(error); });
        return dialog;
    }

    // Shows the dialog and waits until it has the keyboard.
    static void showActive(TfrmOpt& dialog) {
        dialog.show();
        dialog.activateWindow();
        // A failed ASSERT_TRUE leaves only this helper, which must return void for it; the calling
        // test goes on.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&dialog));
    }

    // Opens the key afresh, so it sees what reached the file and not the dialog's state. The marks
    // "<no key>" and "<absent>" keep a missing key and a missing value apart from an empty string;
    // the two flags come back as "1" or "0".
    std::string stored(const char* name) {
        SettingsKey key(file);
        if (!key.open())
            return "<no key>";
        if (!key.hasValue(name))
            return "<absent>";
        if (std::string(name) != "confirmation" && std::string(name) != "recycle")
            return key.readString(name);
        return *key.readFlag(name) ? "1" : "0";
    }

    // Parent of the dialogs. As a member it outlives the dialogs that tests hold as locals, so it
    // never deletes one itself.
    QWidget owner;
    std::vector<std::string> errors;
};

TEST_F(OptionDialogTest, LaidOutAsTheForm) {
    auto dialog = makeDialog();
    EXPECT_EQ(dialog->windowTitle(), "Options");
    EXPECT_EQ(dialog->size(), QSize(201, 262));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    const Qt::WindowFlags flags = dialog->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(flags & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    const QList<QSize> iconSizes = dialog->windowIcon().availableSizes();
    for (QSize size : {QSize(16, 16), QSize(32, 32), QSize(48, 48)})
        EXPECT_TRUE(iconSizes.contains(size)) << size.width();

    const struct {
        QWidget* widget;
        const char* name;
        QRect geometry;
        QString text;
    } controls[] = {
        {dialog->RadioGroup1, "RadioGroup1", {24, 16, 153, 93}, "Langues / Languages"},
        {dialog->optFranc, "optFranc", {44, 44, 121, 17}, QString::fromUtf8("Français / French")},
        {dialog->optAng, "optAng", {44, 76, 121, 17}, "Anglais / English"},
        {dialog->chkConfir, "chkConfir", {28, 140, 161, 17}, "Ask confirmation when"},
        {dialog->chkRecycle, "chkRecycle", {28, 176, 157, 21}, "Send File to Recycle Bin."},
        {dialog->cmdSave, "cmdSave", {16, 220, 81, 25}, "Save"},
        {dialog->cmdCancel, "cmdCancel", {108, 220, 79, 25}, "Cancel"},
    };
    for (const auto& c : controls) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.widget->objectName(), c.name);
        EXPECT_EQ(c.widget->geometry(), c.geometry);
        EXPECT_EQ(c.widget->font().family(), "Verdana");
        EXPECT_EQ(c.widget->font().pixelSize(), 11);
        // Buttons have a text, the group box a title. The static_cast is right only while the
        // group box is the one row that is no QAbstractButton.
        if (auto* button = qobject_cast<QAbstractButton*>(c.widget))
            EXPECT_EQ(button->text(), c.text);
        else
            EXPECT_EQ(static_cast<QGroupBox*>(c.widget)->title(), c.text);
    }
    const QPoint screenCentre = dialog->screen()->availableGeometry().center();
    EXPECT_LE((dialog->frameGeometry().center() - screenCentre).manhattanLength(), 40);
    EXPECT_EQ(dialog->RadioGroup1->focusPolicy(), Qt::NoFocus);
    EXPECT_TRUE(dialog->cmdSave->isDefault());
    // The radio button is a child of the dialog, not of the group box, so its (44, 44) counts from
    // the dialog's corner and lies inside the box that starts at (24, 16).
    EXPECT_EQ(dialog->optFranc->parentWidget(), dialog.get());

    // The label carries the second line, lined up with the check box's text.
    EXPECT_EQ(dialog->Label1->text(), "deleting file.");
    EXPECT_EQ(dialog->Label1->font().pixelSize(), 11);
    // The style is asked where a check box's text begins, so the expected x follows whichever
    // style is in use. The fixed y of 156 is the check box's last pixel row, as it starts at 140
    // and is 17 high.
    QStyleOptionButton option;
    option.initFrom(dialog->chkConfir);
    EXPECT_EQ(dialog->Label1->x(),
              dialog->chkConfir->x() +
                  dialog->style()
                      ->subElementRect(QStyle::SE_CheckBoxContents, &option, dialog->chkConfir)
                      .left());
    EXPECT_EQ(dialog->Label1->y(), 156);
    EXPECT_EQ(dialog->Label1->size(), dialog->Label1->sizeHint());
}

// Of these three only "Francais" gives French texts. The file says Anglais throughout, so optAng
// stays checked even while the texts are French.
TEST_F(OptionDialogTest, TextsFollowTheMainWindowLanguageExactly) {
    const struct {
        std::string language;
        const char* confirm;
        const char* label;
        const char* recycle;
        const char* save;
        const char* cancel;
    } cases[] = {
        {"Francais", "Demande Confirmation", "pour effacer des fichiers.", "Utiliser la Corbeille.",
         "Sauvegarder", "Annuler"},
        {"francais", "Ask confirmation when", "deleting file.", "Send File to Recycle Bin.", "Save",
         "Cancel"},
        {"", "Ask confirmation when", "deleting file.", "Send File to Recycle Bin.", "Save",
         "Cancel"},
    };
    // The stored choice does not matter: the texts follow the language handed in.
    writeBytes(file, storeHeader + "\"langue\"=\"Anglais\"\n");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        auto dialog = makeDialog(c.language);
        EXPECT_EQ(dialog->chkConfir->text(), c.confirm);
        EXPECT_EQ(dialog->Label1->text(), c.label);
        EXPECT_EQ(dialog->chkRecycle->text(), c.recycle);
        EXPECT_EQ(dialog->cmdSave->text(), c.save);
        EXPECT_EQ(dialog->cmdCancel->text(), c.cancel);
        EXPECT_TRUE(dialog->optAng->isChecked());
    }
}

// With no store the dialog opens on French, but with a store that lacks 'langue' on English. A
// stored FRANCAIS counts as French, unlike in the exact match that picks the texts; a language of
// the wrong type gives French and an error. A flag that is absent or unreadable shows as checked.
TEST_F(OptionDialogTest, OpeningShowsTheStoredChoices) {
    const struct {
        const char* label;
        std::string stored; // "<none>": no file
        bool french, confirm, recycle;
        std::vector<std::string> errors;
    } cases[] = {
        {"store cannot be opened", "<none>", true, true, true, {}},
        {"first opening", "\"repertoire\"=\"/m\"\n", false, true, true, {}},
        {"FRANCAIS",
         "\"langue\"=\"FRANCAIS\"\n\"recycle\"=dword:00000000\n",
         true,
         true,
         false,
         {}},
        {"bad flag",
         "\"langue\"=\"Francais\"\n\"recycle\"=\"no\"\n\"confirmation\"=dword:0\n",
         true,
         true,
         true,
         {}},
        {"badly typed language",
         "\"langue\"=dword:00000000\n\"confirmation\"=dword:00000000\n",
         true,
         false,
         true,
         {"Invalid data type for 'langue'"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(file.parent_path());
        if (c.stored != "<none>")
            writeBytes(file, storeHeader + c.stored);
        errors.clear();
        auto dialog = makeDialog();
        EXPECT_EQ(dialog->optFranc->isChecked(), c.french);
        EXPECT_EQ(dialog->optAng->isChecked(), !c.french);
        EXPECT_EQ(dialog->chkConfir->isChecked(), c.confirm);
        EXPECT_EQ(dialog->chkRecycle->isChecked(), c.recycle);
        // This row's own errors list is not used: the wording of the first report is left open and
        // only the second is compared.
        if (std::string(c.label) == "bad flag") {
            // "recycle" badly typed, "confirmation" on a broken line: one notice, one error.
            ASSERT_EQ(errors.size(), 2u);
            EXPECT_EQ(errors[1], "Invalid data type for 'recycle'");
        } else {
            EXPECT_EQ(errors, c.errors);
        }
    }
}

// Saving rewrites 'langue' in the one spelling that isFrench accepts: FRANCAIS goes in and
// Francais comes out. The confirmation flag was absent, so it showed as checked and is stored as
// 1.
TEST_F(OptionDialogTest, SaveStoresCaseMendedLanguageAndBothFlags) {
    writeBytes(file, storeHeader + "\"langue\"=\"FRANCAIS\"\n");
    auto dialog = makeDialog();
    showActive(*dialog);
    dialog->chkRecycle->setChecked(false);
    dialog->cmdSave->click();
    EXPECT_FALSE(dialog->isVisible());
    // The result is Rejected even after a save, so a caller cannot learn from it whether anything
    // was stored.
    EXPECT_EQ(dialog->result(), QDialog::Rejected);
    EXPECT_EQ(stored("langue"), "Francais");
    EXPECT_EQ(stored("recycle"), "0");
    EXPECT_EQ(stored("confirmation"), "1");
    EXPECT_TRUE(errors.empty());
}

TEST_F(OptionDialogTest, FirstOpeningSavesEnglishAndBothFlags) {
    ASSERT_EQ(saveDirectory(file, "/m"), ""); // as the main window does before opening
    auto dialog = makeDialog();
    showActive(*dialog);
    dialog->cmdSave->click();
    EXPECT_EQ(stored("langue"), "Anglais");
    EXPECT_EQ(stored("confirmation"), "1");
    EXPECT_EQ(stored("recycle"), "1");
    // The folder stored before the dialog opened must survive the save, which therefore may not
    // replace the whole key.
    EXPECT_EQ(stored("repertoire"), "/m");
    MemorySettings settings;
    EXPECT_TRUE(loadStoredSettings(file, settings).errors.empty());
    EXPECT_TRUE(settings.askConfirmation);
    EXPECT_TRUE(settings.useRecycleBin);
}

TEST_F(OptionDialogTest, OpensWithFocusOnTheSelectedLanguage) {
    writeBytes(file, storeHeader + "\"repertoire\"=\"/m\"\n");
    auto dialog = makeDialog();
    showActive(*dialog);
    EXPECT_EQ(QApplication::focusWidget(), dialog->optAng);
    // Tab skips the unselected radio button both ways.
    QTest::keyClick(dialog->optAng, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->chkConfir);
    QTest::keyClick(dialog->chkConfir, Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), dialog->optAng);
    dialog->reject();
}

// One keyboard path through the dialog and how it must end. An empty focusAfter means the dialog
// must have closed, by a save or by cancelling, so a saved row leaves it empty.
struct KeyRoad {
    const char* label;
    const char* start; // control focused first, "" for the opening focus
    std::vector<Qt::Key> keys;
    bool saved;
    const char* focusAfter; // for roads that leave the dialog open
};

// Focus arriving on Save is enough to save. From optFranc three Tabs visit chkConfir, chkRecycle
// and cmdSave, and the dialog closes without Enter. Arrows also stop at optAng, so that way takes
// four. Past Cancel the arrows come to the group box and then wrap to optFranc.
TEST_F(OptionDialogTest, KeyboardRoadsSaveOrCancel) {
    const KeyRoad roads[] = {
        {"Tab Tab Tab", "", {Qt::Key_Tab, Qt::Key_Tab, Qt::Key_Tab}, true, ""},
        {"Shift+Tab from Cancel", "cmdCancel", {Qt::Key_Backtab}, true, ""},
        {"arrows forward",
         "",
         {Qt::Key_Right, Qt::Key_Down, Qt::Key_Right, Qt::Key_Down},
         true,
         ""},
        {"arrow back from Cancel", "cmdCancel", {Qt::Key_Left}, true, ""},
        {"arrow to the unselected radio", "", {Qt::Key_Down}, false, "optAng"},
        // The group box is on the arrows' way, last, though Tab never stops there.
        {"arrow back wraps to the group box", "", {Qt::Key_Up}, false, "RadioGroup1"},
        {"arrow back from the group box to Cancel",
         "",
         {Qt::Key_Left, Qt::Key_Up},
         false,
         "cmdCancel"},
        {"arrow on from Cancel to the group box",
         "cmdCancel",
         {Qt::Key_Down},
         false,
         "RadioGroup1"},
        {"arrow on from the group box wraps to the first radio",
         "",
         {Qt::Key_Up, Qt::Key_Right},
         false,
         "optFranc"},
        {"Tab from the group box", "", {Qt::Key_Up, Qt::Key_Tab}, false, "optFranc"},
        {"Enter on a check box", "chkRecycle", {Qt::Key_Return}, true, ""},
        {"Enter on a radio button", "", {Qt::Key_Enter}, true, ""},
        {"Enter on Cancel", "cmdCancel", {Qt::Key_Return}, false, ""},
        {"Escape", "chkConfir", {Qt::Key_Escape}, false, ""},
    };
    for (const KeyRoad& road : roads) {
        SCOPED_TRACE(road.label);
        writeBytes(file, storeHeader + "\"langue\"=\"Francais\"\n");
        auto dialog = makeDialog();
        showActive(*dialog);
        ASSERT_EQ(QApplication::focusWidget(), dialog->optFranc);
        // Unchecking the box tells the outcomes apart later: a save writes confirmation as 0,
        // while a cancelled or still open dialog leaves it absent.
        dialog->chkConfir->setChecked(false);
        if (*road.start)
            dialog->findChild<QWidget*>(road.start)->setFocus(Qt::OtherFocusReason);
        for (Qt::Key key : road.keys) {
            QWidget* focus = QApplication::focusWidget();
            // Each key goes to whatever holds the focus by then. Because of this check a road may
            // close the dialog only with its last key.
            ASSERT_TRUE(focus && dialog->isVisible());
            QTest::keyClick(focus, key);
        }
        // Arrows move the focus only: the language choice stays.
        EXPECT_TRUE(dialog->optFranc->isChecked());
        EXPECT_EQ(stored("confirmation"), road.saved ? "0" : "<absent>");
        EXPECT_EQ(stored("langue"), "Francais");
        if (*road.focusAfter) {
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(QApplication::focusWidget()->objectName(), road.focusAfter);
        } else {
            EXPECT_FALSE(dialog->isVisible());
        }
        EXPECT_TRUE(errors.empty());
    }
}

// Pressing the button is enough: the choices are stored and the dialog is hidden before the
// release. The test writes no file first, so the opening choice that gets saved is French.
TEST_F(OptionDialogTest, MousePressOnSaveSavesOnce) {
    auto dialog = makeDialog();
    showActive(*dialog);
    QTest::mousePress(dialog->cmdSave, Qt::LeftButton);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(stored("langue"), "Francais");
    // A second save would overwrite this change when the button comes up.
    ASSERT_EQ(saveOptionChoices(file, {false, false, false}), "");
    QTest::mouseRelease(dialog->cmdSave, Qt::LeftButton);
    dialog->cmdSave->click();
    // Still Anglais: neither the release nor the further click stored the dialog's French again.
    EXPECT_EQ(stored("langue"), "Anglais");
}

TEST_F(OptionDialogTest, CancelAndCloseBoxWriteNothing) {
    writeBytes(file, storeHeader + "\"repertoire\"=\"/m\"\n");
    // Raw bytes are compared, so even the same values in another layout would fail. The loop
    // changes two controls before closing, which gives a mistaken save something to write.
    const std::string before = readBytes(file);
    for (const bool useCloseBox : {false, true}) {
        auto dialog = makeDialog();
        showActive(*dialog);
        dialog->optFranc->setChecked(true);
        dialog->chkRecycle->setChecked(false);
        if (useCloseBox)
            dialog->close();
        else
            dialog->cmdCancel->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(readBytes(file), before);
    }
}

struct UnwritableCase {
    const char* label;
    bool folderAtTheName; // else: no folder can be made for the file
    std::vector<std::string> errors;
};

// Save closes the dialog in every case; a write that did not happen is never passed off as
// done, except where the key cannot be made at all, which stays silent.
TEST_F(OptionDialogTest, SaveThatCannotBeWrittenShowsTheStoresError) {
    // Of the values to be saved only 'langue' is reported when the file cannot be written, so one
    // failed save gives one message.
    const UnwritableCase cases[] = {
        {"settings file is a folder", true, {"Failed to set data for 'langue'"}},
        {"no folder can hold it", false, {}},
    };
    for (const UnwritableCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root / "config");
        // A folder with the file's own name blocks writing the file, while a plain file at config
        // blocks making the folder it belongs in.
        if (c.folderAtTheName)
            std::filesystem::create_directories(file);
        else
            writeBytes(root / "config", "a file where the folder should be");
        errors.clear();
        auto dialog = makeDialog();
        showActive(*dialog);
        EXPECT_TRUE(errors.empty()); // nothing to read is not an error
        dialog->cmdSave->click();
        EXPECT_FALSE(dialog->isVisible());
        EXPECT_EQ(errors, c.errors);
        // The folder in the file's place must still be there after the failed save; in the other
        // row no such path exists.
        EXPECT_EQ(std::filesystem::is_directory(file), c.folderAtTheName);
    }
}

} // namespace
} // namespace sonvero::test
