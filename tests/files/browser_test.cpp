/*
 * Checks the browsing half of the file code against real temporary folders: which drives, folders
 * and MIDI files are listed and in what order, how paths, sizes and names are turned into text,
 * and which error code a failed read raises. The drive tests feed a made-up mount table and label
 * folder to listDrives, so results don't depend on the mounts of the machine. The fixtures build
 * their tree in SetUp, and other tests make a ScratchFolder of their own, so no files are shared
 * between tests. Names with bytes such as \xe9 recur because file names are handled as raw bytes
 * and decoded for display alone. The last error test forks a child under another user when run as
 * root, since root passes permission checks.
 */
#include "fileops_support.h"
#include "files/browser.h"
#include "files/ioerror.h"
#include "files/names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sonvero {
namespace {

// A mkdtemp folder, removed with all it holds at the end.
using ScratchFolder = testing::TempFolder;

// Creates the file or empties an existing one. The assertion needs a function returning void, and
// when it fails it leaves just this helper: the calling test goes on.
void writeFile(const std::string& path, const std::string& bytes = {}) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    ASSERT_TRUE(out) << path;
    out << bytes;
}

// Makes one level only, so a parent has to be created before its children. An existing folder
// counts as a failure.
void makeFolder(const std::string& path) {
    ASSERT_EQ(::mkdir(path.c_str(), 0755), 0) << path;
}

// The target is stored as written and need not exist. A relative one is resolved from the folder
// that holds the link, not from the current folder of the test.
void makeLink(const std::string& target, const std::string& link) {
    ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0) << link;
}

// ---- Drives

class DrivesTest : public ::testing::Test {
  protected:
    // Lays out a small imitation of the device folder, the label links and the mount table. The
    // relative links lead from by-label to dev, so both must sit side by side in tmp.
    void SetUp() override {
        makeFolder(tmp / "dev");
        makeFolder(tmp / "by-label");
        // Plain files stand in for block devices, giving the label links something to resolve to.
        // Three of them, sdc1, nvme0n1p3 and sde1, get no label, which covers drives shown without
        // brackets.
        for (const char* device : {"vda", "sdb1", "sdc1", "sdd1", "nvme0n1p3", "sde1"})
            writeFile(tmp / ("dev/" + std::string(device)));
        makeLink("../dev/vda", tmp / "by-label/System");
        // The doubled backslash puts the four characters \x20 into the link name, the way udev
        // writes a space in a label. The tests expect it back as "USB STICK".
        makeLink("../dev/sdb1", tmp / "by-label/USB\\x20STICK");
        makeLink("../dev/sdd1", tmp / "by-label/Data");
        const std::string dev = tmp / "dev/";
        // Mount tables write a space as \040 and a tab as \011, in octal, and both must be decoded
        // in the listed path. The sdb1 line appears twice on purpose, to show that a repeated
        // mount gives one drive. The kernel file systems, the tmpfs mounts and the autofs entry
        // under /media are there to be left out.
        writeFile(tmp / "mounts", "proc /proc proc rw,nosuid 0 0\n"
                                  "sysfs /sys sysfs rw 0 0\n"
                                  "devtmpfs /dev devtmpfs rw 0 0\n"
                                  "rootfs / rootfs rw 0 0\n" +
                                      dev +
                                      "vda / ext4 rw,relatime 0 0\n"
                                      "tmpfs /run tmpfs rw 0 0\n"
                                      "cgroup2 /sys/fs/cgroup cgroup2 rw 0 0\n"
                                      "securityfs /sys/kernel/security securityfs rw 0 0\n" +
                                      dev + "sdb1 /media/user/USB\\040STICK vfat rw 0 0\n" + dev +
                                      "sdb1 /media/user/USB\\040STICK vfat rw 0 0\n" + dev +
                                      "sdc1 /run/media/anna/Disk\\011Two ext4 rw 0 0\n" + dev +
                                      "sdd1 /mnt/x ntfs3 rw 0 0\n"
                                      "tmpfs /mnt/scratch tmpfs rw 0 0\n"
                                      "systemd-1 /media/auto autofs rw 0 0\n"
                                      "binfmt_misc /proc/sys/fs/binfmt_misc binfmt_misc rw 0 0\n" +
                                      dev + "nvme0n1p3 /home ext4 rw 0 0\n" + dev +
                                      "sde1 /srv/data ext4 rw 0 0\n");
    }

