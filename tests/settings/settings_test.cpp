/*
 * Drives the settings functions on real files in a temporary folder and checks what they return,
 * what the file then holds and what was set aside. A typical test writes the text of a settings
 * file, calls one load or save function and loads again, so a save is judged by what a later load
 * sees. Damaged files are expected to be kept under another name with one notice. A save that
 * cannot happen is either silent or throws StoreError, depending on the function and the cause.
 * Some cases without write permission run in a helper process, because root would not be held back
 * by it.
 */
#include "mangled_files.h"
#include "settings/settings.h"
#include "settings_fixture.h"

#include <functional>
#include <random>
#include <sys/stat.h>

namespace sonvero::test {
namespace {

using namespace std::string_literals;

using SettingsTest = SettingsFolderTest;

// One load: the settings in memory before and after it, and what the outcome must report. Where
// before differs from the defaults, it shows whether the load wrote a field or left it alone.
struct LoadCase {
    const char* label;
    std::string stored; // lines of the section; "<none>" for no file at all
    MemorySettings before;
    MemorySettings after;
    std::string folder;
    std::vector<std::string> errors;
};

TEST_F(SettingsTest, LoadReadsEachValueAndPassesOverBadOnes) {
    // With no file the memory stays as it was, but once the section exists an absent language
    // becomes empty and absent flags become true. A flag is true when it is not zero, so 2 and
    // ffffffff both count. A badly typed value leaves its field unchanged and does not stop the
    // rest. The wording differs: hex(4) with five bytes and the eight-byte hex(b) give "Failed to
    // get data", the shorter values of a wrong type give "Invalid data type".
    const LoadCase cases[] = {
        {"nothing stored", "<none>", {"x", true, true}, {"x", true, true}, "", {}},
        {"first run", "\"repertoire\"=\"/music\"\n", {}, {}, "/music", {}},
        {"all four",
         "\"repertoire\"=\"/m\"\n\"langue\"=\"Francais\"\n\"confirmation\"=dword:00000001\n"
         "\"recycle\"=dword:00000001\n",
         {},
         {"Francais", true, true},
         "/m",
         {}},
        {"other letter cases",
         "\"LANGUE\"=\"francais\"\n\"Recycle\"=dword:00000001\n",
         {"old", false, false},
         {"francais", true, true},
         "",
         {}},
        {"absent language empties it, absent flags read as 1",
         "\"repertoire\"=\"/m\"\n",
         {"Francais", false, false},
         {"", true, true},
         "/m",
         {}},
        {"flags 2 and -1",
         "\"confirmation\"=dword:00000002\n\"recycle\"=dword:ffffffff\n",
         {},
         {"", true, true},
         "",
         {}},
        {"flags 0",
         "\"confirmation\"=dword:00000000\n\"recycle\"=dword:00000000\n",
         {"", true, true},
         {"", false, false},
         "",
         {}},
        {"language bytes unchanged",
         "\"langue\"=\"Francais \"\n",
         {},
         {"Francais ", true, true},
         "",
         {}},
        {"every value badly typed",
         "\"repertoire\"=dword:00000001\n\"confirmation\"=\"1\"\n\"langue\"=hex:01\n"
         "\"recycle\"=hex(b):01,00,00,00,00,00,00,00\n",
         {"keep", true, false},
         {"keep", true, false},
         "",
         {"Invalid data type for 'repertoire'", "Invalid data type for 'confirmation'",
          "Invalid data type for 'Langue'", "Failed to get data for 'recycle'"}},
        {"one bad value among good ones",
         "\"repertoire\"=\"/m\"\n\"confirmation\"=hex(4):01,00,00,00,00\n"
         "\"langue\"=\"Francais\"\n\"recycle\"=dword:00000001\n",
         {"", false, false},
         {"Francais", false, true},
         "/m",
         {"Failed to get data for 'confirmation'"}},
    };
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.label);
        // The cases share one path, so the previous file must go first; otherwise the case with no
        // file would load the values of the one before.
        std::filesystem::remove(file);
        if (c.stored != "<none>")
            writeBytes(file, storeHeader + c.stored);
        MemorySettings settings = c.before;
        const LoadOutcome outcome = loadStoredSettings(file, settings);
        EXPECT_EQ(settings.language, c.after.language);
        EXPECT_EQ(settings.askConfirmation, c.after.askConfirmation);
        EXPECT_EQ(settings.useRecycleBin, c.after.useRecycleBin);
        EXPECT_EQ(outcome.folder, c.folder);
        EXPECT_EQ(outcome.errors, c.errors);
        EXPECT_TRUE(keptFiles().empty());
    }
}

