#include "files/fileops.h"

#include "fileops_support.h"
#include "files/ioerror.h"
#include "files/trash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <sys/time.h>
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
    std::vector<std::uint64_t> begins;
    std::vector<std::uint64_t> advances;
    int ends = 0;
    void begin(std::uint64_t total) override { begins.push_back(total); }
    void advance(std::uint64_t written) override { advances.push_back(written); }
    void end() override { ++ends; }
};

bool hasTemporaryFile(const std::string& folder) {
    const auto names = entries(folder);
    return std::any_of(names.begin(), names.end(),
                       [](const std::string& n) { return n.rfind(".sonvero-", 0) == 0; });
}

TEST(PathHelpers, TrailingSlashAndDestination) {
    EXPECT_EQ(withTrailingSlash("/"), "/");
    EXPECT_EQ(withTrailingSlash("/home/MIDI"), "/home/MIDI/");
    EXPECT_EQ(withTrailingSlash("/home/MIDI/"), "/home/MIDI/");
    EXPECT_EQ(destinationPath("/", "/a/song.mid"), "/song.mid");
    EXPECT_EQ(destinationPath("/b", "/a/song.mid"), "/b/song.mid");
    EXPECT_EQ(destinationPath("/b/", "/a/x\\y.mid"), "/b/x\\y.mid"); // a backslash is a letter
}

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
    void SetUp() override {
        ::mkdir(src().c_str(), 0755);
        ::mkdir(dst().c_str(), 0755);
    }
    std::string src() const { return tmp / "src"; }
    std::string dst() const { return tmp / "dst"; }
    std::string source() const { return src() + "/song.mid"; }
    std::string destination() const { return dst() + "/song.mid"; }

    TempFolder tmp;
    RecordingProgress progress;
};

// ---- failures ----

struct FaultCase {
    const char* name;
    int code;
    std::size_t sourceSize;
    // Prepares the fault; returns a reason to skip when the system does not allow it.
    std::function<std::optional<std::string>(CopyTest&)> setup;
    bool sourceRemains = true;
    std::optional<std::string> oldDestination; // an existing destination that must survive
};

void PrintTo(const FaultCase& fault, std::ostream* out) {
    *out << fault.name;
}

class CopyFaultTest : public CopyTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(CopyFaultTest, FailsCleanly) {
    const FaultCase& fault = GetParam();
    const std::string content = patternBytes(fault.sourceSize);
    writeBytes(source(), content);
    if (auto skip = fault.setup(*this))
        GTEST_SKIP() << *skip;

    try {
        copyFileWithProgress(source(), destination(), progress, false);
        FAIL() << "copy did not fail";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), fault.code);
        EXPECT_EQ(std::string(e.what()), ioErrorMessage(fault.code));
    }
    EXPECT_EQ(progress.ends, 1);
    if (fault.sourceRemains) {
        EXPECT_EQ(readBytes(source()), content);
    }
    if (fault.oldDestination) {
        EXPECT_EQ(readBytes(destination()), *fault.oldDestination);
    } else {
        EXPECT_FALSE(regularFileExists(destination()));
    }
    if (exists(dst())) {
        EXPECT_FALSE(hasTemporaryFile(dst()));
    }
}

const std::string oldBytes = "old destination";

INSTANTIATE_TEST_SUITE_P(
    Matrix, CopyFaultTest,
    ::testing::Values(FaultCase{"SourceVanished", 2, 1000,
                                [](CopyTest& t) -> std::optional<std::string> {
                                    ::unlink(t.source().c_str());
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
                                    auto& f = t;
                                    writeBytes(f.destination(), oldBytes);
                                    ::chmod(f.destination().c_str(), 0444);
                                    return std::nullopt;
                                },
                                true, oldBytes},
                      FaultCase{"FolderOfDestinationName", 5, 1000,
                                [](CopyTest& t) -> std::optional<std::string> {
                                    ::mkdir(t.destination().c_str(), 0755);
                                    return std::nullopt;
                                },
                                true, std::nullopt},
                      FaultCase{"FullDisk", 101, 3 * 1024 * 1024,
                                [](CopyTest& t) -> std::optional<std::string> {
                                    auto& f = t;
                                    if (auto skip = f.tmp.mountTmpfs(f.dst(), "size=1m"))
                                        return skip;
                                    writeBytes(f.destination(), oldBytes);
                                    return std::nullopt;
                                },
                                true, oldBytes},
                      FaultCase{"ReadOnlyMedium", 19, 1000,
                                [](CopyTest& t) -> std::optional<std::string> {
                                    auto& f = t;
                                    if (auto skip = f.tmp.mountTmpfs(f.dst(), "size=1m"))
                                        return skip;
                                    writeBytes(f.destination(), oldBytes);
                                    return TempFolder::remountReadOnly(f.dst());
                                },
                                true, oldBytes}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return info.param.name; });

