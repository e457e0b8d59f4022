/*
 * Checks what summarizeSong reports of a MIDI file: songs are built byte by byte, written to a
 * temporary folder and read back through SongFile. A table sets whole songs beside the details
 * expected of them, and further tests look at signatures, bar lengths and the caps on stored
 * lists. The band tracks serve both the table and the signature test, so a change to one of them
 * moves the expected values in both. The General MIDI name lookups are tested on their own,
 * without a song.
 */
#include "playback/song/general_midi.h"
#include "playback/song/song_details.h"
#include "song_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace sonvero {
namespace {

using test::Bytes;
using test::ev;
using test::join;
using test::meta;
using test::note;

// 480 ticks a quarter note at 120 beats a minute: 960 ticks a second.
constexpr std::uint16_t ppq = 480;

// A tempo event holds whole microseconds a quarter note, so the quotient is truncated: 120 gives
// exactly 500000, but 90 gives 666666, which reads back as about 90.0001. The BPM comparisons need
// their tolerance for this.
Bytes tempoBpm(std::uint32_t delta, double bpm) {
    return test::tempo(delta, static_cast<std::uint32_t>(60e6 / bpm));
}

// Null both when the file does not open as a song and when it opens but yields no summary, so
// callers assert on the result before using it.
std::shared_ptr<const SongDetails> detailsOf(const Bytes& bytes) {
    test::TempFolder folder("details");
    const std::string path = folder / "song.mid";
    test::writeFile(path, bytes);
    const auto file = SongFile::open(path);
    if (file == nullptr)
        return nullptr;
    const auto summary = summarizeSong(*file);
    return summary ? summary->details : nullptr;
}

struct Instrument {
    int channel;
    // A bank of -1 means that the song selected none on that channel.
    int bankMsb, bankLsb, program;
    // False when the channel plays without a program change; the program is then 0 and the name
    // that of the default.
    bool given;
    std::string name;
};

struct DetailsCase {
    const char* name;
    Bytes song;
    int format, tracks;
    bool smpte;
    // Only one kind of timing applies to a song: one timed in quarter notes has 0 in both frame
    // fields, and an SMPTE one has 0 ticks a quarter note.
    int ticksPerQuarter, framesPerSecond, ticksPerFrame;
    std::string title, copyright;
    std::vector<std::pair<int, std::string>> trackNames;
    double firstBpm, minBpm, maxBpm;
    // Runs to the last event of the longest track, even when that is not a note. In the band song
    // the tempo event at tick 2400 sets it, not the piano's last note-off at tick 1440: 1920 / 960
    // = 2.0 s, then one quarter note at 150 = 0.4 s.
    double seconds;
    std::uint64_t notes;
    std::vector<Instrument> instruments; // every channel's, in channel order
};

// The time signature stores its denominator as a power of two, so the bytes 3 and 2 mean 3/4. The
// first byte of the key signature is signed: 0xFD is -3, three flats, and the 1 after it means
// minor. Deltas add up, so the tempos fall at ticks 0, 1920 and 2400.
const Bytes bandTempo =
    join({meta(0, 0x03, "Band Song"), meta(0, 0x02, "(c) 2026 The Band"), tempoBpm(0, 120),
          meta(0, 0x58, "\x03\x02\x18\x08"), meta(0, 0x59, std::string("\xFD\x01", 2)),
          tempoBpm(1920, 150), tempoBpm(480, 90)});
// Program 5 comes back after 6, which makes three program changes but only two expected entries.
// The closing note-on has velocity 0, which MIDI treats as a note-off, so the channel counts three
// notes, not four.
const Bytes bandPiano = join({meta(0, 0x03, "Piano"), ev(0, {0xB0, 0, 1}), ev(0, {0xB0, 32, 2}),
                              ev(0, {0xC0, 5}), note(0, 480), note(0, 480), ev(0, {0xC0, 6}),
                              note(0, 480), ev(0, {0xC0, 5}), ev(0, {0x90, 60, 0})});
// Channel 9, counted from 0, is the General MIDI drum channel, so program 25 names a drum kit here
// and not a guitar.
const Bytes bandDrums =
    join({meta(0, 0x03, "Drums"), ev(0, {0xC9, 25}), note(0, 240, 9, 36), note(0, 240, 9, 38)});
const Bytes bandBass = join({note(480, 480, 3, 40)}); // no program change: the default

// The SMPTE division 0xE728 holds -25 in its high byte and 40 in its low one: 25 * 40 = 1000 ticks
// a second, so 1000 ticks last 1.0 s. Of two tempos at tick 0 the second wins, and 480 ticks at
// 200 take 0.3 s; the 50 at the very end adds no time but becomes the minimum. Where the first
// tempo comes late, the implied 120 belongs to the range, giving 60 to 120.
const std::vector<DetailsCase> cases = {
    {"format 1 with names, tempos, signatures and instruments",
     test::song(1, ppq, {bandTempo, bandPiano, bandDrums, bandBass}),
     1,
     4,
     false,
     ppq,
     0,
     0,
     "Band Song",
     "(c) 2026 The Band",
     {{0, "Band Song"}, {1, "Piano"}, {2, "Drums"}},
     120,
     90,
     150,
     // 1920 ticks at 120, 480 at 150, then the last note-off at 1440 ticks at 90.
     2.0 + 0.4,
     3 + 2 + 1,
     {{0, 1, 2, 5, true, "Electric Piano 2"},
      {0, 1, 2, 6, true, "Harpsichord"},
      {3, -1, -1, 0, false, "Acoustic Grand Piano"},
      {9, -1, -1, 25, true, "TR-808 Kit"}}},
    {"format 0, SMPTE 25 frames of 40 ticks",
     test::song(0, 0xE728, {join({meta(0, 0x03, "Clock"), ev(0, {0xC0, 40}), note(0, 1000)})}),
     0,
     1,
     true,
     0,
     25,
     40,
     "Clock",
     "",
     {{0, "Clock"}},
     120,
     120,
     120,
     1.0,
     1,
     {{0, -1, -1, 40, true, "Violin"}}},
    {"no tempo: 120 throughout",
     test::song(0, ppq, {note(0, 960, 9, 36)}),
     0,
     1,
     false,
     ppq,
     0,
     0,
     "",
     "",
     {},
     120,
     120,
     120,
     1.0,
     1,
     {{9, -1, -1, 0, false, "Standard Kit"}}},
    {"the last of the tempos at the start counts; a late one widens the range",
     test::song(0, ppq,
                {join({tempoBpm(0, 100), tempoBpm(0, 200), note(0, 480), tempoBpm(0, 50)})}),
     0,
     1,
     false,
     ppq,
     0,
     0,
     "",
     "",
     {},
     200,
     50,
     200,
     0.3,
     1,
     {{0, -1, -1, 0, false, "Acoustic Grand Piano"}}},
    {"a first tempo after the start: 120 before it",
     test::song(0, ppq, {join({note(0, 960), tempoBpm(0, 60)})}),
     0,
     1,
     false,
     ppq,
     0,
     0,
     "",
     "",
     {},
     120,
     60,
     120,
     1.0,
     1,
     {{0, -1, -1, 0, false, "Acoustic Grand Piano"}}},
    {"texts in Windows-1252, UTF-8 and Shift-JIS",
     test::song(1, ppq,
                {join({meta(0, 0x03, "Caf\xE9 \x93noir\x94"), meta(0, 0x02, "\xA9 Zo\xEB")}),
                 meta(0, 0x03, "Caf\xC3\xA9 cr\xC3\xA8me"),
                 meta(0, 0x03, "\x82\xB3\x82\xAD\x82\xE7\x83\x5C")}),
     1,
     3,
     false,
     ppq,
     0,
     0,
     "Caf\xC3\xA9 \xE2\x80\x9Cnoir\xE2\x80\x9D",
     "\xC2\xA9 Zo\xC3\xAB",
     {{0, "Caf\xC3\xA9 \xE2\x80\x9Cnoir\xE2\x80\x9D"},
      {1, "Caf\xC3\xA9 cr\xC3\xA8me"},
      {2, "\xE3\x81\x95\xE3\x81\x8F\xE3\x82\x89\xE3\x82\xBD"}},
     120,
     120,
     120,
     0,
     0,
     {}},
    {"RIFF RMID",
     test::riffMidi(test::song(0, ppq, {join({meta(0, 0x03, "Wrapped"), note(0, 480)})})),
     0,
     1,
     false,
     ppq,
     0,
     0,
     "Wrapped",
     "",
     {{0, "Wrapped"}},
     120,
     120,
     120,
     0.5,
     1,
     {{0, -1, -1, 0, false, "Acoustic Grand Piano"}}},
};

TEST(SongDetails, TableOfSongs) {
    for (const DetailsCase& c : cases) {
        SCOPED_TRACE(c.name);
        const auto details = detailsOf(c.song);
        // Ends the whole test, not just this case, since the lines after it dereference the
        // pointer.
        ASSERT_NE(details, nullptr);
        EXPECT_EQ(details->format, c.format);
        EXPECT_EQ(details->tracks, c.tracks);
        EXPECT_EQ(details->smpte, c.smpte);
        EXPECT_EQ(details->ticksPerQuarter, c.ticksPerQuarter);
        EXPECT_EQ(details->framesPerSecond, c.framesPerSecond);
        EXPECT_EQ(details->ticksPerFrame, c.ticksPerFrame);
        EXPECT_EQ(details->title, c.title);
        EXPECT_EQ(details->copyright, c.copyright);
        // Unnamed tracks are left out and the others keep their track index, so the band's fourth
        // track has no entry.
        std::vector<std::pair<int, std::string>> names;
        for (const auto& name : details->trackNames)
            names.emplace_back(name.track, name.name);
        EXPECT_EQ(names, c.trackNames);
        EXPECT_NEAR(details->firstBpm, c.firstBpm, 0.01);
        EXPECT_NEAR(details->minBpm, c.minBpm, 0.01);
        EXPECT_NEAR(details->maxBpm, c.maxBpm, 0.01);
        EXPECT_NEAR(details->seconds, c.seconds, 0.001);
        EXPECT_EQ(details->notes, c.notes);
        std::vector<Instrument> instruments;
        for (int channel = 0; channel < 16; ++channel)
            for (const auto& p : details->channels[static_cast<std::size_t>(channel)].programs)
                instruments.push_back(
                    {channel, p.bankMsb, p.bankLsb, p.program, p.given, std::string(p.name)});
        // The loop indexes both lists with the same i, so their sizes must match first.
        ASSERT_EQ(instruments.size(), c.instruments.size());
        for (std::size_t i = 0; i < instruments.size(); ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(instruments[i].channel, c.instruments[i].channel);
            EXPECT_EQ(instruments[i].bankMsb, c.instruments[i].bankMsb);
            EXPECT_EQ(instruments[i].bankLsb, c.instruments[i].bankLsb);
            EXPECT_EQ(instruments[i].program, c.instruments[i].program);
            EXPECT_EQ(instruments[i].given, c.instruments[i].given);
            EXPECT_EQ(instruments[i].name, c.instruments[i].name);
        }
    }
}

// The signatures and the per-channel counts of the band song, and the bar lengths they give.
TEST(SongDetails, SignaturesCountsAndBars) {
    const auto details = detailsOf(test::song(1, ppq, {bandTempo, bandPiano, bandDrums, bandBass}));
    ASSERT_NE(details, nullptr);
    ASSERT_EQ(details->timeSignatures.size(), 1u);
    EXPECT_EQ(details->timeSignatures[0].numerator, 3);
    EXPECT_EQ(details->timeSignatures[0].denominator, 4);
    ASSERT_EQ(details->keySignatures.size(), 1u);
    EXPECT_EQ(details->keySignatures[0].sharps, -3);
    EXPECT_TRUE(details->keySignatures[0].minor);
    EXPECT_EQ(details->tempoEvents, 3u);
    EXPECT_EQ(details->channels[0].notes, 3u);
    // Repeats count here, although the channel's program list has only two entries.
    EXPECT_EQ(details->channels[0].programChanges, 3u);
    EXPECT_EQ(details->channels[9].notes, 2u);
    EXPECT_EQ(details->channels[3].programChanges, 0u);
    // 3/4: three quarter notes, at 120 then 150 beats a minute.
    EXPECT_NEAR(barSecondsAt(*details, 0.5), 1.5, 1e-9);
    // The tempo of 150 starts at 2.0 s, so 2.1 s lies within it: 3 * 60 / 150 = 1.2.
    EXPECT_NEAR(barSecondsAt(*details, 2.1), 1.2, 1e-9);
    // With no signature and no tempo a bar counts as 4/4 at 120: 4 * 0.5 = 2.0.
    EXPECT_NEAR(barSecondsAt(SongDetails{}, 0), 2.0, 1e-9);
}

// However many texts, names and program changes a song holds, what is kept stays bounded.
TEST(SongDetails, ListsAreBounded) {
    // Track 0 overfills three lists at once. It has no name and plays no note, so the program
    // changes alone must fill the program list.
    Bytes first;
    for (int i = 0; i < 100; ++i)
        test::append(first, meta(10, 0x01, std::string(500, static_cast<char>('a' + i % 26))));
    for (int i = 0; i < 100; ++i)
        test::append(first, meta(0, 0x58, "\x06\x03\x18\x08"));
    for (int program = 0; program < 128; ++program)
        test::append(first, ev(1, {0xC0, static_cast<std::uint8_t>(program)}));
    std::vector<Bytes> tracks = {first};
    for (int i = 1; i < 300; ++i)
        tracks.push_back(meta(0, 0x03, "Track " + std::to_string(i)));
    const auto details = detailsOf(test::song(1, ppq, tracks));
    ASSERT_NE(details, nullptr);
    EXPECT_EQ(details->texts.size(), SongDetails::maxTexts);
    // The event counters go on past the caps, so they still tell how much the song held.
    EXPECT_EQ(details->textEvents, 100u);
    for (const auto& text : details->texts)
        EXPECT_LE(text.size(), SongDetails::maxTextBytes);
    // The second text is 500 times 'b': it keeps its place in the order and is cut to the limit.
    EXPECT_EQ(details->texts[1], std::string(SongDetails::maxTextBytes, 'b'));
    EXPECT_EQ(details->timeSignatures.size(), SongDetails::maxSignatures);
    EXPECT_EQ(details->timeSignatureEvents, 100u);
    EXPECT_EQ(details->timeSignatures[0].numerator, 6);
    EXPECT_EQ(details->timeSignatures[0].denominator, 8);
    EXPECT_EQ(details->trackNames.size(), SongDetails::maxTrackNames);
    // The first names are the ones kept. Track 0 has none, so the list runs from track 1 to track
    // 256.
    EXPECT_EQ(details->trackNames.back().name, "Track 256");
    EXPECT_EQ(details->channels[0].programs.size(), SongDetails::maxProgramsPerChannel);
    EXPECT_EQ(details->channels[0].programChanges, 128u);
}

TEST(GeneralMidiNames, ProgramsAndKits) {
    // Program 1 shares the kit of 0, and 127 that of 56. Outside 0 to 127 the answer must be an
    // empty string and not null, which EXPECT_STREQ tells apart.
    const struct {
        int program;
        const char* melodic;
        const char* kit;
    } cases[] = {
        {0, "Acoustic Grand Piano", "Standard Kit"},
        {1, "Bright Acoustic Piano", "Standard Kit"},
        {8, "Celesta", "Room Kit"},
        {25, "Acoustic Guitar (steel)", "TR-808 Kit"},
        {40, "Violin", "Brush Kit"},
        {56, "Trumpet", "SFX Kit"},
        {127, "Gunshot", "SFX Kit"},
        {128, "", ""},
        {-1, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_STREQ(generalMidiProgramName(c.program), c.melodic) << c.program;
        EXPECT_STREQ(generalMidiDrumKitName(c.program), c.kit) << c.program;
    }
}

} // namespace
} // namespace sonvero