TEST_F(SettingsTest, FolderWithLatin1BytesRoundTrips) {
    // The bytes c9 and e9 are not valid UTF-8 here, so the folder cannot be a quoted string in a
    // UTF-8 file. It is stored as hex(1), which keeps the raw bytes, and the second save shows
    // that reading and writing that form again loses nothing.
    const std::string folder = "/home/u/Musique/\xc9t\xe9 caf\xe9";
    EXPECT_EQ(saveDirectory(file, folder), "");
    EXPECT_EQ(saveDirectory(file, folder), ""); // rewriting keeps it too
    MemorySettings settings;
    const LoadOutcome outcome = loadStoredSettings(file, settings);
    EXPECT_EQ(outcome.folder, folder);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_NE(readBytes(file).find("\"repertoire\"=hex(1):"), std::string::npos);
}

// The SoundFont choice, raw bytes included, stays through the window's other writes; a value of
// another type is reported and read as the look-up.
TEST_F(SettingsTest, SoundFontChoiceIsKeptByTheOtherWrites) {
    const std::string font = "/media/u/Cl\xe9/Grand piano.SF3";
    const struct {
        const char* label;
        std::function<std::string()> write;
    } writes[] = {
        {"folder at exit", [&] { return saveDirectory(file, "/m"); }},
        {"options saved",
         [&] {
             return saveOptionChoices(file, {false, true, false});
         }},
        {"chosen again", [&] { return saveSoundFont(file, font); }},
    };
    EXPECT_EQ(saveSoundFont(file, font), "");
    for (const auto& write : writes) {
        SCOPED_TRACE(write.label);
        EXPECT_EQ(write.write(), "");
        MemorySettings settings;
        const LoadOutcome outcome = loadStoredSettings(file, settings);
        EXPECT_EQ(outcome.soundFont, font);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(peekSoundFont(file), font);
    }
    // "Default" stores an empty value, read back as the look-up.
    EXPECT_EQ(saveSoundFont(file, ""), "");
    MemorySettings settings;
    EXPECT_EQ(loadStoredSettings(file, settings).soundFont, "");
    EXPECT_NE(readBytes(file).find("\"soundfont\"=\"\""), std::string::npos);

    // The name is spelled in another case and holds a dword: the peek gives an empty choice
    // without a word, while the load reports the type and still reads the folder. The message uses
    // the program's spelling of the name, not the file's.
    writeBytes(file, storeHeader + "\"SoundFont\"=dword:00000001\n\"repertoire\"=\"/m\"\n");
    EXPECT_EQ(peekSoundFont(file), ""); // the load reports it
    const LoadOutcome outcome = loadStoredSettings(file, settings);
    EXPECT_EQ(outcome.soundFont, "");
    EXPECT_EQ(outcome.folder, "/m");
    EXPECT_EQ(outcome.errors, std::vector<std::string>{"Invalid data type for 'soundfont'"});
}