// As root the explicit checks decide; here the kernel's own refusal is exercised too.
TEST_F(CopyTest, RealPermissionDeniedForAnotherUser) {
    if (::geteuid() != 0)
        GTEST_SKIP() << "not root: the fault matrix already met real permission checks";
    ::chmod(tmp.path().c_str(), 0755);
    ::chmod(src().c_str(), 0755);
    writeBytes(source(), "song");
    ::chmod(source().c_str(), 0644);
    const std::string openFolder = tmp / "open";
    ::mkdir(openFolder.c_str(), 0777);
    ::chmod(openFolder.c_str(), 0777);
    writeBytes(openFolder + "/song.mid", oldBytes);
    ::chmod((openFolder + "/song.mid").c_str(), 0644); // root's file, not writable by nobody

    for (const std::string& target : {destination(), openFolder + "/song.mid"}) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            if (::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
                ::_exit(98);
            RecordingProgress quiet;
            try {
                copyFileWithProgress(source(), target, quiet, false);
            } catch (const IoError& e) {
                ::_exit(e.code());
            } catch (...) {
                ::_exit(97);
            }
            ::_exit(0);
        }
        int status = 0;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 5) << target;
    }
    EXPECT_FALSE(exists(destination()));
    EXPECT_EQ(readBytes(openFolder + "/song.mid"), oldBytes);
    EXPECT_FALSE(hasTemporaryFile(dst()));
    EXPECT_FALSE(hasTemporaryFile(openFolder));
}

// ---- successes ----

class BlockCopyTest : public CopyTest, public ::testing::WithParamInterface<bool> {};

TEST_P(BlockCopyTest, CopiesInBlocksWithProgress) {
    const std::string content = patternBytes(200000); // 97 whole blocks and a last short one
    writeBytes(source(), content);
    copyFileWithProgress(source(), destination(), progress, GetParam());

    EXPECT_EQ(readBytes(destination()), content);
    EXPECT_EQ(readBytes(source()), content);
    ASSERT_EQ(progress.begins, std::vector<std::uint64_t>{200000});
    std::vector<std::uint64_t> expected;
    for (std::uint64_t done = 2048; done < 200000; done += 2048)
        expected.push_back(done);
    expected.push_back(200000);
    EXPECT_EQ(progress.advances, expected);
    EXPECT_EQ(progress.ends, 1);
    EXPECT_FALSE(hasTemporaryFile(dst()));
}