    // Goes through text() so that one string comparison covers mount point, label and order
    // together.
    std::vector<std::string> texts(const std::string& home) const {
        std::vector<std::string> out;
        for (const Drive& drive : listDrives(tmp / "mounts", home, tmp / "by-label"))
            out.push_back(drive.text());
        return out;
    }

    ScratchFolder tmp;
};

TEST_F(DrivesTest, PicksRootHomeAndMediaOnce) {
    // /home is listed because the home folder lies on it, while /srv/data is an ordinary mount
    // outside the media folders and stays out. The systemd-1 entry shows that a place under /media
    // is not enough: its autofs type rules it out.
    const std::vector<std::string> expected = {
        "/ [System]",
        "/home",
        "/media/user/USB STICK [USB STICK]",
        "/mnt/x [Data]",
        "/run/media/anna/Disk\tTwo",
    };
    EXPECT_EQ(texts("/home/anna"), expected);
}

TEST_F(DrivesTest, HomeFileSystemFollowsTheHomeFolder) {
    struct Case {
        std::string home;
        std::vector<std::string> extra; // besides "/" and the media
    };
    // Each home is matched to the longest mount point on its way, by whole path parts.
    // "/srv/data/me/" also carries a trailing slash, which must not disturb the match.
    const Case cases[] = {
        {"/root", {}},                         // home on the root file system
        {"/homework/me", {}},                  // "/home" is no folder on its way
        {"/srv/data/me/", {"/srv/data"}},      // a file system of its own outside /home
        {"/media/user/USB STICK/me", {}},      // already listed as media
        {"/mnt/scratch/me", {"/mnt/scratch"}}, // tmpfs holding home is still its home
    };
    for (const Case& c : cases) {
        std::vector<std::string> expected = {"/ [System]"};
        for (const std::string& text : c.extra)
            expected.push_back(text);
        for (const char* media :
             {"/media/user/USB STICK [USB STICK]", "/mnt/x [Data]", "/run/media/anna/Disk\tTwo"})
            expected.push_back(media);
        // Sorting starts after the first element because "/" leads the list. The extra entry then
        // falls into place by bytes: "/mnt/scratch" goes before "/mnt/x [Data]", and "/srv/data"
        // goes last.
        std::sort(expected.begin() + 1, expected.end());
        EXPECT_EQ(texts(c.home), expected) << c.home;
    }
}

TEST_F(DrivesTest, MissingMountTableAndLabelsStillGiveRoot) {
    // Neither path exists under tmp. The root entry must not depend on the table being readable,
    // and without a label its text has no brackets.
    const auto drives = listDrives(tmp / "no-mounts", "/root", tmp / "no-labels");
    ASSERT_EQ(drives.size(), 1u);
    EXPECT_EQ(drives[0].text(), "/");
}

TEST(Drives, IndexForFolderTakesLongestMountOnTheWay) {
    const std::vector<Drive> drives = {
        {"/", ""}, {"/home", ""}, {"/media/user/USB STICK", "USB STICK"}, {"/mnt/x", ""}};
    // "/homework" and "/media/user/USB STICKY" begin with the characters of a mount point but not
    // with its whole last part, so both fall back to index 0, the root.
    const std::pair<std::string, std::size_t> cases[] = {
        {"/", 0},
        {"/usr/share", 0},
        {"/home", 1},
        {"/home/anna/midi", 1},
        {"/homework", 0},
        {"/media/user/USB STICK", 2},
        {"/media/user/USB STICK/songs", 2},
        {"/media/user/USB STICKY", 0},
        {"/mnt/x/y", 3},
    };
    for (const auto& [folder, index] : cases)
        EXPECT_EQ(driveIndexFor(drives, folder), index) << folder;
}

