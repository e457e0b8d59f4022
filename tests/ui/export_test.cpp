/*
 * Exports songs through the main window's menu command and checks the picker, the questions, the
 * progress display and the files left behind. The fixture puts the real picker dialog into
 * services, and windowWithSong gives a window with one selected song. Dialogs block inside the
 * command, so a test queues its answers on a ModalDriver first, in the order the dialogs come. The
 * export itself goes on after the command returns, so the tests wait for exporting() to turn false
 * before they look at the finished files.
 */
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/window_fixture.h"
#include "ui/export_picker.h"

#include <QAction>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>

#include <algorithm>

namespace {

using sonvero::TfrmMain;

// A song that holds a note, then an hour of nothing: long enough to still be exporting when
// the test acts.
std::string hourLongMidi() {
    // 96 ticks a quarter at 120 beats a minute: 192 ticks a second; 691200 ticks is one hour.
    const unsigned char bytes[] = {'M', 'T',  'h',  'd',  0,    0,    0,    6,    0,    0,
                                   0,   1,    0,    96,   'M',  'T',  'r',  'k',  0,    0,
                                   0,   15,   0,    0x90, 60,   100,  0x81, 0x40, 0x80, 60,
                                   0,   0xAA, 0x98, 0x00, 0xFF, 0x2F, 0};
    // The length is passed because the data holds zero bytes; from the pointer alone the string
    // would stop at the first of them.
    return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

// Fixture for windows whose export command opens the real picker, with helpers to find the menu
// entry, answer the picker and list the resulting files.
class ExportWindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        // Set before a test makes its window. The lambda captures the fixture, so the mounts file
        // and home folder are read when the picker opens, not now.
        services.pickExport = [this](QWidget* parent, const std::string& song,
                                     const std::string& folder, const std::string& language) {
            return sonvero::runExportPicker(parent, song, folder, language, services.mountsFile,
                                            services.homeFolder);
        };
    }

    // The song is written before the window exists, so the first listing finds it. Row 0 is the
    // right one only if the folder holds no other listed song; a tune.flac beside it does not
    // count.
    std::unique_ptr<TfrmMain> windowWithSong(const std::string& name, const std::string& bytes) {
        writeFile(music + "/" + name, bytes);
        auto window = makeWindow();
        window->show();
        EXPECT_TRUE(waitFor([&] { return window->fileNames().size() == 1; }));
        ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
        return window;
    }

    // Looks the entry up by the command number in its data, as its text changes with the language.
    // An action without data reads as 0; null comes back when none matches.
    static QAction* entry(TfrmMain& window, int command) {
        for (QAction* action : ui(window).windowMenu->actions())
            if (action->data().toInt() == command)
                return action;
        return nullptr;
    }

    // The picker's step: `format` chosen when given, then OK.
    static ModalDriver::Step pick(const char* format = nullptr) {
        return [format](QWidget* w) {
            auto* picker = qobject_cast<sonvero::ExportPickerDialog*>(w);
            // Some other dialog is closed rather than left open, where it would hold up the
            // blocked command.
            if (!picker) {
                w->close();
                return;
            }
            if (format) {
                const int index = picker->cboFormat->findText(QString::fromUtf8(format));
                picker->cboFormat->setCurrentIndex(index);
                // Qt sends activated for a choice by the user, not for setCurrentIndex, so it is
                // emitted by hand to make the picker react as to a real choice.
                emit picker->cboFormat->activated(index);
            }
            picker->cmdOk->click();
        };
    }

    std::vector<std::string> musicFiles() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(music))
            if (entry.is_regular_file())
                names.push_back(entry.path().filename().string());
        // Directory order is unspecified; sorting lets tests compare with a fixed list. Files that
        // are not songs are included, so a partial export left behind would show up.
        std::sort(names.begin(), names.end());
        return names;
    }
};

