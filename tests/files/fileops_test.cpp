/*
 * Runs the copy, path and trash functions against real files in a temporary folder and checks what
 * is left at the source, at the destination name and beside it. CopyTest supplies the two folders
 * and a recording progress object, and parameterized fixtures derived from it run one test body
 * over a table of cases. A case carries a function that arranges the file system, so it has to run
 * before the copy, and where the system does not allow the arrangement the test skips. Failures
 * are judged by the IoError code, by untouched old bytes and by the absence of a leftover
 * temporary name.
 */
#include "files/fileops.h"

#include "fileops_support.h"
#include "files/ioerror.h"
#include "files/trash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <stdexcept>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <vector>

namespace sonvero {
namespace {

using testing::entries;
using testing::exists;
using testing::patternBytes;
using testing::readBytes;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeBytes;

// Keeps what the window's progress bar would be told.
struct RecordingProgress : CopyProgress {
    // Calls are stored in order rather than summed, so a test can tell one begin from two and can
    // check that advance reports a running total instead of the size of a step.
    std::vector<std::uint64_t> begins;
    std::vector<std::uint64_t> advances;
    // Counted so that a test can demand exactly one end, also when the copy throws, and none when
    // the copy turns out to have nothing to do.
    int ends = 0;
    void begin(std::uint64_t total) override { begins.push_back(total); }
    void advance(std::uint64_t written) override { advances.push_back(written); }
    void end() override { ++ends; }
};

// An existing destination gives way by one rename.
const CopyOptions replacing{OldDestination::DeleteForGood, nullptr, false, {}};

// Looks at the prefix alone, which is wider than isTemporaryName: ".sonvero-Abandon" counts here
// although it is one letter short of a temporary name. Calling rfind with position 0 makes it a
// starts-with test, because a match can then begin nowhere but at the first character.
bool hasTemporaryFile(const std::string& folder) {
    const auto names = entries(folder);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.rfind(".sonvero-", 0) == 0; });
}

// The root folder is the edge case: "/" already ends in a slash, so joining it with "song.mid" has
// to give "/song.mid" and not "//song.mid".
TEST(PathHelpers, TrailingSlashAndDestination) {
    EXPECT_EQ(WithTrailingBackslash("/"), "/");
    EXPECT_EQ(WithTrailingBackslash("/home/MIDI"), "/home/MIDI/");
    EXPECT_EQ(WithTrailingBackslash("/home/MIDI/"), "/home/MIDI/");
    EXPECT_EQ(destinationPath("/", "/a/song.mid"), "/song.mid");
    EXPECT_EQ(destinationPath("/b", "/a/song.mid"), "/b/song.mid");
    EXPECT_EQ(destinationPath("/b/", "/a/x\\y.mid"), "/b/x\\y.mid"); // a backslash is a letter
}

// The link counts as a regular file because the question is asked about what it leads to, while a
// folder with a .mid name does not.
TEST(PathHelpers, RegularFileExistsIgnoresFolders) {
    TempFolder tmp;
    writeBytes(tmp / "song.mid", "x");
    ::mkdir((tmp / "folder.mid").c_str(), 0755);
    ::symlink((tmp / "song.mid").c_str(), (tmp / "link.mid").c_str());
    EXPECT_TRUE(regularFileExists(tmp / "song.mid"));
    EXPECT_TRUE(regularFileExists(tmp / "link.mid"));
    EXPECT_FALSE(regularFileExists(tmp / "folder.mid"));
    EXPECT_FALSE(regularFileExists(tmp / "missing.mid"));
}

// Source folder src/ with song.mid, destination folder dst/.
class CopyTest : public ::testing::Test {
  public:
    // Creates the folders but no song.mid, because several tests put something other than a plain
    // file at the source name or need the destination to be absent.
    void SetUp() override {
        ::mkdir(src().c_str(), 0755);
        ::mkdir(dst().c_str(), 0755);
    }
    std::string src() const { return tmp / "src"; }
    std::string dst() const { return tmp / "dst"; }
    // Source and destination share the file name, so a test may pass either destination() or
    // destinationPath(folder, source()) and mean the same kind of target.
    std::string source() const { return src() + "/song.mid"; }
    std::string destination() const { return dst() + "/song.mid"; }

    // Public like the rest of the fixture, since the case tables reach it through a CopyTest
    // reference from lambdas that are not members.
    TempFolder tmp;
    RecordingProgress progress;
};

// One row of the fault matrix. The last two members have defaults that describe the plain outcome:
// the source is still there and no regular file exists at the destination.
struct FaultCase {
    const char* name;
    int code;
    // Matters for the full drive, where 3 MB must not fit on 1 MB; the other rows need just enough
    // content to compare afterwards.
    std::size_t sourceSize;
    // Prepares the fault; returns a reason to skip when the system does not allow it.
    std::function<std::optional<std::string>(CopyTest&)> setup;
    // False for the one row whose setup removes the source itself, since there is then nothing to
    // read back.
    bool sourceRemains = true;
    std::optional<std::string> oldDestination; // an existing destination that must survive
};

// The test library finds this overload by its argument type and prints the case name in messages
// instead of the raw bytes of the structure.
void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

// Each fault with the unnamed temporary file where the file system has one, and with a named one.
class CopyFaultTest : public CopyTest,
                      public ::testing::WithParamInterface<std::tuple<FaultCase, bool>> {};

// The source is written before setup runs, because one setup unlinks it and others change
// permissions or mounts. After the copy has thrown, the test checks the error, the progress calls,
// both files and the destination folder, in that order.
TEST_P(CopyFaultTest, FailsCleanly) {
    const FaultCase& fault = std::get<0>(GetParam());
    CopyOptions options = replacing;
    // The flag is set on a copy of the shared options, so the constant used by the other tests
    // keeps its value.
    options.namedTemporary = std::get<1>(GetParam());
    const std::string content = patternBytes(fault.sourceSize);
    writeBytes(source(), content);
    if (auto skip = fault.setup(*this))
        GTEST_SKIP() << *skip;

    // FAIL returns from the test body instead of throwing, so a copy that wrongly succeeds is
    // reported once and the checks below are not reached.
    try {
        copyFileWithProgress(source(), destination(), progress, options);
        FAIL() << "copy did not fail";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), fault.code);
        // The exception text has to be the standard message for its code, so whoever shows
        // e.what() and whoever looks the message up by code say the same thing.
        EXPECT_EQ(std::string(e.what()), ioErrorMessage(fault.code));
    }
    // The progress bar has to be closed on the failure path too, or the window would keep showing
    // a copy that is over.
    EXPECT_EQ(progress.ends, 1);
    if (fault.sourceRemains) {
        EXPECT_EQ(readBytes(source()), content);
    }
    if (fault.oldDestination) {
        EXPECT_EQ(readBytes(destination()), *fault.oldDestination);
    } else {
        // Asks for a regular file rather than for any entry, because the FolderOfDestinationName
        // row leaves its own folder at that name and that is the right result.
        EXPECT_FALSE(regularFileExists(destination()));
    }
    // The row that removes the destination folder leaves nothing to list, so the search for a
    // leftover is made when the folder still exists.
    if (exists(dst())) {
        EXPECT_FALSE(hasTemporaryFile(dst()));
    }
}

