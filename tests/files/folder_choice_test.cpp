/*
 * Builds a small folder tree on the real disk for each test and checks what a FolderChoice makes
 * of it: the folder it shows, the drive that folder belongs to, the path that typed text leads to
 * and the files it lists. A test calls show first, because relative typed paths start from the
 * folder shown, and then reads the state back. Expected failures arrive as an IoError, told apart
 * by code.
 */
#include "files/folder_choice.h"
#include "files/ioerror.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace sonvero {
namespace {

namespace fs = std::filesystem;

class FolderChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directories(root + "/home/music/sub");
        // The byte \xe9 is a Latin-1 é and not valid UTF-8 here, so the name on disk differs from
        // the UTF-8 text a user types for it. The typed-path tests need that difference.
        fs::create_directories(root + "/home/Chanson \xe9t\xe9/inner");
        fs::create_directories(root + "/disk/songs");
        std::ofstream(root + "/home/file.mid") << "x";
        fs::create_directory_symlink(root + "/disk/songs", root + "/home/link");
    }

    FolderChoice choice() const {
        // The second mount point lies inside the first, so a path under /disk belongs to both
        // drives and a test can see which one wins. The last argument is the folder that ~ leads
        // to.
        return FolderChoice({Drive{"/", {}}, Drive{root + "/disk", "DISK"}}, root + "/home");
    }

    // Must stay above root, whose initializer calls folder.path(): members are initialized in the
    // order they are declared.
    test::TempFolder folder{"choice"};
    std::string root = folder.path();
};