TEST(Drives, TextKeepsCaseAndBytes) {
    // The extra parentheses keep the commas inside the braces from being read as separate macro
    // arguments.
    EXPECT_EQ((Drive{"/media/Anna/Usb", "My Music"}.text()), "/media/Anna/Usb [My Music]");
    EXPECT_EQ((Drive{"/mnt/\xe9t\xe9", ""}.text()), "/mnt/\xe9t\xe9");
}

// ---- MIDI files

TEST(MidiListing, ListsRegularMidiFilesWithBytesIntactSortedIgnoringCase) {
    ScratchFolder dir;
    // 251 letters and the 4 characters of ".MID" make 255 bytes, the usual Linux limit for one
    // name.
    const std::string longName = std::string(251, 'a') + ".MID"; // 255 bytes, the longest
    const std::vector<std::string> listed = {
        "song.mid",      "SONG.MID",    "Song.Mid",  "\xe9t\xe9.mid",
        "new\nline.mid", "quote\".mid", "-dash.mid", longName,
    };
    for (const std::string& name : listed)
        writeFile(dir / name, "MThd");
    // Near misses: a longer or shorter extension, a hidden file, and names that end in "mid"
    // without the dot.
    for (const char* name : {"x.midi", ".hidden.mid", "notes.txt", "amid", "mid", "song.mi"})
        writeFile(dir / name);
    makeFolder(dir / "x.mid");
    makeFolder(dir / ".mid");
    // A link is judged by what it leads to: the one to a regular file is listed, while the
    // dangling one and the one to a folder are not.
    makeLink("song.mid", dir / "link.mid");
    makeLink("gone.mid", dir / "dangling.mid");
    makeLink("x.mid", dir / "folderlink.mid");
    // A pipe has a matching name but is no regular file. Opening it for reading to find out would
    // block until a writer came.
    ASSERT_EQ(::mkfifo((dir / "pipe.mid").c_str(), 0644), 0);

    // Names equal but for case are ordered by their bytes, so "SONG.MID" precedes "Song.Mid",
    // which precedes "song.mid". The byte \xe9 sorts after the ASCII letters, which requires bytes
    // to be compared as unsigned.
    const std::vector<std::string> expected = {
        "-dash.mid", longName,   "link.mid", "new\nline.mid", "quote\".mid",
        "SONG.MID",  "Song.Mid", "song.mid", "\xe9t\xe9.mid",
    };
    EXPECT_EQ(listMidiFiles(dir.path()), expected);
}

TEST(MidiListing, LargeFolderKeepsOnlyMidiFilesInOrder) {
    ScratchFolder dir;
    std::vector<std::string> expected;
    char name[32];
    for (int i = 0; i < 10000; ++i) {
        // One name in five is a MIDI name. Those numbers are multiples of 5, alternately even and
        // odd, so the case alternates too: 0 gives "track00000.MID" and 5 gives "Track00005.mid".
        switch (i % 5) {
        case 0: // MIDI names, the extension in either case
            std::snprintf(name, sizeof name, i % 2 ? "Track%05d.mid" : "track%05d.MID", i);
            expected.push_back(name);
            break;
        case 1:
            std::snprintf(name, sizeof name, "track%05d.txt", i);
            break;
        case 2:
            std::snprintf(name, sizeof name, "track%05d.midi", i);
            break;
        case 3:
            std::snprintf(name, sizeof name, ".track%05d.mid", i);
            break;
        case 4:
            std::snprintf(name, sizeof name, "track%05d.wav", i);
            break;
        }
        writeFile(dir / name);
    }
    // Folders with a MIDI extension test the type check at scale; if they slipped in, the count
    // below would be 2050.
    for (int i = 0; i < 50; ++i)
        makeFolder(dir / ("folder" + std::to_string(i) + ".mid"));

    const auto files = listMidiFiles(dir.path());
    // 10000 files divided by 5 kinds leaves 2000. Stopping here on a mismatch avoids printing two
    // huge lists.
    ASSERT_EQ(files.size(), 2000u);
    // Case is ignored: "track00000.MID" sorts between "Track..." names by number.
    std::sort(expected.begin(), expected.end(), [](const std::string& a, const std::string& b) {
        // "Track" and "track" both have 5 letters, so the five digits start at offset 5:
        // "Track00005.mid" is compared as "00005".
        return a.substr(5, 5) < b.substr(5, 5);
    });
    EXPECT_EQ(files, expected);
}