// Differs from the pattern content of the sources, so a comparison tells an untouched old file
// from a replaced or partly written one.
const std::string oldBytes = "old destination";

// The destination folder on a 1 MB drive of its own, an old destination already on it.
std::optional<std::string> smallDestinationDrive(CopyTest& t) {
    // The mount has to come first: it hides whatever the folder held before, so an old file
    // written earlier would not be on the small drive.
    if (auto skip = t.tmp.mountTmpfs(t.dst(), "size=1m"))
        return skip;
    writeBytes(t.destination(), oldBytes);
    return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Matrix, CopyFaultTest,
    ::testing::Combine(::testing::Values(FaultCase{"SourceVanished", 2, 1000,
                                                   [](CopyTest& t) -> std::optional<std::string> {
                                                       ::unlink(t.source().c_str());
                                                       // An empty optional means the fault is in place and
                                                       // the test goes on; a string would be the reason
                                                       // shown when it skips.
                                                       return std::nullopt;
                                                   },
                                                   false, std::nullopt},
                                         FaultCase{"DestinationFolderRemoved", 3, 1000,
                                                   [](CopyTest& t) -> std::optional<std::string> {
                                                       ::rmdir(t.dst().c_str());
                                                       return std::nullopt;
                                                   },
                                                   true, std::nullopt},
                                         FaultCase{"ReadOnlyDestinationFolder", 5, 1000,
                                                   [](CopyTest& t) -> std::optional<std::string> {
                                                       ::chmod(t.dst().c_str(), 0555);
                                                       return std::nullopt;
                                                   },
                                                   true, std::nullopt},
                                         FaultCase{"ReadOnlyDestinationFile", 5, 5000,
                                                   [](CopyTest& t) -> std::optional<std::string> {
                                                       // The old file is written while it is still writable
                                                       // and then set to 0444. A rename needs write
                                                       // permission on the folder alone, so this row
                                                       // demands that the copy refuses a read-only file by
                                                       // itself.
                                                       auto& f = t;
                                                       writeBytes(f.destination(), oldBytes);
                                                       ::chmod(f.destination().c_str(), 0444);
                                                       return std::nullopt;
                                                   },
                                                   true, oldBytes},
                                         FaultCase{"FolderOfDestinationName", 5, 1000,
                                                   [](CopyTest& t) -> std::optional<std::string> {
                                                       ::mkdir(t.destination().c_str(), 0755);
                                                       // The folder is empty, yet it must not be taken for
                                                       // an old destination that may be deleted: the copy
                                                       // reports code 5.
                                                       return std::nullopt;
                                                   },
                                                   true, std::nullopt},
                                         FaultCase{"FullDisk", 101, 3 * 1024 * 1024,
                                                   smallDestinationDrive, true, oldBytes},
                                         FaultCase{"ReadOnlyMedium", 19, 1000,
                                                   [](CopyTest& t) -> std::optional<std::string> {
                                                       // The drive must be filled while it is still
                                                       // writable, so the remount to read-only comes last.
                                                       // Either step may hand back a reason to skip.
                                                       if (auto skip = smallDestinationDrive(t))
                                                           return skip;
                                                       return TempFolder::remountReadOnly(t.dst());
                                                   },
                                                   true, oldBytes}),
                       ::testing::Bool()),
    [](const auto& info) {
        // Builds names such as FullDisk and FullDisk_Named. The seven faults with both values of
        // the flag give 14 tests, and the suffix keeps their names distinct as the test library
        // requires.
        return std::string(std::get<0>(info.param).name) +
               (std::get<1>(info.param) ? "_Named" : "");
    });

// Whatever is swapped in for the listed source that is not a plain file gives an error at
// once: never a hang on a FIFO, never an endless read of a device.
struct OddSourceCase {
    const char* name;
    // Returns nothing, unlike the setup of a fault, because these kinds of entries need no mount
    // and no special rights.
    std::function<void(const std::string& path)> make;
};

void PrintTo(const OddSourceCase& odd, std::ostream* out) {
    *out << odd.name;
}

// The inherited SetUp leaves the source name free, so make can put a FIFO, folder or link there.
class OddSourceTest : public CopyTest, public ::testing::WithParamInterface<OddSourceCase> {};

// The outcome is checked without reading the source back: reading /dev/zero would not end, and
// opening a FIFO without a writer would block the test.
TEST_P(OddSourceTest, IsRefusedWithoutReading) {
    GetParam().make(source());
    // An old destination is present so that the test also shows it is not given up for a source
    // that cannot be copied.
    writeBytes(destination(), oldBytes);
    try {
        copyFileWithProgress(source(), destination(), progress, replacing);
        FAIL() << "copy did not fail";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 5);
    }
    EXPECT_EQ(progress.ends, 1);
    EXPECT_EQ(readBytes(destination()), oldBytes);
    EXPECT_FALSE(hasTemporaryFile(dst()));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddSourceTest,
    ::testing::Values(
        OddSourceCase{"Fifo", [](const std::string& p) { ::mkfifo(p.c_str(), 0644); }},
        OddSourceCase{"Folder", [](const std::string& p) { ::mkdir(p.c_str(), 0755); }},
        OddSourceCase{"LinkToDevZero",
                      [](const std::string& p) { ::symlink("/dev/zero", p.c_str()); }},
        OddSourceCase{"LinkToFifo",
                      [](const std::string& p) {
                          ::mkfifo((p + ".fifo").c_str(), 0644);
                          ::symlink((p + ".fifo").c_str(), p.c_str());
                      }}),
    [](const auto& info) { return info.param.name; });

