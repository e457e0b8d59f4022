#include "settings_fixture.h"

#include <chrono>
#include <csignal>
#include <optional>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <variant>

namespace sonvero::test {
namespace {

using StoreTest = SettingsFolderTest;

TEST_F(StoreTest, DefaultFileFollowsXdgConfigHome) {
    EXPECT_EQ(file, root / "config/sonvero/settings.reg");
    ::setenv("XDG_CONFIG_HOME", "relative/path", 1);
    EXPECT_EQ(defaultSettingsFile(), root / "home/.config/sonvero/settings.reg");
    ::unsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(defaultSettingsFile(), root / "home/.config/sonvero/settings.reg");
}

TEST_F(StoreTest, CreateMakesPrivateFolderAndFileWithTheSection) {
    {
        SettingsKey key(file);
        EXPECT_FALSE(key.open());
        ASSERT_TRUE(key.create());
        key.close();
    }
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

struct RoundTrip {
    const char* label;
    std::string written;
    std::variant<std::string, bool> value;
    std::string askedAs;
    std::string fileLine; // how the value appears in the file
};

TEST_F(StoreTest, ValuesRoundTripWithTheirTypesAndAnyLetterCase) {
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
    const std::string text = readBytes(file);
    SettingsKey key(file);
    ASSERT_TRUE(key.open());
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_NE(text.find("\n" + c.fileLine + "\n"), std::string::npos) << text;
        EXPECT_TRUE(key.hasValue(c.askedAs));
        if (const auto* expected = std::get_if<std::string>(&c.value))
            EXPECT_EQ(key.readString(c.askedAs), *expected);
        else
            EXPECT_EQ(key.readFlag(c.askedAs), std::get<bool>(c.value));
    }
}

struct StoredData {
    const char* line; // the value line, named "v"
    bool asFlag;
    std::variant<std::string, std::optional<bool>> expected;
    std::string error; // message when the read fails, for the name "V"
};

TEST_F(StoreTest, ReadsFollowTypeAndSizeRules) {
    using Flag = std::optional<bool>;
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
        key.writeString("langue", "Francais");
        key.writeFlag("recycle", true);
        key.close();
    }
    std::string expected = before;
    expected.replace(expected.find("\"LANGUE\"=\"Anglais\""), 18, "\"LANGUE\"=\"Francais\"");
    expected.insert(expected.find("\n\n[HKEY_CURRENT_USER\\Software\\Sonvero\\Sub]") + 1,
                    "\"recycle\"=dword:00000001\n");
    EXPECT_EQ(readBytes(file), expected);
    SettingsKey key(file);
    ASSERT_TRUE(key.open());
    EXPECT_EQ(key.readString("Langue"), "Francais");
    EXPECT_FALSE(key.hasValue("x")); // a subkey's values are not the key's
    EXPECT_THROW(key.readString("quad"), StoreError);
}

TEST_F(StoreTest, FailedReplaceNamesTheFirstValueWritten) {
    SettingsKey readOnly(file);
    EXPECT_THROW(readOnly.writeString("langue", "x"), StoreError);

    SettingsKey key(file);
    ASSERT_TRUE(key.create());
    key.writeString("langue", "Francais");
    key.writeFlag("recycle", true);
    // A folder in the file's place makes the final rename fail, for root too.
    std::filesystem::remove(file);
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
    for (const char* prefix : {"one", "two"})
        for (int i = 0; i < rounds; ++i)
            EXPECT_EQ(key.readString(std::string(prefix) + "_" + std::to_string(i)),
                      std::to_string(i))
                << prefix << i;
}

TEST_F(StoreTest, KilledSaveLeavesTheOldOrTheNewFile) {
    {
        SettingsKey key(file);
        ASSERT_TRUE(key.create());
        key.writeString("first", "0");
        key.writeString("second", "0");
        key.close();
    }
    std::mt19937 random(12345);
    long last = 0;
    for (int round = 0; round < 25; ++round) {
        int pipeFds[2];
        ASSERT_EQ(::pipe(pipeFds), 0);
        const pid_t saver = startHelper({"--saver", file.string()}, pipeFds[1]);
        ::close(pipeFds[1]);
        char ready = 0;
        ASSERT_EQ(::read(pipeFds[0], &ready, 1), 1); // the first save is done
        ::close(pipeFds[0]);
        std::this_thread::sleep_for(std::chrono::microseconds(random() % 20000));
        ::kill(saver, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(saver, &status, 0), saver);

        SettingsKey key(file);
        ASSERT_TRUE(key.open()) << "round " << round;
        EXPECT_EQ(key.takeNotice(), "");
        const std::string first = key.readString("first");
        EXPECT_EQ(first, key.readString("second")) << "round " << round;
        const long number = std::stol(first);
        EXPECT_GE(number, last);
        EXPECT_EQ(key.readString("filler"), std::string(200000, 'x') + first);
        last = number;
    }
    EXPECT_TRUE(keptFiles().empty());
}

} // namespace
} // namespace sonvero::test