// The output choice stays through the other writes, the SoundFont's included; the built-in
// synthesizer is stored as an empty value.
TEST_F(SettingsTest, OutputChoiceIsKeptByTheOtherWrites) {
    const std::string port = "Sound Canvas:midi_in 1";
    const struct {
        const char* label;
        std::function<std::string()> write;
    } writes[] = {
        {"folder at exit", [&] { return saveDirectory(file, "/m"); }},
        {"options saved",
         [&] {
             return saveOptionChoices(file, {true, true, true});
         }},
        {"SoundFont chosen", [&] { return saveSoundFont(file, "/f.sf2"); }},
        {"chosen again", [&] { return saveOutput(file, port); }},
    };
    MemorySettings settings;
    EXPECT_EQ(loadStoredSettings(file, settings).output, ""); // nothing stored: built-in
    EXPECT_EQ(saveOutput(file, port), "");
    for (const auto& write : writes) {
        SCOPED_TRACE(write.label);
        EXPECT_EQ(write.write(), "");
        const LoadOutcome outcome = loadStoredSettings(file, settings);
        EXPECT_EQ(outcome.output, port);
        EXPECT_TRUE(outcome.errors.empty());
    }
    // Clearing the output must not touch the SoundFont, which the loop above stored as "/f.sf2".
    EXPECT_EQ(saveOutput(file, ""), "");
    EXPECT_EQ(loadStoredSettings(file, settings).output, "");
    EXPECT_EQ(loadStoredSettings(file, settings).soundFont, "/f.sf2");
}

TEST_F(SettingsTest, SavingWhereNothingCanBeWrittenIsSilent) {
    // The configuration root is a plain file here, so no folder can be made below it. The four
    // saves must then return an empty notice without throwing; saveOptionChoices does throw in
    // other cases, when the folder exists but the file cannot be written.
    writeBytes(root / "config", "a file where the folder should be");
    file = defaultSettingsFile();
    EXPECT_NO_THROW(EXPECT_EQ(saveDirectory(file, "/m"), ""));
    EXPECT_NO_THROW(EXPECT_EQ(saveOptionChoices(file, {}), ""));
    EXPECT_NO_THROW(EXPECT_EQ(saveSoundFont(file, "/f.sf2"), ""));
    EXPECT_NO_THROW(EXPECT_EQ(saveOutput(file, "synth:in"), ""));
    MemorySettings settings;
    EXPECT_TRUE(loadStoredSettings(file, settings).errors.empty());
    OptionChoices choices{false, false, false};
    EXPECT_TRUE(readOptionChoices(file, choices).empty());
    EXPECT_FALSE(choices.french); // untouched: the key could not be opened
}

struct ChoiceCase {
    const char* label;
    std::string stored; // "<none>" for no file at all
    OptionChoices expected;
    std::vector<std::string> errors;
};

TEST_F(SettingsTest, DialogChoicesFollowTheStore) {
    // Without a file the choices keep their starting state, all ticked; once the section exists, a
    // missing language means not French. The comparison ignores letter case but not a trailing
    // blank, so "FRANCAIS" ticks the box and "Francais " does not. A badly typed language leaves
    // french as it started, and the flags are still read. The message says 'langue' here, while a
    // load says 'Langue'.
    const ChoiceCase cases[] = {
        {"no key: the form's state", "<none>", {true, true, true}, {}},
        {"key without language", "\"repertoire\"=\"/m\"\n", {false, true, true}, {}},
        {"FRANCAIS", "\"langue\"=\"FRANCAIS\"\n", {true, true, true}, {}},
        {"francais by another name case", "\"Langue\"=\"francais\"\n", {true, true, true}, {}},
        {"Anglais", "\"langue\"=\"Anglais\"\n", {false, true, true}, {}},
        {"empty", "\"langue\"=\"\"\n", {false, true, true}, {}},
        {"trailing blank", "\"langue\"=\"Francais \"\n", {false, true, true}, {}},
        {"false flags untick",
         "\"langue\"=\"Francais\"\n\"recycle\"=dword:00000000\n\"confirmation\"=dword:00000000\n",
         {true, false, false},
         {}},
        {"true flags leave ticked",
         "\"recycle\"=dword:00000002\n\"CONFIRMATION\"=dword:ffffffff\n",
         {false, true, true},
         {}},
        {"bad language, flags still read",
         "\"langue\"=dword:00000001\n\"recycle\"=dword:00000000\n",
         {true, true, false},
         {"Invalid data type for 'langue'"}},
    };
    for (const ChoiceCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove(file);
        if (c.stored != "<none>")
            writeBytes(file, storeHeader + c.stored);
        OptionChoices choices;
        EXPECT_EQ(readOptionChoices(file, choices), c.errors);
        EXPECT_EQ(choices.french, c.expected.french);
        EXPECT_EQ(choices.confirmation, c.expected.confirmation);
        EXPECT_EQ(choices.recycle, c.expected.recycle);
    }
}

