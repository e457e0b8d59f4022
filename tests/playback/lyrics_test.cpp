/*
 * Builds songs byte by byte, writes them to a temporary folder and checks what readLyrics makes of
 * them: lines, syllable times, header entries, encoding and the karaoke flag. Most songs sit in
 * one table that a single test walks, turning each result into the table's plain types before
 * comparing. Separate tests cover refused and cancelled reads, the limits on what is kept, and
 * lyricAt, which gets hand-made lyrics and no file. The last test gives raw strings to
 * EncodingGuess, then decodes with the encoding it settled on.
 */
#include "playback/song/lyrics.h"
#include "playback/song/text_encoding.h"
#include "song_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonvero {
namespace {

using test::Bytes;
using test::join;
using test::meta;
using test::note;

// Meta event types of the Standard MIDI File format: a general text and a lyric. The table expects
// lyric events to win over texts in the same song, and words taken from texts to set the karaoke
// flag.
constexpr std::uint8_t textEvent = 0x01;
constexpr std::uint8_t lyricEvent = 0x05;

// A line as the tests write it: "+" in front for a paragraph's first line, then the syllables
// with their times in ticks (480 a quarter, 960 a second at the default tempo).
struct Line {
    bool paragraph;
    std::vector<std::pair<std::string, double>> syllables; // text, seconds
};

// One song and the lyrics expected from it. With `lines` empty no words are expected, and
// `encoding` and `karaoke` are then not compared.
struct LyricsCase {
    const char* name;
    Bytes song;
    // Matters to the result: opening texts are no words in song.mid but are words in song.KAR, so
    // the extension counts, in capitals too.
    const char* fileName;
    std::vector<Line> lines;
    std::vector<std::pair<char, std::string>> header;
    TextEncoding encoding;
    bool karaoke;
};

// Texts of `type`, one every `step` ticks from `first`.
Bytes texts(std::uint8_t type, std::uint32_t first, std::uint32_t step,
            const std::vector<std::string>& words) {
    Bytes out;
    // Delta times count from the event before, so the first text gets `first` and the rest `step`.
    // With 480 and 120 the texts fall on ticks 480, 600 and 720, which is 0.5, 0.625 and 0.75 s.
    for (std::size_t i = 0; i < words.size(); ++i)
        test::append(out, meta(i == 0 ? first : step, type, words[i]));
    return out;
}

// One note of 3840 ticks, 4 s at the default tempo, so that a song goes on after its opening
// texts. It must stay above `cases`, which copies it: globals of one file are initialised in the
// order written.
const Bytes melody = join({note(0, 960 * 4)});

const std::vector<LyricsCase> cases = {
    {"karaoke: header lines, paragraphs and lines",
     test::song(1, 480,
                {join({meta(0, textEvent, "@KMIDI KARAOKE FILE"), melody}),
                 join({meta(0, textEvent, "@LENGL"), meta(0, textEvent, "@THello Song"),
                       texts(textEvent, 480, 120, {"\\Hel", "lo ", "world", "/Next", " line"}),
                       texts(textEvent, 480, 0, {"\\New"})})}),
     "song.kar",
     {{true, {{"Hel", 0.5}, {"lo ", 0.625}, {"world", 0.75}}},
      {false, {{"Next", 0.875}, {" line", 1.0}}},
      {true, {{"New", 1.5}}}},
     {{'K', "MIDI KARAOKE FILE"}, {'L', "ENGL"}, {'T', "Hello Song"}},
     TextEncoding::Utf8,
     true},
    {"lyric events: CR and LF break lines, an empty line makes a paragraph",
     test::song(0, 480,
                {join({texts(lyricEvent, 0, 240,
                             {"One ", "two\r", "three\n", "\n", "four\r\n", "five\r\rsix"}),
                       meta(0, textEvent, "not words: lyric events come first")})}),
     "song.mid",
     {{true, {{"One ", 0}, {"two", 0.25}}},
      {false, {{"three", 0.5}}},
      {true, {{"four", 1.0}}},
      {false, {{"five", 1.25}}},
      {true, {{"six", 1.25}}}},
     {},
     TextEncoding::Utf8,
     false},
    {"Windows-1252 lyrics",
     test::song(0, 480, {texts(lyricEvent, 0, 480, {"Caf\xE9 ", "d\xE9j\xE0 ", "\x93vu\x94"})}),
     "song.mid",
     {{true,
       {{"Caf\xC3\xA9 ", 0}, {"d\xC3\xA9j\xC3\xA0 ", 0.5}, {"\xE2\x80\x9Cvu\xE2\x80\x9D", 1.0}}}},
     {},
     TextEncoding::Windows1252,
     false},
    {"UTF-8 lyrics",
     test::song(0, 480, {texts(lyricEvent, 0, 480, {"Caf\xC3\xA9 ", "\xE2\x99\xAA"})}),
     "song.mid",
     {{true, {{"Caf\xC3\xA9 ", 0}, {"\xE2\x99\xAA", 0.5}}}},
     {},
     TextEncoding::Utf8,
     false},
    {"Shift-JIS lyrics",
     test::song(0, 480, {texts(lyricEvent, 0, 480, {"\x82\xB3\x82\xAD", "\x82\xE7\x83\x5C\r"})}),
     "song.mid",
     {{true, {{"\xE3\x81\x95\xE3\x81\x8F", 0}, {"\xE3\x82\x89\xE3\x82\xBD", 0.5}}}},
     {},
     TextEncoding::ShiftJis,
     false},
    {"times follow tempo changes and SMPTE timing",
     test::song(0, 0xE728, {texts(lyricEvent, 500, 1500, {"half", "two"})}),
     "song.mid",
     {{true, {{"half", 0.5}, {"two", 2.0}}}},
     {},
     TextEncoding::Utf8,
     false},
    {"a tempo change",
     test::song(0, 480,
                {join({test::tempo(0, 250000), texts(lyricEvent, 480, 480, {"a", "b"}),
                       test::tempo(0, 1000000), texts(lyricEvent, 480, 0, {"c"})})}),
     "song.mid",
     {{true, {{"a", 0.25}, {"b", 0.5}, {"c", 1.5}}}},
     {},
     TextEncoding::Utf8,
     false},
    {"plain texts along the song count as words, from the track with the most",
     test::song(1, 480,
                {meta(0, textEvent, "Arranged by someone"),
                 texts(textEvent, 0, 960, {"La ", "la ", "la"})}),
     "song.mid",
     {{true, {{"La ", 0}, {"la ", 1.0}, {"la", 2.0}}}},
     {},
     TextEncoding::Utf8,
     true},
    {"texts all at the start are no words",
     test::song(0, 480,
                {join({meta(0, textEvent, "Made with a sequencer"), meta(0, textEvent, "for fun"),
                       melody})}),
     "song.mid",
     {},
     {},
     TextEncoding::Utf8,
     true},
    {"the same texts in a .kar song are words",
     test::song(0, 480, {join({meta(0, textEvent, "Made with a sequencer"), melody})}),
     "song.KAR",
     {{true, {{"Made with a sequencer", 0}}}},
     {},
     TextEncoding::Utf8,
     true},
    {"no texts at all", test::song(0, 480, {melody}), "song.mid", {}, {}, TextEncoding::Utf8, true},
    {"RIFF RMID karaoke",
     test::riffMidi(test::song(0, 480, {texts(textEvent, 0, 480, {"@TWrapped", "\\Sing", "/on"})})),
     "song.rmi",
     {{true, {{"Sing", 0.5}}}, {false, {{"on", 1.0}}}},
     {{'T', "Wrapped"}},
     TextEncoding::Utf8,
     true},
};

TEST(Lyrics, TableOfSongs) {
    test::TempFolder folder("lyrics");
    for (const LyricsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder / c.fileName;
        // Several entries use the name song.mid, so an entry's write and read must stay together
        // in one turn of the loop.
        test::writeFile(path, c.song);
        const Lyrics lyrics = readLyrics(path);
        std::vector<Line> lines;
        for (const LyricLine& line : lyrics.lines) {
            Line l{line.paragraph, {}};
            for (const LyricSyllable& s : line.syllables)
                l.syllables.emplace_back(s.text, s.seconds);
            lines.push_back(l);
        }
        // ASSERT and not EXPECT: the loop below indexes both lists with the same `i`, so a wrong
        // count has to end the test here. The syllable counts are guarded the same way.
        ASSERT_EQ(lines.size(), c.lines.size());
        for (std::size_t i = 0; i < lines.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(lines[i].paragraph, c.lines[i].paragraph);
            ASSERT_EQ(lines[i].syllables.size(), c.lines[i].syllables.size());
            for (std::size_t k = 0; k < lines[i].syllables.size(); ++k) {
                EXPECT_EQ(lines[i].syllables[k].first, c.lines[i].syllables[k].first);
                EXPECT_NEAR(lines[i].syllables[k].second, c.lines[i].syllables[k].second, 1e-6);
            }
        }
        std::vector<std::pair<char, std::string>> header;
        for (const LyricHeader& h : lyrics.header)
            header.emplace_back(h.kind, h.text);
        EXPECT_EQ(header, c.header);
        EXPECT_EQ(lyrics.empty(), c.lines.empty());
        if (!c.lines.empty()) {
            EXPECT_EQ(lyrics.encoding, c.encoding);
            EXPECT_EQ(lyrics.karaoke, c.karaoke);
        }
        EXPECT_FALSE(lyrics.cut);
    }
}

TEST(Lyrics, WhatCannotBeReadIsSaid) {
    test::TempFolder folder("lyrics");
    test::writeFile(folder / "junk.mid", Bytes{'M', 'T', 'h', 'd', 0, 0});
    test::writeFile(folder / "riff.rmi", test::riffMidi(Bytes{'n', 'o'}));
    test::writeFile(folder / "song.mid", test::song(0, 480, {melody}));
    // A folder exists but cannot be read as a file, and gives the same reason as a missing one.
    // Bytes that can be read but make no song give NotASong, also when they sit inside a RIFF
    // wrapper.
    const struct {
        std::string path;
        LyricsError::Reason reason;
    } errors[] = {
        {folder / "missing.mid", LyricsError::Reason::CannotOpen},
        {folder.path(), LyricsError::Reason::CannotOpen},
        {folder / "junk.mid", LyricsError::Reason::NotASong},
        {folder / "riff.rmi", LyricsError::Reason::NotASong},
    };
    for (const auto& e : errors) {
        try {
            readLyrics(e.path);
            ADD_FAILURE() << e.path << " read";
        } catch (const LyricsError& error) {
            EXPECT_EQ(error.reason(), e.reason) << e.path;
        }
    }
    // The flag is set before the call and the song is a valid one, so Cancelled is the one reason
    // left to report.
    const std::atomic<bool> cancelled{true};
    try {
        readLyrics(folder / "song.mid", &cancelled);
        ADD_FAILURE() << "not cancelled";
    } catch (const LyricsError& error) {
        EXPECT_EQ(error.reason(), LyricsError::Reason::Cancelled);
    }
}

// A song of more words than kept: the first are kept, and the cut is said.
TEST(Lyrics, SyllablesAreBounded) {
    Bytes track;
    // Every eighth syllable ends in CR and closes a line, so the kept ones fill maxSyllables / 8
    // lines and the 50 beyond them open no further line. The count needs maxSyllables to be a
    // multiple of 8.
    for (std::size_t i = 0; i < Lyrics::maxSyllables + 50; ++i)
        test::append(track, meta(1, lyricEvent, i % 8 == 7 ? "la\r" : "la "));
    test::TempFolder folder("lyrics");
    test::writeFile(folder / "long.mid", test::song(0, 480, {track}));
    const Lyrics lyrics = readLyrics(folder / "long.mid");
    std::size_t syllables = 0;
    for (const LyricLine& line : lyrics.lines)
        syllables += line.syllables.size();
    EXPECT_EQ(syllables, Lyrics::maxSyllables);
    EXPECT_EQ(lyrics.lines.size(), Lyrics::maxSyllables / 8);
    EXPECT_TRUE(lyrics.cut);

    // Long texts: each read up to 1 KiB, 4 MiB in all.
    Bytes wordy;
    // The CR takes the first of the 1024 bytes read, which leaves 1023 letters, and puts every
    // text on its own line. 4 MiB holds 4096 such texts, so the last 904 of the 5000 are dropped.
    for (int i = 0; i < 5000; ++i)
        test::append(wordy, meta(1, lyricEvent, "\r" + std::string(2000, 'o')));
    test::writeFile(folder / "wordy.mid", test::song(0, 480, {wordy}));
    const Lyrics wordyLyrics = readLyrics(folder / "wordy.mid");
    ASSERT_EQ(wordyLyrics.lines.size(), 4096u);
    EXPECT_EQ(wordyLyrics.lines[0].syllables.at(0).text, std::string(1023, 'o'));
    EXPECT_TRUE(wordyLyrics.cut);
}

TEST(Lyrics, ThePlaceSungAtATime) {
    Lyrics lyrics;
    lyrics.lines = {{true, {{1.0, "a"}, {1.5, "b"}}},
                    {false, {{2.0, "c"}, {2.0, "d"}, {3.0, "e"}}}};
    // A place is a line and a syllable in it, both from 0, and names the last syllable whose time
    // has come. At 1.7 that is "b" from 1.5; at 2.0 both "c" and "d" have started, so "d" wins.
    // Before the first syllable there is no place, and after the last one that one stays.
    const struct {
        double seconds;
        std::optional<LyricPlace> place;
    } cases[] = {
        {0.5, std::nullopt},     {1.0, LyricPlace{0, 0}}, {1.7, LyricPlace{0, 1}},
        {2.0, LyricPlace{1, 1}}, {2.5, LyricPlace{1, 1}}, {9.0, LyricPlace{1, 2}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lyricAt(lyrics, c.seconds), c.place) << c.seconds;
    EXPECT_EQ(lyricAt(Lyrics{}, 1.0), std::nullopt);
}

TEST(TextEncoding, GuessesAndDecodes) {
    const struct {
        const char* name;
        // Judged together, so one text can decide for another: a lone 0x82 is half a Shift-JIS
        // character, which makes the valid pair 0x82 0xA0 in the text before it two Windows-1252
        // characters.
        std::vector<std::string> texts;
        TextEncoding encoding;
        std::string first; // the first text decoded
    } cases[] = {
        {"ASCII", {"plain"}, TextEncoding::Utf8, "plain"},
        {"UTF-8", {"\xC3\xA9t\xC3\xA9"}, TextEncoding::Utf8, "\xC3\xA9t\xC3\xA9"},
        {"overlong UTF-8 is no UTF-8", {"\xC0\xAF"}, TextEncoding::Windows1252, "\xC3\x80\xC2\xAF"},
        {"Windows-1252 quotes and euro",
         {"\x80 \x93x\x94"},
         TextEncoding::Windows1252,
         "\xE2\x82\xAC \xE2\x80\x9Cx\xE2\x80\x9D"},
        // Valid Shift-JIS too, but its high bytes stand alone between letters.
        {"French that Shift-JIS would take",
         {"d\xE9j\xE0vu"},
         TextEncoding::Windows1252,
         "d\xC3\xA9j\xC3\xA0vu"},
        {"Shift-JIS",
         {"\x93\xFA\x96\x7B\x8C\xEA"},
         TextEncoding::ShiftJis,
         "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E"},
        // A byte Windows-1252 leaves undefined settles it.
        {"Shift-JIS with an undefined 1252 byte",
         {"a\x81\x40"},
         TextEncoding::ShiftJis,
         "a\xE3\x80\x80"},
        {"one text not Shift-JIS: all are 1252",
         {"\x82\xA0", "\x82"},
         TextEncoding::Windows1252,
         "\xE2\x80\x9A\xC2\xA0"},
        {"undefined bytes and no Shift-JIS",
         {"\x81\x0A"},
         TextEncoding::Windows1252,
         "\xEF\xBF\xBD\n"},
        {"control bytes dropped", {std::string("a\0b\x1B", 4)}, TextEncoding::Utf8, "ab"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // New for each entry, since it gathers evidence from the texts added. All of them go in
        // before the encoding is asked for.
        EncodingGuess guess;
        for (const std::string& text : c.texts)
            guess.add(text);
        EXPECT_EQ(guess.encoding(), c.encoding);
        // A byte with no meaning in the chosen encoding becomes U+FFFD, as 0x81 does in
        // Windows-1252. NUL and ESC vanish, but a line feed stays.
        EXPECT_EQ(toUtf8(c.texts.front(), guess.encoding()), c.first);
    }
}

} // namespace
} // namespace sonvero
