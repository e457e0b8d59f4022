/*
 * Checks the wording of a song's details in English and French from values set by hand, with no
 * window or MIDI file. Key names and the output line are compared whole. The long text is searched
 * for one expected line at a time, so the order of its lines is not checked. sample() supplies a
 * well-filled song, and the last case starts from a default SongDetails to show what is written
 * when little is known.
 */
#include "ui/song_details_text.h"

#include <gtest/gtest.h>

#include <string>

namespace sonvero {
namespace {

TEST(SongDetailsTextTest, KeyNamesInBothLanguages) {
    // Positive counts are sharps and negative ones flats, from -7 to 7; outside that range the
    // name is empty. The mode picks between the two keys sharing a signature: 0 is C major or,
    // when minor, A minor.
    const struct {
        int sharps;
        bool minor;
        const char* english;
        const char* french;
    } cases[] = {
        {0, false, "C major", "do majeur"},
        {0, true, "A minor", "la mineur"},
        {1, false, "G major", "sol majeur"},
        {-1, true, "D minor", "ré mineur"},
        {6, false, "F sharp major", "fa dièse majeur"},
        {-7, false, "C flat major", "do bémol majeur"},
        {7, true, "A sharp minor", "la dièse mineur"},
        {-3, true, "C minor", "do mineur"},
        {8, false, "", ""},
        {-8, true, "", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(keyName(c.sharps, c.minor, "Anglais"), c.english) << c.sharps;
        EXPECT_EQ(keyName(c.sharps, c.minor, "Francais"), c.french) << c.sharps;
    }
}

TEST(SongDetailsTextTest, TheOutputInBothLanguages) {
    // Only the label and the built-in synthesizer's name are translated; a port name is copied as
    // it is. The newline belongs to the result.
    const struct {
        const char* port;
        const char* english;
        const char* french;
    } cases[] = {
        {"", "Output: built-in synthesizer\n", "Sortie : synthétiseur intégré\n"},
        {"SC-55:in", "Output: SC-55:in\n", "Sortie : SC-55:in\n"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(songOutputText(c.port, "Anglais"), c.english);
        EXPECT_EQ(songOutputText(c.port, "Francais"), c.french);
    }
}

SongDetails sample() {
    SongDetails details;
    details.format = 1;
    details.tracks = 3;
    details.ticksPerQuarter = 480;
    details.title = "Twinkle";
    details.copyright = "(c) Someone";
    details.texts = {"first", "second"};
    // More events than texts kept: 5 - 2 = 3, hence "(and 3 more)".
    details.textEvents = 5;
    // Track numbers count from 0 here and from 1 in the text, so 1 is shown as "Track 2".
    details.trackNames = {{1, "Piano"}, {2, "Drums"}};
    details.firstBpm = 120;
    // Lowest and highest differ from each other, so the tempo line adds a range. French writes
    // 90.5 as "90,5".
    details.minBpm = 90.5;
    details.maxBpm = 140;
    // Seconds, then the two figures of the signature: {12, 6, 8} reads "6/8 at 0:12".
    details.timeSignatures = {{0, 3, 4}, {12, 6, 8}};
    details.timeSignatureEvents = 2;
    details.keySignatures = {{0, -1, true}};
    details.keySignatureEvents = 1;
    // 195 = 3 * 60 + 15, shown as 3:15.
    details.seconds = 195;
    details.notes = 1234;
    details.channels[0].notes = 10;
    // The first two values are the bank: -1 and -1 print the name alone, 1 and 0 add "(bank 1/0)".
    details.channels[0].programs = {{-1, -1, 0, true, 0, "Acoustic Grand Piano"},
                                    {1, 0, 40, true, 3, "Violin"}};
    // Index 9 is channel 10, which the text marks as drums.
    details.channels[9].notes = 5;
    details.channels[9].programs = {{-1, -1, 0, false, 0, "Standard Kit"}};
    return details;
}

TEST(SongDetailsTextTest, EveryDetailOnALineOfItsOwnInBothLanguages) {
    const struct {
        const char* language;
        std::vector<std::string> lines;
    } cases[] = {
        {"Anglais",
         {"Title: Twinkle\n", "Copyright: (c) Someone\n", "Length: 3:15\n", "Format: 1\n",
          "Tracks: 3\n", "Timing: 480 ticks per quarter note\n",
          "Tempo: 120 BPM at the start, from 90.5 to 140\n",
          "Time signatures: 3/4 at 0:00, 6/8 at 0:12\n", "Key signatures: D minor at 0:00\n",
          "Notes: 1234\n", "Instruments:\n",
          "  Channel 1: Acoustic Grand Piano, Violin (bank 1/0)\n",
          "  Channel 10 (drums): Standard Kit\n", "Track names:\n", "  Track 2: Piano\n",
          "Texts:\n", "  first\n", "  (and 3 more)\n"}},
        {"Francais",
         {"Titre : Twinkle\n", "Durée : 3:15\n", "Division : 480 tops par noire\n",
          "Tempo : 120 BPM au début, de 90,5 à 140\n", "Mesures : 3/4 à 0:00, 6/8 à 0:12\n",
          "Armures : ré mineur à 0:00\n", "  Canal 10 (batterie) : Standard Kit\n",
          "  Piste 3 : Drums\n", "  (et 3 de plus)\n"}},
    };
    for (const auto& c : cases) {
        const std::string text = songDetailsText(sample(), c.language);
        // Each expected line ends in its newline, so extra words after it would fail the search.
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << c.language << ": " << line << "\n"
                                                          << text;
        EXPECT_EQ(text.find("Channel 2"), std::string::npos) << "a channel the song leaves alone";
    }
    // SMPTE timing, one tempo, no signatures.
    SongDetails smpte;
    // No tempo is set, so the 120 BPM expected below is the default, without a range.
    smpte.smpte = true;
    smpte.framesPerSecond = 25;
    smpte.ticksPerFrame = 40;
    const std::string text = songDetailsText(smpte, "Anglais");
    for (const char* line :
         {"Timing: SMPTE, 25 frames a second, 40 ticks a frame\n", "Tempo: 120 BPM\n",
          "Time signatures: none\n", "Key signatures: none\n"})
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    // An unset title drops its line altogether, whereas missing signatures are written as "none".
    EXPECT_EQ(text.find("Title"), std::string::npos);
}

} // namespace
} // namespace sonvero