// The choices are given in the order french, confirmation, recycle. The existing line keeps its
// place and its spelling LANGUE, and the two flags missing from the file are added after the
// folder. The second save flips all three, which shows that a false choice is written as well.
TEST_F(SettingsTest, SaveWritesAllThreeChoicesEveryTime) {
    writeBytes(file, storeHeader + "\"LANGUE\"=\"FRANCAIS\"\n\"repertoire\"=\"/m\"\n");
    EXPECT_EQ(saveOptionChoices(file, {true, true, false}), "");
    EXPECT_EQ(readBytes(file), storeHeader + "\"LANGUE\"=\"Francais\"\n\"repertoire\"=\"/m\"\n"
                                             "\"recycle\"=dword:00000000\n"
                                             "\"confirmation\"=dword:00000001\n");
    EXPECT_EQ(saveOptionChoices(file, {false, false, true}), "");
    MemorySettings settings;
    EXPECT_TRUE(loadStoredSettings(file, settings).errors.empty());
    EXPECT_EQ(settings.language, "Anglais");
    EXPECT_FALSE(settings.askConfirmation);
    EXPECT_TRUE(settings.useRecycleBin);
}

// The same seed gives the same bytes in each run, as the standard fixes the sequence of
// std::mt19937. The cast keeps the low eight bits of each number, so zero bytes, line breaks and
// quotes can turn up.
std::string garbage(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(random());
    return bytes;
}

// Adds foreign sections until the text reaches ten million bytes and puts the program's own
// section last, so its values are found only if the parser gets to the end. The number in each
// name makes every section a different key.
std::string largeValidFile() {
    std::string text = "Windows Registry Editor Version 5.00\n\n";
    for (int i = 0; text.size() < 10'000'000; ++i)
        text += "[HKEY_CURRENT_USER\\Software\\Other" + std::to_string(i) +
                "]\n\"data\"=hex:00,01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,"
                "14,15,16,17,18,19,1a,1b,1c,1d,1e,1f\n\"name\"=\"value\"\n\n";
    return text + "[HKEY_CURRENT_USER\\Software\\Sonvero]\n\"repertoire\"=\"/m\"\n"
                  "\"langue\"=\"Francais\"\n";
}

struct FileCase {
    const char* label;
    std::string content;
    bool broken; // kept aside with a notice
    MemorySettings expected;
    std::string folder;
};