TEST(MidiListing, EmptyFolderGivesNoFiles) {
    ScratchFolder dir;
    EXPECT_TRUE(listMidiFiles(dir.path()).empty());
}

// ---- Folders

class FoldersTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Parents come before children because makeFolder creates a single level.
        for (const char* folder : {"a", "a/b", "a/b/c", "a/b/Zeta", "a/b/alpha", "a/b/Beta",
                                   "a/b/.hidden", "a/b/\xe9t\xe9"})
            makeFolder(tmp / folder);
        writeFile(tmp / "a/b/file.mid");
        // The target "c" means a/b/c, so this link counts as a subfolder. The next one leads to a
        // file and must not appear.
        makeLink("c", tmp / "a/b/link");
        makeLink("file.mid", tmp / "a/b/filelink");
    }
    ScratchFolder tmp;
};

TEST_F(FoldersTest, SubfoldersSortedWithoutHiddenOnes) {
    // "alpha" before "Beta" and "link" before "Zeta" show that case is ignored; plain byte order
    // would put the capitals first.
    const std::vector<std::string> expected = {"alpha", "Beta", "c", "link", "Zeta", "\xe9t\xe9"};
    EXPECT_EQ(readFolder(tmp / "a/b", ListedFiles::None).subfolders, expected);
}

TEST_F(FoldersTest, RowsRunFromMountPointToSubfolders) {
    const std::string b = tmp / "a/b";
    // The folder is passed with a trailing slash, yet the rows must carry paths without it.
    const auto rows = folderRows(tmp.path(), b + "/");
    // The fields are path, name, depth and whether the row is the current folder. The top row uses
    // its full path as its name. Below it come the folders on the way down, then the children of
    // the current folder, one level deeper than it.
    const std::vector<FolderRow> expected = {
        {tmp.path(), tmp.path(), 0, false},
        {tmp / "a", "a", 1, false},
        {b, "b", 2, true},
        {b + "/alpha", "alpha", 3, false},
        {b + "/Beta", "Beta", 3, false},
        {b + "/c", "c", 3, false},
        {b + "/link", "link", 3, false},
        {b + "/Zeta", "Zeta", 3, false},
        {b + "/\xe9t\xe9", "\xe9t\xe9", 3, false},
    };
    ASSERT_EQ(rows.size(), expected.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        EXPECT_EQ(rows[i].path, expected[i].path) << i;
        EXPECT_EQ(rows[i].name, expected[i].name) << i;
        EXPECT_EQ(rows[i].depth, expected[i].depth) << i;
        EXPECT_EQ(rows[i].current, expected[i].current) << i;
    }
}

TEST_F(FoldersTest, MountPointItselfIsCurrentWhenShown) {
    const auto rows = folderRows(tmp.path(), tmp.path());
    // One row for the mount point and one for "a". Deeper folders such as a/b are not opened up.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].name, tmp.path());
    EXPECT_TRUE(rows[0].current);
    EXPECT_EQ(rows[1].path, tmp / "a");
    EXPECT_EQ(rows[1].depth, 1);
}

