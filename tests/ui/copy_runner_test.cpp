#include "files/ioerror.h"
#include "files/transfer.h"
#include "support/window/window_fixture.h"
#include "ui/copy_runner.h"

#include <QApplication>
#include <QMessageBox>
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
    CopyRunner runner{&widget, bar};
    int clicks = 0;
    Window() {
        button->setGeometry(0, 0, 80, 24);
        bar->setGeometry(0, 30, 120, 15);
        bar->hide();
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        widget.resize(200, 60);
        widget.show();
        QApplication::setActiveWindow(&widget);
    }
};

// A copy that reports half its bytes, then waits for `release`.
struct HeldCopy {
    std::atomic<bool> release{false};
    std::atomic<bool> threwCancelled{false};
    std::atomic<bool> ended{false};
    std::thread::id thread;
    std::function<void(CopyProgress&)> copy() {
        return [this](CopyProgress& progress) {
            thread = std::this_thread::get_id();
            progress.begin(1000);
            progress.advance(500);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!release && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            try {
                progress.advance(1000);
            } catch (const CopyCancelled&) {
                threwCancelled = true;
                ended = true;
                throw;
            }
            ended = true;
        };
    }
};

// The copy runs on its own thread while the window's own loop goes on (start returns at once):
// the bar follows the bytes and the wait cursor shows, input to the window is dropped, and a
// box raised meanwhile takes its keys. Afterwards everything is as before.
TEST(CopyRunner, WindowLoopRunsInputDroppedBoxesAnswered) {
    Window window;
    HeldCopy held;
    std::optional<std::exception_ptr> result;
    window.runner.start(held.copy(), [&](std::exception_ptr failure) { result = failure; });
    EXPECT_TRUE(window.runner.running());
    ASSERT_TRUE(waitFor([&] { return window.bar->value() == 500; }));
    EXPECT_TRUE(window.bar->isVisible());
    EXPECT_EQ(window.bar->maximum(), 1000);
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);

    QTest::mouseClick(window.button, Qt::LeftButton);
    window.button->setFocus();
    QTest::keyClick(window.button, Qt::Key_Space);
    EXPECT_EQ(window.clicks, 0) << "input reached the window during the copy";

    // A box that something raises meanwhile is answered from the keyboard.
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Sonvero"), QStringLiteral("notice"),
                    QMessageBox::Ok);
    QTimer::singleShot(0, &box, [&box] { QTest::keyClick(&box, Qt::Key_Return); });
    EXPECT_EQ(box.exec(), QMessageBox::Ok);

    held.release = true;
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    EXPECT_EQ(*result, nullptr);
    EXPECT_NE(held.thread, std::this_thread::get_id());
    EXPECT_FALSE(window.runner.running());
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(window.bar->value(), 0);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    QTest::mouseClick(window.button, Qt::LeftButton);
    EXPECT_EQ(window.clicks, 1);
}

// Escape gives the window back at once, even while the copy's thread is held; that thread ends
// with CopyCancelled at its next block, and its late answer is not reported twice.
TEST(CopyRunner, EscapeCallsTheCopyOff) {
    Window window;
    HeldCopy held;
    int answers = 0;
    std::exception_ptr result;
    window.runner.start(held.copy(), [&](std::exception_ptr failure) {
        ++answers;
        result = failure;
    });
    ASSERT_TRUE(waitFor([&] { return window.bar->value() == 500; }));
    window.button->setFocus();
    QTest::keyClick(window.button, Qt::Key_Escape);
    ASSERT_EQ(answers, 1);
    EXPECT_THROW(std::rethrow_exception(result), CopyCancelled);
    EXPECT_FALSE(window.runner.running());
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);

    held.release = true;
    ASSERT_TRUE(waitFor([&] { return held.ended.load(); }));
    EXPECT_TRUE(held.threwCancelled);
    QTest::qWait(50); // the thread's own answer, queued now, is dropped in this while
    EXPECT_EQ(answers, 1);
}

TEST(CopyRunner, FailureComesBack) {
    Window window;
    std::optional<std::exception_ptr> result;
    window.runner.start(
        [](CopyProgress& progress) {
            progress.begin(10);
            throw IoError(101);
        },
        [&](std::exception_ptr failure) { result = failure; });
    ASSERT_TRUE(waitFor([&] { return result.has_value(); }));
    try {
        std::rethrow_exception(*result);
    } catch (const IoError& error) {
        EXPECT_EQ(error.code(), 101);
    }
    EXPECT_TRUE(window.bar->isHidden());
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Sizes past the bar's int range are scaled down, and a growing source keeps the bar full.
TEST(CopyRunner, HugeAndGrowingSources) {
    Window window;
    std::atomic<bool> seen{false};
    bool done = false;
    const std::uint64_t total = std::uint64_t(6) << 30; // 6 GiB
    window.runner.start(
        [&](CopyProgress& progress) {
            progress.begin(total);
            progress.advance(total + 12345); // grew while copied
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!seen && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
        },
        [&](std::exception_ptr) { done = true; });
    ASSERT_TRUE(waitFor([&] {
        return window.bar->maximum() > 0 && window.bar->maximum() < 0x7fffffff &&
               window.bar->value() > 0;
    }));
    EXPECT_EQ(window.bar->value(), window.bar->maximum());
    seen = true;
    ASSERT_TRUE(waitFor([&] { return done; }));
}

} // namespace
