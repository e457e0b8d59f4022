/*
 * Checks that registry-export text can be parsed, changed and rendered without losing values. A
 * test typically parses bytes into a RegDocument, sets values, renders the document and parses the
 * result again; values are then compared by name, type and raw data. One test sends randomly
 * damaged files along that path, while the rest pin down single cases such as a section that comes
 * twice, backslashes, refused names and UTF-16 input.
 */
#include "mangled_files.h"
#include "settings/reg_format.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace sonvero::test {
namespace {

// Folds ASCII letters alone, so the result does not depend on the locale and other bytes stay as
// they are. It makes the map key under which "Langue" and "LANGUE" count as one value.
std::string lower(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return text;
}

// String data is compared with its closing zero byte: "/m" is three bytes.
std::string stringData(const std::string& text) {
    return text + '\0';
}

// A dword as four bytes, lowest first: true gives 01 00 00 00. The length of 1 is needed because
// "\x00" taken as a C string would be empty and the result one byte short.
std::string flagData(bool on) {
    return std::string(on ? "\x01" : "\x00", 1) + std::string(3, '\0');
}

// Values a save may write: the program's own names in any case, and awkward names and data.
struct Write {
    std::string name;
    std::uint32_t type;
    std::string data;
};

Write randomWrite(FileMangler& random) {
    // Some names differ in letter case alone, so one round can write the same value under two
    // spellings. The empty name, the closing backslash and the inner quote test how names are
    // quoted.
    static const char* const names[] = {
        "repertoire", "Langue", "confirmation", "RECYCLE", "new value", "x",
        "",           "a\\",    "q\"uote",      "recycle", "LANGUE",    "blob"};
    // "caf\xe9" is not valid UTF-8, while the split literal after it is. That one is split because
    // the 'a' of "ais" is a hex digit and would be read as part of the \xa7 escape.
    static const char* const texts[] = {
        "/home/u/Musique",
        "C:\\Musique\\",
        "a \"b\"",
        "caf\xe9",
        "Fran\xc3\xa7"
        "ais",
        "two\nlines",
        "",
        "\\",
        "tab\there",
        "Anglais",
    };
    Write w;
    w.name = names[random.pick(std::size(names))];
    if (random.pick(3) == 0) {
        w.type = static_cast<std::uint32_t>(ValueType::Dword);
        w.data = flagData(random.pick(2));
    } else {
        w.type = static_cast<std::uint32_t>(ValueType::String);
        w.data = stringData(texts[random.pick(std::size(texts))]);
    }
    return w;
}

// A failed ASSERT_NE leaves this helper but not the test that called it; it keeps a null found
// from being used below.
void expectSameValue(const RegDocument& doc, const RegValue& expected) {
    const RegValue* found = doc.find(expected.name);
    ASSERT_NE(found, nullptr) << "lost: " << expected.name;
    EXPECT_EQ(found->type, expected.type) << expected.name;
    EXPECT_TRUE(found->data == expected.data) << expected.name;
}

// Whatever the file's shape, every value set is there after writing and reading back, every
// other value read from it stays as it was, and the file written reads clean.
TEST(RegFormatTest, MangledFilesKeepEveryValueThroughAWrite) {
    const std::vector<std::string> valid = validSettingsFiles();
    // One generator both damages the files and picks the writes, so adding or removing a pick
    // changes the rounds after it.
    FileMangler mangle(20261215);
    for (int round = 0; round < 5000; ++round) {
        const std::string bytes = mangle(valid[mangle.pick(valid.size())]);
        const RegDocument before = RegDocument::parse(bytes);
        RegDocument doc = RegDocument::parse(bytes);
        doc.complete(true);
        std::map<std::string, Write> written;
        for (int n = 1 + static_cast<int>(mangle.pick(5)); n > 0; --n) {
            const Write w = randomWrite(mangle);
            ASSERT_TRUE(doc.set(w.name, w.type, w.data));
            // A later write under another spelling replaces the earlier entry: after "recycle" and
            // then "RECYCLE" the last data is expected.
            written[lower(w.name)] = w;
        }
        const std::string text = doc.render();
        const RegDocument after = RegDocument::parse(text);
        EXPECT_FALSE(after.broken()) << text;
        for (const auto& [key, w] : written)
            expectSameValue(after, {w.name, w.type, w.data});
        for (const RegValue& v : before.values())
            if (!written.count(lower(v.name)))
                expectSameValue(after, v);
        // A clean file is written back byte for byte.
        EXPECT_EQ(after.render(), text);
        if (HasFailure()) {
            ADD_FAILURE() << "round " << round << ", file " << testing::PrintToString(bytes);
            return;
        }
    }
}

TEST(RegFormatTest, NewValuesSurviveTheKeysSectionTwice) {
    const std::string file = "Windows Registry Editor Version 5.00\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                             "\"langue\"=\"Francais\"\n"
                             "\"recycle\"=dword:00000001\n\n"
                             "[HKEY_CURRENT_USER\\Software\\Sonvero]\n"
                             "\"recycle\"=dword:00000000\n";
    RegDocument doc = RegDocument::parse(file);
    ASSERT_FALSE(doc.broken());
    ASSERT_TRUE(doc.set("repertoire", 1, stringData("/m")));
    const RegDocument after = RegDocument::parse(doc.render());
    expectSameValue(after, {"repertoire", 1, stringData("/m")});
    expectSameValue(after, {"recycle", 4, flagData(false)}); // the later line still wins
    expectSameValue(after, {"langue", 1, stringData("Francais")});
}

TEST(RegFormatTest, AQuotedStringMayEndInABackslash) {
    RegDocument doc = RegDocument::parse("");
    ASSERT_TRUE(doc.set("dir", 1, stringData("C:\\Musique\\")));
    ASSERT_TRUE(doc.set("next", 1, stringData("kept")));
    const std::string text = doc.render();
    // Each backslash is written twice, so the folder ends in two of them before the closing quote.
    // Written once, the last would escape that quote and the string would not end there.
    EXPECT_NE(text.find("\"dir\"=\"C:\\\\Musique\\\\\"\n\"next\"=\"kept\"\n"), std::string::npos)
        << text;
    const RegDocument after = RegDocument::parse(text);
    EXPECT_FALSE(after.broken());
    expectSameValue(after, {"dir", 1, stringData("C:\\Musique\\")});
    expectSameValue(after, {"next", 1, stringData("kept")});
}

// A value takes one line, so a line break in its name would cut it in two; a refused set must
// leave no value behind.
TEST(RegFormatTest, ANameWithALineBreakIsRefused) {
    RegDocument doc = RegDocument::parse("");
    EXPECT_FALSE(doc.set("a\nb", 1, stringData("x")));
    EXPECT_FALSE(doc.set("a\r", 1, stringData("x")));
    EXPECT_TRUE(doc.values().empty());
}

struct Utf16Case {
    const char* label;
    std::string bytes;
    bool broken;
    std::vector<RegValue> values;
};

// Low byte first: U+00E9 becomes E9 00.
std::string le(std::u16string_view text) {
    std::string out;
    for (char16_t unit : text) {
        out += static_cast<char>(unit & 0xFF);
        out += static_cast<char>(unit >> 8);
    }
    return out;
}

TEST(RegFormatTest, ReadsUtf16RegistryExports) {
    const std::string head = "\xFF\xFE" + le(u"Windows Registry Editor Version 5.00\r\n\r\n"
                                             u"[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n");
    // Hex data of the string types is UTF-16 here: 3c,d8,b5,df is the pair D83C DFB5, and 0x10000
    // + 0x3C * 0x400 + 0x3B5 = U+1F3B5, expected as four UTF-8 bytes. Plain hex data stays as it
    // is. In the last case 3d,d8 is a high half with no low half after it, so "a" is dropped and
    // "b" kept.
    const Utf16Case cases[] = {
        {"export",
         head + le(u"\"repertoire\"=\"C:\\\\Musique\\\\\u00c9t\u00e9\"\r\n"
                   u"\"langue\"=\"Francais\"\r\n\"confirmation\"=dword:00000001\r\n"
                   u"\"recycle\"=dword:00000000\r\n\r\n"),
         false,
         {{"repertoire", 1, stringData("C:\\Musique\\\xc3\x89t\xc3\xa9")},
          {"langue", 1, stringData("Francais")},
          {"confirmation", 4, flagData(true)},
          {"recycle", 4, flagData(false)}}},
        {"string types in hex are UTF-16 too",
         head + le(u"\"path\"=hex(2):25,00,48,00,e9,00,00,00\r\n\"s\"=hex(1):3c,d8,b5,df,00,00\r\n"
                   u"\"b\"=hex:01,00\r\n"),
         false,
         {{"path", 2, stringData("%H\xc3\xa9")},
          {"s", 1, stringData("\xf0\x9f\x8e\xb5")},
          {"b", 3, std::string("\x01\x00", 2)}}},
        {"a character beyond the basic plane",
         head + le(u"\"note\"=\"\U0001F3B5\"\r\n"),
         false,
         {{"note", 1, stringData("\xf0\x9f\x8e\xb5")}}},
        {"odd byte count", head + le(u"\"a\"=\"b\"\r\n") + "x", true, {{"a", 1, stringData("b")}}},
        {"unpaired surrogate in hex data",
         head + le(u"\"a\"=hex(1):3d,d8,00,00\r\n\"b\"=\"c\"\r\n"),
         true,
         {{"b", 1, stringData("c")}}},
    };
    for (const Utf16Case& c : cases) {
        SCOPED_TRACE(c.label);
        const RegDocument doc = RegDocument::parse(c.bytes);
        EXPECT_EQ(doc.broken(), c.broken);
        EXPECT_TRUE(doc.hasSection());
        // The loop below would not notice an extra value, so the counts must match first.
        ASSERT_EQ(doc.values().size(), c.values.size());
        for (const RegValue& v : c.values)
            expectSameValue(doc, v);
        // Written back as UTF-8 with LF, giving the same values.
        RegDocument copy = RegDocument::parse(c.bytes);
        copy.complete(true);
        const std::string text = copy.render();
        EXPECT_TRUE(text.starts_with("Windows Registry Editor Version 5.00\n\n")) << text;
        EXPECT_EQ(text.find('\r'), std::string::npos);
        const RegDocument after = RegDocument::parse(text);
        EXPECT_FALSE(after.broken());
        for (const RegValue& v : c.values)
            expectSameValue(after, v);
    }
}

} // namespace
} // namespace sonvero::test