TEST_F(FoldersTest, FolderOutsideMountPointStartsAtRoot) {
    // The mount point given is not on the way to the folder, so the rows must start from "/"
    // instead of failing.
    const auto rows = folderRows("/media/elsewhere", tmp / "a");
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0].path, "/");
    EXPECT_EQ(rows[0].name, "/");
    const auto current = std::find_if(rows.begin(), rows.end(), [](auto& r) { return r.current; });
    ASSERT_NE(current, rows.end());
    EXPECT_EQ(current->path, tmp / "a");
    // Cuts the first part out of the temporary path. For "/tmp/abc" the second slash is at 4, so 3
    // characters from offset 1 give "tmp" and the expected row is "/tmp".
    EXPECT_EQ(rows[1].path, "/" + tmp.path().substr(1, tmp.path().find('/', 1) - 1));
    // The subfolders follow directly after the current row, and "a" has just one.
    EXPECT_EQ((current + 1)->path, tmp / "a/b");
}

TEST(Paths, NormalizeFolder) {
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    const std::string here = cwd;
    // Normalizing works on the text, so the folders need not exist. Repeated slashes collapse,
    // ".." stops at the root, and an empty path means the current folder. Spaces inside a part are
    // kept, since they belong to the name.
    const std::pair<std::string, std::string> cases[] = {
        {"/", "/"},
        {"/music/", "/music"},
        {"//music//old///", "/music/old"},
        {"/music/./old/../new", "/music/new"},
        {"/..", "/"},
        {"/a/../..", "/"},
        {"", here},
        {"rel/dir", here == "/" ? "/rel/dir" : here + "/rel/dir"},
        {"/\xe9t\xe9/ x ", "/\xe9t\xe9/ x "},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(normalizeFolder(in), out) << in;
}

TEST(Paths, JoinPathAddsOneSlash) {
    const std::tuple<std::string, std::string, std::string> cases[] = {
        {"/", "SONG.MID", "/SONG.MID"},
        {"/music", "SONG.MID", "/music/SONG.MID"},
        {"/music/", "SONG.MID", "/music/SONG.MID"},
        {"/m\xe9", "\xe9t\xe9.mid", "/m\xe9/\xe9t\xe9.mid"},
    };
    for (const auto& [folder, name, path] : cases)
        EXPECT_EQ(joinPath(folder, name), path);
}

// ---- Size display

TEST(SizeDisplay, RegularFileSizeIncludingPastTwoGiB) {
    ScratchFolder dir;
    writeFile(dir / "empty.mid");
    writeFile(dir / "some.mid", std::string(1234567, 'x'));
    // 4294967301, just past what 32 bits hold. A size cut to 32 bits would come out as 5.
    const std::uint64_t huge = (std::uint64_t{1} << 32) + 5;
    {
        const int fd = ::open((dir / "huge.mid").c_str(), O_CREAT | O_WRONLY, 0644);
        ASSERT_GE(fd, 0);
        // Sets the length without writing data, so the file has its full size at once.
        ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(huge)), 0); // sparse, takes no room
        ::close(fd);
    }
    makeLink("some.mid", dir / "link.mid");
    makeFolder(dir / "folder.mid");

    EXPECT_EQ(regularFileSize(dir / "empty.mid"), std::uint64_t{0});
    EXPECT_EQ(regularFileSize(dir / "some.mid"), std::uint64_t{1234567});
    EXPECT_EQ(regularFileSize(dir / "huge.mid"), huge);
    // The size is that of the file the link leads to; the link's own size would be 8, the length
    // of "some.mid".
    EXPECT_EQ(regularFileSize(dir / "link.mid"), std::uint64_t{1234567});
    // No value means there is no regular file to measure, which differs from the 0 of an empty
    // file.
    EXPECT_EQ(regularFileSize(dir / "folder.mid"), std::nullopt);
    EXPECT_EQ(regularFileSize(dir / "gone.mid"), std::nullopt);
}