// Each file: no crash, only the expected message, every readable value kept, and a broken
// file kept aside unchanged with one notice.
TEST_F(SettingsTest, DamagedFilesAreKeptAsideAndTheirReadableValuesKept) {
    // The folder comes last, so cutting eight characters takes the line break, the closing quote
    // and "usique". That leaves "/home/u/M with no end: the line is dropped and the two values
    // before it survive.
    const std::string good = storeHeader + "\"confirmation\"=dword:00000001\n" +
                             "\"langue\"=\"Francais\"\n\"repertoire\"=\"/home/u/Musique\"\n";
    const std::string binary = garbage(4096, 7);
    // A file without a header is broken though its values are used; an empty one is not broken.
    // dword:1 is too short to count, so recycle is true there as an absent flag, not because of
    // the 1. With 17 << 20 = 17,825,792 line breaks added, the file is past the accepted size and
    // not even the good lines ahead of them are read, while the valid file of about ten megabytes
    // is taken whole.
    const FileCase cases[] = {
        {"empty file", "", false, {}, ""},
        {"truncated mid-line", good.substr(0, good.size() - 8), true, {"Francais", true, true}, ""},
        {"binary garbage", binary, true, {}, ""},
        {"garbage between values",
         storeHeader + "\"confirmation\"=dword:00000001\n" + binary +
             "\n\"recycle\"=dword:00000001\n",
         true,
         {"", true, true},
         ""},
        {"no header",
         "[HKEY_CURRENT_USER\\Software\\Sonvero]\n\"langue\"=\"Francais\"\n",
         true,
         {"Francais", true, true},
         ""},
        {"short dword line",
         storeHeader + "\"recycle\"=dword:1\n\"repertoire\"=\"/m\"\n",
         true,
         {},
         "/m"},
        {"too large", good + std::string(17 << 20, '\n'), true, {}, ""},
        {"ten megabytes, valid", largeValidFile(), false, {"Francais", true, true}, "/m"},
        {"names in other letter cases",
         storeHeader + "\"LANGUE\"=\"Francais\"\n\"Recycle\"=dword:00000001\n",
         false,
         {"Francais", true, true},
         ""},
    };
    for (const FileCase& c : cases) {
        SCOPED_TRACE(c.label);
        // Clears the whole folder, since a file kept aside by the previous case would be counted
        // in this one.
        std::filesystem::remove_all(file.parent_path());
        writeBytes(file, c.content);

        // A look at the SoundFont ahead of the load changes nothing: the load still keeps the
        // file aside and tells.
        EXPECT_EQ(peekSoundFont(file), "");
        EXPECT_TRUE(keptFiles().empty());
        EXPECT_TRUE(readBytes(file) == c.content);

        MemorySettings settings;
        LoadOutcome outcome = loadStoredSettings(file, settings);
        const auto kept = keptFiles();
        if (c.broken) {
            // Both sizes are asserted because element 0 of each is used next. The notice must name
            // the kept file's path, and that file must hold the damaged bytes unchanged.
            ASSERT_EQ(kept.size(), 1u);
            ASSERT_EQ(outcome.errors.size(), 1u);
            EXPECT_NE(outcome.errors[0].find(kept[0].string()), std::string::npos)
                << outcome.errors[0];
            EXPECT_TRUE(readBytes(kept[0]) == c.content);
        } else {
            EXPECT_TRUE(kept.empty());
            EXPECT_TRUE(outcome.errors.empty());
        }
        EXPECT_EQ(settings.language, c.expected.language);
        EXPECT_EQ(settings.askConfirmation, c.expected.askConfirmation);
        EXPECT_EQ(settings.useRecycleBin, c.expected.useRecycleBin);
        EXPECT_EQ(outcome.folder, c.folder);

        // The notice came once; the mended file still gives the same values.
        MemorySettings again;
        outcome = loadStoredSettings(file, again);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(again.language, c.expected.language);
        EXPECT_EQ(again.useRecycleBin, c.expected.useRecycleBin);

        // A write keeps them too and leaves the kept file alone.
        EXPECT_EQ(saveOptionChoices(file, {false, true, true}), "");
        OptionChoices choices;
        EXPECT_TRUE(readOptionChoices(file, choices).empty());
        EXPECT_FALSE(choices.french);
        outcome = loadStoredSettings(file, again);
        EXPECT_TRUE(outcome.errors.empty());
        EXPECT_EQ(outcome.folder, c.folder);
        EXPECT_EQ(keptFiles(), kept);
        if (c.broken) {
            EXPECT_TRUE(readBytes(kept[0]) == c.content);
        }
    }
}

// Each save meets a damaged file, sets it aside and returns the notice, yet still stores the
// folder. The damage is written a second time because the first save has replaced it with a valid
// file, which the next save would accept without a notice.
TEST_F(SettingsTest, AWriterMeetingABrokenFileKeepsItAsideToo) {
    const std::string broken = storeHeader + "\"recycle\"=dword:00000001\nnot a value line\n";
    writeBytes(file, broken);
    EXPECT_NE(saveDirectory(file, "/m"), ""); // the notice
    writeBytes(file, broken);
    EXPECT_NE(saveDirectory(file, "/m"), "");
    // Two kept files within the same second: the second never replaces the first.
    const auto kept = keptFiles();
    ASSERT_EQ(kept.size(), 2u);
    for (const auto& path : kept)
        EXPECT_EQ(readBytes(path), broken);
    MemorySettings settings;
    const LoadOutcome outcome = loadStoredSettings(file, settings);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.folder, "/m");
    EXPECT_TRUE(settings.useRecycleBin);
}

