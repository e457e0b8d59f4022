/*
 * Checks the message boxes by running them for real and acting on them through a ModalDriver. The
 * action is queued with then() before the call that opens the box, because that call returns only
 * once the box is answered; driver.seen is read afterwards for the title and icon. The full stop
 * rule is a plain text function and needs no box.
 */
#include "app/boxes.h"
#include "modal_driver.h"

#include <QTest>
#include <gtest/gtest.h>

using namespace sonvero;

namespace {

// The rule looks at the last byte's character code: '/' is 0x2F, just above '.' at 0x2E, and gets
// a full stop, while '-' at 0x2D, the comma, quotes, ')' and the blank do not. The UTF-8 accent
// ends in byte 0xA9, which has to count as above, not as a negative char. An empty message stays
// empty.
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
        // A new driver for each case, so that seen holds this box alone.
        ModalDriver driver;
        driver.then(c.answer);
        EXPECT_EQ(askYesNo(nullptr, QStringLiteral("Do you want to overwrite X.MID ?")), c.yes)
            << c.name;
        QTest::qWait(300); // let an animated click finish before the next box
        // An ASSERT, since seen[0] below must exist.
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].title, "Warning");
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::Warning);
    }
}

TEST(QuestionBox, ButtonsAreYesThenNo) {
    ModalDriver driver;
    QStringList buttons;
    // The box lives only during askYesNo, so its buttons are read inside the action and their
    // texts kept for the check after it.
    driver.then([&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        for (QAbstractButton* b : box->buttons())
            buttons << b->text();
        EXPECT_EQ(box->defaultButton()->text(), "&Yes");
        EXPECT_EQ(box->escapeButton()->text(), "&No");
        // Without an answer askYesNo would not return.
        w->close();
    });
    askYesNo(nullptr, QStringLiteral("?"));
    EXPECT_EQ(buttons, QStringList({"&Yes", "&No"}));
}

TEST(PlainMessageBox, OkAnswersEnterAndEscape) {
    // The box has a single button, so Enter and Escape must both end it; a key that did not would
    // leave the call waiting.
    for (const Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
        ModalDriver driver;
        driver.then([key](QWidget* w) { QTest::keyClick(w, key); });
        showPlainMessage(nullptr, QStringLiteral("Please choose a file !"));
        ASSERT_EQ(driver.seen.size(), 1u);
        EXPECT_EQ(driver.seen[0].title, "Sonvero");
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::NoIcon);
    }
}

} // namespace