TEST(SizeDisplay, GroupDigits) {
    // One character each, but two and three bytes long in UTF-8, so the separator's length has to
    // be counted in characters.
    const std::string nbsp = "\xc2\xa0", narrowNbsp = "\xe2\x80\xaf";
    // Groups are counted from the right, so 100000 becomes "100,000" with no leading separator. An
    // empty separator turns grouping off, while one longer than a character is replaced by the
    // comma. The last value is the largest that 64 bits hold.
    const std::tuple<std::uint64_t, std::string, std::string> cases[] = {
        {0, ",", "0"},
        {999, ",", "999"},
        {1000, ",", "1,000"},
        {1234567, ",", "1,234,567"},
        {1234567, ".", "1.234.567"},
        {1234567, " ", "1 234 567"},
        {1234567, nbsp, "1" + nbsp + "234" + nbsp + "567"},
        {1234567, narrowNbsp, "1" + narrowNbsp + "234" + narrowNbsp + "567"},
        {1234567, "''", "1,234,567"},        // two characters: the comma
        {1234567, nbsp + nbsp, "1,234,567"}, // two characters in four bytes
        {1234567, "", "1234567"},
        {(std::uint64_t{1} << 32) + 5, ",", "4,294,967,301"},
        {100000, ",", "100,000"},
        {18446744073709551615u, ".", "18.446.744.073.709.551.615"},
    };
    for (const auto& [value, separator, text] : cases)
        EXPECT_EQ(groupDigits(value, separator), text) << value << " '" << separator << "'";
}

TEST(SizeDisplay, LabelTextInBothLanguages) {
    EXPECT_EQ(sizeLabelText("Size : ", 0, ",", " bytes"), "Size : \n0 bytes");
    EXPECT_EQ(sizeLabelText("Size : ", 1234567, ",", " bytes"), "Size : \n1,234,567 bytes");
    // The expected text is split into pieces because a hex escape takes in as many hex digits as
    // follow: "\xaf234" in one literal would be read as a single oversized escape.
    EXPECT_EQ(sizeLabelText("Taille : ", 1234567, "\xe2\x80\xaf", " octets"),
              "Taille : \n1\xe2\x80\xaf"
              "234\xe2\x80\xaf"
              "567 octets");
}

// ---- I/O errors

TEST(IoErrors, MessagesFollowTheCode) {
    // Codes with no wording of their own, here 19, 32 and 0, fall back to "I/O error" and the
    // number.
    const std::pair<int, std::string> cases[] = {
        {2, "File not found"},
        {3, "Invalid filename"},
        {4, "Too many open files"},
        {5, "File access denied"},
        {100, "Read beyond end of file"},
        {101, "Disk full"},
        {106, "Invalid numeric input"},
        {19, "I/O error 19"},
        {32, "I/O error 32"},
        {0, "I/O error 0"},
    };
    for (const auto& [code, message] : cases) {
        EXPECT_EQ(ioErrorMessage(code), message);
        EXPECT_EQ(IoError(code).what(), message);
        EXPECT_EQ(IoError(code).code(), code);
    }
}

TEST(IoErrors, ErrnoMapsOntoCodesAndMessages) {
    ScratchFolder dir;
    const std::string inExisting = dir / "missing.mid";
    const std::string inMissing = dir / "nofolder/missing.mid";
    struct Case {
        int err;
        std::string path;
        int code;
        std::string message;
    };
    // ENOENT alone is ambiguous, so the path decides: code 2 if the parent folder exists, 3 if it
    // is missing too. For "nofolder/" the trailing slash is not a further level, so its parent is
    // the existing scratch folder and the code is 2. Message and code are checked separately
    // because on Linux EIO is 5 and must read "I/O error 5", although table code 5 reads "File
    // access denied".
    const Case cases[] = {
        {ENOENT, inExisting, 2, "File not found"},
        {ENOENT, inMissing, 3, "Invalid filename"},
        {ENOENT, dir / "nofolder/", 2, "File not found"},
        {ENOENT, "", 2, "File not found"},
        {ENOTDIR, inExisting, 3, "Invalid filename"},
        {EMFILE, "", 4, "Too many open files"},
        {ENFILE, "", 4, "Too many open files"},
        {EACCES, "", 5, "File access denied"},
        {EPERM, "", 5, "File access denied"},
        {EISDIR, "", 5, "File access denied"},
        {ENOSPC, "", 101, "Disk full"},
        {EDQUOT, "", 101, "Disk full"},
        {EROFS, "", 19, "I/O error 19"},
        {EBUSY, "", 32, "I/O error 32"},
        {ETXTBSY, "", 32, "I/O error 32"},
        // Errnos without a code keep their own number, also where it is a table code.
        {EIO, "", EIO, "I/O error " + std::to_string(EIO)},
        {EINTR, "", EINTR, "I/O error " + std::to_string(EINTR)},
        {ENETUNREACH, "", ENETUNREACH, "I/O error " + std::to_string(ENETUNREACH)},
        {ENAMETOOLONG, "", ENAMETOOLONG, "I/O error " + std::to_string(ENAMETOOLONG)},
    };
    for (const Case& c : cases) {
        // Adds the errno and path to failures inside this pass, which would otherwise not tell
        // which case they came from.
        SCOPED_TRACE(std::to_string(c.err) + " " + c.path);
        EXPECT_EQ(ioCodeFromErrno(c.err, c.path), c.code);
        try {
            throwIoError(c.err, c.path);
        } catch (const IoError& e) {
            EXPECT_EQ(e.code(), c.code);
            EXPECT_EQ(std::string(e.what()), c.message);
        }
    }
}