TEST_F(SettingsTest, BrokenFileInAReadOnlyFolderIsLeftAsItIs) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root writes into read-only folders";
    const std::string broken = storeHeader + "\"recycle\"=dword:00000001\n\x01\x02\n";
    writeBytes(file, broken);
    // Read and search without write: the file can be opened, but nothing in the folder can be
    // created or renamed. The first load therefore reports the damage and leaves the file in
    // place, and the save that follows gives up silently with the bytes unchanged.
    std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_read |
                                                         std::filesystem::perms::owner_exec);
    MemorySettings settings;
    EXPECT_EQ(loadStoredSettings(file, settings).errors.size(), 1u);
    EXPECT_TRUE(settings.useRecycleBin);
    EXPECT_TRUE(loadStoredSettings(file, settings).errors.empty()); // said once
    EXPECT_EQ(saveDirectory(file, "/m"), "");
    EXPECT_EQ(readBytes(file), broken);
    EXPECT_TRUE(keptFiles().empty());
}

TEST_F(SettingsTest, FolderIsStoredWhenTheKeysSectionComesTwice) {
    // The first section holds the language and the second repeats recycle. A new value must go
    // where the next load finds it, and a changed one must not be hidden by an older line in the
    // other section.
    writeBytes(file, storeHeader + "\"langue\"=\"Francais\"\n\"recycle\"=dword:00000001\n\n" +
                         "[HKEY_CURRENT_USER\\Software\\Sonvero]\n\"recycle\"=dword:00000001\n");
    EXPECT_EQ(saveDirectory(file, "/m"), "");
    EXPECT_EQ(saveOptionChoices(file, {true, false, true}), "");
    MemorySettings settings;
    const LoadOutcome outcome = loadStoredSettings(file, settings);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.folder, "/m");
    EXPECT_EQ(settings.language, "Francais");
    EXPECT_FALSE(settings.askConfirmation);
    EXPECT_TRUE(settings.useRecycleBin);
}

TEST_F(SettingsTest, RegistryExportsAreReadAndSavedAsUtf8) {
    const std::string exported = registryExport(
        "Windows Registry Editor Version 5.00\n\n[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
        "\"repertoire\"=\"/home/u/Musique/\xc3\x89t\xc3\xa9\"\n\"Langue\"=\"Francais\"\n"
        "\"confirmation\"=dword:00000001\n\"recycle\"=dword:00000001\n"
        "\"path\"=hex(2):25,00,48,00,00,00\n\n[HKEY_CURRENT_USER\\Software\\Other]\n"
        "\"x\"=\"y\"\n\n");
    // The s suffix gives a std::string with its full length, as the zero bytes of the UTF-16 text
    // would end a C string. The assertion makes sure that the input really is UTF-16 with its byte
    // order mark before anything is concluded from it.
    ASSERT_TRUE(exported.starts_with("\xFF\xFEW\0i\0"s));
    writeBytes(file, exported);
    MemorySettings settings;
    LoadOutcome outcome = loadStoredSettings(file, settings);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.folder, "/home/u/Musique/\xc3\x89t\xc3\xa9");
    EXPECT_EQ(settings.language, "Francais");
    EXPECT_TRUE(settings.askConfirmation);
    EXPECT_TRUE(settings.useRecycleBin);
    // All start as false, so french can turn true through the file alone.
    OptionChoices choices{false, false, false};
    EXPECT_TRUE(readOptionChoices(file, choices).empty());
    EXPECT_TRUE(choices.french);
    EXPECT_TRUE(readBytes(file) == exported); // reading leaves it as it is
    EXPECT_TRUE(keptFiles().empty());

    EXPECT_EQ(saveOptionChoices(file, {false, true, false}), "");
    const std::string saved = readBytes(file);
    EXPECT_TRUE(saved.starts_with("Windows Registry Editor Version 5.00\n\n")) << saved;
    EXPECT_EQ(saved.find('\r'), std::string::npos);
    EXPECT_NE(saved.find("\n[HKEY_CURRENT_USER\\Software\\Other]\n\"x\"=\"y\"\n"),
              std::string::npos);
    outcome = loadStoredSettings(file, settings);
    EXPECT_TRUE(outcome.errors.empty());
    EXPECT_EQ(outcome.folder, "/home/u/Musique/\xc3\x89t\xc3\xa9");
    EXPECT_EQ(settings.language, "Anglais");
    EXPECT_FALSE(settings.useRecycleBin);
    // The data 25,00,48,00,00,00 is "%H" and a closing zero in UTF-16. The saved file is UTF-8, so
    // the data must have been converted with it; left as they were, the bytes would have a zero
    // right after the percent sign.
    SettingsKey key(file);
    ASSERT_TRUE(key.open());
    EXPECT_EQ(key.readString("path"), "%H");
    EXPECT_TRUE(keptFiles().empty());
}

