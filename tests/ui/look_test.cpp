/*
 * Checks how the windows look by reading geometry, palettes and drawn pixels rather than comparing
 * stored pictures. Tests of colour put an application-wide dark palette in place first, then
 * create the window, and judge legibility with the contrast ratio computed here. Others minimize
 * and restore the main window beside its about box, open modal boxes and measure them from a
 * queued step, or give the size label a text wide enough to need fitting.
 */
#include "files/browser.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/quiet_window_fixture.h"
#include "ui/about_box.h"
#include "ui/boxes.h"
#include "ui/link_label.h"
#include "ui/size_label.h"

#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QWindow>
#include <cmath>
#include <functional>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// WCAG contrast ratio of two colours.
double contrast(const QColor& a, const QColor& b) {
    auto luminance = [](const QColor& c) {
        auto channel = [](double v) {
            return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
        };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) +
               0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top, so the order of the arguments does not matter, and the ratio
    // runs from 1 for equal colours to 21 for black and white: (1 + 0.05) / (0 + 0.05).
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The rightmost column of `label` with a pixel of its text colour, -1 when none.
int rightmostInk(QLabel* label) {
    const QImage image = label->grab().toImage();
    // The corner pixel stands for the background, so the text must not reach it. Ink is whatever
    // differs from it by a ratio above 1.5, which passes over the faintest edge pixels of the
    // letters.
    const QColor ground = image.pixelColor(0, 0);
    int right = -1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (contrast(image.pixelColor(x, y), ground) > 1.5)
                right = std::max(right, x);
    // A grab is in device pixels while the layout is in logical ones: at a ratio of 2, column 200
    // becomes 100.
    return image.isNull() ? -1 : static_cast<int>(right / label->devicePixelRatioF());
}

// A dark theme for the duration of a test.
class DarkTheme {
  public:
    // The old palette is saved before the dark one is set. Declared first in a test, the object is
    // destroyed last, after the windows that were made under it.
    DarkTheme() : saved_(QApplication::palette()) {
        QPalette dark;
        dark.setColor(QPalette::Window, QColor(0x20, 0x20, 0x24));
        dark.setColor(QPalette::WindowText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x1c));
        dark.setColor(QPalette::Text, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Button, QColor(0x30, 0x30, 0x36));
        dark.setColor(QPalette::ButtonText, QColor(0xee, 0xee, 0xee));
        dark.setColor(QPalette::Link, QColor(0x8a, 0xb4, 0xf8));
        QApplication::setPalette(dark);
    }
    ~DarkTheme() { QApplication::setPalette(saved_); }

  private:
    QPalette saved_;
};

class LookTest : public QuietWindowFixture {};

TEST_F(LookTest, AboutBoxShowsEveryLineWholeInTheThemesColours) {
    DarkTheme theme;
    TfrmAbout about;
    about.show();
    EXPECT_GE(about.width(), 289);
    EXPECT_EQ(about.height(), 157);
    for (QLabel* label :
         {about.ProgNameLabel, about.Label2, about.Label3, about.Label1, about.Label4}) {
        SCOPED_TRACE(label->text().toStdString());
        EXPECT_GE(label->width(), label->sizeHint().width()) << "cut off";
        EXPECT_LE(label->x() + label->width(), about.width() - 8) << "past the box's edge";
        const QColor text = label->palette().color(label->foregroundRole());
        EXPECT_EQ(text, QApplication::palette().color(QPalette::WindowText));
        // 4.5 is the WCAG minimum for normal text; #eeeeee on #202024 gives about 14.
        EXPECT_GE(contrast(text, about.palette().color(QPalette::Window)), 4.5);
    }
    EXPECT_EQ(about.Label1->text(), QString::fromUtf8(makerAddress));
    const QRect button = about.Button1->geometry();
    EXPECT_EQ(button.size(), QSize(57, 21));
    // QRect::right() is the last column inside, hence the extra 1: in a box 289 wide, a button 57
    // wide at 224 ends at column 280, and 289 - 280 - 1 = 8.
    EXPECT_EQ(about.width() - button.right() - 1, 8) << "the designed right margin";
}

