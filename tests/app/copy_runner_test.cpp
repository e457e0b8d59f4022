/*
 * Drives runCopyWithProgress with small lambdas in place of a real copy and watches the progress
 * bar, cursor and button from outside. The lambda runs on the copy thread while a QTimer on the
 * test's own thread looks at the widgets, so the timer fires only if the call keeps that thread's
 * event loop turning. An atomic flag lets the timer tell the lambda that it has seen enough. After
 * the call returns or throws, the tests check that the bar is hidden and the cursor restored.
 */
#include "app/copy_runner.h"
#include "files/ioerror.h"

#include <QApplication>
#include <QProgressBar>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QWidget>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <thread>

using namespace sonvero;

namespace {

// A window like the main one: a button that counts its clicks and a hidden progress bar.
struct Window {
    QWidget widget;
    QPushButton* button = new QPushButton(QStringLiteral("Go"), &widget);
    QProgressBar* bar = new QProgressBar(&widget);
    int clicks = 0;
    int paints = 0;
    Window() {
        button->setGeometry(0, 0, 80, 24);
        bar->setGeometry(0, 30, 120, 15);
        // Hidden explicitly before the window is shown, so showing the parent does not show the
        // bar, and a visible bar later must come from the copy.
        bar->hide();
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        widget.resize(200, 60);
        widget.show();
    }
};

// The user-interface thread goes on while the copy runs on its own thread: the bar follows the
// bytes, the wait cursor shows, and clicks and keys are dropped, not kept for later.
TEST(CopyRunner, WindowStaysAliveButTakesNoInputDuringTheCopy) {
    Window window;
    QApplication::setActiveWindow(&window.widget);
    // Atomic because the timer sets it on the test's thread while the copy thread polls it; the
    // two plain bools below stay on the test's thread.
    std::atomic<bool> release{false};
    std::thread::id copyThread;
    bool barMoved = false;
    bool waitCursor = false;

    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // Waits for the half-way state, 500 of 1000, which the copy thread holds until released;
        // the flag also makes the checks below run once.
        if (release || window.bar->value() != 500)
            return;
        barMoved = window.bar->isVisible() && window.bar->maximum() == 1000;
        waitCursor = QApplication::overrideCursor() &&
                     QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        QTest::mouseClick(window.button, Qt::LeftButton);
        window.button->setFocus();
        // Space presses a focused button, so a key that got through would raise the click count
        // just as the mouse would.
        QTest::keyClick(window.button, Qt::Key_Space);
        window.widget.repaint();
        release = true;
    });
    watch.start(5);

    runCopyWithProgress(window.bar, [&](CopyProgress& progress) {
        copyThread = std::this_thread::get_id();
        progress.begin(1000);
        progress.advance(500);
        // The deadline turns a blocked event loop into a failed expectation on the flag instead of
        // a test that hangs.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!release && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        progress.advance(1000);
        progress.end();
    });
    watch.stop();

    EXPECT_TRUE(release) << "the window's event loop did not run during the copy";
    EXPECT_NE(copyThread, std::this_thread::get_id());
    EXPECT_TRUE(barMoved);
    EXPECT_TRUE(waitCursor);
    // Delivers whatever is still queued, so that input merely postponed by the copy would be
    // counted before the check.
    QApplication::processEvents();
    EXPECT_EQ(window.clicks, 0) << "input reached the window during the copy";
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(window.bar->value(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    // Afterwards the window takes input again.
    QTest::mouseClick(window.button, Qt::LeftButton);
    EXPECT_EQ(window.clicks, 1);
}

TEST(CopyRunner, FailureComesBackToTheCaller) {
    Window window;
    try {
        runCopyWithProgress(window.bar, [](CopyProgress& progress) {
            progress.begin(10);
            // Thrown on the copy thread before end() is called, so the caller's cleanup cannot
            // depend on the copy finishing its progress.
            throw IoError(101);
        });
        FAIL() << "no error";
    } catch (const IoError& error) {
        EXPECT_EQ(error.code(), 101);
    }
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Sizes past the bar's int range are scaled down, and a growing source keeps the bar full.
TEST(CopyRunner, HugeAndGrowingSources) {
    Window window;
    int maximum = 0;
    int value = 0;
    std::atomic<bool> seen{false};
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] {
        // A new QProgressBar has the range 0 to 100 and no positive value, so the value test skips
        // the bar until progress has reached it.
        if (window.bar->maximum() > 0 && window.bar->maximum() < 0x7fffffff &&
            window.bar->value() > 0) {
            maximum = window.bar->maximum();
            value = window.bar->value();
            seen = true;
        }
    });
    watch.start(5);
    // 6442450944 bytes, about three times the largest int, 2147483647.
    const std::uint64_t total = std::uint64_t(6) << 30; // 6 GiB
    runCopyWithProgress(window.bar, [&](CopyProgress& progress) {
        progress.begin(total);
        progress.advance(total + 12345); // grew while copied
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!seen && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
    ASSERT_TRUE(seen);
    EXPECT_GT(maximum, 0);
    EXPECT_EQ(value, maximum);
}

} // namespace