TEST_F(ExportWindowTest, TheEntryFollowsSoundFontIsGreyedWithoutASongAndSpeaksTheLanguage) {
    for (const char* language : {"Anglais", "Francais"}) {
        SCOPED_TRACE(language);
        std::filesystem::create_directories(std::filesystem::path(settingsFile).parent_path());
        // Written before the window is made, so that it comes up in this language.
        writeFile(settingsFile, std::string("Windows Registry Editor Version 5.00\r\n\r\n"
                                            "[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n"
                                            "\"langue\"=\"") +
                                    language + "\"\r\n");
        auto window = makeWindow();
        window->show();
        const QList<QAction*> actions = ui(*window).windowMenu->actions();
        QAction* exportEntry = entry(*window, sonvero::cmdExport);
        ASSERT_NE(exportEntry, nullptr);
        // The order expected is SoundFont, Output, Export, Song, so SoundFont is two places before
        // the entry.
        const auto at = actions.indexOf(exportEntry);
        EXPECT_EQ(actions.at(at - 1)->data().toInt(), sonvero::cmdOutput);
        EXPECT_EQ(actions.at(at - 2)->data().toInt(), sonvero::cmdSoundFont);
        EXPECT_EQ(actions.at(at + 1)->data().toInt(), sonvero::cmdSong);
        EXPECT_EQ(
            exportEntry->text(),
            QString::fromUtf8(std::string(language) == "Francais" ? "Exporter..." : "Export..."));
        // Emitted by hand, so the entry's state is brought up to date without opening the menu.
        emit ui(*window).windowMenu->aboutToShow();
        EXPECT_FALSE(exportEntry->isEnabled());
    }
    auto window = windowWithSong("tune.mid", tinyMidi());
    emit ui(*window).windowMenu->aboutToShow();
    EXPECT_TRUE(entry(*window, sonvero::cmdExport)->isEnabled());
}

TEST_F(ExportWindowTest, ThePickerOffersTheSongsNameAsFlacAndTheFormatChangesIt) {
    auto window = windowWithSong("tune.mid", tinyMidi());
    ModalDriver driver;
    QString offered;
    QString afterWav;
    driver.then([&](QWidget* w) {
        auto* picker = qobject_cast<sonvero::ExportPickerDialog*>(w);
        // Inside the lambda this leaves the step alone, not the whole test.
        ASSERT_NE(picker, nullptr);
        offered = picker->edtName->text() + " " + picker->cboFormat->currentText();
        // The step made by pick is run at once on the same dialog, after the offered name was
        // noted: tune.flac has to become tune.wav.
        pick("WAV 16-bit")(w);
        afterWav = picker->edtName->text();
    });
    window->FormSystemCommand(sonvero::cmdExport);
    EXPECT_EQ(offered, QStringLiteral("tune.flac FLAC"));
    EXPECT_EQ(afterWav, QStringLiteral("tune.wav"));
    ASSERT_TRUE(waitFor([&] { return !window->exporting(); }));
    // A WAV file opens with RIFF, so this checks the content and not just the extension.
    EXPECT_EQ(head(music + "/tune.wav", 4), "RIFF");
    EXPECT_FALSE(ui(*window).PB->isVisible());
    EXPECT_EQ(driver.seen.size(), 1u); // the picker alone: no message after a whole file
    // A short line says it, and goes by itself.
    EXPECT_EQ(ui(*window).lblExport->text(), QStringLiteral("tune.mid exported."));
    EXPECT_TRUE(waitFor([&] { return ui(*window).lblExport->isHidden(); }));
    EXPECT_EQ(ui(*window).lblExport->text(), QString());
}

TEST_F(ExportWindowTest, ExportAgainWhileOneRunsOffersToCancelItAndACancelLeavesNoFile) {
    auto window = windowWithSong("hour.mid", hourLongMidi());
    ModalDriver driver;
    // Without a format the picker's own offer is kept.
    driver.then(pick());
    window->FormSystemCommand(sonvero::cmdExport);
    ASSERT_TRUE(window->exporting());
    // The bar shows the export while the window stays usable; the song and its percentage
    // beside it.
    EXPECT_TRUE(
        waitFor([&] { return ui(*window).PB->isVisible() && ui(*window).PB->value() > 0; }));
    EXPECT_TRUE(window->isEnabled());
    // Leaving out 0 % makes the wait last until the percentage has moved.
    EXPECT_TRUE(waitFor([&] {
        const QString text = ui(*window).lblExport->text();
        return text.startsWith(QStringLiteral("hour.mid: ")) &&
               text.endsWith(QStringLiteral(" %")) && text != QStringLiteral("hour.mid: 0 %");
    })) << ui(*window).lblExport->text().toStdString();
    EXPECT_TRUE(ui(*window).lblExport->isVisible());
    driver.thenClick(QStringLiteral("&No"));
    window->FormSystemCommand(sonvero::cmdExport);
    EXPECT_TRUE(window->exporting());
    driver.thenClick(QStringLiteral("&Yes"));
    window->FormSystemCommand(sonvero::cmdExport);
    // The cancel may take a moment to reach the export, so its end is waited for.
    ASSERT_TRUE(waitFor([&] { return !window->exporting(); }));
    // One picker and two questions: while an export runs, the command asks instead of opening the
    // picker again.
    ASSERT_EQ(driver.seen.size(), 3u);
    EXPECT_EQ(driver.seen[1].text, QStringLiteral("An export is under way. Cancel it?"));
    EXPECT_EQ(driver.seen[2].text, driver.seen[1].text);
    EXPECT_EQ(musicFiles(), std::vector<std::string>{"hour.mid"});
    EXPECT_FALSE(ui(*window).PB->isVisible());
    EXPECT_EQ(ui(*window).lblExport->text(), QStringLiteral("Export cancelled."));
}

