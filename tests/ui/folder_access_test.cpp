#include "../files/fileops_support.h"
#include "support/window/controls.h"
#include "support/window/modal_driver.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"

#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <sys/stat.h>

using namespace sonvero;

namespace {

// The window's thread looks at files as this user, so the test's folders hold it to their modes
// even when the tests run as root.
constexpr uid_t nobody = 65534;

using FolderAccessTest = WindowFixture;

// A folder that can be read but not entered (r without x) is one that cannot be entered: the
// error box says so and the window stays where it was; a song in it cannot be opened either.
TEST_F(FolderAccessTest, FolderReadButNotEnteredIsRefused) {
    const std::string locked = music + "/locked";
    std::filesystem::create_directories(locked);
    writeFile(locked + "/song.mid", tinyMidi());
    ::chmod(root.c_str(), 0755);
    ASSERT_EQ(::chmod(locked.c_str(), 0744), 0);
    const sonvero::testing::ScopedFsUid asAUser(nobody);
    struct stat st {};
    if (::stat((locked + "/song.mid").c_str(), &st) == 0)
        GTEST_SKIP() << "this process enters any folder";

    ModalDriver driver;
    auto window = makeWindow();
    window->show();
    ASSERT_EQ(window->currentFolder(), music);
    const struct {
        const char* name;
        std::function<void()> act;
        std::string message;
    } cases[] = {
        {"double-click in the folder list",
         [&] {
             QListView* list = ui(*window).DirList;
             for (int row = 0; row < list->model()->rowCount(); ++row) {
                 const QModelIndex index = list->model()->index(row, 0);
                 if (index.data().toString().trimmed() == QStringLiteral("locked")) {
                     const QPoint at = list->visualRect(index).center();
                     QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, at);
                     QTest::mouseDClick(list->viewport(), Qt::LeftButton, {}, at);
                 }
             }
         },
         "File access denied."},
        {"the folder from outside", [&] { window->openFromOutside(locked); },
         "Cannot open " + locked + ": access denied."},
        {"a song in it from outside", [&] { window->openFromOutside(locked + "/song.mid"); },
         "Cannot open " + locked + "/song.mid: access denied."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        driver.seen.clear();
        c.act();
        ASSERT_TRUE(waitFor([&] { return !driver.seen.empty(); }, 5000));
        EXPECT_EQ(driver.seen[0].text.toStdString(), c.message);
        EXPECT_EQ(driver.seen[0].icon, QMessageBox::Critical);
        ASSERT_TRUE(waitFor([] { return !QApplication::activeModalWidget(); }));
        EXPECT_EQ(window->currentFolder(), music);
        EXPECT_EQ(window->MidiDeviceID(), 0u);
    }
}

// A listed song whose folder can no longer be entered has no size to show: the label keeps the
// prefix alone, as for a song gone since the list was read.
TEST_F(FolderAccessTest, SongOutOfReachShowsNoSize) {
    writeFile(music + "/song.mid", tinyMidi());
    ::chmod(root.c_str(), 0755);
    auto window = makeWindow();
    window->show();
    const QModelIndex song = ui(*window).FileList->model()->index(0, 0);
    ui(*window).FileList->setCurrentIndex(song);
    ASSERT_TRUE(ui(*window).lblSize->text().startsWith(QStringLiteral("Size : \n")));

    ASSERT_EQ(::chmod(music.c_str(), 0744), 0);
    const sonvero::testing::ScopedFsUid asAUser(nobody);
    struct stat st {};
    const bool reachable = ::stat((music + "/song.mid").c_str(), &st) == 0;
    ui(*window).FileList->clearSelection();
    ui(*window).FileList->setCurrentIndex(song);
    ::chmod(music.c_str(), 0755);
    if (reachable)
        GTEST_SKIP() << "this process enters any folder";
    EXPECT_EQ(ui(*window).lblSize->text(), QStringLiteral("Size : "));
}

} // namespace