// Each way into a folder, so all raise the same error.
const std::pair<const char*, std::function<void(const std::string&)>> folderReaders[] = {
    {"listMidiFiles", [](const std::string& f) { (void)listMidiFiles(f); }},
    {"readFolder", [](const std::string& f) { (void)readFolder(f, ListedFiles::None); }},
    {"folderRows", [](const std::string& f) { (void)folderRows("/", f); }},
};

// Returns 0 when nothing was thrown, so 0 must never be a raised code here. Exceptions of other
// types pass through to the caller.
int codeRaisedBy(const std::function<void(const std::string&)>& read, const std::string& folder) {
    try {
        read(folder);
    } catch (const IoError& e) {
        return e.code();
    }
    return 0;
}

TEST(IoErrors, FolderThatCannotBeReadRaisesItsCode) {
    ScratchFolder dir;
    writeFile(dir / "file.mid");
    // "gone" is missing from an existing folder, so 2; "gone/deeper" lacks its parent as well, so
    // 3; a file used as a folder also gives 3.
    const std::pair<std::string, int> cases[] = {
        {dir / "gone", 2},
        {dir / "gone/deeper", 3},
        {dir / "file.mid", 3},
    };
    for (const auto& [name, read] : folderReaders) {
        for (const auto& [folder, code] : cases)
            EXPECT_EQ(codeRaisedBy(read, folder), code) << name << " " << folder;
        // A readable folder raises nothing, which shows that the codes above come from the folders
        // and not from the readers.
        EXPECT_EQ(codeRaisedBy(read, dir.path()), 0) << name;
    }
}

// A folder that cannot be read, or that can be read but not entered (its files out of reach),
// cannot be entered at all.
TEST(IoErrors, FolderWithoutReadOrEnterRightIsAccessDenied) {
    ScratchFolder dir;
    // mkdtemp makes a folder that its owner alone may enter. Without this, the other user used
    // below would be stopped here, and even mode 0555 would look denied.
    ASSERT_EQ(::chmod(dir.path().c_str(), 0755), 0);
    const std::pair<mode_t, int> modes[] = {
        {0, 5},    // neither
        {0444, 5}, // read, not enter
        {0111, 5}, // enter, not read
        {0555, 0}, // both
    };
    for (const auto& [mode, code] : modes) {
        // to_string writes the mode in decimal, so 0444 gives the folder name "mode292".
        const std::string folder = dir / ("mode" + std::to_string(mode));
        makeFolder(folder);
        // The file must be written before the mode is reduced: none of these modes allows creating
        // one for an ordinary user.
        writeFile(folder + "/song.mid");
        ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
        for (const auto& [name, read] : folderReaders) {
            if (::geteuid() != 0) {
                EXPECT_EQ(codeRaisedBy(read, folder), code) << name << " " << std::oct << mode;
                continue;
            }
            // Root reads and enters any folder: another user does it in a child process.
            const pid_t child = ::fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                // The group is changed first, because after setuid the process no longer has the
                // right to change it. 99 is none of the expected codes, so a failed switch shows
                // up as a mismatch in the parent. _exit ends the child without running
                // destructors, which would otherwise remove the scratch folder the parent still
                // uses.
                if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                    ::_exit(99);
                ::_exit(codeRaisedBy(read, folder));
            }
            int status = 0;
            ASSERT_EQ(::waitpid(child, &status, 0), child);
            // A child killed by a signal has no exit status to compare. The code travels as that
            // status, which keeps 8 bits, enough for the values expected here.
            ASSERT_TRUE(WIFEXITED(status));
            EXPECT_EQ(WEXITSTATUS(status), code) << name << " " << std::oct << mode;
        }
    }
}