// Exit, or the close box, while an export runs asks first in the program's language: No keeps
// the program and the export going, Yes stops the export (no file left) and ends the program.
TEST_F(ExportWindowTest, ExitDuringAnExportAsksAndNoKeepsItRunning) {
    const struct {
        const char* language;
        const char* question;
    } cases[] = {
        {"Anglais", "An export is running. Stop it and quit?"},
        {"Francais", "Une exportation est en cours. L'arrêter et quitter ?"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The second language starts with an empty folder, since windowWithSong waits for exactly
        // one song.
        std::filesystem::remove_all(music);
        std::filesystem::create_directories(music);
        std::filesystem::create_directories(std::filesystem::path(settingsFile).parent_path());
        // Plain line feeds here, where the menu test writes CR LF; the language must be read from
        // both.
        writeFile(settingsFile, std::string("Windows Registry Editor Version 5.00\n\n"
                                            "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                                            "\"langue\"=\"") +
                                    c.language + "\"\n");
        auto window = windowWithSong("hour.mid", hourLongMidi());
        ModalDriver driver;
        driver.then(pick());
        window->FormSystemCommand(sonvero::cmdExport);
        ASSERT_TRUE(window->exporting());
        ASSERT_TRUE(waitFor([&] { return ui(*window).PB->value() > 0; }));

        driver.thenClick(QStringLiteral("&No"));
        // Both ways out are tried, the Exit button's handler and then close(), and each has to
        // ask.
        window->cmdExitClick();
        driver.thenClick(QStringLiteral("&No"));
        window->close();
        ASSERT_EQ(driver.seen.size(), 3u);
        for (std::size_t i : {1u, 2u}) {
            EXPECT_EQ(driver.seen[i].text, QString::fromUtf8(c.question));
            EXPECT_EQ(driver.seen[i].title, QStringLiteral("Warning"));
        }
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->exporting());
        // The flag alone could stay set on a stalled export, so the bar must also rise above this
        // value.
        const int before = ui(*window).PB->value();
        EXPECT_TRUE(waitFor([&] { return ui(*window).PB->value() > before; }))
            << "the export stopped";

        driver.thenClick(QStringLiteral("&Yes"));
        window->cmdExitClick();
        // The picker, two answers of No and one Yes make 4; a fifth would mean that one exit asked
        // twice.
        EXPECT_EQ(driver.seen.size(), 4u) << "asked twice";
        EXPECT_FALSE(window->isVisible());
        EXPECT_TRUE(waitFor([&] { return !window->exporting(); }));
        EXPECT_EQ(musicFiles(), std::vector<std::string>{"hour.mid"});
    }
}

TEST_F(ExportWindowTest, AnExistingNameGetsCopysOverwriteQuestion) {
    writeFile(music + "/tune.flac", "the old file");
    auto window = windowWithSong("tune.mid", tinyMidi());
    // No comes first, so the old file is still there to be overwritten in the Yes turn.
    for (const bool yes : {false, true}) {
        SCOPED_TRACE(yes ? "Yes" : "No");
        ModalDriver driver;
        driver.then(pick());
        driver.thenClick(yes ? QStringLiteral("&Yes") : QStringLiteral("&No"));
        // The list is read again after a No, as Copy does: nothing is selected then.
        ASSERT_TRUE(waitFor([&] { return window->fileNames().size() == 1; }));
        ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
        window->FormSystemCommand(sonvero::cmdExport);
        // After a No nothing runs and this holds at once; after a Yes it waits for the new file.
        ASSERT_TRUE(waitFor([&] { return !window->exporting(); }));
        ASSERT_GE(driver.seen.size(), 2u);
        EXPECT_EQ(driver.seen[1].text, QStringLiteral("Do you want to overwrite TUNE.FLAC ?"));
        // "the " is the start of the old content, so No left it alone; a FLAC file opens with
        // fLaC.
        EXPECT_EQ(head(music + "/tune.flac", 4), yes ? "fLaC" : "the ");
    }
    EXPECT_EQ(musicFiles(), (std::vector<std::string>{"tune.flac", "tune.mid"}));
}

} // namespace