INSTANTIATE_TEST_SUITE_P(Durability, BlockCopyTest, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Durable" : "Plain"; });

TEST_F(CopyTest, EmptyFileGivesEmptyCopy) {
    writeBytes(source(), "");
    copyFileWithProgress(source(), destination(), progress, false);
    EXPECT_TRUE(regularFileExists(destination()));
    EXPECT_EQ(readBytes(destination()), "");
    EXPECT_EQ(progress.begins, std::vector<std::uint64_t>{0});
    EXPECT_TRUE(progress.advances.empty());
    EXPECT_EQ(progress.ends, 1);
}

TEST_F(CopyTest, ReplacesWritableDestination) {
    writeBytes(source(), patternBytes(3000));
    writeBytes(destination(), std::string(300000, 'x'));
    copyFileWithProgress(source(), destination(), progress, false);
    EXPECT_EQ(readBytes(destination()), patternBytes(3000));
}

TEST_F(CopyTest, ReadOnlySourceGivesWritableCopyDatedNow) {
    writeBytes(source(), "tune");
    ::chmod(source().c_str(), 0444);
    const timeval old[2] = {{978307200, 0}, {978307200, 0}}; // 2001
    ::utimes(source().c_str(), old);
    const mode_t savedMask = ::umask(022);
    const std::time_t before = std::time(nullptr);
    copyFileWithProgress(source(), destination(), progress, false);
    ::umask(savedMask);

    struct stat st {};
    ASSERT_EQ(::stat(destination().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    EXPECT_GE(st.st_mtime, before - 1);
    EXPECT_EQ(readBytes(destination()), "tune");
}

TEST_F(CopyTest, LinkedDestinationIsReplacedThroughTheLink) {
    writeBytes(source(), "new");
    const std::string elsewhere = tmp / "elsewhere.mid";
    writeBytes(elsewhere, "old");
    ::symlink(elsewhere.c_str(), destination().c_str());
    copyFileWithProgress(source(), destination(), progress, false);
    struct stat st {};
    ASSERT_EQ(::lstat(destination().c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(readBytes(elsewhere), "new");
}

// Two spellings that differ only in case are two folders on Linux.
TEST_F(CopyTest, FolderDifferingInCaseIsAnotherFolder) {
    const std::string upper = tmp / "MIDI";
    const std::string lower = tmp / "midi";
    ::mkdir(upper.c_str(), 0755);
    ::mkdir(lower.c_str(), 0755);
    writeBytes(upper + "/song.mid", "tune");
    EXPECT_FALSE(sameFile(upper + "/song.mid", destinationPath(lower, upper + "/song.mid")));
    copyFileWithProgress(upper + "/song.mid", lower + "/song.mid", progress, false);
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

class SameFileTest : public CopyTest, public ::testing::WithParamInterface<SameFileCase> {};

TEST_P(SameFileTest, NothingIsTouched) {
    const std::string content = patternBytes(10000);
    writeBytes(source(), content);
    const std::string folder = GetParam().folder(*this);
    const std::string target = destinationPath(folder, source());
    ASSERT_TRUE(sameFile(source(), target));
    copyFileWithProgress(source(), target, progress, true);
    EXPECT_EQ(readBytes(source()), content);
    EXPECT_TRUE(progress.begins.empty());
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
                                   }}),
    [](const auto& info) { return info.param.name; });

// ---- awkward names: copy, move, delete and trash as the window chains them ----

struct NameCase {
    const char* label;
    std::string name;
};

void PrintTo(const NameCase& name, std::ostream* out) {
    *out << name.label;
}

class NameTest : public ::testing::TestWithParam<NameCase> {
  protected:
    TempFolder tmp;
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
        copyFileWithProgress(source, target, progress, true);
        const auto result = toTrash ? remover->moveToTrash(source) : remover->deleteForGood(source);
        ASSERT_TRUE(result.ok) << result.message;
    }
};

TEST_P(NameTest, CopyMoveDeleteAndTrash) {
    const std::string& name = GetParam().name;
    const std::string content = patternBytes(5000);
    const std::string a = folder("a"), b = folder("b"), c = folder("c"), d = folder("d");
    writeBytes(a + "/" + name, content);

    copyFileWithProgress(a + "/" + name, destinationPath(b, a + "/" + name), progress, false);
    EXPECT_EQ(readBytes(b + "/" + name), content);

    move(b + "/" + name, destinationPath(c, b + "/" + name), false);
    EXPECT_FALSE(exists(b + "/" + name));
    EXPECT_EQ(readBytes(c + "/" + name), content);

    move(c + "/" + name, destinationPath(d, c + "/" + name), true);
    EXPECT_FALSE(exists(c + "/" + name));
    EXPECT_EQ(readBytes(d + "/" + name), content);
    const auto trashed = entries(tmp / "data/Trash/files");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_EQ(readBytes(tmp / "data/Trash/files/" + trashed[0]), content);
    EXPECT_TRUE(exists(tmp / "data/Trash/info/" + trashed[0] + ".trashinfo"));

    EXPECT_TRUE(remover->moveToTrash(d + "/" + name).ok);
    EXPECT_FALSE(exists(d + "/" + name));
    EXPECT_EQ(entries(tmp / "data/Trash/files").size(), 2u);

    const auto deleted = remover->deleteForGood(a + "/" + name);
    EXPECT_TRUE(deleted.ok) << deleted.message;
    EXPECT_FALSE(exists(a + "/" + name));
    EXPECT_FALSE(hasTemporaryFile(b) || hasTemporaryFile(c) || hasTemporaryFile(d));
}

INSTANTIATE_TEST_SUITE_P(Names, NameTest,
                         ::testing::Values(NameCase{"Latin1", "Chanson d'\xe9t\xe9.mid"},
                                           NameCase{"Newline", "two\nlines.mid"},
                                           NameCase{"Quote", "say \"hi\".mid"},
                                           NameCase{"LeadingDash", "-rf.mid"},
                                           NameCase{"Longest", std::string(251, 'n') + ".mid"}),
                         [](const auto& info) { return info.param.label; });

// A move whose copy fails keeps its source: the window removes only after a copy that returned.
TEST_F(CopyTest, FailedMoveKeepsSource) {
    writeBytes(source(), "tune");
    ::rmdir(dst().c_str());
    EXPECT_THROW(copyFileWithProgress(source(), destination(), progress, true), IoError);
    EXPECT_EQ(readBytes(source()), "tune");
}

} // namespace
} // namespace sonvero