// A destination name that is not a regular file (after following links) is never written or
// replaced, and a link is never followed for writing.
struct OddDestinationCase {
    const char* name;
    // Gets the destination path and returns a reason to skip, which the socket case uses when the
    // name cannot be bound.
    std::function<std::optional<std::string>(const std::string& path)> make;
    // Compared with the file type bits from lstat, so for a link the expected value is S_IFLNK and
    // not the type of its target.
    mode_t type; // what must still be at the name afterwards (lstat)
};

void PrintTo(const OddDestinationCase& odd, std::ostream* out) {
    *out << odd.name;
}

class OddDestinationTest : public CopyTest,
                           public ::testing::WithParamInterface<OddDestinationCase> {};

// Runs both ways of giving up an old destination against the same entry. The second pass therefore
// also depends on the first having left that entry in place.
TEST_P(OddDestinationTest, IsNeverWritten) {
    writeBytes(source(), "new");
    if (auto skip = GetParam().make(destination()))
        GTEST_SKIP() << *skip;
    // The identity of /dev/null is taken before the copies. Run as root, a copy that followed the
    // link and replaced its target could damage the device for the whole system, and this is how
    // that would show.
    struct stat devNull {};
    ::stat("/dev/null", &devNull);
    for (OldDestination old : {OldDestination::DeleteForGood, OldDestination::WriteOver}) {
        try {
            copyFileWithProgress(source(), destination(), progress, {old, nullptr, false, {}});
            FAIL() << "copy did not fail";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code(), 5);
        }
        struct stat st {};
        // lstat looks at the name itself. With stat, a link replaced by some other route to the
        // same kind of file would go unnoticed, and a dangling link would give an error.
        ASSERT_EQ(::lstat(destination().c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & S_IFMT, GetParam().type);
        EXPECT_FALSE(hasTemporaryFile(dst()));
    }
    struct stat after {};
    ASSERT_EQ(::stat("/dev/null", &after), 0);
    EXPECT_TRUE(S_ISCHR(after.st_mode));
    // The same inode number together with the character device check shows that the device node
    // was neither replaced by a regular file nor created anew.
    EXPECT_EQ(after.st_ino, devNull.st_ino);
    EXPECT_EQ(readBytes(source()), "new");
    // This is the target name of the dangling link. If it existed now, the copy would have opened
    // the link for writing and created the file at its far end.
    EXPECT_FALSE(exists(destination() + ".nowhere"));
}

// Leaves a socket entry at the path by binding to it; nothing listens on it or connects to it.
std::optional<std::string> makeSocket(const std::string& path) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // The array has to hold the terminating zero as well, hence the comparison with >=. On Linux
    // it has 108 bytes, so a path of 107 characters fits and one of 108 makes the test skip
    // instead of overrunning it.
    if (path.size() >= sizeof address.sun_path)
        return "temporary path too long for a socket";
    std::strcpy(address.sun_path, path.c_str());
    // Binding creates the entry in the folder, and closing the descriptor does not remove it, so
    // the name is still a socket when the copy meets it.
    const int bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    if (bound != 0)
        return std::string("cannot bind a socket: ") + std::strerror(errno);
    return std::nullopt;
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, OddDestinationTest,
    ::testing::Values(OddDestinationCase{"Fifo",
                                         [](const std::string& p) -> std::optional<std::string> {
                                             ::mkfifo(p.c_str(), 0666);
                                             return std::nullopt;
                                         },
                                         S_IFIFO},
                      OddDestinationCase{"Socket", makeSocket, S_IFSOCK},
                      OddDestinationCase{"Folder",
                                         [](const std::string& p) -> std::optional<std::string> {
                                             ::mkdir(p.c_str(), 0755);
                                             return std::nullopt;
                                         },
                                         S_IFDIR},
                      OddDestinationCase{"LinkToDevNull",
                                         [](const std::string& p) -> std::optional<std::string> {
                                             ::symlink("/dev/null", p.c_str());
                                             return std::nullopt;
                                         },
                                         S_IFLNK},
                      OddDestinationCase{"DanglingLink",
                                         [](const std::string& p) -> std::optional<std::string> {
                                             ::symlink((p + ".nowhere").c_str(), p.c_str());
                                             return std::nullopt;
                                         },
                                         S_IFLNK}),
    [](const auto& info) { return info.param.name; });

// As root the explicit checks decide; here the kernel's own refusal is exercised too.
TEST_F(CopyTest, RealPermissionDeniedForAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the fault matrix already met real permission checks";
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod(src().c_str(), 0755);
    writeBytes(source(), "song");
    ::chmod(source().c_str(), 0644);
    // The mode given to mkdir is reduced by the process umask, so the chmod after it is what
    // really opens the folder to every user.
    const std::string openFolder = tmp / "open";
    ::mkdir(openFolder.c_str(), 0777);
    ::chmod(openFolder.c_str(), 0777);
    writeBytes(openFolder + "/song.mid", oldBytes);
    ::chmod((openFolder + "/song.mid").c_str(), 0644); // root's file, not writable by nobody

    // The first target is absent in a folder writable by root alone; the second exists with mode
    // 0644 in a folder with mode 0777. Both must end with code 5.
    for (const std::string& target : {destination(), openFolder + "/song.mid"}) {
        // Identity is changed in a child process because giving up root for the real, effective
        // and saved ids cannot be undone, and the parent still needs root to clean up.
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The group goes first: once the user id is no longer root, the process may not change
            // its group any more. Exit code 98 keeps a failure here apart from the result of the
            // copy.
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(98);
            // The child reports through its exit status: the IoError code, 97 for another
            // exception, 0 for a copy that succeeded. _exit ends it without running destructors or
            // the test library's exit work, so it does not delete the parent's temporary folder.
            RecordingProgress quiet;
            try {
                copyFileWithProgress(source(), target, quiet, replacing);
            } catch (const IoError& e) {
                ::_exit(e.code());
            } catch (...) {
                ::_exit(97);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        // A child ended by a signal has no exit code to compare, so this must hold before
        // WEXITSTATUS is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5) << target;
    }
    EXPECT_FALSE(exists(destination()));
    EXPECT_EQ(readBytes(openFolder + "/song.mid"), oldBytes);
    EXPECT_FALSE(hasTemporaryFile(dst()));
    EXPECT_FALSE(hasTemporaryFile(openFolder));
}

// The parameter is the durable flag of CopyOptions; what the copy delivers and reports has to be
// the same with and without it.
class BlockCopyTest : public CopyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BlockCopyTest, CopiesWithProgress) {
    // The extra 123 bytes make 3145851 in total, which is not a multiple of a power-of-two block,
    // so the last step is a short one.
    const std::string content = patternBytes(3 * 1024 * 1024 + 123); // several progress steps
    writeBytes(source(), content);
    copyFileWithProgress(source(), destination(), progress,
                         {OldDestination::None, nullptr, GetParam(), {}});