// Opens the temporary folders to a helper without root's rights and takes away its right to
// write in the settings folder: root's folders are read-only to nobody, and a user's own
// folder loses its write permission.
void makeSettingsFolderReadOnly(const std::filesystem::path& root,
                                const std::filesystem::path& file) {
    using std::filesystem::perms;
    // This is mode 755. The helper needs search permission on each folder down to the file, so the
    // root, config and the file's own folder are opened, and the file itself gets 644. The owner's
    // write permission is taken away last, since the loop would give it back.
    const perms open = perms::owner_all | perms::group_read | perms::group_exec |
                       perms::others_read | perms::others_exec;
    for (const auto& folder : {root, root / "config", file.parent_path()})
        std::filesystem::permissions(folder, open);
    std::filesystem::permissions(file, perms::owner_read | perms::owner_write | perms::group_read |
                                           perms::others_read);
    if (::geteuid() != 0)
        std::filesystem::permissions(file.parent_path(), perms::owner_read | perms::owner_exec);
}

struct ReadOnlyCase {
    const char* label;
    bool lockFile;
};

// A save in the options dialog that cannot happen is never silent, with or without a lock file
// left by an earlier run; storing the folder stays silent, and reading still works.
TEST_F(SettingsTest, ReadOnlyFolderRefusesTheOptionsSave) {
    const ReadOnlyCase cases[] = {{"without a lock file", false}, {"with a lock file", true}};
    for (const ReadOnlyCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root / "config");
        const std::string content = storeHeader + "\"recycle\"=dword:00000001\n";
        writeBytes(file, content);
        if (c.lockFile) {
            writeBytes(file.string() + ".lock", "");
            // All permissions without the three execute bits make 666, so the helper can open the
            // lock file for writing even as another user. The refusal must then come from the
            // folder, not from the lock.
            std::filesystem::permissions(
                file.string() + ".lock",
                std::filesystem::perms::all & ~std::filesystem::perms::owner_exec &
                    ~std::filesystem::perms::group_exec & ~std::filesystem::perms::others_exec);
        }
        makeSettingsFolderReadOnly(root, file);
        EXPECT_EQ(runUnprivileged("save-options", file), "Failed to set data for 'langue'\n");
        EXPECT_EQ(runUnprivileged("save-folder", file), "saved\n");
        EXPECT_EQ(runUnprivileged("load", file), "recycle\n");
        EXPECT_EQ(readBytes(file), content);
        // Gives the owner write permission back, without which a user who is not root could not
        // remove the folder's files for the next case.
        std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add);
    }
}

// The setup number picks the obstacle, and refused tells whether saveOptionChoices must throw.
// With 0 and 1 the folder is there but something other than a regular file has the name; with 2
// the key cannot be made at all and the save returns silently.
struct RefusedCase {
    const char* label;
    int setup; // 0 folder at the file's name, 1 FIFO, 2 no folder can be made
    bool refused;
};

