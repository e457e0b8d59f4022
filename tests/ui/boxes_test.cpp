/*
 * Checks what the message boxes show, which keys answer them and how they cope with huge texts.
 * The box calls block, so a test first queues a step on a ModalDriver and then makes the call; the
 * step runs on the open box and ends it, and the call returns. The title, icon and text the driver
 * noted are read from seen afterwards. Steps may write into locals of the test, which outlive the
 * blocking call.
 */
#include "support/window/modal_driver.h"
#include "ui/boxes.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QScreen>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>

using namespace sonvero;

namespace {

// The rule goes by character code, not by a list of marks: '.' is 0x2E, so '-' (0x2D), quotes, ')'
// and a blank get nothing, while '/' (0x2F), just above it, does. The accented letter counts as
// above too, though its bytes would be negative as signed char.
TEST(ErrorBoxText, FullStopOnlyAfterCharactersAboveTheFullStop) {
    const struct {
        const char* message;
        const char* shown;
    } cases[] = {
        {"", ""},
        {"File not found", "File not found."},
        {"I/O error 19", "I/O error 19."},
        {"Already ends.", "Already ends."},
        {"Ends with a bang!", "Ends with a bang!"},
        {"Failed to set data for 'repertoire'", "Failed to set data for 'repertoire'"},
        {"quoted \"x\"", "quoted \"x\""},
        {"(parenthesis)", "(parenthesis)"},
        {"blank ", "blank "},
        {"dash -", "dash -"},
        {"comma,", "comma,"},
        {"slash /", "slash /."},
        {"accent \xc3\xa9", "accent \xc3\xa9."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(withFullStop(c.message), c.shown) << '"' << c.message << '"';
}

TEST(QuestionBox, OnlyYesGoesOn) {
    const struct {
        const char* name;
        std::function<void(QWidget*)> answer;
        bool yes;
    } cases[] = {
        {"Enter (Yes is the default)", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Return); },
         true},
        {"letter Y", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Y); }, true},
        {"letter N", [](QWidget* w) { QTest::keyClick(w, Qt::Key_N); }, false},
        {"Escape", [](QWidget* w) { QTest::keyClick(w, Qt::Key_Escape); }, false},
        {"closed", [](QWidget* w) { w->close(); }, false},
    };
    for (const auto& c : cases) {
        // A fresh driver for each case, so seen holds that case's box alone.
        ModalDriver driver;
        driver.then(c.answer);
        EXPECT_EQ(askYesNo(nullptr, QStringLiteral("Do you want to overwrite X.MID ?")), c.yes)
            << c.name;
        // The box is gone before the next one comes.
        EXPECT_TRUE(QTest::qWaitFor(
            [] {
                // Two signs are checked, a message box still visible and a modal widget still
                // active; either one left over would mix with the next case.
                for (QWidget* w : QApplication::topLevelWidgets())
                    if (qobject_cast<QMessageBox*>(w) && w->isVisible())
                        return false;
                return QApplication::activeModalWidget() == nullptr;
            },
            5000));
        // Asserted, not just expected: the next lines index seen[0], which an empty list does not
        // have.
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].title, "Warning");
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::Warning);
    }
}

TEST(QuestionBox, ButtonsAreYesThenNo) {
    ModalDriver driver;
    QStringList buttons;
    driver.then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        // The ampersand marks the letter that presses the button, which is why Y and N answer the
        // question.
        EXPECT_EQ(box->defaultButton()->text(), "&Yes");
        EXPECT_EQ(box->escapeButton()->text(), "&No");
        w->close();
    });
    askYesNo(nullptr, QStringLiteral("?"));
    EXPECT_EQ(buttons, QStringList({"&Yes", "&No"}));
}

TEST(PlainMessageBox, OkAnswersEnterAndEscape) {
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ModalDriver driver;
        // The step sends the key and nothing else, so the key itself has to end the box.
        driver.then([key](QWidget* w) { QTest::keyClick(w, key); });
        showPlainMessage(nullptr, QStringLiteral("Please choose a file !"));
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].title, "Sonvero");
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::NoIcon);
    }
}

// Any text, however long, is cut in the middle to what fits half the screen, so the box lays
// out at once and its start and end stay in sight; screen readers still get the whole text.
TEST(ErrorBoxText, LongTextsAreCutToTheScreen) {
    const std::string longPath = "/music" + std::string(4 << 20, 'a') + "/gone.mid";
    std::string manyWords;
    while (manyWords.size() < (4u << 20))
        manyWords += "word ";
    std::string wideLetters;
    // One turn adds 7 bytes of UTF-8 but 3 UTF-16 units, as the note takes a surrogate pair: 50000
    // turns make 150000 units, where a cut could fall inside a pair.
    for (int i = 0; i < 50000; ++i)
        wideLetters += "\xe2\x82\xac\xf0\x9f\x8e\xb5"; // euro sign, musical note
    const struct {
        const char* name;
        std::string message;
        bool cut;
    } cases[] = {
        {"4 MB path", "Cannot open " + longPath + ": no such file or folder", true},
        {"4 MB of words", "Start " + manyWords + "end", true},
        {"1 MB of line feeds", "Start" + std::string(1 << 20, '\n') + "end", true},
        {"signs outside the basic plane", "Start " + wideLetters + " end", true},
        {"a short message", "Cannot open /music/gone.mid: no such file or folder", false},
    };
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The box adds the full stop, so the expected text gets it too: a message ending in "end"
        // must show "end." as its last four characters.
        const QString full = QString::fromUtf8(withFullStop(c.message));
        ModalDriver driver;
        QElapsedTimer clock;
        // Stays -1 if the step does not run, which the check for at least 0 then reports.
        qint64 shownAfter = -1;
        QRect frame;
        QString description;
        driver.then([&](QWidget* w) {
            shownAfter = clock.elapsed();
            frame = w->frameGeometry();
            description = w->findChild<QLabel*>("qt_msgbox_label")->accessibleDescription();
            w->close();
        });
        clock.start();
        showErrorBox(nullptr, c.message);
        std::printf("[ box ] %s: shown after %lld ms\n", c.name,
                    static_cast<long long>(shownAfter));
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_GE(shownAfter, 0);
        EXPECT_LT(shownAfter, 10000); // a generous bound: a long text holds nothing up
        EXPECT_TRUE(screen.contains(frame)) << frame.width() << "x" << frame.height();
        const QString shown = driver.seen[0].text;
        if (!c.cut) {
            EXPECT_EQ(shown, full);
            EXPECT_TRUE(description.isEmpty());
            continue;
        }
        EXPECT_LT(shown.size(), 20001);
        EXPECT_TRUE(shown.contains(QChar(0x2026)));
        EXPECT_EQ(shown.left(5), full.left(5));
        EXPECT_EQ(shown.right(4), full.right(4));
        // Half a surrogate pair left at the cut would fail here.
        EXPECT_TRUE(shown.isValidUtf16());
        EXPECT_EQ(description, full);
    }
}

} // namespace