TEST_F(LookTest, TheLinkUsesTheThemesLinkColour) {
    DarkTheme theme;
    auto window = makeWindow();
    EXPECT_EQ(ui(*window).lblURL->foregroundRole(), QPalette::Link);
    const QColor link = ui(*window).lblURL->palette().color(QPalette::Link);
    EXPECT_EQ(link, QColor(0x8a, 0xb4, 0xf8));
    EXPECT_GE(contrast(link, window->palette().color(QPalette::Window)), 4.5);
    EXPECT_TRUE(ui(*window).lblURL->font().underline());
}

TEST_F(LookTest, AboutBoxIsAWindowOfItsOwnThatFollowsTheMainWindowsMinimize) {
    auto window = makeWindow();
    window->show();
    TfrmAbout about;
    window->setAboutBox(&about);
    window->FormSystemCommand(cmdAbout);
    ASSERT_TRUE(about.isVisible());
    // Not a dialog of the main window, which window managers would keep below it.
    EXPECT_EQ(about.windowType(), Qt::Window);
    EXPECT_EQ(about.parentWidget(), nullptr);
    ASSERT_NE(about.windowHandle(), nullptr);
    EXPECT_EQ(about.windowHandle()->transientParent(), nullptr);
    EXPECT_FALSE(about.isModal()) << "the main window stays usable";
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(about.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(about.windowFlags() & Qt::WindowCloseButtonHint);

    // However the program is minimized (its menu, the main window's title bar, the box's own
    // title bar where a window manager draws a button anyway), both go and both come back.
    const struct {
        const char* road;
        std::function<void()> minimize;
    } roads[] = {
        {"window menu", [&] { ui(*window).windowMenu->actions().first()->trigger(); }},
        {"main title bar", [&] { window->setWindowState(Qt::WindowMinimized); }},
        {"box title bar", [&] { about.setWindowState(Qt::WindowMinimized); }},
    };
    // Each road needs both windows up at its start, which the return at the end of the one before
    // provides. On return the box must be neither hidden nor still minimized, even when its own
    // title bar began it.
    for (const auto& road : roads) {
        SCOPED_TRACE(road.road);
        road.minimize();
        EXPECT_TRUE(window->isMinimized());
        EXPECT_FALSE(about.isVisible());
        window->showNormal();
        EXPECT_TRUE(about.isVisible());
        EXPECT_FALSE(about.isMinimized()) << "it would take the program down again";
    }

    // A box closed by the user stays closed when the program comes back.
    about.Button1->click();
    // The box was already hidden when the program went down, so the window has to tell a box it
    // hid itself from one the user closed.
    window->showMinimized();
    window->showNormal();
    EXPECT_FALSE(about.isVisible());
}

TEST_F(LookTest, OnWaylandTheAboutBoxReturnsWithTheMainWindowsActivation) {
    // The rule takes the platform's name alone, so it is tested without a Wayland session; the
    // names with a suffix count as Wayland too.
    const struct {
        const char* platform;
        bool onActivation;
    } cases[] = {
        {"xcb", false},        {"offscreen", false},   {"wayland", true},
        {"wayland-egl", true}, {"wayland-brcm", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(aboutReturnsOnActivation(QString::fromLatin1(c.platform)), c.onActivation)
            << c.platform;
}

TEST_F(LookTest, BoxesAreCentredOnTheScreenWithTheirButtonsUnderTheText) {
    auto window = makeWindow();
    window->show();
    const QRect area = window->screen()->availableGeometry();
    const QPoint left = area.topLeft();
    // The rightmost place where the window still fits, but no further left than the screen's own
    // edge. The next check needs the two places to differ: a box centred on the window instead of
    // the screen would then miss in at least one of them.
    const QPoint right(std::max(area.left(), area.right() - window->frameGeometry().width()),
                       area.top());
    ASSERT_NE(left, right);
    const struct {
        const char* kind;
        std::function<void()> show;
    } boxes[] = {
        {"plain", [&] { ui(*window).cmdPlay->click(); }}, // nothing selected
        {"question", [&] { askYesNo(window.get(), "Are you sure you want to delete B.MID ?"); }},
        {"error", [&] { showErrorBox(window.get(), "File not found"); }},
    };
    for (const QPoint place : {left, right}) {
        window->move(place);
        for (const auto& box : boxes) {
            SCOPED_TRACE(std::string(box.kind) + (place == left ? ", window left" : ", right"));
            ModalDriver driver;
            QRect frame, buttons;
            // The measuring happens inside the step because the box is up only while box.show()
            // blocks; closing it lets that call return. Button corners are mapped to the box, as a
            // button may sit in a nested widget, and their rectangles are united into one.
            driver.then([&](QWidget* shown) {
                frame = shown->frameGeometry();
                for (auto* button : shown->findChildren<QPushButton*>())
                    buttons |= QRect(button->mapTo(shown, QPoint(0, 0)), button->size());
                shown->close();
            });
            box.show();
            ASSERT_EQ(driver.seen.size(), 1u);
            EXPECT_LE((frame.center() - area.center()).manhattanLength(), 2)
                << "box at " << frame.center().x() << "," << frame.center().y();
            const int buttonsCentre = buttons.left() + buttons.width() / 2;
            EXPECT_LE(std::abs(buttonsCentre - frame.width() / 2), 2)
                << "buttons from " << buttons.left() << " to " << buttons.right() << " in "
                << frame.width();
        }
    }
}

TEST_F(LookTest, ASizeOfThirteenDigitsShowsWhole) {
    const std::string big = music + "/big.mid";
    { std::ofstream(big, std::ios::binary).put('x'); }
    // 5 x 1024^3 bytes, beyond 32 bits; with commas it reads 5,368,709,120, ten digits and three
    // separators.
    ASSERT_EQ(::truncate(big.c_str(), 5368709120LL), 0); // sparse: no disk used
    auto window = makeWindow();
    ASSERT_TRUE(highlight(ui(*window).FileList, "big.mid"));
    const std::string separator = QLocale::system().groupSeparator().toStdString();
    EXPECT_EQ(ui(*window).lblSize->text().toStdString(),
              "Size : \n" + groupDigits(5368709120ULL, separator) + " bytes");

    // Where the window lays it out, at most up to the window's edge.
    const QRect place = ui(*window).lblSize->geometry();
    EXPECT_EQ(place.topLeft(), QPoint(176, 240));
    EXPECT_EQ(place.height(), 33);
    EXPECT_LE(place.right(), window->width() - 1);

    auto* label = qobject_cast<SizeLabel*>(ui(*window).lblSize);
    ASSERT_NE(label, nullptr);
    // The label may draw in another font than its own, so the widths are measured in the fitted
    // one.
    const QFontMetrics metrics(label->fittedFont());
    for (const QString& line : label->text().split('\n'))
        EXPECT_LE(metrics.horizontalAdvance(line), label->contentsRect().width()) << "cut off";
    // Font metrics tell the planned width, the pixels what was drawn. The lower bound rules out a
    // blank label, the upper one text that reaches the last column.
    const int ink = rightmostInk(label);
    EXPECT_GT(ink, label->width() / 2) << "the text is drawn";
    EXPECT_LT(ink, label->width() - 1) << "the text runs into the label's edge";

    // A short size keeps the window's font.
    ASSERT_TRUE(highlight(ui(*window).FileList, "big.mid"));
    ui(*window).lblSize->setText("Size : \n1,234 bytes");
    EXPECT_EQ(label->fittedFont(), label->font());
}

} // namespace