TEST_F(SettingsTest, OptionsSaveThatCannotHappenSaysSoUnlessTheKeyCannotBeMade) {
    const RefusedCase cases[] = {
        {"settings file is a folder", 0, true},
        {"settings file is a FIFO", 1, true},
        {"no folder can hold it", 2, false},
    };
    for (const RefusedCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root / "config");
        std::filesystem::create_directories(file.parent_path());
        if (c.setup == 0)
            std::filesystem::create_directory(file);
        if (c.setup == 1) {
            // Opening a FIFO to read normally waits for a writer, and there is none here, so a
            // store that opened it plainly would hang the test.
            ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0);
        }
        if (c.setup == 2) {
            std::filesystem::remove_all(root / "config");
            writeBytes(root / "config", "a file where the folder should be");
        }
        // Returning is right for the third case, a StoreError for the first two. Another type of
        // exception is not caught here and fails the test.
        try {
            EXPECT_EQ(saveOptionChoices(file, {}), "");
            EXPECT_FALSE(c.refused) << "saved";
        } catch (const StoreError& error) {
            EXPECT_TRUE(c.refused);
            EXPECT_STREQ(error.what(), "Failed to set data for 'langue'");
        }
        EXPECT_NO_THROW(EXPECT_EQ(saveDirectory(file, "/m"), ""));
        OptionChoices choices;
        EXPECT_TRUE(readOptionChoices(file, choices).empty());
        EXPECT_TRUE(choices.french); // the key could not be opened: the form's state
    }
}

struct NoticeCase {
    const char* label;
    std::string content;
    bool readOnly;      // the file cannot be kept aside
    std::string notice; // "<file>" and "<kept>" stand for the paths
    bool recycle;       // the value read
};

// The notice about a damaged file says only what happened.
TEST_F(SettingsTest, NoticesSayWhatHappenedToADamagedFile) {
    // recycle is 0 because an absent flag reads as true: getting false proves that the value came
    // from the file. In noneRead no line forms a value, so the default true is expected.
    const std::string someRead = storeHeader + "\"recycle\"=dword:00000000\nnot a value\n";
    const std::string noneRead = "\x01\x02 junk\n[unterminated\n";
    const NoticeCase cases[] = {
        {"kept, values read", someRead, false,
         "The settings file <file> could not be read in full; it was kept as <kept> and the "
         "values that could be read were saved in a new file.",
         false},
        {"kept, nothing read", noneRead, false,
         "The settings file <file> could not be read; it was kept as <kept> and a new, empty "
         "settings file was started.",
         true},
        {"left, values read", someRead, true,
         "The settings file <file> could not be read in full and was left as it is; only the "
         "values that could be read are used.",
         false},
        {"left, nothing read", noneRead, true,
         "The settings file <file> could not be read and was left as it is; none of its values "
         "are used.",
         true},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.label);
        std::filesystem::remove_all(root / "config");
        writeBytes(file, c.content);
        std::string notice;
        // The load runs in the helper, as this process may be root and able to write anyway. The
        // first line of the output is the notice and the rest is the flag, so the text is split at
        // the first line break.
        if (c.readOnly) {
            makeSettingsFolderReadOnly(root, file);
            const std::string output = runUnprivileged("load", file);
            notice = output.substr(0, output.find('\n'));
            EXPECT_EQ(output.substr(output.find('\n') + 1),
                      c.recycle ? "recycle\n" : "no recycle\n");
            EXPECT_EQ(readBytes(file), c.content);
            EXPECT_TRUE(keptFiles().empty());
            std::filesystem::permissions(file.parent_path(), std::filesystem::perms::owner_all,
                                         std::filesystem::perm_options::add);
        } else {
            MemorySettings settings;
            const LoadOutcome outcome = loadStoredSettings(file, settings);
            ASSERT_EQ(outcome.errors.size(), 1u);
            notice = outcome.errors[0];
            EXPECT_EQ(settings.useRecycleBin, c.recycle);
            ASSERT_EQ(keptFiles().size(), 1u);
            EXPECT_EQ(readBytes(keptFiles()[0]), c.content);
        }
        std::string expected = c.notice;
        // Both placeholders are six characters long, hence the 6. The file's path is in all four
        // notices but the kept path is just in those of files set aside, so the second search may
        // find nothing. When it does find one, at(0) throws if no file was kept.
        expected.replace(expected.find("<file>"), 6, file.string());
        if (const std::size_t at = expected.find("<kept>"); at != std::string::npos)
            expected.replace(at, 6, keptFiles().at(0).string());
        EXPECT_EQ(notice, expected);
    }
}

} // namespace
} // namespace sonvero::test