    EXPECT_EQ(readBytes(destination()), content);
    EXPECT_EQ(readBytes(source()), content);
    // Braces give a vector with one element, the size. This demands a single begin call that
    // carries the full length before progress is reported.
    ASSERT_EQ(progress.begins, std::vector<std::uint64_t>{content.size()});
    ASSERT_GE(progress.advances.size(), 2u) << "the bar must move during a long copy";
    // Sorted values that finish at the file size describe a running total: a bar fed with them
    // does not step back and ends full.
    EXPECT_TRUE(std::is_sorted(progress.advances.begin(), progress.advances.end()));
    EXPECT_EQ(progress.advances.back(), content.size());
    EXPECT_EQ(progress.ends, 1);
    EXPECT_FALSE(hasTemporaryFile(dst()));
}

INSTANTIATE_TEST_SUITE_P(Durability, BlockCopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Durable" : "Plain"; });

// With no bytes to copy there is no step to report, but the begin and end pair is still expected,
// and the result must be an existing file of length zero.
TEST_F(CopyTest, EmptyFileGivesEmptyCopy) {
    writeBytes(source(), "");
    copyFileWithProgress(source(), destination(), progress, replacing);
    EXPECT_TRUE(regularFileExists(destination()));
    EXPECT_EQ(readBytes(destination()), "");
    // The braces make a list holding one zero, not an empty list: begin was called once, with a
    // total of 0.
    EXPECT_EQ(progress.begins, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(progress.advances.empty());
    EXPECT_EQ(progress.ends, 1);
}

TEST_F(CopyTest, ReplacesWritableDestination) {
    writeBytes(source(), patternBytes(3000));
    // The old file is a hundred times longer than the new one, so bytes left over from it would
    // make the comparison fail.
    writeBytes(destination(), std::string(300000, 'x'));
    copyFileWithProgress(source(), destination(), progress, replacing);
    EXPECT_EQ(readBytes(destination()), patternBytes(3000));
}

// The copy is a new file and not a clone: neither the 0444 mode nor the old date of the source is
// carried over.
TEST_F(CopyTest, ReadOnlySourceGivesWritableCopyDatedNow) {
    writeBytes(source(), "tune");
    ::chmod(source().c_str(), 0444);
    const timeval old[2] = {{978307200, 0}, {978307200, 0}}; // 2001
    ::utimes(source().c_str(), old);
    // Fixes the umask so that the expected mode is known whatever the caller's setting: 0666
    // without the bits 022 is 0644. It is put back directly after the copy because it applies to
    // the whole process.
    const mode_t savedMask = ::umask(022);
    const std::time_t before = std::time(nullptr);
    copyFileWithProgress(source(), destination(), progress, replacing);
    ::umask(savedMask);

    struct stat st {};
    ASSERT_EQ(::stat(destination().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // One second of slack allows for a file timestamp that runs slightly behind the clock read by
    // time(). A carried-over date of 2001 would still fail by far.
    EXPECT_GE(st.st_mtime, before - 1);
    EXPECT_EQ(readBytes(destination()), "tune");
}

// A link at the destination is replaced as a name; the file it points to stays as it was.
TEST_F(CopyTest, LinkedDestinationIsNeverWrittenThrough) {
    writeBytes(source(), "new");
    const std::string elsewhere = tmp / "elsewhere.mid";
    writeBytes(elsewhere, "old");
    ::chmod(elsewhere.c_str(), 0640);
    ::symlink(elsewhere.c_str(), destination().c_str());
    copyFileWithProgress(source(), destination(), progress, replacing);
    struct stat st {};
    // Has to be lstat, because stat would follow a link that was still there and also report a
    // regular file.
    ASSERT_EQ(::lstat(destination().c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0640u); // the mode the user saw, never wider
    EXPECT_EQ(readBytes(destination()), "new");
    EXPECT_EQ(readBytes(elsewhere), "old");
}

// Two spellings that differ only in case are two folders on Linux.
TEST_F(CopyTest, FolderDifferingInCaseIsAnotherFolder) {
    const std::string upper = tmp / "MIDI";
    const std::string lower = tmp / "midi";
    ::mkdir(upper.c_str(), 0755);
    ::mkdir(lower.c_str(), 0755);
    writeBytes(upper + "/song.mid", "tune");
    // The lower-case folder has no song.mid at this point, so sameFile is also asked about a path
    // that does not exist, and the answer is no.
    EXPECT_FALSE(sameFile(upper + "/song.mid", destinationPath(lower, upper + "/song.mid")));
    // Uses the default options, which expect a free destination name. Folders treated as equal
    // would make the copy do nothing, and the next read would fail.
    copyFileWithProgress(upper + "/song.mid", lower + "/song.mid", progress);
    EXPECT_EQ(readBytes(lower + "/song.mid"), "tune");
    EXPECT_EQ(readBytes(upper + "/song.mid"), "tune");
}

struct SameFileCase {
    const char* name;
    // Returns the destination folder that reaches the source's file.
    std::function<std::string(CopyTest&)> folder;
};

void PrintTo(const SameFileCase& spelling, std::ostream* out) {
    *out << spelling.name;
}

// The rows are different ways for a destination path to reach the source file, by spelling, link
// or mount, so comparing the path strings could not detect them.
class SameFileTest : public CopyTest, public ::testing::WithParamInterface<SameFileCase> {};

// The options permit deleting the old destination, which here is the source itself. The copy has
// to notice this before it changes anything, and it returns normally instead of throwing.
TEST_P(SameFileTest, NothingIsTouched) {
    const std::string content = patternBytes(10000);
    writeBytes(source(), content);
    // Called after the source is written, since a hard link can be made only to a file that
    // exists. An empty result means that the folder could not be arranged.
    const std::string folder = GetParam().folder(*this);
    if (folder.empty())
        GTEST_SKIP() << "needs root to mount";
    const std::string target = destinationPath(folder, source());
    // A precondition for what follows: if the row did not really lead back to the source, the
    // unchanged source below would prove nothing.
    ASSERT_TRUE(sameFile(source(), target));
    copyFileWithProgress(source(), target, progress, replacing);
    EXPECT_EQ(readBytes(source()), content);
    EXPECT_TRUE(progress.begins.empty());
    // Unlike a failed copy, which ends the progress once, a copy onto itself does not start it, so
    // no bar would appear.
    EXPECT_EQ(progress.ends, 0);
    EXPECT_FALSE(hasTemporaryFile(src()));
    EXPECT_FALSE(hasTemporaryFile(folder));
}

INSTANTIATE_TEST_SUITE_P(
    Spellings, SameFileTest,
    ::testing::Values(SameFileCase{"OwnFolder", [](CopyTest& t) { return t.src(); }},
                      SameFileCase{"OwnFolderWithSlash", [](CopyTest& t) { return t.src() + "/"; }},
                      SameFileCase{"HardLink",
                                   [](CopyTest& t) {
                                       auto& f = t;
                                       ::link(f.source().c_str(), (f.dst() + "/song.mid").c_str());
                                       return f.dst();
                                   }},
                      SameFileCase{"LinkedFolder",
                                   [](CopyTest& t) {
                                       auto& f = t;
                                       const std::string alias = f.tmp / "alias";
                                       ::symlink(f.src().c_str(), alias.c_str());
                                       return alias;
                                   }},
                      SameFileCase{"LinkToSource",
                                   [](CopyTest& t) {
                                       ::symlink(t.source().c_str(),
                                                 (t.dst() + "/song.mid").c_str());
                                       return t.dst();
                                   }},
                      SameFileCase{"BindMount",
                                   [](CopyTest& t) {
                                       const std::string bound = t.tmp / "bound";
                                       // A value from bindMount signals that mounting did not
                                       // work, and the empty string passes this on to the test as
                                       // a request to skip.
                                       return t.tmp.bindMount(t.src(), bound) ? std::string()
                                                                              : bound;
                                   }}),
    [](const auto& info) { return info.param.name; });

struct NameCase {
    const char* label;
    std::string name;
};

void PrintTo(const NameCase& name, std::ostream* out) {
    *out << name.label;
}

// Members are built in the order they are declared, and that order matters here: the folder first,
// then the environment variable that points into it, then the remover, which thereby finds the
// variable already set.
class NameTest : public ::testing::TestWithParam<NameCase> {
  protected:
    TempFolder tmp;
    // Sends the home Trash into the temporary folder, so the tests do not fill the Trash of the
    // user who runs them.
    ScopedEnv dataHome{"XDG_DATA_HOME", tmp / "data"};
    RecordingProgress progress;
    std::unique_ptr<FileRemover> remover = makeFreedesktopRemover();

    std::string folder(const std::string& name) {
        const std::string path = tmp / name;
        ::mkdir(path.c_str(), 0755);
        return path;
    }
    // Move: a durable copy, then the source removed (for good or to the Trash).
    void move(const std::string& source, const std::string& target, bool toTrash) {
        copyFileWithProgress(source, target, progress, {OldDestination::None, nullptr, true, {}});
        const auto result = toTrash ? remover->moveToTrash(source) : remover->deleteForGood(source);
        // A fatal assertion in a helper leaves just the helper. The caller goes on, and its own
        // checks of both folders then show the failure as well.
        ASSERT_TRUE(result.ok) << result.message;
    }
};

// Takes one file through a plain copy from a to b, a move from b to c that deletes, a move from c
// to d that trashes, then trashes it from d and deletes the original from a. Each step starts from
// what the step before left.
TEST_P(NameTest, CopyMoveDeleteAndTrash) {
    const std::string& name = GetParam().name;
    const std::string content = patternBytes(5000);
    const std::string a = folder("a"), b = folder("b"), c = folder("c"), d = folder("d");
    writeBytes(a + "/" + name, content);

    copyFileWithProgress(a + "/" + name, destinationPath(b, a + "/" + name), progress);
    EXPECT_EQ(readBytes(b + "/" + name), content);

    move(b + "/" + name, destinationPath(c, b + "/" + name), false);
    EXPECT_FALSE(exists(b + "/" + name));
    EXPECT_EQ(readBytes(c + "/" + name), content);

    move(c + "/" + name, destinationPath(d, c + "/" + name), true);
    EXPECT_FALSE(exists(c + "/" + name));
    EXPECT_EQ(readBytes(d + "/" + name), content);
    // The trashed name is read from the folder and not assumed. With the longest name, 255 bytes
    // plus the 10 of ".trashinfo" make 265, more than a Linux file name may have, so the Trash
    // cannot use that name unchanged.
    const auto trashed = entries(tmp / "data/Trash/files");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(readBytes(tmp / "data/Trash/files/" + trashed[0]), content);
    EXPECT_TRUE(exists(tmp / "data/Trash/info/" + trashed[0] + ".trashinfo"));

    EXPECT_TRUE(remover->moveToTrash(d + "/" + name).ok);
    EXPECT_FALSE(exists(d + "/" + name));
    // Both trashed files had the same original name, so a count of 2 shows that the second got a
    // name of its own and did not replace the first.
    EXPECT_EQ(entries(tmp / "data/Trash/files").size(), 2u);

    const auto deleted = remover->deleteForGood(a + "/" + name);
    EXPECT_TRUE(deleted.ok) << deleted.message;
    EXPECT_FALSE(exists(a + "/" + name));
    EXPECT_FALSE(hasTemporaryFile(b) || hasTemporaryFile(c) || hasTemporaryFile(d));
}

// The names are hard for different reasons: bytes that are not UTF-8, a line break, quotes, a
// leading dash that looks like an option, and 251 + 4 = 255 bytes, the usual limit, which leaves
// no room for a suffix on a temporary name.
INSTANTIATE_TEST_SUITE_P(Names, NameTest,
                         ::testing::Values(NameCase{"Latin1", "Chanson d'\xe9t\xe9.mid"},
                                           NameCase{"Newline", "two\nlines.mid"},
                                           NameCase{"Quote", "say \"hi\".mid"},
                                           NameCase{"LeadingDash", "-rf.mid"},
                                           NameCase{"Longest", std::string(251, 'n') + ".mid"}),
                         [](const auto& info) { return info.param.label; });

// A replaced file keeps the old one's permission bits (set-id bits dropped) and owner.
TEST_F(CopyTest, ReplacedFileKeepsModeAndOwner) {
    struct Case {
        mode_t oldMode;
        mode_t newMode;
    };
    // Starting bits 04755 must become 0755: the replacement keeps the ordinary permissions but
    // does not gain the right to run as the owner.
    for (const Case c : {Case{0640, 0640}, Case{0600, 0600}, Case{04755, 0755}, Case{0664, 0664}}) {
        writeBytes(source(), "new");
        ::unlink(destination().c_str());
        writeBytes(destination(), "old");
        ::chmod(destination().c_str(), c.oldMode);
        // Giving a file to another owner needs root, so for other users the test checks just the
        // mode.
        const bool root = ::geteuid() == 0;
        if (root) {
            ASSERT_EQ(::chown(destination().c_str(), 1234, 5678), 0);
        }
        // The second pass replaces the file the first one made, so mode and owner have to survive
        // two replacements in a row, not one.
        for (OldDestination old : {OldDestination::DeleteForGood, OldDestination::WriteOver}) {
            copyFileWithProgress(source(), destination(), progress, {old, nullptr, false, {}});
            struct stat st {};
            ASSERT_EQ(::stat(destination().c_str(), &st), 0);
            EXPECT_EQ(st.st_mode & 07777, c.newMode) << std::oct << c.oldMode;
            if (root) {
                EXPECT_EQ(st.st_uid, 1234u);
                EXPECT_EQ(st.st_gid, 5678u);
            }
            EXPECT_EQ(readBytes(destination()), "new");
        }
    }
    EXPECT_FALSE(hasTemporaryFile(dst()));
}

// Kept and written over: a file with other hard links is rewritten in place so that every
// link shows the new content; alone, it is replaced in one rename. Deleted (or trashed), only
// the destination's name gets the new file; the other links are the old file.
TEST_F(CopyTest, HardLinksOfTheDestination) {
    struct Case {
        const char* name;
        OldDestination old;
        // Decides between the two forms of writing over: with a second link the file is rewritten
        // in place, without one it is replaced by a rename.
        bool otherLink;
        bool sameInode; // the destination's name still names the old file
    };
    const Case cases[] = {
        {"written over, linked", OldDestination::WriteOver, true, true},
        {"written over, alone", OldDestination::WriteOver, false, false},
        {"deleted, linked", OldDestination::DeleteForGood, true, false},
    };
    const std::string content = patternBytes(300000);
    const std::string other = dst() + "/other.mid";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeBytes(source(), content);
        ::unlink(destination().c_str());
        ::unlink(other.c_str());
        // Old 500000 bytes against new 300000: a rewrite in place that did not cut the file would
        // leave 200000 old bytes at its end and fail the comparison.
        writeBytes(destination(), std::string(500000, 'o')); // longer than the new content
        if (c.otherLink)
            ::link(destination().c_str(), other.c_str());
        struct stat before {};
        ::stat(destination().c_str(), &before);
        copyFileWithProgress(source(), destination(), progress, {c.old, nullptr, true, {}});
        struct stat after {};
        ::stat(destination().c_str(), &after);
        EXPECT_EQ(readBytes(destination()), content);
        EXPECT_EQ(after.st_ino == before.st_ino, c.sameInode);
        if (c.otherLink) {
            // If the inode stayed, the other link is the same file and must show the new content.
            // If it changed, the other link holds the old file with its 500000 bytes intact.
            EXPECT_EQ(readBytes(other), c.sameInode ? content : std::string(500000, 'o'));
        }
        EXPECT_FALSE(hasTemporaryFile(dst()));
    }
}

// Runs the copy in a child process that is killed after its first block; true once it was.
bool killedWhileCopying(const std::string& source, const std::string& destination,
                        const CopyOptions& options) {
    const pid_t child = ::fork();
    if (child == 0) {
        struct Killing : CopyProgress {
            void begin(std::uint64_t) override {}
            // Fires at the first report of progress, so the source has to be large enough to be
            // copied in several steps, or the copy would be further along than the caller intends.
            void advance(std::uint64_t) override { ::kill(::getpid(), SIGKILL); }
            void end() override {}
        } killing;
        try {
            copyFileWithProgress(source, destination, killing, options);
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    // False when the fork failed, and also when the child came to its normal exit, for example
    // because the copy threw before any progress. A caller thus knows that the kill really struck.
    return child > 0 && ::waitpid(child, &status, 0) == child && WIFSIGNALED(status);
}

// While the copy runs its content has no name in the destination folder, so a killed program
// leaves nothing visible (file systems with unnamed temporary files: ext4, tmpfs, ...).
TEST_F(CopyTest, NothingVisibleDuringTheCopyOrAfterAKill) {
    writeBytes(source(), patternBytes(3 * 1024 * 1024));
    // Asks the file system itself by opening an unnamed file in the very folder the copy will use.
    // Without that support the copy has to work under a visible name and the test does not apply.
    const int probe = ::open(dst().c_str(), O_TMPFILE | O_WRONLY, 0600);
    if (probe < 0)
        GTEST_SKIP() << "this file system has no unnamed temporary files";
    ::close(probe);

    // Lists the destination folder from inside the progress call, the one moment at which a test
    // in the same thread can look while the copy is under way.
    struct Peeking : CopyProgress {
        std::string folder;
        std::vector<std::string> seen;
        void begin(std::uint64_t) override {}
        void advance(std::uint64_t) override {
            for (const auto& name : entries(folder))
                seen.push_back(name);
        }
        void end() override {}
    } peeking;
    peeking.folder = dst();
    copyFileWithProgress(source(), destination(), peeking);
    // The message is evaluated only if the check fails, that is when the list has an element, so
    // front() is not called on an empty vector.
    EXPECT_TRUE(peeking.seen.empty()) << peeking.seen.front();
    EXPECT_EQ(readBytes(destination()), readBytes(source()));

    // Killed in the middle of a copy over an existing file.
    writeBytes(source(), std::string(3 * 1024 * 1024, 'k'));
    // The new content is a run of the letter k, unlike the pattern copied before, so the old bytes
    // below show that the kill came before the replacement.
    ASSERT_TRUE(killedWhileCopying(source(), destination(), replacing));
    EXPECT_EQ(entries(dst()), std::vector<std::string>{"song.mid"});
    EXPECT_EQ(readBytes(destination()), patternBytes(3 * 1024 * 1024));
}

// When the old destination cannot go to the Trash, nothing is replaced and no temporary file
// stays; with a Trash at hand it goes there whole, only once the copy is complete.
TEST_F(CopyTest, OldDestinationGoesToTheTrashOnlyAfterACompleteCopy) {
    ScopedEnv dataHome("XDG_DATA_HOME", tmp / "data");
    // The drive is a file system of its own, so its files are trashed in a .Trash-<user id> folder
    // at its top and not in the home Trash, and its 2 MB are too few for the second attempt.
    if (auto skip = tmp.mountTmpfs(dst(), "size=2m"))
        GTEST_SKIP() << *skip;
    auto remover = makeFreedesktopRemover();
    // The options hold a plain pointer, so the remover has to live as long as copies are made with
    // them; being declared first, it is destroyed later.
    const CopyOptions toTrash{OldDestination::Trash, remover.get(), true, {}};
    writeBytes(destination(), oldBytes);

    // No Trash on that drive: the mount's trash folder name is taken by a file.
    writeBytes(dst() + "/.Trash-" + std::to_string(::getuid()), "");
    writeBytes(source(), "new");
    try {
        copyFileWithProgress(source(), destination(), progress, toTrash);
        FAIL() << "copy did not fail";
    } catch (const NotTrashed& e) {
        EXPECT_NE(std::string(e.what()).find("was not deleted"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readBytes(destination()), oldBytes);
    EXPECT_FALSE(hasTemporaryFile(dst()));

    // A full drive: the copy fails before the old file is touched, so it is not trashed.
    ::unlink((dst() + "/.Trash-" + std::to_string(::getuid())).c_str());
    writeBytes(source(), patternBytes(3 * 1024 * 1024));
    EXPECT_THROW(copyFileWithProgress(source(), destination(), progress, toTrash), IoError);
    EXPECT_EQ(readBytes(destination()), oldBytes);
    // Had the old file been trashed first to make room, it would be found here although no new
    // file replaced it.
    EXPECT_FALSE(exists(dst() + "/.Trash-" + std::to_string(::getuid()) + "/files/song.mid"));
    EXPECT_FALSE(hasTemporaryFile(dst()));

    // Room enough: the old file is in the drive's Trash, the new one at its name.
    writeBytes(source(), "new");
    copyFileWithProgress(source(), destination(), progress, toTrash);
    EXPECT_EQ(readBytes(destination()), "new");
    EXPECT_EQ(readBytes(dst() + "/.Trash-" + std::to_string(::getuid()) + "/files/song.mid"),
              oldBytes);
    EXPECT_FALSE(hasTemporaryFile(dst()));
}

// Something put at the name after the questions were asked is never replaced.
TEST_F(CopyTest, DestinationChangedSinceTheQuestions) {
    writeBytes(source(), "new");
    const DestinationState absent = inspectDestination(destination());
    ASSERT_EQ(absent.kind, DestinationState::Kind::Absent);
    writeBytes(destination(), oldBytes);
    const DestinationState file = inspectDestination(destination());
    ASSERT_EQ(file.kind, DestinationState::Kind::File);
    for (const DestinationState* seen : {&absent, &file}) {
        if (seen == &file) { // another file of the same name now
            // The bytes are equal to those of the file inspected before, so comparing content
            // would miss the swap. Both files exist until the rename, which gives the new one an
            // inode number of its own.
            writeBytes(dst() + "/x", oldBytes);
            ::rename((dst() + "/x").c_str(), destination().c_str());
        }
        try {
            copyFileWithProgress(source(), destination(), progress,
                                 {OldDestination::DeleteForGood, nullptr, false, *seen});
            FAIL() << "copy did not fail";
        } catch (const IoError& e) {
            EXPECT_EQ(e.code(), 5);
        }
        EXPECT_EQ(readBytes(destination()), oldBytes);
    }
    // Nothing may be at the name when nothing was asked about it.
    EXPECT_THROW(copyFileWithProgress(source(), destination(), progress), IoError);
    EXPECT_EQ(readBytes(destination()), oldBytes);
    EXPECT_FALSE(hasTemporaryFile(dst()));
}

// Compares resolved paths, not contents: other.mid holds the same byte as song.mid and is still
// different. In "alias/../a/song.mid" the link leads to a, its parent is the temporary folder, and
// from there the path ends at the same file.
TEST(PathHelpers, SameCanonicalPath) {
    TempFolder tmp;
    ::mkdir((tmp / "a").c_str(), 0755);
    writeBytes(tmp / "a/song.mid", "x");
    writeBytes(tmp / "a/other.mid", "x");
    ::symlink((tmp / "a").c_str(), (tmp / "alias").c_str());
    EXPECT_TRUE(sameCanonicalPath(tmp / "a/song.mid", tmp / "a/./song.mid"));
    EXPECT_TRUE(sameCanonicalPath(tmp / "a/song.mid", tmp / "alias/../a/song.mid"));
    EXPECT_TRUE(sameCanonicalPath(tmp / "a/song.mid", tmp / "alias/song.mid"));
    EXPECT_FALSE(sameCanonicalPath(tmp / "a/song.mid", tmp / "a/other.mid"));
    // A path that cannot be resolved to an existing file does not match, even though its folder is
    // the same.
    EXPECT_FALSE(sameCanonicalPath(tmp / "a/song.mid", tmp / "a/missing.mid"));
}

// A move whose copy fails keeps its source: the window removes only after a copy that returned.
TEST_F(CopyTest, FailedMoveKeepsSource) {
    writeBytes(source(), "tune");
    ::rmdir(dst().c_str());
    EXPECT_THROW(copyFileWithProgress(source(), destination(), progress,
                                      {OldDestination::None, nullptr, true, {}}),
                 IoError);
    EXPECT_EQ(readBytes(source()), "tune");
}

// Named temporary files (FUSE, vfat, network drives): the copy holds its file locked while it
// writes it, and a cancelled copy takes it away.
TEST_F(CopyTest, NamedTemporaryIsLockedWhileWrittenAndGoesWhenCancelled) {
    writeBytes(source(), patternBytes(3 * 1024 * 1024));
    struct Cancelling : CopyProgress {
        std::string folder;
        std::vector<std::string> temporaries;
        // Stays 0 if the lock could be taken, which would mean that another copy's clean-up could
        // regard the file as abandoned.
        int lockError = 0;
        void begin(std::uint64_t) override {}
        void advance(std::uint64_t) override {
            for (const auto& name : entries(folder))
                if (isTemporaryName(name))
                    temporaries.push_back(name);
            if (temporaries.size() == 1) {
                const int fd = ::open((folder + "/" + temporaries[0]).c_str(), O_RDONLY);
                // A lock of this kind belongs to the opened file, not to the process, so a second
                // open of the same name competes with the copy even here. LOCK_NB makes it return
                // with EWOULDBLOCK instead of waiting for a lock this thread itself would have to
                // release.
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
                    lockError = errno;
                ::close(fd);
            }
            throw std::runtime_error("cancelled");
        }
        void end() override {}
    } cancelling;
    cancelling.folder = dst();
    // The fifth option asks for a named temporary file even where unnamed ones exist, so the test
    // does not depend on the file system. The exception from the progress call has to reach the
    // caller with its own type.
    EXPECT_THROW(copyFileWithProgress(source(), destination(), cancelling,
                                      {OldDestination::None, nullptr, false, {}, true}),
                 std::runtime_error);
    ASSERT_EQ(cancelling.temporaries.size(), 1u);
    EXPECT_EQ(cancelling.lockError, EWOULDBLOCK);
    EXPECT_TRUE(entries(dst()).empty());
}

// Sets the time a file was last written, in seconds before now (links themselves).
void writtenAgo(const std::string& path, int seconds) {
    const timespec when[2] = {{std::time(nullptr) - seconds, 0}, {std::time(nullptr) - seconds, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), when, AT_SYMLINK_NOFOLLOW);
}

// A copy killed while it writes a named temporary file leaves it; the next copy into the folder
// removes it once it has not been written for a minute.
TEST_F(CopyTest, LeftoverOfAKilledCopyGoesAtALaterCopy) {
    writeBytes(source(), patternBytes(3 * 1024 * 1024));
    ASSERT_TRUE(killedWhileCopying(source(), destination(),
                                   {OldDestination::None, nullptr, false, {}, true}));
    const auto left = entries(dst());
    ASSERT_EQ(left.size(), 1u);
    ASSERT_TRUE(isTemporaryName(left[0])) << left[0];
    const std::string leftover = dst() + "/" + left[0];

    // Both kinds of temporary file are tried because either copy may clean the folder, and neither
    // may take a file written moments ago. The extra results are removed so that the last listing
    // holds one name.
    for (const bool named : {false, true}) {
        const std::string other = dst() + (named ? "/named.mid" : "/unnamed.mid");
        copyFileWithProgress(source(), other, progress,
                             {OldDestination::None, nullptr, false, {}, named});
        EXPECT_TRUE(exists(leftover)) << "removed within the minute";
        ::unlink(other.c_str());
    }
    // One second past the limit of a minute; setting the date back saves the test from waiting.
    writtenAgo(leftover, 61);
    copyFileWithProgress(source(), destination(), progress);
    EXPECT_EQ(entries(dst()), std::vector<std::string>{"song.mid"});
}

// The clean-up takes only what is certainly an abandoned temporary file of this user's copies.
TEST_F(CopyTest, CleanUpLeavesAllElse) {
    writeBytes(source(), "tune");
    // Declared ahead of the table because the lambda for the locked entry keeps a reference to it.
    // The descriptors stay open until after the copy, since closing one would release its lock.
    std::vector<int> locks;
    const struct {
        const char* name;
        std::string entry;
        // Runs after the entry has been written and dated, so it may replace the file with a
        // folder or link, and it must then set the date again because the new entry is recent.
        std::function<void(const std::string& path)> make;
        // The name alone rules out the last five rows: a temporary name is the prefix and exactly
        // eight letters or digits. "Abandon12" has nine, "Abandon" seven, and "Aband_n1" has eight
        // characters but one is an underscore.
        bool removed;
    } cases[] = {
        {"abandoned", ".sonvero-Abandon1", [](const std::string&) {}, true},
        {"abandoned, other letters", ".sonvero-zz09ZZ09", [](const std::string&) {}, true},
        {"written within the minute", ".sonvero-Recent01",
         [](const std::string& p) { writtenAgo(p, 30); }, false},
        {"locked by a copy still writing", ".sonvero-Locked01",
         [&](const std::string& p) {
             // The lock is taken on a file already 120 seconds old, so age alone would allow its
             // removal; a slow copy that has not written for a while is protected by this lock.
             locks.push_back(::open(p.c_str(), O_RDONLY));
             ::flock(locks.back(), LOCK_EX);
         },
         false},
        {"another user's", ".sonvero-Others01",
         [](const std::string& p) { ASSERT_EQ(::chown(p.c_str(), 4242, 4242), 0); }, false},
        {"a folder", ".sonvero-Folder01",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::mkdir(p.c_str(), 0755);
             writtenAgo(p, 120);
         },
         false},
        {"a link", ".sonvero-Linked01",
         [](const std::string& p) {
             ::unlink(p.c_str());
             ::symlink("song.mid", p.c_str());
             writtenAgo(p, 120);
         },
         false},
        {"one letter more", ".sonvero-Abandon12", [](const std::string&) {}, false},
        {"one letter less", ".sonvero-Abandon", [](const std::string&) {}, false},
        {"not a letter", ".sonvero-Aband_n1", [](const std::string&) {}, false},
        {"not hidden", "sonvero-Abandon1", [](const std::string&) {}, false},
        {"a song", "Abandon1.mid", [](const std::string&) {}, false},
    };
    const bool root = ::geteuid() == 0;
    for (const auto& c : cases) {
        const std::string path = dst() + "/" + c.entry;
        writeBytes(path, "old");
        writtenAgo(path, 120);
        if (c.entry != ".sonvero-Others01" || root)
            c.make(path);
    }
    // A successful copy with default options is enough to start the clean-up; no separate call is
    // made for it.
    copyFileWithProgress(source(), destination(), progress);
    for (const auto& c : cases)
        EXPECT_EQ(exists(dst() + "/" + c.entry), !c.removed) << c.name;
    // The locks may go only now, after the existence checks, as the locked entry had to be held
    // during the whole copy.
    for (const int fd : locks)
        ::close(fd);
    EXPECT_EQ(readBytes(destination()), "tune");
}

} // namespace
} // namespace sonvero