// ---- Names

TEST(NameDisplay, DisplayNameDecodesOnlyWhatIsNotUtf8) {
    // A name that is valid UTF-8 is kept; one bad sequence makes the whole name be read byte by
    // byte as cp1252. So \xed\xa0\x80 becomes three characters: í, a no-break space and €. Bytes
    // that cp1252 leaves unassigned become the control character of the same number, so 0x81 gives
    // U+0081.
    const std::pair<std::string, std::string> cases[] = {
        {"song.mid", "song.mid"},
        {"\xc3\xa9t\xc3\xa9.mid", "\xc3\xa9t\xc3\xa9.mid"},               // UTF-8 kept
        {"\xf0\x9f\x8e\xb5.mid", "\xf0\x9f\x8e\xb5.mid"},                 // four-byte UTF-8 kept
        {"\xe9t\xe9.mid", "\xc3\xa9t\xc3\xa9.mid"},                       // Latin-1
        {"\x80 \x92 \x9f.mid", "\xe2\x82\xac \xe2\x80\x99 \xc5\xb8.mid"}, // cp1252 0x80-0x9F
        {"\x81\x8d", "\xc2\x81\xc2\x8d"},                                 // unassigned in cp1252
        {"\xc3\x28", "\xc3\x83("},                                        // broken sequence
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                                 // overlong form
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},                 // surrogate
        {"\xc3", "\xc3\x83"},                                             // cut short
        {"", ""},
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(displayName(bytes), shown) << bytes;
}

TEST(NameDisplay, AsciiUpperLeavesOtherBytes) {
    EXPECT_EQ(asciiUpper("song-1.mid"), "SONG-1.MID");
    EXPECT_EQ(asciiUpper("\xc3\xa9t\xc3\xa9.mid"), "\xc3\xa9T\xc3\xa9.MID"); // é stays é
    EXPECT_EQ(asciiUpper("\xe9t\xe9"), "\xe9T\xe9");
    // '[' follows 'Z', '`' precedes 'a' and '{' follows 'z', so these catch a letter range that is
    // off by one.
    EXPECT_EQ(asciiUpper("\xe0\xff[`{"), "\xe0\xff[`{");
}

TEST(NameDisplay, LessIgnoringCaseIsAStrictOrder) {
    std::vector<std::string> names = {"b", "B", "a.mid", "A.MID", "ab", "_x", "Z", "\xe9", "", "a"};
    std::sort(names.begin(), names.end(), lessIgnoringCase);
    // '_' lies between the capitals and the small letters in ASCII, so "_x" ahead of "a" shows
    // that letters are compared as lower case; in upper case it would come after "Z". Names equal
    // but for case fall back to byte order, which makes the result the same for any input order.
    const std::vector<std::string> expected = {"",   "_x", "a", "A.MID", "a.mid",
                                               "ab", "B",  "b", "Z",     "\xe9"};
    EXPECT_EQ(names, expected);
    // std::sort requires that no element be less than itself; a comparison like <= would break
    // that and make the sort undefined.
    for (const auto& a : names)
        EXPECT_FALSE(lessIgnoringCase(a, a));
}

} // namespace
} // namespace sonvero
