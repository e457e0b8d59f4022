/*
 * Checks SettingsKey and the functions that load and save settings against real files in a
 * per-test folder. A typical test calls create(), writes values, calls close(), then either
 * compares the raw bytes of the file or reads it back through a fresh SettingsKey, so that nothing
 * passes on the strength of what the writing object still holds in memory. The paths `root` and
 * `file` come from the fixture, and tests that loop over cases empty the folders they use at the
 * start of each case. The tests on concurrent and killed writers start helper processes and judge
 * them by the file they leave. The rest feed in damaged, linked or non-regular files and check
 * both the outcome and what must stay untouched.
 */
#include "mangled_files.h"
#include "settings/reg_format.h"
#include "settings/settings.h"
#include "settings_fixture.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <optional>
#include <random>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <variant>

namespace sonvero::test {
namespace {

using StoreTest = SettingsFolderTest;

// The XDG rules accept absolute paths only, so a relative XDG_CONFIG_HOME has to give the same
// result as an unset one: the .config folder under the home folder.
TEST_F(StoreTest, DefaultFileFollowsXdgConfigHome) {
    EXPECT_EQ(file, root / "config/sonvero/settings.reg");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ(defaultSettingsFile(), root / "home/.config/sonvero/settings.reg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(defaultSettingsFile(), root / "home/.config/sonvero/settings.reg");
}

// Each writer sits in its own block so that it is closed and destroyed before the file is looked
// at. Private modes are expected for both folders that have to be made, not just the innermost
// one.
TEST_F(StoreTest, CreateMakesPrivateFolderAndFileWithTheSection) {
    {
        SettingsKey key(file);
        EXPECT_FALSE(key.open());
        ASSERT_TRUE(key.create());
        key.close();
    }
    // The blank line that ends the section is written even when there are no values. A value added
    // later goes between the header and that blank line, as the last check of this test shows.
    EXPECT_EQ(readBytes(file), storeHeader + "\n");
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(modeOf(file.parent_path()), 0700u);
    EXPECT_EQ(modeOf(root / "config"), 0700u);
    SettingsKey key(file);
    EXPECT_TRUE(key.open());
    EXPECT_FALSE(key.hasValue("repertoire"));
    EXPECT_EQ(key.takeNotice(), "");

    {
        SettingsKey writer(file);
        ASSERT_TRUE(writer.create());
        writer.writeString("repertoire", "/music");
        writer.close();
    }
    EXPECT_EQ(modeOf(file), 0600u);
    EXPECT_EQ(readBytes(file), storeHeader + "\"repertoire\"=\"/music\"\n\n");
}

// One value written under `written` and read back under `askedAs`, which in most cases differs in
// letter case, since names are matched without regard to case.
struct RoundTrip {
    const char* label;
    std::string written;
    // The alternative held picks the methods under test: a string goes through writeString and
    // readString, a bool through writeFlag and readFlag.
    std::variant<std::string, bool> value;
    std::string askedAs;
    std::string fileLine; // how the value appears in the file
};

TEST_F(StoreTest, ValuesRoundTripWithTheirTypesAndAnyLetterCase) {
    // Text that is valid UTF-8 on a single line is stored quoted, with backslashes and quotes
    // escaped. A lone e9 byte or a line break makes the whole value hex(1) with a closing 00, so
    // "a\nb" becomes 61,0a,62,00. Some literals are split after an escape such as \xa7 because the
    // "a" or "d" that follows would otherwise be taken as another hex digit.
    const RoundTrip cases[] = {
        {"plain", "repertoire", std::string("/home/u/Music"), "REPERTOIRE",
         "\"repertoire\"=\"/home/u/Music\""},
        {"quote and backslash", "a", std::string("C:\\x \"y\""), "A",
         "\"a\"=\"C:\\\\x \\\"y\\\"\""},
        {"accents", "b",
         std::string("/home/u/Musique/Fran\xc3\xa7"
                     "ais"),
         "b",
         "\"b\"=\"/home/u/Musique/Fran\xc3\xa7"
         "ais\""},
        {"latin-1 bytes", "c",
         std::string("/m\xe9"
                     "dia/caf\xe9"),
         "C", "\"c\"=hex(1):2f,6d,e9,64,69,61,2f,63,61,66,e9,00"},
        {"line break", "d", std::string("a\nb"), "D", "\"d\"=hex(1):61,0a,62,00"},
        {"empty", "e", std::string(), "E", "\"e\"=\"\""},
        {"true", "Recycle", true, "recycle", "\"Recycle\"=dword:00000001"},
        {"false", "confirmation", false, "CONFIRMATION", "\"confirmation\"=dword:00000000"},
    };
    {
        SettingsKey key(file);
        ASSERT_TRUE(key.create());
        for (const RoundTrip& c : cases) {
            if (const auto* text = std::get_if<std::string>(&c.value))
                key.writeString(c.written, *text);
            else
                key.writeFlag(c.written, std::get<bool>(c.value));
        }
        key.close();
    }
    // All the values were saved by one close(), so this single copy of the text serves every case
    // below.
    const std::string text = readBytes(file);
    SettingsKey key(file);
    ASSERT_TRUE(key.open());
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        // The line breaks on both sides make this match a whole line, so extra text before or
        // after the value would fail. They also show that the name keeps the spelling it was
        // written with.
        EXPECT_NE(text.find("\n" + c.fileLine + "\n"), std::string::npos) << text;
        EXPECT_TRUE(key.hasValue(c.askedAs));
        if (const auto* expected = std::get_if<std::string>(&c.value))
            EXPECT_EQ(key.readString(c.askedAs), *expected);
        else
            EXPECT_EQ(key.readFlag(c.askedAs), std::get<bool>(c.value));
    }
}

// A hand-written value line and what reading it must give. Lines that name "other" instead of "v"
// stand for a missing value.
struct StoredData {
    const char* line; // the value line, named "v"
    bool asFlag;
    // The string is for readString and the optional for readFlag. A missing value reads as an
    // empty string in the first case and as no flag at all in the second.
    std::variant<std::string, std::optional<bool>> expected;
    // Empty when the read must succeed. The message carries the name as the caller spelled it,
    // "V", not the "v" stored in the file.
    std::string error; // message when the read fails, for the name "V"
};

TEST_F(StoreTest, ReadsFollowTypeAndSizeRules) {
    using Flag = std::optional<bool>;
    // Text ends at the first zero byte, so 41,42,00,43 reads as "AB", and it needs no closing
    // zero. A flag is true for any non-zero number, even one stored in two bytes. For flags, size
    // counts before type: "1" takes two bytes with its closing zero, fits in four and fails on its
    // type, while "1234" takes five and fails on its size.
    const StoredData cases[] = {
        {"\"v\"=\"text\"", false, std::string("text"), ""},
        {"\"v\"=hex(2):41,42,00,43", false, std::string("AB"), ""},
        {"\"v\"=hex(1):41,42", false, std::string("AB"), ""},
        {"\"v\"=hex(2):", false, std::string(), ""},
        {"\"v\"=hex:", false, std::string(), ""},
        {"\"other\"=\"x\"", false, std::string(), ""},
        {"\"v\"=dword:00000001", false, std::string(), "Invalid data type for 'V'"},
        {"\"v\"=hex:41,42", false, std::string(), "Invalid data type for 'V'"},
        {"\"v\"=dword:00000002", true, Flag(true), ""},
        {"\"v\"=dword:ffffffff", true, Flag(true), ""},
        {"\"v\"=dword:00000000", true, Flag(false), ""},
        {"\"v\"=hex(4):00,01", true, Flag(true), ""},
        {"\"other\"=dword:00000001", true, Flag(), ""},
        {"\"v\"=\"1\"", true, Flag(), "Invalid data type for 'V'"},
        {"\"v\"=\"1234\"", true, Flag(), "Failed to get data for 'V'"},
        {"\"v\"=hex(4):01,00,00,00,00,00,00,00", true, Flag(), "Failed to get data for 'V'"},
        {"\"v\"=hex(b):01,00,00,00,00,00,00,00", true, Flag(), "Failed to get data for 'V'"},
    };
    for (const StoredData& c : cases) {
        SCOPED_TRACE(c.line);
        writeBytes(file, storeHeader + c.line + "\n");
        SettingsKey key(file);
        ASSERT_TRUE(key.open());
        EXPECT_EQ(key.takeNotice(), "");
        // The two outcomes exclude each other: a read that returns must have had no error listed,
        // and a read that throws must give exactly the listed message. An unexpected success
        // therefore fails at the check after the read.
        try {
            if (c.asFlag)
                EXPECT_EQ(key.readFlag("V"), std::get<std::optional<bool>>(c.expected));
            else
                EXPECT_EQ(key.readString("V"), std::get<std::string>(c.expected));
            EXPECT_EQ(c.error, "");
        } catch (const StoreError& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
}

TEST_F(StoreTest, RewriteKeepsOtherLinesSpellingsAndTypes) {
    // The sample surrounds the key's section with what a rewrite could easily damage: a comment,
    // another program's section, a hex value continued on a second line, a default value, types
    // the key has no writer for, and a subkey.
    const std::string before = "Windows Registry Editor Version 5.00\n"
                               "\n"
                               "; kept comment\n"
                               "[HKEY_CURRENT_USER\\Software\\Other]\n"
                               "\"list\"=hex(7):41,00,42,00,\\\n"
                               "  00,00\n"
                               "@=\"default\"\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                               "\"LANGUE\"=\"Anglais\"\n"
                               "\"blob\"=hex:01,02,ff\n"
                               "\"multi\"=hex(7):61,00,00\n"
                               "\"quad\"=hex(b):01,00,00,00,00,00,00,00\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Sonvero\\Sub]\n"
                               "\"x\"=dword:00000003\n";
    writeBytes(file, before);
    {
        SettingsKey key(file);
        ASSERT_TRUE(key.create());
        EXPECT_EQ(key.takeNotice(), "");
        // The file spells this name "LANGUE". The write must find that value and change its data,
        // leaving the stored spelling alone and adding no second entry.
        key.writeString("langue", "Francais");
        key.writeFlag("recycle", true);
        key.close();
    }
    std::string expected = before;
    // 18 is the length of the old line, "LANGUE"="Anglais" with its quotes: 8 + 1 + 9 characters.
    expected.replace(expected.find("\"LANGUE\"=\"Anglais\""), 18, "\"LANGUE\"=\"Francais\"");
    // The match starts at the line break that ends the "quad" line. Adding 1 steps past it, so the
    // new value is expected as the last line of the section, before the blank line.
    expected.insert(expected.find("\n\n[HKEY_CURRENT_USER\\Software\\Sonvero\\Sub]") + 1,
                    "\"recycle\"=dword:00000001\n");
    EXPECT_EQ(readBytes(file), expected);
    SettingsKey key(file);
    ASSERT_TRUE(key.open());
    EXPECT_EQ(key.readString("Langue"), "Francais");
    EXPECT_FALSE(key.hasValue("x")); // a subkey's values are not the key's
    // The 64-bit number survives the rewrite but is not text, so reading it as a string throws
    // instead of converting it.
    EXPECT_THROW(key.readString("quad"), StoreError);
}

TEST_F(StoreTest, FailedReplaceNamesTheFirstValueWritten) {
    // Without a successful create(), a write throws at once.
    SettingsKey readOnly(file);
    EXPECT_THROW(readOnly.writeString("langue", "x"), StoreError);

    SettingsKey key(file);
    ASSERT_TRUE(key.create());
    // These writes succeed, because the file is replaced by close(). A failure there concerns all
    // pending values, and the message names the first one written, "langue", not the last.
    key.writeString("langue", "Francais");
    key.writeFlag("recycle", true);
    // A folder in the file's place makes the final rename fail, for root too.
    std::filesystem::remove(file);
    // The regular file has to go first, since a folder cannot be created under a name that is
    // taken.
    std::filesystem::create_directory(file);
    try {
        key.close();
        ADD_FAILURE() << "close() succeeded";
    } catch (const StoreError& error) {
        EXPECT_STREQ(error.what(), "Failed to set data for 'langue'");
    }
    // No temporary file is left behind.
    for (const auto& entry : std::filesystem::directory_iterator(file.parent_path()))
        EXPECT_FALSE(entry.path().filename().string().starts_with("settings.reg.tmp"));
}

// A regular file in the middle of a path stops every user, root included, which permission bits
// would not do. Both calls must report this by returning false, without throwing or leaving a
// notice, and the obstacle must keep its contents.
TEST_F(StoreTest, UnwritableFolderFailsQuietly) {
    // The folder that should hold the settings folder is a regular file: no one can write it.
    writeBytes(root / "config", "not a folder");
    file = defaultSettingsFile();
    SettingsKey key(file);
    EXPECT_FALSE(key.open());
    EXPECT_FALSE(key.create());
    EXPECT_EQ(key.takeNotice(), "");
    EXPECT_EQ(readBytes(root / "config"), "not a folder");
}

// A writer that dies midway can leave its temporary file behind. Opening for writing and closing
// is enough to clear it away, even when no value is written.
TEST_F(StoreTest, StaleTemporaryFilesAreRemovedByTheNextWriter) {
    writeBytes(file, storeHeader);
    writeBytes(file.parent_path() / "settings.reg.tmp-abc123", "half a file");
    SettingsKey key(file);
    ASSERT_TRUE(key.create());
    key.close();
    EXPECT_FALSE(std::filesystem::exists(file.parent_path() / "settings.reg.tmp-abc123"));
}

TEST_F(StoreTest, TwoProcessesWritingAtOnceLoseNothing) {
    constexpr int rounds = 60;
    // Both helpers are started before either is waited for, so their saves can overlap. Each
    // stores values under its own prefix, from one_0 and two_0 up to one_59 and two_59.
    const pid_t first = startHelper({"--writer", file.string(), "one", std::to_string(rounds)});
    const pid_t second = startHelper({"--writer", file.string(), "two", std::to_string(rounds)});
    for (pid_t pid : {first, second}) {
        int status = 0;
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    SettingsKey key(file);
    ASSERT_TRUE(key.open());
    EXPECT_EQ(key.takeNotice(), "");
    // A writer that saved over the file from a copy read before the other's last save would drop
    // some of the other's values. Looking up all 120 names shows that each save built on the one
    // before it.
    for (const char* prefix : {"one", "two"})
        for (int i = 0; i < rounds; ++i)
            EXPECT_EQ(key.readString(std::string(prefix) + "_" + std::to_string(i)),
                      std::to_string(i))
                << prefix << i;
}

// Both values start at "0" so that the file is complete before the first helper runs. The helper
// is killed with SIGKILL, which a process cannot catch, so no cleanup code runs and the file is
// left as the last system call left it.
TEST_F(StoreTest, KilledSaveLeavesTheOldOrTheNewFile) {
    {
        SettingsKey key(file);
        ASSERT_TRUE(key.create());
        key.writeString("first", "0");
        key.writeString("second", "0");
        key.close();
    }
    // The fixed seed gives the same series of delays on every run, though where the kill lands
    // still depends on timing.
    std::mt19937 random(12345);
    long last = 0;
    for (int round = 0; round < 25; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        // The helper gets the write end of the pipe. The parent then closes its own copy: if it
        // kept it, a helper that died early would leave the read below waiting for good instead of
        // returning 0.
        const pid_t saver = startHelper({"--saver", file.string()}, pipeFds[1]);
        ::close(pipeFds[1]);
        char ready = 0;
        ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1); // the first save is done
        ::close(pipeFds[0]);
        // Waits between 0 and 19999 microseconds, to spread the kills over different moments of a
        // save.
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(saver, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);

        SettingsKey key(file);
        ASSERT_TRUE(key.open()) << "round " << round;
        EXPECT_EQ(key.takeNotice(), "");
        const std::string first = key.readString("first");
        // The two values, and the number that ends the filler, must agree. A mix of an old and a
        // new save would show as a difference here, and a cut-off file as a missing or shortened
        // filler of 200000 characters.
        EXPECT_EQ(first, key.readString("second")) << "round " << round;
        const long number = std::stol(first);
        // An equal number is allowed, because the kill may come before another save is complete. A
        // smaller one would mean that a finished save was lost.
        EXPECT_GE(number, last);
        EXPECT_EQ(key.readString("filler"), std::string(200000, 'x') + first);
        last = number;
    }
    // No round may have found the file broken, since a broken file would have been kept aside.
    EXPECT_TRUE(keptFiles().empty());
}

// Matches `part` anywhere in the file name. With the error code passed in, a folder that cannot be
// opened gives an empty list instead of an exception.
std::vector<std::filesystem::path> filesNamed(const std::filesystem::path& folder,
                                              const std::string& part) {
    std::vector<std::filesystem::path> found;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec))
        if (entry.path().filename().string().find(part) != std::string::npos)
            found.push_back(entry.path());
    return found;
}

// Through the real store: whatever shape the file had, a save keeps every value written and
// every value that could be read, a broken file is kept aside once, and the file reads clean.
TEST_F(StoreTest, FuzzedFilesKeepEveryValueWritten) {
    const std::vector<std::string> valid = validSettingsFiles();
    // A fixed seed makes the rounds repeatable, so the round number in a failure report leads back
    // to the same bytes and the same writes.
    FileMangler mangle(7);
    static const char* const names[] = {"repertoire", "Langue", "CONFIRMATION",
                                        "recycle",    "other",  "dir"};
    static const char* const texts[] = {"/home/u/Musique", "C:\\Musique\\", "caf\xe9", "a\nb", "",
                                        "say \"hi\""};
    for (int round = 0; round < 200; ++round) {
        // Kept-aside copies from earlier rounds must go, because the end of the round counts them.
        std::filesystem::remove_all(file.parent_path());
        const std::string bytes = mangle(valid[mangle.pick(valid.size())]);
        writeBytes(file, bytes);
        // Parsing the damaged bytes directly gives the reference: the values found here are the
        // ones the save has to preserve.
        const RegDocument before = RegDocument::parse(bytes);
        // Keyed by lower-cased name because the store ignores case. When a round writes a name
        // twice, perhaps first as text and then as a flag, the later value replaces the earlier
        // one here as it must in the file.
        std::map<std::string, std::variant<std::string, bool>> written; // lower-cased name
        std::string notice;
        {
            SettingsKey key(file);
            ASSERT_TRUE(key.create());
            // Makes one to four writes, so at least one value changes in each round.
            for (int n = 1 + static_cast<int>(mangle.pick(4)); n > 0; --n) {
                std::string name = names[mangle.pick(std::size(names))];
                std::variant<std::string, bool> value;
                if (mangle.pick(2)) {
                    value = std::string(texts[mangle.pick(std::size(texts))]);
                    key.writeString(name, std::get<std::string>(value));
                } else {
                    value = mangle.pick(2) == 1;
                    key.writeFlag(name, std::get<bool>(value));
                }
                for (char& c : name)
                    c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                written[name] = value;
            }
            key.close();
            notice = key.takeNotice();
        }
        const RegDocument after = RegDocument::parse(readBytes(file));
        EXPECT_FALSE(after.broken());
        SettingsKey key(file);
        ASSERT_TRUE(key.open());
        EXPECT_EQ(key.takeNotice(), "");
        for (const auto& [name, value] : written) {
            if (const auto* text = std::get_if<std::string>(&value))
                EXPECT_EQ(key.readString(name), *text) << name;
            else
                EXPECT_EQ(key.readFlag(name), std::get<bool>(value)) << name;
        }
        // Names written in this round were checked above and may have changed type. Every other
        // value must still have the type and the exact bytes it had before.
        for (const RegValue& v : before.values()) {
            std::string name = v.name;
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            if (written.count(name))
                continue;
            const RegValue* kept = after.find(v.name);
            ASSERT_NE(kept, nullptr) << v.name;
            EXPECT_EQ(kept->type, v.type);
            EXPECT_TRUE(kept->data == v.data) << v.name;
        }
        const auto kept = keptFiles();
        // A broken file leaves exactly one copy, equal to the original bytes, together with a
        // notice. A readable one leaves neither, however oddly it is laid out.
        EXPECT_EQ(kept.size(), before.broken() ? 1u : 0u);
        EXPECT_EQ(notice.empty(), !before.broken());
        if (!kept.empty()) {
            EXPECT_TRUE(readBytes(kept[0]) == bytes);
        }
        EXPECT_TRUE(filesNamed(file.parent_path(), ".tmp-").empty());
        // Stops at the first bad round and prints its input, so that later rounds do not bury the
        // useful report.
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round << ", file " << testing::PrintToString(bytes);
            return;
        }
    }
}

// Runs `action`; should it still be waiting after ten seconds (a blocking open of the FIFO), a
// writer comes so that it can return, and the wait is reported.
template <typename Action> bool returnsAtOnce(const std::filesystem::path& fifo, Action action) {
    // Shared between the two threads, hence atomic. `hung` can be a plain bool, as it is read only
    // after join(), when the watchdog has finished with it. The action must not let an exception
    // out: destroying a thread that has not been joined ends the program.
    std::atomic<bool> done{false};
    bool hung = false;
    std::thread watchdog([&] {
        // 1000 steps of 10 ms make the ten seconds. Short steps let the watchdog leave soon after
        // the action returns.
        for (int i = 0; i < 1000 && !done; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done)
            return;
        hung = true;
        // On Linux, opening a FIFO for both reading and writing does not wait for a peer, and it
        // counts as the writer that a blocked reader needs. It stays open until the action is
        // done. For a folder or a socket the open fails, hence the check before closing.
        const int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
        while (!done)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (fd >= 0)
            ::close(fd);
    });
    action();
    done = true;
    watchdog.join();
    return !hung;
}

enum class Kind { Fifo, Folder, Socket, LinkToFifo };

struct NonRegularCase {
    const char* label;
    Kind kind;
};

// A FIFO, socket or folder at the file's name is never opened for reading nor replaced: the
// key cannot be opened, writing it is refused, nothing waits and the lock is not kept.
TEST_F(StoreTest, NonRegularFilesAreNeitherReadNorReplaced) {
    const NonRegularCase cases[] = {
        {"FIFO", Kind::Fifo},
        {"folder", Kind::Folder},
        {"socket", Kind::Socket},
        {"link to a FIFO elsewhere", Kind::LinkToFifo},
    };
    for (const NonRegularCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(file.parent_path());
        std::filesystem::remove_all(root / "elsewhere");
        std::filesystem::create_directories(file.parent_path());
        // The object that must survive. For the link case this becomes the FIFO it points to,
        // while `file` stays the name the store is given.
        std::filesystem::path thing = file;
        int socketFd = -1;
        switch (c.kind) {
        case Kind::Fifo:
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
            break;
        case Kind::Folder:
            std::filesystem::create_directory(file);
            break;
        case Kind::Socket: {
            // bind() creates the socket's entry in the file system. The descriptor stays open
            // until the end of the case.
            socketFd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            // The length must be strictly below the array size to leave room for the closing zero
            // that strcpy adds.
            ASSERT_LT(file.string().size(), sizeof address.sun_path);
            std::strcpy(address.sun_path, file.c_str());
            ASSERT_EQ(::bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
            break;
        }
        case Kind::LinkToFifo:
            std::filesystem::create_directories(root / "elsewhere");
            thing = root / "elsewhere/fifo";
            ASSERT_EQ(::mkfifo(thing.c_str(), 0600), 0);
            std::filesystem::create_symlink(thing, file);
            break;
        }
        struct stat before {};
        // lstat looks at the object itself without opening it, so the check cannot wait on the
        // FIFO. The same type and inode number afterwards show that nothing was put in its place.
        ASSERT_EQ(::lstat(thing.c_str(), &before), 0);

        EXPECT_TRUE(returnsAtOnce(thing, [&] {
            SettingsKey key(file);
            EXPECT_FALSE(key.open());
            EXPECT_EQ(key.takeNotice(), "");
        }));
        EXPECT_TRUE(returnsAtOnce(thing, [&] {
            SettingsKey key(file);
            // The failure is reported as Refused, and since create() did not succeed, the write
            // that follows must throw.
            EXPECT_FALSE(key.create());
            EXPECT_EQ(key.createFailure(), SettingsKey::CreateFailure::Refused);
            EXPECT_THROW(key.writeString("langue", "x"), StoreError);
        }));
        // The lock is free again at once.
        const int lockFd = ::open((file.string() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
        // The file is opened without O_CREAT, so it has to exist already, beside `file` even when
        // that is a link. An flock belongs to one opening of the file, so a lock still held
        // through another descriptor would make the non-blocking attempt fail, even within this
        // process.
        ASSERT_GE(lockFd, 0);
        EXPECT_EQ(::flock(lockFd, LOCK_EX | LOCK_NB), 0);
        ::close(lockFd);

        struct stat after {};
        ASSERT_EQ(::lstat(thing.c_str(), &after), 0);
        EXPECT_EQ(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(std::filesystem::is_symlink(file), c.kind == Kind::LinkToFifo);
        EXPECT_TRUE(keptFiles().empty());
        EXPECT_TRUE(filesNamed(file.parent_path(), ".tmp-").empty());
        if (socketFd >= 0)
            ::close(socketFd);
    }
}

struct LinkCase {
    const char* label;
    // Links to make, each name -> target text as the link holds it; "$" stands for the root.
    std::vector<std::pair<std::string, std::string>> links;
    std::string target; // the file the chain leads to, from the root; empty when none
    bool targetExists;  // holds "recycle"=0 before the save
    bool refused;       // no file can be written there
};

// For a root of /tmp/t, "$/dotfiles/new.reg" becomes "/tmp/t/dotfiles/new.reg". Text without the
// "$" is returned as it is, which keeps relative links relative.
std::string expand(const std::string& text, const std::filesystem::path& root) {
    return text.starts_with("$") ? root.string() + text.substr(1) : text;
}

// A linked settings file (dotfiles) is replaced where the links lead, in that file's own
// folder; every link of the chain stays as it was.
TEST_F(StoreTest, LinkedFileIsReplacedWhereTheLinksLead) {
    const std::string settings = "config/sonvero/settings.reg";
    // In the chain case the second link sits in dotfiles, so its "../store/final.reg" leads to
    // store/final.reg under the root. Resolving it from the settings folder would give a different
    // place.
    const LinkCase cases[] = {
        {"relative link beside it",
         {{settings, "real.reg"}},
         "config/sonvero/real.reg",
         true,
         false},
        {"absolute link to another folder",
         {{settings, "$/dotfiles/sonvero.reg"}},
         "dotfiles/sonvero.reg",
         true,
         false},
        {"chain: absolute, then relative to its own folder",
         {{settings, "$/dotfiles/hop.reg"}, {"dotfiles/hop.reg", "../store/final.reg"}},
         "store/final.reg",
         true,
         false},
        {"dangling link into a folder that exists",
         {{settings, "$/dotfiles/new.reg"}},
         "dotfiles/new.reg",
         false,
         false},
        {"dangling link into a folder that does not",
         {{settings, "$/nowhere/new.reg"}},
         "",
         false,
         true},
        {"loop",
         {{settings, "loop.reg"}, {"config/sonvero/loop.reg", "settings.reg"}},
         "",
         false,
         true},
    };
    for (const LinkCase& c : cases) {
        SCOPED_TRACE(c.label);
        // "nowhere" is removed but not made again below, so the link into it dangles with no
        // folder to write in.
        for (const char* folder : {"config", "dotfiles", "store", "nowhere"})
            std::filesystem::remove_all(root / folder);
        for (const char* folder : {"config/sonvero", "dotfiles", "store"})
            std::filesystem::create_directories(root / folder);
        for (const auto& [name, target] : c.links)
            std::filesystem::create_symlink(expand(target, root), root / name);
        const std::filesystem::path target = c.target.empty() ? "" : root / c.target;
        if (c.targetExists)
            writeBytes(target, storeHeader + "\"recycle\"=dword:00000000\n");

        MemorySettings settings;
        // A link that leads to no file loads like a missing file, without errors and with the
        // recycle bin left on.
        EXPECT_TRUE(loadStoredSettings(file, settings).errors.empty());
        EXPECT_EQ(settings.useRecycleBin, !c.targetExists); // absent reads as 1
        // saveDirectory returns an empty string in all six cases, even where nothing can be
        // written. saveOptionChoices, by contrast, throws for the refused ones.
        EXPECT_EQ(saveDirectory(file, "/m"), "");
        if (c.refused) {
            try {
                saveOptionChoices(file, {true, false, false});
                ADD_FAILURE() << "saved";
            } catch (const StoreError& error) {
                EXPECT_STREQ(error.what(), "Failed to set data for 'langue'");
            }
            // A refused save must not create the missing folder to make the link work.
            EXPECT_FALSE(std::filesystem::exists(root / "nowhere"));
        } else {
            EXPECT_EQ(saveOptionChoices(file, {true, false, false}), "");
            // Reads the final file by its own path first, then through the links, to show that
            // both lead to the same saved data.
            SettingsKey key(target);
            ASSERT_TRUE(key.open());
            EXPECT_EQ(key.readString("repertoire"), "/m");
            EXPECT_EQ(key.readString("langue"), "Francais");
            EXPECT_EQ(key.readFlag("recycle"), false);
            EXPECT_EQ(modeOf(target), 0600u);
            EXPECT_TRUE(filesNamed(target.parent_path(), ".tmp-").empty());
            SettingsKey throughLinks(file);
            ASSERT_TRUE(throughLinks.open());
            EXPECT_EQ(throughLinks.readString("repertoire"), "/m");
        }
        for (const auto& [name, linkTarget] : c.links) {
            EXPECT_TRUE(std::filesystem::is_symlink(root / name)) << name;
            // Compares the stored text of the link, not the place it leads to, so a relative link
            // rewritten as an absolute one would fail.
            EXPECT_EQ(std::filesystem::read_symlink(root / name), expand(linkTarget, root));
        }
    }
}

TEST_F(StoreTest, BrokenLinkedFileIsKeptAsideBesideItself) {
    const std::filesystem::path target = root / "dotfiles/sonvero.reg";
    // The last line cannot be read as a value, while the one before it can. Loading must still use
    // the good value, and the repaired file must hold it without the bad line.
    const std::string broken = storeHeader + "\"recycle\"=dword:00000000\nnot a value\n";
    writeBytes(target, broken);
    std::filesystem::create_directories(file.parent_path());
    std::filesystem::create_symlink(target, file);
    MemorySettings settings;
    const LoadOutcome outcome = loadStoredSettings(file, settings);
    EXPECT_FALSE(settings.useRecycleBin);
    // The copy belongs in the folder of the link's target and takes the target's name, not the
    // name or folder of the link.
    const auto kept = filesNamed(target.parent_path(), "sonvero.reg.bad-");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(readBytes(kept[0]), broken);
    ASSERT_EQ(outcome.errors.size(), 1u);
    EXPECT_NE(outcome.errors[0].find(kept[0].string()), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_symlink(file));
    EXPECT_EQ(readBytes(target), storeHeader + "\"recycle\"=dword:00000000\n");
}

} // namespace
} // namespace sonvero::test

namespace sonvero::test {
namespace {

// A subkey lives in its own section of the same file: written, read back and removed without
// touching the key's values or the other subkeys; one left without values leaves no section.
TEST_F(StoreTest, SubkeysKeepTheirOwnSectionAndGoWhenEmptied) {
    const std::string before = "Windows Registry Editor Version 5.00\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                               "\"Langue\"=\"Anglais\"\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Sonvero\\Songs\\a1]\n"
                               "\"Tempo\"=dword:00000096\n";
    writeBytes(file, before);
    {
        SettingsKey key(file, "Songs\\b2");
        EXPECT_FALSE(key.open()) << "no section for it yet";
        ASSERT_TRUE(key.create());
        key.writeNumber("Tempo", 50);
        // Numbers are stored as 32 unsigned bits, so -3 becomes 4294967293, which the file shows
        // as fffffffd.
        key.writeNumber("Transpose", static_cast<std::uint32_t>(-3));
        key.close();
    }
    // Expected values per subkey. The file writes numbers in hexadecimal, so 150 is the 00000096
    // given above. The subkey that was never written must fail to open and yield no numbers,
    // without throwing.
    const struct {
        const char* subkey;
        std::optional<std::uint32_t> tempo;
        std::optional<std::uint32_t> transpose;
    } cases[] = {
        {"Songs\\a1", 150, std::nullopt},
        {"songs\\B2", 50, static_cast<std::uint32_t>(-3)}, // case ignored, as the registry does
        {"Songs\\c3", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.subkey);
        SettingsKey key(file, c.subkey);
        EXPECT_EQ(key.open(), c.tempo.has_value());
        EXPECT_EQ(key.readNumber("tempo"), c.tempo);
        EXPECT_EQ(key.readNumber("Transpose"), c.transpose);
        EXPECT_FALSE(key.hasValue("Langue")) << "the key's values are not the subkey's";
    }
    const std::string written = readBytes(file);
    // The new section goes after the existing text, so the old contents must be an exact prefix of
    // the new file.
    EXPECT_EQ(written.substr(0, before.size()), before) << "the rest of the file as it was";
    EXPECT_NE(written.find("[HKEY_CURRENT_USER\\Software\\Sonvero\\Songs\\b2]\n"
                           "\"Tempo\"=dword:00000032\n"
                           "\"Transpose\"=dword:fffffffd\n"),
              std::string::npos)
        << written;
    {
        SettingsKey key(file);
        ASSERT_TRUE(key.open());
        EXPECT_EQ(key.readString("Langue"), "Anglais");
        EXPECT_FALSE(key.hasValue("Tempo")) << "the subkeys' values are not the key's";
        key.close();
    }
    // Removing a name that is not there does nothing: "Transpose" is missing from a1, and "never
    // there" from both. Once its last value is gone, the section header has to go too.
    for (const char* subkey : {"Songs\\b2", "Songs\\a1"}) {
        SettingsKey key(file, subkey);
        ASSERT_TRUE(key.create());
        key.removeValue("Tempo");
        key.removeValue("Transpose");
        key.removeValue("never there");
        key.close();
    }
    EXPECT_EQ(readBytes(file), "Windows Registry Editor Version 5.00\n"
                               "\n"
                               "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                               "\"Langue\"=\"Anglais\"\n"
                               "\n");
    SettingsKey key(file, "Songs\\a1");
    EXPECT_FALSE(key.open());
    EXPECT_THROW(key.writeNumber("Tempo", 1), StoreError) << "written only after create()";
}

} // namespace
} // namespace sonvero::test