TEST_F(FolderChoiceTest, TypedPathsNameRawFolders) {
    FolderChoice picker = choice();
    // Sets the base for the relative cases below. The result is compared as text, so
    // "music/sub/.." must come back with the dots resolved and "~/music/" without its closing
    // slash.
    picker.show(root + "/home");
    const struct {
        std::string typed;
        std::string folder;
    } cases[] = {
        {root + "/home/music", root + "/home/music"},
        {"music/sub", root + "/home/music/sub"},
        {"music/sub/..", root + "/home/music"},
        {"~", root + "/home"},
        {"~/music/", root + "/home/music"},
        {"/", "/"},
        {"link", root + "/home/link"}, // a link to a folder is a folder
        // A Latin-1 name typed as it is shown, down to a folder inside it.
        {"Chanson \xc3\xa9t\xc3\xa9", root + "/home/Chanson \xe9t\xe9"},
        {root + "/home/Chanson \xc3\xa9t\xc3\xa9/inner", root + "/home/Chanson \xe9t\xe9/inner"},
        {root + "/home/Chanson \xe9t\xe9", root + "/home/Chanson \xe9t\xe9"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(picker.typedFolder(c.typed), c.folder) << c.typed;
}

TEST_F(FolderChoiceTest, TypedPathsThatAreNoFolderFail) {
    FolderChoice picker = choice();
    picker.show(root + "/home");
    // Code 2 is for a last name that does not exist in a folder that does. Code 3 is for a missing
    // parent, and also for a file standing where a folder is needed, whether last or midway.
    const struct {
        std::string typed;
        int code;
    } cases[] = {
        {"missing", 2},
        {"missing/deeper", 3},
        {"file.mid", 3},
        {"file.mid/x", 3},
    };
    for (const auto& c : cases) {
        try {
            picker.typedFolder(c.typed);
            ADD_FAILURE() << c.typed << " was accepted";
        } catch (const IoError& error) {
            EXPECT_EQ(error.code(), c.code) << c.typed;
        }
    }
}

TEST_F(FolderChoiceTest, DrivesRememberTheirFolderAndParentsStopAtTheTop) {
    FolderChoice picker = choice();
    // This folder is under both "/" and /disk. Index 1 shows that the deeper mount point is
    // chosen, and the first row is that drive's top rather than "/".
    picker.show(root + "/disk/songs");
    EXPECT_EQ(picker.driveIndex(), 1u);
    ASSERT_FALSE(picker.rows().empty());
    EXPECT_EQ(picker.rows().front().path, root + "/disk");

    // Nothing has been shown on drive 0 yet, so it opens at its mount point, while drive 1 later
    // returns to the folder it was left at.
    picker.showDrive(0);
    EXPECT_EQ(picker.folder(), "/");
    EXPECT_EQ(picker.driveIndex(), 0u);
    picker.showDrive(1);
    EXPECT_EQ(picker.folder(), root + "/disk/songs");

    EXPECT_TRUE(picker.showParent());
    EXPECT_EQ(picker.folder(), root + "/disk");
    EXPECT_FALSE(picker.showParent()); // the drive's top
    EXPECT_EQ(picker.folder(), root + "/disk");

    // The folder last shown on a drive is gone: its mount point instead.
    picker.show(root + "/disk/songs");
    // Switching away first makes /disk/songs the remembered folder of drive 1, so that its removal
    // is only noticed on the way back.
    picker.showDrive(0);
    fs::remove(root + "/disk/songs");
    picker.showDrive(1);
    EXPECT_EQ(picker.folder(), root + "/disk");
}

TEST_F(FolderChoiceTest, AFolderThatCannotBeShownLeavesTheViewAlone) {
    FolderChoice picker = choice();
    picker.show(root + "/home/music");
    const auto rows = picker.rows().size();
    EXPECT_THROW(picker.show(root + "/home/missing"), IoError);
    EXPECT_EQ(picker.folder(), root + "/home/music");
    EXPECT_EQ(picker.rows().size(), rows);
}

// A SoundFont picker lists the folder's .sf2 and .sf3 files (any case, links to files
// included) beside its folders; a folder picker lists none.
TEST_F(FolderChoiceTest, ASoundFontPickerListsSoundFontsOnly) {
    const std::string fonts = root + "/home/fonts";
    fs::create_directories(fonts + "/sub.sf2"); // a folder, listed as one
    // Near misses surround the three wanted names: a shorter ending, other digits or letters, .sf2
    // in the middle of a name, and a hidden file.
    for (const std::string name : {"b.sf2", "A.SF3", "piano \xe9.Sf2", "c.sf", "d.sf4", "e.sfz",
                                   "f.sf2.txt", ".hidden.sf2", "notes.txt", "x.mid"})
        std::ofstream(fonts + "/" + name) << "x";
    fs::create_symlink(fonts + "/b.sf2", fonts + "/link.sf2");
    // The target is never created. The name ends in .sf2, yet the list below leaves it out, and
    // typing it fails with code 2 like a missing file.
    fs::create_symlink(fonts + "/gone.sf2", fonts + "/dangling.sf2");

    FolderChoice fontPicker({Drive{"/", {}}}, root + "/home", FolderChoice::Files::SoundFonts);
    fontPicker.show(fonts);
    EXPECT_EQ(fontPicker.files().toVector(),
              (std::vector<std::string>{"A.SF3", "b.sf2", "link.sf2", "piano \xe9.Sf2"}));
    EXPECT_EQ(fontPicker.rows().back().name, "sub.sf2");
    fontPicker.showParent();
    EXPECT_TRUE(fontPicker.files().empty());

    FolderChoice folderPicker = choice();
    folderPicker.show(fonts);
    EXPECT_TRUE(folderPicker.files().empty());

    // Typed files: as typed folders are found; a folder or a missing file fails.
    fontPicker.show(fonts);
    // Code 2 means the file itself is missing, 3 that its parent folder is, and 5 that the name
    // belongs to a folder.
    const struct {
        std::string typed;
        std::string file; // empty: fails with `code`
        int code;
    } cases[] = {
        {"b.sf2", fonts + "/b.sf2", 0},
        {"piano \xc3\xa9.Sf2", fonts + "/piano \xe9.Sf2", 0}, // typed as shown
        {"~/fonts/A.SF3", fonts + "/A.SF3", 0},
        {"notes.txt", fonts + "/notes.txt", 0}, // any file may be typed
        {"missing.sf2", "", 2},
        {"nowhere/x.sf2", "", 3},
        {"sub.sf2", "", 5},
        {"dangling.sf2", "", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.typed);
        if (c.file.empty()) {
            try {
                fontPicker.typedFile(c.typed);
                ADD_FAILURE() << "no error";
            } catch (const IoError& error) {
                EXPECT_EQ(error.code(), c.code);
            }
        } else {
            EXPECT_EQ(fontPicker.typedFile(c.typed), c.file);
        }
    }
}

TEST_F(FolderChoiceTest, ShowFirstTakesTheFirstFolderThatCanBeShown) {
    FolderChoice picker = choice();
    // The empty and the missing path are passed over, giving index 2. "/" could be shown too but
    // comes later, so it must not be taken.
    EXPECT_EQ(picker.showFirst({"", root + "/missing", root + "/home/music", "/"}), 2u);
    EXPECT_EQ(picker.folder(), root + "/home/music");
    EXPECT_EQ(picker.showFirst({root + "/missing", ""}), std::nullopt);
    EXPECT_EQ(picker.folder(), root + "/home/music");
}

} // namespace
} // namespace sonvero
