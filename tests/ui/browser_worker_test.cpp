#include "stall_drive.h"

#include "support/temp_folder.h"
#include "support/wait_for.h"
#include "ui/browser_worker.h"

#include <QCoreApplication>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace sonvero;
using namespace std::chrono_literals;

namespace {

// The worker without a window: what it tells the window is written down in order.
class BrowserWorkerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root = temp.path();
        fs::create_directories(root + "/local");
        write(root + "/local/here.mid", "x");
        write(root + "/local/there.mid", "xx");
    }

    static void write(const std::string& path, const std::string& content) {
        std::ofstream(path, std::ios::binary) << content;
    }

    // The window's side of the worker, which notes what it is told.
    BrowserWorker::View view() {
        BrowserWorker::View v;
        v.showFolder = [this](const std::string& folder, NameList files, bool, bool) {
            folders.push_back(folder);
            shownFiles = files.toVector();
        };
        v.showSize = [this](std::optional<std::uint64_t> size) { sizes.push_back(size); };
        v.showError = [this](const std::string& message) { errors.push_back(message); };
        v.selectFile = [this](const std::string& name) {
            if (std::find(shownFiles.begin(), shownFiles.end(), name) == shownFiles.end())
                return false;
            selected.push_back(name);
            return true;
        };
        v.play = [this] { ++plays; };
        v.showWaiting = [this](bool on) { waiting = on; };
        v.busy = [this] {
            ++busyAsked;
            return busy;
        };
        return v;
    }

    // Runs the event loop until `condition` holds; false after a generous bound.
    static bool eventually(const std::function<bool()>& condition) {
        return test::waitFor(
            [&] {
                QCoreApplication::processEvents();
                return condition();
            },
            20s, 10ms);
    }

    test::TempFolder temp{"worker"};
    std::string root;
    std::vector<std::string> folders, shownFiles, errors, selected;
    std::vector<std::optional<std::uint64_t>> sizes;
    int plays = 0;
    int busyAsked = 0;
    bool busy = false;
    bool waiting = false;
};

// A drive that does not answer holds neither the size reads nor the moves: each returns at once
// with nothing to show; the latest wish wins once the drive answers (the older size read and the
// dropped move are never shown); the wait cursor comes after a while and goes when nothing waits.
TEST_F(BrowserWorkerTest, OnAStalledDriveTheLatestWishWins) {
    const std::string backing = root + "/backing", mount = root + "/drive";
    fs::create_directories(backing + "/songs");
    write(backing + "/songs/a.mid", std::string(1000, 'a'));
    write(backing + "/songs/b.mid", std::string(2000, 'b'));
    StallDrive drive;
    if (const auto why = drive.start(backing, mount, root + "/stalled"))
        GTEST_SKIP() << *why;
    const std::string mounts = root + "/mounts";
    std::ofstream(mounts) << "/dev/root / ext4 rw 0 0\nstallfs " << mount << " fuse rw 0 0\n";

    BrowserWorker worker(root, view());
    worker.readDrives(mounts, root);
    worker.moveTo({mount + "/songs"});
    ASSERT_TRUE(eventually([&] { return !folders.empty(); }));
    EXPECT_EQ(shownFiles, (std::vector<std::string>{"a.mid", "b.mid"}));

    drive.stall();
    worker.readSize(mount + "/songs/a.mid");
    worker.readSize(mount + "/songs/b.mid");
    EXPECT_EQ(sizes, (std::vector<std::optional<std::uint64_t>>{std::nullopt, std::nullopt}));
    worker.moveTo({mount});
    EXPECT_TRUE(worker.folderPending());
    ASSERT_TRUE(eventually([&] { return waiting; }));
    worker.moveTo({root + "/local"}); // answers at once: the stalled move is dropped
    EXPECT_FALSE(worker.folderPending());
    EXPECT_FALSE(waiting);
    EXPECT_EQ(worker.choice().folder(), root + "/local");

    drive.release();
    ASSERT_TRUE(eventually([&] { return sizes.size() == 3; }));
    EXPECT_EQ(sizes.back(), std::optional<std::uint64_t>(2000));
    EXPECT_EQ(folders, (std::vector<std::string>{mount + "/songs", root + "/local"}));
    EXPECT_EQ(worker.choice().folder(), root + "/local");
    EXPECT_TRUE(errors.empty());
}

// Paths opened from outside wait while the window is busy; the latest wins, its folder shown,
// the file selected and played once the window is on screen. A path that is no song says so.
TEST_F(BrowserWorkerTest, OpensFromOutsideWaitForTheWindowAndTheLatestWins) {
    BrowserWorker worker(root, view());
    worker.setLanguage("English");
    busy = true;
    worker.openLater(root + "/local/here.mid");
    worker.openLater(root + "/local/there.mid");
    ASSERT_TRUE(eventually([&] { return busyAsked >= 3; })); // asked again: still waiting
    EXPECT_TRUE(folders.empty());

    busy = false;
    ASSERT_TRUE(eventually([&] { return !selected.empty(); }));
    EXPECT_EQ(selected, (std::vector<std::string>{"there.mid"}));
    EXPECT_EQ(folders, (std::vector<std::string>{root + "/local"}));
    EXPECT_EQ(plays, 0); // not on screen yet
    worker.setOnScreen();
    worker.runPendingOpen();
    EXPECT_EQ(plays, 1);

    write(root + "/local/notes.txt", "text");
    worker.openPath(root + "/local/notes.txt");
    ASSERT_TRUE(eventually([&] { return !errors.empty(); }));
    EXPECT_NE(errors.front().find("notes.txt"), std::string::npos) << errors.front();
    EXPECT_EQ(selected.size(), 1u);
    EXPECT_EQ(plays, 1);

    worker.close();
    worker.openLater(root + "/local/here.mid");
    QCoreApplication::processEvents();
    EXPECT_EQ(selected.size(), 1u);
}

} // namespace
