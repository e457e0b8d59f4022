/*
 * Checks the choice of a MIDI output at three levels: the rows made from a port list, the dialog
 * that shows them, and the main window that stores the pick. An empty string stands for the
 * built-in synthesizer throughout, while std::nullopt means the dialog was cancelled. The window
 * tests put a lambda in place of the real dialog, so a test sets `answer` before it sends
 * cmdOutput and later reads in `offered` what the window passed as current. Both write their
 * settings before the window is made.
 */
#include "playback/fluid_sequencer.h"
#include "playback/ports/midi_port.h"
#include "playback/routed_sequencer.h"
#include "settings/store.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"
#include "ui/output_picker.h"

#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <gtest/gtest.h>

using namespace sonvero;

namespace {

TEST(OutputRows, BuiltInFirstThenThePortsThenAStoredPortNotShown) {
    const std::vector<std::string> ports = {"fluidsynth:midi_00", "Midi Through:Port-0 14:0"};
    // A current port already in the list adds no second row: ports[1] gives three rows, none
    // absent. "SC-88:in" is in neither port, so it comes fourth with absent set, which keeps the
    // stored choice visible.
    const struct {
        std::string current;
        std::vector<OutputRow> rows;
    } cases[] = {
        {"", {{"", false}, {ports[0], false}, {ports[1], false}}},
        {ports[1], {{"", false}, {ports[0], false}, {ports[1], false}}},
        {"SC-88:in", {{"", false}, {ports[0], false}, {ports[1], false}, {"SC-88:in", true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.current);
        const auto rows = outputRows(ports, c.current);
        // Has to stop the test on a mismatch, because the loop below indexes c.rows by the size of
        // the other vector.
        ASSERT_EQ(rows.size(), c.rows.size());
        for (std::size_t i = 0; i < rows.size(); ++i) {
            EXPECT_EQ(rows[i].port, c.rows[i].port);
            EXPECT_EQ(rows[i].absent, c.rows[i].absent);
        }
    }
    EXPECT_EQ(outputRows({}, "").size(), 1u); // no ports: the built-in synthesizer alone
}

// Reads the list from top to bottom, so comparing the result checks order and count along with the
// texts.
QStringList rows(QListWidget* list) {
    QStringList texts;
    for (int row = 0; row < list->count(); ++row)
        texts << list->item(row)->text();
    return texts;
}

TEST(OutputPicker, ShowsTheChoicesInTheWindowsLanguageWithTheCurrentOneSelected) {
    const std::vector<std::string> ports = {"synth:in"};
    const struct {
        const char* language;
        const char* title;
        const char* builtIn;
        const char* absent;
    } cases[] = {
        {"Francais", "Choisir la sortie", "Synth\xc3\xa9tiseur int\xc3\xa9gr\xc3\xa9",
         "gone:in (absent)"},
        {"Anglais", "Choose the output", "Built-in synthesizer", "gone:in (missing)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.language);
        // The dialog is never executed here: the title, rows and selection must be ready once the
        // constructor returns.
        OutputPickerDialog picker(nullptr, ports, "gone:in", c.language);
        EXPECT_EQ(picker.windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(rows(picker.OutputList),
                  QStringList({QString::fromUtf8(c.builtIn), "synth:in", c.absent}));
        // The buddy link is what lets the label's mnemonic move the focus to the list.
        EXPECT_EQ(picker.lblOutputs->buddy(), picker.OutputList);
        // Row 0 is the built-in synthesizer and row 1 "synth:in", so the absent port is row 2.
        // chosen() gives its bare name, without the translated suffix.
        EXPECT_EQ(picker.OutputList->currentRow(), 2);
        EXPECT_EQ(picker.chosen(), "gone:in");
    }
}

TEST(OutputPicker, TheKeyboardChoosesAndCancelChangesNothing) {
    const std::vector<std::string> ports = {"a:in", "b:in"};
    // From "" the selection starts on row 0, so Down then Return gives "a:in". From "b:in" it
    // starts on row 2 and Home goes back to row 0, which is returned as "".
    const struct {
        const char* name;
        std::string current;
        std::vector<Qt::Key> keys;
        std::optional<std::string> chosen;
    } cases[] = {
        {"down to a port", "", {Qt::Key_Down, Qt::Key_Return}, "a:in"},
        {"up to the built-in synthesizer", "b:in", {Qt::Key_Home, Qt::Key_Return}, ""},
        {"escape", "a:in", {Qt::Key_Down, Qt::Key_Escape}, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ModalDriver driver;
        // Queued before runOutputPicker, which returns only when the dialog has closed. A failed
        // ASSERT in here leaves the lambda, not the test.
        driver.then([&](QWidget* w) {
            auto* list = w->findChild<QListWidget*>(QStringLiteral("OutputList"));
            ASSERT_NE(list, nullptr);
            ASSERT_TRUE(list->hasFocus());
            // The focus is looked up again for each key, as a real keyboard would deliver it.
            for (const Qt::Key key : c.keys)
                QTest::keyClick(QApplication::focusWidget(), key);
        });
        EXPECT_EQ(runOutputPicker(nullptr, ports, c.current, "Anglais"), c.chosen);
    }
}

// The window's side: the entry beside SoundFont..., the choice stored, and a stored port that is
// missing at Play said once while the built-in synthesizer plays.
class OutputWindowTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        writeFile(music + "/song.mid", tinyMidi());
        // `answer` is read at each call, so one window can be given several answers in turn.
        services.pickOutput = [this](QWidget*, const std::vector<std::string>&,
                                     const std::string& current, const std::string&) {
            offered.push_back(current);
            return answer;
        };
    }
    // Also sets the language, since the missing-port message is compared in English.
    void store(const std::string& output) {
        SettingsKey key(settingsFile);
        ASSERT_TRUE(key.create());
        key.writeString("langue", "Anglais");
        key.writeString("sortie", output);
        key.close();
    }
    // The marker text keeps a key that cannot be opened apart from a stored "", which is a valid
    // choice.
    std::string stored() {
        SettingsKey key(settingsFile);
        return key.open() ? key.readString("sortie") : "<no key>";
    }
    std::optional<std::string> answer;
    std::vector<std::string> offered;
};

TEST_F(OutputWindowTest, AChoiceIsStoredAndOfferedAgain) {
    store("");
    auto window = makeWindow();
    window->show();
    const QList<QAction*> actions = ui(*window).windowMenu->actions();
    // Entries are recognised by the command number in their data, not by their translated text.
    // The bound leaves room for at + 1.
    for (int at = 0; at + 1 < actions.size(); ++at)
        if (actions.at(at)->data().toInt() == cmdSoundFont) {
            EXPECT_EQ(actions.at(at + 1)->data().toInt(), cmdOutput);
        }
    answer = "synth:in";
    window->FormSystemCommand(cmdOutput);
    EXPECT_EQ(stored(), "synth:in");
    answer = std::nullopt;
    window->FormSystemCommand(cmdOutput);
    EXPECT_EQ(stored(), "synth:in");
    answer = "";
    window->FormSystemCommand(cmdOutput);
    EXPECT_EQ(stored(), "");
    // The third offer is still "synth:in", so the cancelled dialog changed neither the file nor
    // the window's current output.
    EXPECT_EQ(offered, (std::vector<std::string>{"", "synth:in", "synth:in"}));
}

TEST_F(OutputWindowTest, AStoredPortMissingAtPlayIsSaidOnceAndTheBuiltInSynthesizerPlays) {
    store("nowhere:in");
    // The real routing: no port of that name exists on this machine.
    auto fluid = std::move(services.sequencer);
    // The fixture's sequencer becomes the built-in side of the routing. This comes before
    // makeWindow() so that the window plays through it.
    services.sequencer = std::make_unique<RoutedSequencer>(std::move(fluid), makeRtMidiPorts());
    auto window = makeWindow();
    window->show();
    ModalDriver driver;
    driver.thenClick(QStringLiteral("OK"));
    ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
    window->cmdPlayClick();
    // Stops the test if no box came, since front() on an empty list is undefined.
    ASSERT_TRUE(waitFor([&] { return !driver.seen.empty(); }));
    EXPECT_EQ(driver.seen.front().text,
              "The MIDI port nowhere:in is missing; the built-in synthesizer plays instead.");
    EXPECT_TRUE(sounds());
    window->cmdStopClick();
    window->cmdPlayClick();
    // The player's reports come through the event queue: once a marker posted after them has
    // run, a second message would be showing.
    bool marked = false;
    QMetaObject::invokeMethod(
        qApp, [&] { marked = true; }, Qt::QueuedConnection);
    ASSERT_TRUE(waitFor([&] { return marked; }));
    // A box still open is caught here, and one the driver has already met by the count below.
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(driver.seen.size(), 1u);
    EXPECT_EQ(stored(), "nowhere:in"); // kept: the port may come back
    window->cmdStopClick();
}

} // namespace
