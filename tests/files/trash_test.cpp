#include "files/trash.h"

#include "fileops_support.h"

#include <gtest/gtest.h>

#include <ctime>
#include <functional>

namespace sonvero {
namespace {

using testing::entries;
using testing::exists;
using testing::readBytes;
using testing::realPath;
using testing::ScopedEnv;
using testing::TempFolder;
using testing::writeBytes;

class TrashTest : public ::testing::Test {
  public:
    void SetUp() override { ::mkdir(music().c_str(), 0755); }
    std::string music() const { return tmp / "music"; }
    std::string trash() const { return tmp / "data/Trash"; }

    TempFolder tmp;
    ScopedEnv dataHome{"XDG_DATA_HOME", tmp / "data"};
    ScopedEnv home{"HOME", tmp / "home"};
    std::unique_ptr<FileRemover> remover = makeFreedesktopRemover();
};

// Checks the whole .trashinfo: header, Path, and a local DeletionDate between the two times.
void expectTrashInfo(const std::string& infoFile, const std::string& encodedPath,
                     std::time_t before, std::time_t after) {
    const std::string info = readBytes(infoFile);
    const std::string head = "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=";
    ASSERT_EQ(info.substr(0, head.size()), head) << info;
    const std::string date = info.substr(head.size());
    ASSERT_EQ(date.size(), 20u) << info;
    EXPECT_EQ(date.back(), '\n');
    std::tm local{};
    const char* rest = ::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &local);
    ASSERT_NE(rest, nullptr) << date;
    EXPECT_STREQ(rest, "\n");
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    EXPECT_GE(when, before - 1);
    EXPECT_LE(when, after + 1);
}

TEST_F(TrashTest, HomeTrashGetsFileAndInfo) {
    const std::string name = "caf\xe9 & co.mid"; // Latin-1, not UTF-8
    writeBytes(music() + "/" + name, "tune");
    const std::time_t before = std::time(nullptr);
    const auto result = remover->moveToTrash(music() + "/" + name);
    const std::time_t after = std::time(nullptr);
    ASSERT_TRUE(result.ok) << result.message;
    EXPECT_TRUE(result.message.empty());

    EXPECT_FALSE(exists(music() + "/" + name));
    EXPECT_EQ(readBytes(trash() + "/files/" + name), "tune");
    expectTrashInfo(trash() + "/info/" + name + ".trashinfo",
                    realPath(music()) + "/caf%E9%20%26%20co.mid", before, after);
    for (const char* sub : {"/files", "/info"}) {
        struct stat st {};
        ASSERT_EQ(::stat((trash() + sub).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
}

TEST_F(TrashTest, PathKeepsOnlyUnreservedBytes) {
    const std::string name = "a b%c~_-.\xc3\xa9\x01\xff\"'\n#?+.mid";
    writeBytes(music() + "/" + name, "x");
    ASSERT_TRUE(remover->moveToTrash(music() + "/" + name).ok);
    const std::string info = readBytes(trash() + "/info/" + name + ".trashinfo");
    EXPECT_NE(info.find("/music/a%20b%25c~_-.%C3%A9%01%FF%22%27%0A%23%3F%2B.mid\n"),
              std::string::npos)
        << info;
}

TEST_F(TrashTest, ClashTakesAnotherNameAndOverwritesNothing) {
    ::mkdir((tmp / "data").c_str(), 0700);
    ::mkdir(trash().c_str(), 0700);
    ::mkdir((trash() + "/files").c_str(), 0700);
    ::mkdir((trash() + "/info").c_str(), 0700);
    writeBytes(trash() + "/files/song.mid", "first");
    writeBytes(trash() + "/info/song.mid.trashinfo", "first info");
    writeBytes(trash() + "/files/song.mid.2", "orphan"); // left without its info

    writeBytes(music() + "/song.mid", "second");
    ASSERT_TRUE(remover->moveToTrash(music() + "/song.mid").ok);

    EXPECT_EQ(readBytes(trash() + "/files/song.mid"), "first");
    EXPECT_EQ(readBytes(trash() + "/info/song.mid.trashinfo"), "first info");
    EXPECT_EQ(readBytes(trash() + "/files/song.mid.2"), "orphan");
    EXPECT_FALSE(exists(trash() + "/info/song.mid.2.trashinfo"));
    EXPECT_EQ(readBytes(trash() + "/files/song.mid.3"), "second");
    EXPECT_NE(readBytes(trash() + "/info/song.mid.3.trashinfo").find("/music/song.mid\n"),
              std::string::npos);
}

TEST_F(TrashTest, LongestNameIsShortenedToFitItsInfo) {
    const std::string name = std::string(251, 'n') + ".mid";
    writeBytes(music() + "/" + name, "tune");
    ASSERT_TRUE(remover->moveToTrash(music() + "/" + name).ok);
    const auto trashed = entries(trash() + "/files");
    ASSERT_EQ(trashed.size(), 1u);
    EXPECT_LE(trashed[0].size() + 10, 255u);
    EXPECT_EQ(readBytes(trash() + "/files/" + trashed[0]), "tune");
    EXPECT_NE(readBytes(trash() + "/info/" + trashed[0] + ".trashinfo").find(name),
              std::string::npos);
}

TEST_F(TrashTest, DeleteForGoodAndMissingFiles) {
    writeBytes(music() + "/\xe9t\xe9.mid", "tune");
    EXPECT_TRUE(remover->deleteForGood(music() + "/\xe9t\xe9.mid").ok);
    EXPECT_FALSE(exists(music() + "/\xe9t\xe9.mid"));
    EXPECT_TRUE(entries(music()).empty());

    for (const auto& result : {remover->deleteForGood(music() + "/\xe9t\xe9.mid"),
                               remover->moveToTrash(music() + "/\xe9t\xe9.mid")}) {
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find("\"\xc3\xa9t\xc3\xa9.mid\""), std::string::npos)
            << result.message;
    }
}

// ---- other mounts ----

struct MountCase {
    const char* name;
    std::function<void(const std::string& top)> prepare;
    std::string trashUnder; // relative to the mount's top folder; $uid stands for the uid
};

void PrintTo(const MountCase& mount, std::ostream* out) {
    *out << mount.name;
}

class MountTrashTest : public TrashTest, public ::testing::WithParamInterface<MountCase> {};

TEST_P(MountTrashTest, FileGoesToItsMountsTrash) {
    const std::string top = tmp / "usb";
    if (auto skip = tmp.mountTmpfs(top, "size=1m,mode=0755"))
        GTEST_SKIP() << *skip;
    GetParam().prepare(top);
    ::mkdir((top + "/sub").c_str(), 0755);
    writeBytes(top + "/sub/song mine.mid", "tune");

    const std::time_t before = std::time(nullptr);
    const auto result = remover->moveToTrash(top + "/sub/song mine.mid");
    ASSERT_TRUE(result.ok) << result.message;

    std::string where = GetParam().trashUnder;
    where.replace(where.find("$uid"), 4, std::to_string(::getuid()));
    const std::string folder = top + "/" + where;
    EXPECT_FALSE(exists(top + "/sub/song mine.mid"));
    EXPECT_EQ(readBytes(folder + "/files/song mine.mid"), "tune");
    expectTrashInfo(folder + "/info/song mine.mid.trashinfo", "sub/song%20mine.mid", before,
                    std::time(nullptr));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(exists(trash())); // the home trash was not used
}

INSTANTIATE_TEST_SUITE_P(Mounts, MountTrashTest,
                         ::testing::Values(MountCase{"StickySharedTrash",
                                                     [](const std::string& top) {
                                                         ::mkdir((top + "/.Trash").c_str(), 0777);
                                                         ::chmod((top + "/.Trash").c_str(), 01777);
                                                     },
                                                     ".Trash/$uid"},
                                           MountCase{"NoSharedTrash", [](const std::string&) {},
                                                     ".Trash-$uid"},
                                           MountCase{"SharedTrashWithoutStickyBit",
                                                     [](const std::string& top) {
                                                         ::mkdir((top + "/.Trash").c_str(), 0777);
                                                         ::chmod((top + "/.Trash").c_str(), 0777);
                                                     },
                                                     ".Trash-$uid"},
                                           MountCase{"SharedTrashIsALink",
                                                     [](const std::string& top) {
                                                         ::mkdir((top + "/real").c_str(), 0777);
                                                         ::chmod((top + "/real").c_str(), 01777);
                                                         ::symlink("real",
                                                                   (top + "/.Trash").c_str());
                                                     },
                                                     ".Trash-$uid"}),
                         [](const auto& info) { return info.param.name; });

TEST_F(TrashTest, LinkedSharedTrashStaysEmpty) {
    const std::string top = tmp / "usb";
    if (auto skip = tmp.mountTmpfs(top, "size=1m,mode=0755"))
        GTEST_SKIP() << *skip;
    ::mkdir((top + "/real").c_str(), 0777);
    ::chmod((top + "/real").c_str(), 01777);
    ::symlink("real", (top + "/.Trash").c_str());
    writeBytes(top + "/song.mid", "tune");
    ASSERT_TRUE(remover->moveToTrash(top + "/song.mid").ok);
    EXPECT_TRUE(entries(top + "/real").empty());
}

// A bind mount shares the home trash's device, yet a rename cannot leave the mount.
TEST_F(TrashTest, BindMountOnHomeDeviceUsesItsOwnTrash) {
    const std::string bound = tmp / "bound";
    if (auto skip = tmp.bindMount(music(), bound))
        GTEST_SKIP() << *skip;
    writeBytes(bound + "/song.mid", "tune");
    const auto result = remover->moveToTrash(bound + "/song.mid");
    ASSERT_TRUE(result.ok) << result.message;
    const std::string folder = bound + "/.Trash-" + std::to_string(::getuid());
    EXPECT_EQ(readBytes(folder + "/files/song.mid"), "tune");
    EXPECT_NE(readBytes(folder + "/info/song.mid.trashinfo").find("\nPath=song.mid\n"),
              std::string::npos);
    EXPECT_TRUE(entries(trash() + "/info").empty()); // the first try left nothing behind
}

TEST_F(TrashTest, NoUsableTrashDeletesNothing) {
    const std::string top = tmp / "cdrom";
    if (auto skip = tmp.mountTmpfs(top, "size=1m,mode=0755"))
        GTEST_SKIP() << *skip;
    writeBytes(top + "/\xe9t\xe9.mid", "tune");
    if (auto skip = TempFolder::remountReadOnly(top))
        GTEST_SKIP() << *skip;

    const auto result = remover->moveToTrash(top + "/\xe9t\xe9.mid");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("\"\xc3\xa9t\xc3\xa9.mid\""), std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find("not deleted"), std::string::npos) << result.message;
    EXPECT_EQ(readBytes(top + "/\xe9t\xe9.mid"), "tune");
    EXPECT_FALSE(exists(trash()));
}

} // namespace
} // namespace sonvero
