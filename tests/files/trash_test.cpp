/*
 * Moves and deletes real files through the remover, then reads the disk to check that each file
 * ended up in the expected Trash folder with a matching .trashinfo, or stayed where it was. The
 * fixture points the home trash into a temporary folder, so the remover under test must be made
 * after the environment is set. Simple cases use that home trash. Others mount a tmpfs or a bind
 * mount to get a second Trash location, and skip when the mount cannot be made. The last part runs
 * the remover on one thread while another swaps its Trash folder, then accounts for every song.
 */
#include "files/trash.h"

#include "fileops_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace sonvero {
namespace {

using testing::entries;
using testing::exists;
using testing::readBytes;
using testing::realPath;
using testing::ScopedEnv;
using testing::ScopedFsUid;
using testing::TempFolder;
using testing::writeBytes;

class TrashTest : public ::testing::Test {
  public:
    void SetUp() override { ::mkdir(music().c_str(), 0755); }
    std::string music() const { return tmp / "music"; }
    std::string trash() const { return tmp / "data/Trash"; }

    TempFolder tmp;
    // Member order matters here: tmp must exist before its paths are used, and both variables must
    // be set before makeFreedesktopRemover() runs. Destruction goes the other way, so the
    // environment outlives the remover.
    ScopedEnv dataHome{"XDG_DATA_HOME", tmp / "data"};
    ScopedEnv home{"HOME", tmp / "home"};
    std::unique_ptr<FileRemover> remover = makeFreedesktopRemover();
};

// Checks the whole .trashinfo: header, Path, and a local DeletionDate between the two times.
void expectTrashInfo(const std::string& infoFile, const std::string& encodedPath,
                     std::time_t before, std::time_t after) {
    const std::string info = readBytes(infoFile);
    const std::string head = "[Trash Info]\nPath=" + encodedPath + "\nDeletionDate=";
    // Must stop the function on failure: once the head matches, info is at least head.size() long,
    // so the substr(head.size()) below cannot throw.
    ASSERT_EQ(info.substr(0, head.size()), head) << info;
    const std::string date = info.substr(head.size());
    // 19 characters of "YYYY-MM-DDThh:mm:ss" plus the closing newline.
    ASSERT_EQ(date.size(), 20u) << info;
    EXPECT_EQ(date.back(), '\n');
    std::tm local{};
    // strptime returns the first character it did not consume. That must be the newline, so a time
    // zone suffix or fractions of a second would fail here.
    const char* rest = ::strptime(date.c_str(), "%Y-%m-%dT%H:%M:%S", &local);
    ASSERT_NE(rest, nullptr) << date;
    EXPECT_STREQ(rest, "\n");
    // The text does not say whether summer time applies. -1 lets mktime work it out; the zero from
    // the initializer would shift the result by an hour in summer.
    local.tm_isdst = -1;
    const std::time_t when = std::mktime(&local);
    // DeletionDate holds whole seconds, so a second of slack on both sides keeps rounding from
    // failing the test.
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
    // Escapes are per byte: 0xE9 gives %E9, the space %20 and the ampersand %26. The folder part
    // is compared unescaped, which holds as long as the temporary folder's real path needs no
    // escapes.
    expectTrashInfo(trash() + "/info/" + name + ".trashinfo",
                    realPath(music()) + "/caf%E9%20%26%20co.mid", before, after);
    for (const char* sub : {"/files", "/info"}) {
        struct stat st {};
        ASSERT_EQ(::stat((trash() + sub).c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
}

TEST_F(TrashTest, PathKeepsOnlyUnreservedBytes) {
    // Mixes bytes that stay as they are (letters, ~ _ - .) with ones that need escaping. The
    // percent sign must itself become %25 or decoding would be ambiguous, and a raw newline would
    // end the Path line early.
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
    // A name counts as taken if either its file or its info exists. song.mid is taken on both
    // sides and song.mid.2 by this file alone, so the new file must land on song.mid.3.
    writeBytes(trash() + "/files/song.mid.2", "orphan"); // left without its info

    writeBytes(music() + "/song.mid", "second");
    ASSERT_TRUE(remover->moveToTrash(music() + "/song.mid").ok);

    EXPECT_EQ(readBytes(trash() + "/files/song.mid"), "first");
    EXPECT_EQ(readBytes(trash() + "/info/song.mid.trashinfo"), "first info");
    EXPECT_EQ(readBytes(trash() + "/files/song.mid.2"), "orphan");
    // The info name for .2 was free, so a remover that claims the info first has to give it up
    // again once the file name proves taken.
    EXPECT_FALSE(exists(trash() + "/info/song.mid.2.trashinfo"));
    EXPECT_EQ(readBytes(trash() + "/files/song.mid.3"), "second");
    // Path keeps the original name, without the .3 suffix, because that is where a restore would
    // put the file.
    EXPECT_NE(readBytes(trash() + "/info/song.mid.3.trashinfo").find("/music/song.mid\n"),
              std::string::npos);
}

TEST_F(TrashTest, LongestNameIsShortenedToFitItsInfo) {
    // 251 + 4 = 255 bytes, the usual Linux limit for one name. Adding ".trashinfo" would make 265,
    // so the name in the Trash has to be cut to 245 or less while Path still carries it in full.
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

    // Both calls run, in this order, before the loop body sees the first result. The file is
    // already gone, so both must fail, and the Latin-1 byte 0xE9 of the name must show up in the
    // message as UTF-8, 0xC3 0xA9.
    for (const auto& result : {remover->deleteForGood(music() + "/\xe9t\xe9.mid"),
                               remover->moveToTrash(music() + "/\xe9t\xe9.mid")}) {
        EXPECT_FALSE(result.ok);
        EXPECT_NE(result.message.find("\"\xc3\xa9t\xc3\xa9.mid\""), std::string::npos)
            << result.message;
    }
    // The whole message, in the language the remover is given.
    const std::string reason = std::strerror(ENOENT);
    const struct {
        const char* language;
        std::string deleted;
        std::string trashed;
    } languages[] = {
        {"Anglais", "Cannot delete \"\xc3\xa9t\xc3\xa9.mid\": " + reason + ".",
         "Cannot move \"\xc3\xa9t\xc3\xa9.mid\" to the Trash: " + reason +
             ". The file was not deleted."},
        {"Francais", "Impossible d'effacer \"\xc3\xa9t\xc3\xa9.mid\" : " + reason + ".",
         "Impossible de mettre \"\xc3\xa9t\xc3\xa9.mid\" \xc3\xa0 la Corbeille : " + reason +
             ". Le fichier n'a pas \xc3\xa9t\xc3\xa9 effac\xc3\xa9."},
    };
    // The same remover is switched from one language to the next, so setLanguage has to affect the
    // calls that follow it and not just a newly made remover.
    for (const auto& l : languages) {
        remover->setLanguage(l.language);
        EXPECT_EQ(remover->deleteForGood(music() + "/\xe9t\xe9.mid").message, l.deleted);
        EXPECT_EQ(remover->moveToTrash(music() + "/\xe9t\xe9.mid").message, l.trashed);
    }
}

struct MountCase {
    // Also becomes the suffix of the test's name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    std::function<void(const std::string& top)> prepare;
    std::string trashUnder; // relative to the mount's top folder; $uid stands for the uid
};

// googletest finds this by argument-dependent lookup, so it has to stay in the type's namespace.
// Without it a failure would print the raw bytes of the struct.
void PrintTo(const MountCase& mount, std::ostream* out) {
    *out << mount.name;
}

class MountTrashTest : public TrashTest, public ::testing::WithParamInterface<MountCase> {};

TEST_P(MountTrashTest, FileGoesToItsMountsTrash) {
    const std::string top = tmp / "usb";
    if (auto skip = tmp.mountTmpfs(top, "size=1m,mode=0755"))
        GTEST_SKIP() << *skip;
    // Has to come after the mount: folders made earlier would be hidden beneath it.
    GetParam().prepare(top);
    ::mkdir((top + "/sub").c_str(), 0755);
    writeBytes(top + "/sub/song mine.mid", "tune");

    const std::time_t before = std::time(nullptr);
    const auto result = remover->moveToTrash(top + "/sub/song mine.mid");
    ASSERT_TRUE(result.ok) << result.message;

    // For uid 1000, ".Trash-$uid" becomes ".Trash-1000". A case without "$uid" would make replace
    // throw, since find would return npos.
    std::string where = GetParam().trashUnder;
    where.replace(where.find("$uid"), 4, std::to_string(::getuid()));
    const std::string folder = top + "/" + where;
    EXPECT_FALSE(exists(top + "/sub/song mine.mid"));
    EXPECT_EQ(readBytes(folder + "/files/song mine.mid"), "tune");
    // In a mount's own Trash, Path is relative to the mount's top folder, so it starts with "sub/"
    // and not with a slash.
    expectTrashInfo(folder + "/info/song mine.mid.trashinfo", "sub/song%20mine.mid", before,
                    std::time(nullptr));
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_FALSE(exists(trash())); // the home trash was not used
}

// Only a real .Trash directory with the sticky bit may be used as the shared one; the other three
// cases must fall back to .Trash-$uid. mkdir's mode is reduced by the umask, so chmod sets the
// exact bits afterwards.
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
    // The target of the link must not even receive a folder for our uid, which checking the
    // fallback folder alone would not show.
    EXPECT_TRUE(entries(top + "/real").empty());
}

// A bind mount shares the home trash's device, yet a rename cannot leave the mount.
TEST_F(TrashTest, BindMountOnHomeDeviceUsesItsOwnTrash) {
    const std::string bound = tmp / "bound";
    if (auto skip = tmp.bindMount(music(), bound))
        GTEST_SKIP() << *skip;
    // Written through the mount, this is also a file in music(), yet it must be treated by the
    // path it is reached through.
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
    // The file must be written before the remount; afterwards nothing can be created on the mount,
    // a Trash folder included.
    writeBytes(top + "/\xe9t\xe9.mid", "tune");
    if (auto skip = TempFolder::remountReadOnly(top))
        GTEST_SKIP() << *skip;

    const auto result = remover->moveToTrash(top + "/\xe9t\xe9.mid");
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.message.find("\"\xc3\xa9t\xc3\xa9.mid\""), std::string::npos)
        << result.message;
    EXPECT_NE(result.message.find("not deleted"), std::string::npos) << result.message;
    EXPECT_EQ(readBytes(top + "/\xe9t\xe9.mid"), "tune");
    // The home trash is on another file system, which a rename cannot reach, and it must not be
    // created in vain either.
    EXPECT_FALSE(exists(trash()));
}

// Two users on a shared drive, played by root: the trashing thread works with the file-system
// identity of `user`, the other side keeps root's and plays the owner of the shared folders.
constexpr uid_t user = 4242;
// Must differ from user and from root. chown takes bare numbers, so neither id needs an account.
constexpr uid_t otherUser = 4243;

// chmod follows mkdir because the umask would strip bits from modes such as 0777 and 01777. The
// group gets the same number as the owner.
void makeFolder(const std::string& path, mode_t mode, uid_t owner) {
    ::mkdir(path.c_str(), mode);
    ::chmod(path.c_str(), mode);
    ::lchown(path.c_str(), owner, owner);
}

struct RaceCase {
    const char* name;
    const char* topMode; // tmpfs mode of the drive's top folder
    bool sharedTrash;    // a sticky .Trash owned by the other user
    std::string swapped; // ours, below the top folder, that the other user swaps
    bool decoyIsLink;    // swapped with a link to their folder, else with their folder itself
};

void PrintTo(const RaceCase& race, std::ostream* out) {
    *out << race.name;
}

class TrashRaceTest : public TrashTest, public ::testing::WithParamInterface<RaceCase> {};

// Path= of a .trashinfo, undecoded.
std::string infoPathOf(const std::string& infoFile) {
    const std::string info = readBytes(infoFile);
    const auto start = info.find("\nPath=");
    if (start == std::string::npos)
        return {};
    // With "[Trash Info]\nPath=music/song7.mid\n", start is 12, the value begins at 18 and the
    // newline is at 33, giving 33 - 12 - 6 = 15 characters. If no newline follows, substr takes
    // the rest.
    return info.substr(start + 6, info.find('\n', start + 6) - start - 6);
}

TEST_P(TrashRaceTest, SwappedFolderNeverTakesOurFiles) {
    const RaceCase& race = GetParam();
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a drive and act as two users";
    const std::string top = tmp / "usb";
    ::chmod(tmp.path().c_str(), 0755);
    if (auto skip = tmp.mountTmpfs(top, std::string("size=8m,mode=") + race.topMode))
        GTEST_SKIP() << *skip;
    const std::string uid = std::to_string(user);
    if (race.sharedTrash)
        makeFolder(top + "/.Trash", 01777, otherUser);
    std::string swapped = race.swapped;
    swapped.replace(swapped.find("$uid"), 4, uid);
    // Made ahead of the remover because RENAME_EXCHANGE needs both names to exist.
    makeFolder(top + "/" + swapped, 0700, user);
    // Their folder, open to all, where diverted files and infos would land.
    const std::string theirs = top + "/theirs";
    makeFolder(theirs, 0777, otherUser);
    makeFolder(theirs + "/files", 0777, otherUser);
    makeFolder(theirs + "/info", 0777, otherUser);
    // The decoy lies beside the swapped folder, in a place where the other user has the right to
    // rename: the sticky .Trash they own, or a top folder open to all without the sticky bit.
    const std::string decoy =
        std::filesystem::path(top + "/" + swapped).parent_path().string() + "/decoy";
    if (race.decoyIsLink)
        ::symlink(theirs.c_str(), decoy.c_str());
    else
        ASSERT_EQ(::rename(theirs.c_str(), decoy.c_str()), 0);
    const std::string theirFolder = race.decoyIsLink ? theirs : decoy;

    constexpr int count = 300;
    const std::string songs = top + "/music";
    makeFolder(songs, 0755, user);
    for (int i = 0; i < count; ++i) {
        const std::string song = songs + "/song" + std::to_string(i) + ".mid";
        // The number in the content ties a trashed file back to its song, whatever name it got in
        // the Trash.
        writeBytes(song, "tune " + std::to_string(i));
        ::chown(song.c_str(), user, user);
    }

    std::atomic<bool> stop{false};
    // A plain long is enough: the swapper alone writes it, and the main thread reads it after
    // join().
    long swaps = 0;
    std::thread swapper([&] {
        const std::string ours = top + "/" + swapped;
        while (!stop.load())
            if (::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE) == 0)
                ++swaps;
        // Each successful exchange flips the two folders, so an odd count, say 11, leaves them the
        // wrong way round. This last exchange is not counted.
        if (swaps % 2 != 0) // ours back at its name for the count below
            ::renameat2(AT_FDCWD, ours.c_str(), AT_FDCWD, decoy.c_str(), RENAME_EXCHANGE);
    });
    std::vector<FileRemover::Result> results;
    {
        // On Linux the file-system uid belongs to a thread. The swapper was started before this
        // line and so keeps root's, and the block's end gives root back to this thread for the
        // checks below.
        ScopedFsUid asUser(user);
        // Hides the fixture's remover. The uid is passed in because getuid() still reports root
        // here.
        auto remover = makeFreedesktopRemover(user);
        for (int i = 0; i < count; ++i)
            results.push_back(remover->moveToTrash(songs + "/song" + std::to_string(i) + ".mid"));
    }
    stop.store(true);
    swapper.join();
    // Stays after join(): a failed ASSERT returns from the test, and destroying a thread that is
    // still joinable ends the process.
    ASSERT_GT(swaps, 10) << "the race did not run";

    EXPECT_TRUE(entries(theirFolder + "/files").empty());
    EXPECT_TRUE(entries(theirFolder + "/info").empty());

    // Each of our Trash folders: every file with its info, each info naming a song of ours.
    std::map<std::string, std::string> trashedFrom; // song name -> the Trash folder holding it
    for (const std::string& trash : {top + "/.Trash/" + uid, top + "/.Trash-" + uid}) {
        struct stat st {};
        // lstat, so that a link left at our name is seen as a link and fails the directory check
        // instead of leading into their folder.
        if (::lstat(trash.c_str(), &st) != 0)
            continue;
        ASSERT_TRUE(S_ISDIR(st.st_mode)) << trash;
        EXPECT_EQ(st.st_uid, user) << trash;
        std::set<std::string> files;
        for (const std::string& name : entries(trash + "/files"))
            files.insert(name);
        std::set<std::string> infos;
        for (const std::string& name : entries(trash + "/info")) {
            ASSERT_TRUE(name.ends_with(".trashinfo")) << name;
            const std::string trashed = name.substr(0, name.size() - 10);
            infos.insert(trashed);
            const std::string path = infoPathOf(trash + "/info/" + name);
            ASSERT_TRUE(path.starts_with("music/song")) << path;
            const std::string song = path.substr(6);
            // From "song17.mid", 10 characters long, substr(4, 2) takes "17", so the file must
            // read "tune 17".
            EXPECT_EQ(readBytes(trash + "/files/" + trashed),
                      "tune " + song.substr(4, song.size() - 8));
            EXPECT_TRUE(trashedFrom.emplace(song, trash).second) << song << " trashed twice";
        }
        // Equal sets rule out both a file without its info and an info without its file.
        EXPECT_EQ(files, infos) << trash;
    }
    int fellBack = 0;
    int refused = 0;
    for (int i = 0; i < count; ++i) {
        const std::string song = "song" + std::to_string(i) + ".mid";
        const auto where = trashedFrom.find(song);
        if (results[static_cast<std::size_t>(i)].ok) {
            EXPECT_NE(where, trashedFrom.end()) << song << " reported trashed, not in our Trash";
            EXPECT_FALSE(exists(songs + "/" + song));
            // Adds one when the folder ends in "-4242", the fallback; ".Trash/4242" adds nothing.
            fellBack += where != trashedFrom.end() && where->second.ends_with("-" + uid);
        } else {
            // Refusing is a valid outcome during the race, provided that the song is still whole
            // in its place and has no entry in the Trash.
            ++refused;
            EXPECT_EQ(where, trashedFrom.end()) << song;
            EXPECT_EQ(readBytes(songs + "/" + song), "tune " + std::to_string(i));
            EXPECT_NE(results[static_cast<std::size_t>(i)].message.find("not deleted"),
                      std::string::npos);
        }
    }
    std::printf("[ race ] %s: %ld swaps, %d trashed (%d in .Trash-%s), %d refused\n", race.name,
                swaps, count - refused, fellBack, uid.c_str(), refused);
}

// In the first two cases the top folder is sticky and just the uid folder inside .Trash is
// swapped, so .Trash-$uid remains as a way out. The third has no shared .Trash and swaps
// .Trash-$uid itself.
INSTANTIATE_TEST_SUITE_P(
    Races, TrashRaceTest,
    ::testing::Values(RaceCase{"LinkForOurUidFolder", "1777", true, ".Trash/$uid", true},
                      RaceCase{"TheirFolderForOurUidFolder", "1777", true, ".Trash/$uid", false},
                      RaceCase{"LinkForOurTrashOnTopWithoutStickyBit", "0777", false, ".Trash-$uid",
                               true}),
    [](const auto& info) { return info.param.name; });

} // namespace
} // namespace sonvero
