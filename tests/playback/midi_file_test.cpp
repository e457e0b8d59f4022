/*
 * Checks the functions that turn the bytes of a MIDI file into a song FluidSynth can play, its
 * length in seconds and the presets it uses. Small helpers build events, tracks, chunks and whole
 * files, so a case can also be damaged at a known offset. Expected results are worked out by hand,
 * taken from FluidSynth's own player run offline, or heard in what the program's sequencer renders
 * when a soundfont is there. The reading functions must also agree with one another on which bytes
 * are a song at all.
 */
#include "playback/midi_file.h"
#include "song_support.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <vector>

namespace sonvero {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

using test::corpusFiles;

// Variable-length number of a MIDI file: seven bits a byte, highest group first, with the top bit
// set on all bytes but the last. The last byte is made first and the others are put in front of
// it. 384 is 3 x 128 + 0, so it starts as 0x00 and becomes 0x83 0x00; 0 is the single byte 0x00.
// 0x0FFFFFFF is the largest value that fits the four bytes the format allows.
Bytes vlq(std::uint32_t value) {
    Bytes out = {static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

// One event: its delta time, then its bytes as written.
Bytes ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    Bytes out = vlq(delta);
    out.insert(out.end(), bytes);
    return out;
}

Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// `kind` needs at least four characters, as exactly four are copied. The length that follows is
// big-endian and counts the body alone, not the eight bytes of name and length.
Bytes chunk(const char* kind, const Bytes& body) {
    Bytes out(kind, kind + 4);
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

const Bytes endOfTrack = ev(0, {0xFF, 0x2F, 0x00});

// Microseconds a quarter in three bytes, highest first: 1000000 is 0x0F4240 and gives 0F 42 40.
// Bits above the 24th are lost, so 0xFFFFFF is the slowest tempo it can write.
Bytes tempo(std::uint32_t delta, std::uint32_t microseconds) {
    return ev(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                      static_cast<std::uint8_t>(microseconds >> 8),
                      static_cast<std::uint8_t>(microseconds)});
}

// A file of `format` with `division` (high byte first, so 0xE728 is 25 frames of 40 ticks)
// and the given tracks' event bytes, each closed with an end of track.
Bytes song(std::uint16_t format, std::uint16_t division, std::initializer_list<Bytes> tracks,
           bool closeTracks = true) {
    // Tests below change bytes of the result by offset, so the layout matters: name and length of
    // the header take bytes 0 to 7, the format 8 and 9, the track count 10 and 11, the division 12
    // and 13. The first track's name starts at 14, its length at 18 and its events at 22.
    const auto count = static_cast<std::uint16_t>(tracks.size());
    Bytes out =
        chunk("MThd", {0, static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(count >> 8),
                       static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(division >> 8),
                       static_cast<std::uint8_t>(division)});
    for (const Bytes& track : tracks) {
        Bytes body = track;
        // Left out for tracks that bring their own end or are meant to have none.
        if (closeTracks)
            body.insert(body.end(), endOfTrack.begin(), endOfTrack.end());
        const Bytes c = chunk("MTrk", body);
        out.insert(out.end(), c.begin(), c.end());
    }
    return out;
}

// A piano note at `delta`, held `hold` ticks.
Bytes note(std::uint32_t delta, std::uint32_t hold, std::uint8_t channel = 0,
           std::uint8_t pitch = 60) {
    // Both numbers are delta times, so what follows counts from the release and not from the start
    // of the note: after note(0, 48), a note(192, 48) starts at tick 240.
    return join({ev(delta, {static_cast<std::uint8_t>(0x90 | channel), pitch, 100}),
                 ev(hold, {static_cast<std::uint8_t>(0x80 | channel), pitch, 0})});
}

// Seconds of FluidSynth's own player until it has reached the song's last tick, rendered
// offline in the blocks a sound card would pull; negative when the player does not load it.
double playerEndSeconds(const Bytes& bytes, double limitSeconds) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", 22050);
    fluid_synth_t* synth = new_fluid_synth(settings);
    fluid_player_t* player = new_fluid_player(synth);
    double seconds = -1;
    if (fluid_player_add_mem(player, bytes.data(), bytes.size()) == FLUID_OK &&
        fluid_player_play(player) == FLUID_OK) {
        // 64 frames of two channels, left and right in turn; the write below therefore uses
        // offsets 0 and 1 with a step of 2. At 22050 Hz a block is about 2.9 ms, which is also how
        // finely the end is measured.
        std::vector<std::int16_t> block(2 * 64);
        // Keeps a song that never reaches its last tick from running on. For 5 s it allows 1722
        // blocks, and running out of them leaves the result at -1.
        const int limit = static_cast<int>(limitSeconds * 22050 / 64);
        for (int blocks = 1; blocks <= limit; ++blocks) {
            fluid_synth_write_s16(synth, 64, block.data(), 0, 2, block.data(), 1, 2);
            const int total = fluid_player_get_total_ticks(player);
            // The player moves on as the synth renders, so its state is read after the block. One
            // that is no longer playing before its last tick was seen, as after a failed load,
            // also leaves -1.
            if (fluid_player_get_status(player) != FLUID_PLAYER_PLAYING)
                break;
            if (total >= 0 && fluid_player_get_current_tick(player) >= total) {
                seconds = blocks * 64 / 22050.0;
                break;
            }
        }
    }
    // In reverse order of creation: the player uses the synth, and the synth uses the settings.
    delete_fluid_player(player);
    delete_fluid_synth(synth);
    delete_fluid_settings(settings);
    return seconds;
}

void silenceFluidSynth() {
    // A null function mutes that level. The setting belongs to the whole process, so it stays in
    // force for tests that run later.
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
}

// FluidSynth's reading of the header and tracks (fluid_midi.c) decides which bytes it plays.
TEST(PlayableSong, KeepsTheHeaderOfSixAndTrackChunksOnly) {
    const Bytes track = note(0, 96);
    // The header body is eight bytes where six are usual, and two chunks of other kinds stand
    // among the tracks. The result must match a plainly built song: the header's last two bytes
    // and both foreign chunks are gone, and the track count of 2 still holds because it counted
    // MTrk chunks alone.
    Bytes longHeader = chunk("MThd", {0, 1, 0, 2, 0, 96, 0, 0});
    for (const Bytes& part : {chunk("MTrk", join({track, endOfTrack})), chunk("XFIH", {1, 2, 3}),
                              chunk("MTrk", join({track, endOfTrack})), chunk("XXXX", {})})
        longHeader.insert(longHeader.end(), part.begin(), part.end());
    const auto playable = playableSong(longHeader);
    ASSERT_TRUE(playable.has_value());
    EXPECT_EQ(*playable, song(1, 96, {track, track}));
}

TEST(PlayableSong, RefusesWhatThePlayerWouldNotPlay) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Each entry breaks one rule, and the builders keep the rest in order, so a refusal points at
    // that rule. The entries that are not closed place the fault at the very end of the track.
    const Case cases[] = {
        {"system message status", song(0, 96, {join({note(0, 96), ev(0, {0xF2, 0, 0})})})},
        {"data byte without status", song(0, 96, {ev(0, {0x40, 0x40})})},
        {"tempo of two bytes", song(0, 96, {ev(0, {0xFF, 0x51, 0x02, 1, 2})})},
        {"end of track with data", song(0, 96, {ev(0, {0xFF, 0x2F, 0x01, 0})}, false)},
        {"time signature of three", song(0, 96, {ev(0, {0xFF, 0x58, 0x03, 4, 2, 24})})},
        {"five-byte delta", song(0, 96, {join({Bytes{0x81, 0x80, 0x80, 0x80, 0x00}, {0x90, 60, 1}})})},
        {"event past the track", song(0, 96, {ev(0, {0x90, 60})}, false)},
        {"no end of track, cut short", [] {
             Bytes out = song(0, 96, {note(0, 96)});
             // Takes off the four bytes of the end of track, 00 FF 2F 00, while the chunk's length
             // still counts them. The bytes thus run out before the track has ended.
             out.resize(out.size() - 4);
             return out;
         }()},
        {"sysex longer than the track", song(0, 96, {ev(0, {0xF0, 0x7F, 1})}, false)},
        {"SMPTE with no ticks a frame", song(0, 0xE700, {note(0, 96)})},
        {"129 tracks", [] {
             Bytes out = song(1, 96, {note(0, 96)});
             // The count says 129 and 128 empty tracks join the first, so all 129 are there. What
             // is refused is their number, not a missing track.
             out[10] = 0;
             out[11] = 129;
             for (int i = 0; i < 128; ++i) {
                 const Bytes c = chunk("MTrk", endOfTrack);
                 out.insert(out.end(), c.begin(), c.end());
             }
             return out;
         }()},
        {"track length from 2^31", [] {
             Bytes out = song(0, 96, {note(0, 96)});
             // The highest byte of the first track's length, so the length reads as 2^31 or more,
             // which is negative as a signed 32-bit number.
             out[18] = 0x80;
             return out;
         }()},
        {"fewer tracks than declared", [] {
             Bytes out = song(1, 96, {note(0, 96)});
             // Two tracks are declared and one is there; the chunk added after it is of another
             // kind and must not count as the second.
             out[11] = 2;
             out.insert(out.end(), {'X', 'X', 'X', 'X', 0, 0, 0, 0});
             return out;
         }()},
        // FluidSynth's reader seeks back onto this length field and reads it forever.
        {"chunk that leads the reader back", [] {
             Bytes out = song(1, 96, {note(0, 96)});
             // Declaring a second track makes the reader go on past the first. The next chunk's
             // length, 0xFFFFFFFC, is -4 as a signed 32-bit number, a step back over the four
             // length bytes themselves.
             out[11] = 2;
             out.insert(out.end(), {'X', 'X', 'X', 'X', 0xFF, 0xFF, 0xFF, 0xFC});
             return out;
         }()},
        {"not a song", Bytes{'R', 'I', 'F', 'F'}},
    };
    for (const Case& c : cases) {
        // All four functions have to refuse the same bytes. Three return no value, while
        // presetsUsed returns an empty list, which a song without notes or program changes gives
        // too.
        EXPECT_FALSE(playableSong(c.bytes).has_value()) << c.name;
        EXPECT_FALSE(songLength(c.bytes).has_value()) << c.name;
        EXPECT_TRUE(presetsUsed(c.bytes).empty()) << c.name;
        EXPECT_FALSE(readSong(c.bytes).has_value()) << c.name;
    }
}

TEST(PlayableSong, AcceptsWhatThePlayerReads) {
    struct Case {
        const char* name;
        Bytes bytes;
    };
    const Case cases[] = {
        // Running status carries on after a meta event too: 0x2F is then a meta type.
        {"running status across meta",
         song(0, 96, {join({ev(0, {0xFF, 0x01, 0x01, 'a'}), Bytes{0x00, 0x2F, 0x00}})}, false)},
        {"track ends by its length", song(0, 96, {note(0, 96)}, false)},
        {"last track cut short after its end",
         [] {
             Bytes out = song(0, 96, {note(0, 96)});
             // The length now asks for more than 2^28 bytes. This is accepted because the end of
             // track comes before the bytes run out, unlike the cut song in the test above.
             out[18] = 0x10; // claims far more bytes than follow
             return out;
         }()},
        {"empty sysex", song(0, 96, {ev(5, {0xF0, 0x00})})},
        {"extra tracks beyond the count",
         [] {
             Bytes out = song(1, 96, {note(0, 96), Bytes{0xF5}}, false);
             // Two tracks are written and one is declared. The second holds a lone 0xF5, which
             // would be refused if it were read, so accepting the song shows that reading stops at
             // the count.
             out[11] = 1;
             return out;
         }()},
    };
    for (const Case& c : cases) {
        const auto playable = playableSong(c.bytes);
        ASSERT_TRUE(playable.has_value()) << c.name;
        // The rewritten bytes go to the real player: zero or more means that it loaded them and
        // came to the last tick within 5 s.
        EXPECT_GE(playerEndSeconds(*playable, 5), 0) << c.name;
    }
}

TEST(PlayableSong, SmpteTimingBecomesTicksPerQuarterAndAFixedTempo) {
    struct Case {
        std::uint8_t frames; // as stored: the negative frame count
        std::uint8_t ticksPerFrame;
        std::uint16_t division;
        std::uint32_t tempo;
    };
    // SMPTE divisions give ticks a frame and frames a second. The rewrite makes one second a
    // quarter: 0xE7 is -25, so 25 x 40 = 1000 ticks a quarter at 1000000 microseconds. 0xE3, or
    // -29, stands for 30 drop-frame, where 30 frames last 1.001 s, hence 30 x 80 ticks at 1001000.
    // The largest product, 128 x 255 = 32640, still fits the 15 bits a quarter-note division has.
    const Case cases[] = {
        {0xE8, 40, 24 * 40, 1000000},   {0xE7, 40, 25 * 40, 1000000},
        {0xE3, 80, 30 * 80, 1001000},   {0xE2, 4, 30 * 4, 1000000},
        {0xE2, 255, 30 * 255, 1000000}, {0x80, 255, 128 * 255, 1000000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.ticksPerFrame));
        const auto division = static_cast<std::uint16_t>(c.frames << 8 | c.ticksPerFrame);
        // The song's own tempo events must not apply: each becomes an ignored meta event.
        const Bytes original =
            song(1, division, {tempo(0, 250000), join({tempo(10, 100000), note(0, 96)})});
        const auto playable = playableSong(original);
        ASSERT_TRUE(playable.has_value());
        // The fixed tempo goes in front of the first track, at tick 0. The song's own tempo events
        // keep their delta times and data bytes but turn into type 0x7F: 250000 is 03 D0 90 and
        // 100000 is 01 86 A0. Keeping the deltas keeps the notes after them in place.
        const Bytes expected =
            song(1, c.division,
                 {join({tempo(0, c.tempo), ev(0, {0xFF, 0x7F, 0x03, 0x03, 0xD0, 0x90})}),
                  join({ev(10, {0xFF, 0x7F, 0x03, 0x01, 0x86, 0xA0}), note(0, 96)})});
        EXPECT_EQ(*playable, expected);
    }
}

TEST(PlayableSong, EscapedEventsBecomeSysexOrIgnoredMeta) {
    const Bytes original = song(
        0, 96,
        {join({ev(0, {0xF7, 0x06, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), ev(3, {0xF7, 0x01, 0xFA}),
               // Running status after an escape is one more escape.
               Bytes{0x04, 0x01, 0xFC}, ev(2, {0xF0, 0x02, 0x43, 0x10}),
               ev(0, {0xF7, 0x02, 0x4C, 0xF7}), note(1, 96)})});
    const auto playable = playableSong(original);
    ASSERT_TRUE(playable.has_value());
    // An escape whose data starts with F0 and ends with F7 is a whole system exclusive message: F0
    // becomes the status and the length drops from 6 to 5. Other escapes keep their data and
    // become meta events of type 0x7F, as does the piece 4C F7, which is not joined to the
    // unfinished message before it. The escape under running status gets its status written out.
    const Bytes expected = song(
        0, 96,
        {join({ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), ev(3, {0xFF, 0x7F, 0x01, 0xFA}),
               ev(4, {0xFF, 0x7F, 0x01, 0xFC}), ev(2, {0xF0, 0x02, 0x43, 0x10}),
               ev(0, {0xFF, 0x7F, 0x02, 0x4C, 0xF7}), note(1, 96)})});
    EXPECT_EQ(*playable, expected);
    // FluidSynth refuses the original as it is and plays the rewrite to its end.
    silenceFluidSynth();
    EXPECT_LT(playerEndSeconds(original, 2), 0);
    EXPECT_NEAR(playerEndSeconds(*playable, 5), *songLength(original), 0.1);
}

// Rewritten songs sound, at the right speed, through the program's own sequencer.
class RewrittenSongTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUNDFONT();
        ASSERT_TRUE(sequencer_.ready());
    }

    // Seconds from the start to the first sound after at least `quietSeconds` of silence
    // that follows some sound; negative when there is none within `limitSeconds`.
    double secondOnset(const Bytes& bytes, double quietSeconds, double limitSeconds) {
        const auto path = folder_ / "song.mid";
        test::writeFile(path, bytes);
        // An id of 0 means that the song was not opened.
        const std::uint32_t id = sequencer_.open(path.string());
        EXPECT_NE(id, 0u);
        EXPECT_EQ(sequencer_.play(id), 0);
        std::int16_t block[2 * 64];
        bool heard = false;
        int quiet = 0;
        double onset = -1;
        // `frame` is the first frame of the block being rendered, so an onset is known to within
        // 64 frames. The loop ends at the first onset or at the limit, which leaves -1.
        for (int frame = 0; frame < limitSeconds * test::sampleRate && onset < 0; frame += 64) {
            sequencer_.render(64, block);
            int peak = 0;
            for (std::int16_t sample : block)
                peak = std::max(peak, std::abs(static_cast<int>(sample)));
            if (peak > test::soundPeak) {
                // `quiet` counts frames since the last loud block, and any loud block sets it back
                // to 0, so a note that is still sounding is not taken for a new one. `heard` keeps
                // the silence before the first note from counting as the gap.
                if (heard && quiet >= quietSeconds * test::sampleRate)
                    onset = frame / static_cast<double>(test::sampleRate);
                heard = true;
                quiet = 0;
            } else {
                quiet += 64;
            }
        }
        sequencer_.close(id);
        return onset;
    }

    test::TempFolder folder_;
    // Declared after the folder and so destroyed before it, while the song file's folder object
    // still exists.
    FluidSequencer sequencer_{test::offlineOptions()};
};

TEST_F(RewrittenSongTest, SmpteSongsPlayAtTheirFrameRate) {
    struct Case {
        std::uint16_t division;
        std::uint32_t secondNoteTick;
        double seconds;
    };
    // 25 x 40 = 1000 ticks a second; 30 x 8 = 240; 30 drop-frame (30000/1001 frames) x 10.
    const Case cases[] = {{0xE728, 2500, 2.5}, {0xE208, 480, 2.0}, {0xE30A, 600, 2.002}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.division);
        // An eighth of the distance, which leaves silence between the notes. The second delta is
        // shortened by the same amount, so that note starts exactly on secondNoteTick: for 2500
        // the hold is 312 and the delta 2188.
        const std::uint32_t hold = c.secondNoteTick / 8;
        // A tempo event that would slow a quarter-note song down ten times.
        const Bytes original =
            song(0, c.division,
                 {join({tempo(0, 5000000), note(0, hold), note(c.secondNoteTick - hold, hold)})});
        const auto playable = playableSong(original);
        ASSERT_TRUE(playable.has_value());
        EXPECT_NEAR(secondOnset(*playable, 0.2, c.seconds + 2), c.seconds, 0.05);
        // The song ends when the second note does, one hold after its start. At 1000 ticks a
        // second that is 2.5 + 0.312 = 2.812 s.
        EXPECT_NEAR(*songLength(original), c.seconds + hold * c.seconds / c.secondNoteTick, 1e-9);
    }
}

TEST_F(RewrittenSongTest, SongsWithEscapedEventsSound) {
    const Bytes original = song(0, 96,
                                {join({ev(0, {0xF7, 0x06, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}),
                                       ev(0, {0xF7, 0x01, 0xFA}), note(0, 48), note(192, 48)})});
    const auto playable = playableSong(original);
    ASSERT_TRUE(playable.has_value());
    // At 192 ticks a second the first note lasts 48 ticks, 0.25 s, and the second starts 192 ticks
    // later, 1 s. The rewritten escapes before them must take no time.
    EXPECT_NEAR(secondOnset(*playable, 0.2, 3), 0.25 + 1.0, 0.05);
}

// Lengths worked out by hand: 96 ticks a quarter at 120 beats a minute is 192 ticks a second.
TEST(SongLength, FollowsTheTempoMap) {
    struct Case {
        const char* name;
        Bytes bytes;
        double seconds;
    };
    // "tempo in another track" runs 96 ticks at 0.5 s a quarter, 96 at 1 s and the remaining 192
    // at 2 s, 5.5 s in all, because a tempo holds for every track. A rest counts up to the end of
    // track: (96 + 384) / 192 = 2.5. Without an end of track, a marker 96 ticks after the last
    // note adds nothing, and the length stays 0.5.
    const Case cases[] = {
        {"one note", song(0, 96, {note(0, 96)}), 0.5},
        {"trailing rest", song(0, 96, {join({note(0, 96), ev(384, {0xFF, 0x06, 0x01, 'x'})})}),
         2.5},
        {"no notes at all", song(0, 96, {Bytes{}}), 0},
        {"rest only", song(0, 96, {ev(192 * 7, {0xFF, 0x01, 0x01, 'x'})}), 7},
        {"tempo changes",
         song(0, 96, {join({tempo(0, 1000000), note(96, 96), tempo(0, 250000), note(192, 0)})}),
         1 + 1 + 0.5},
        {"tempo in another track",
         song(1, 96, {join({tempo(96, 1000000), tempo(96, 2000000)}), note(384, 0)}),
         0.5 + 1 + 2 * 2},
        {"same tick, later track wins",
         song(1, 96, {tempo(0, 1000000), tempo(0, 250000), note(96, 0)}), 0.25},
        {"format 2 tracks side by side", song(2, 96, {note(0, 192), note(0, 96)}), 1},
        {"format 1, longest track", song(1, 960, {note(0, 960), note(960 * 3, 960)}), 2},
        {"SMPTE 25 x 40", song(0, 0xE728, {join({tempo(0, 100), note(0, 1500)})}), 1.5},
        {"SMPTE 30 drop-frame x 100", song(0, 0xE364, {note(0, 3000)}), 1.001},
        {"ignored events after the last kept one",
         song(0, 96, {join({note(0, 96), ev(96, {0xFF, 0x06, 0x01, 'x'})})}, false), 0.5},
        {"huge delta times",
         song(0, 96,
              {join({ev(0x0FFFFFFF, {0xFF, 0x01, 0x00}), ev(0x0FFFFFFF, {0xFF, 0x01, 0x00})})}),
         2.0 * 0x0FFFFFFF / 192},
        {"slowest tempo, largest delta",
         song(0, 1, {join({tempo(0, 0xFFFFFF), ev(0x0FFFFFFF, {0x90, 60, 0})})}),
         16.777215 * 0x0FFFFFFF},
    };
    for (const Case& c : cases) {
        const auto seconds = songLength(c.bytes);
        ASSERT_TRUE(seconds.has_value()) << c.name;
        // The tolerance grows with the length, as the longest case is about 4.5 billion seconds,
        // and the fixed part keeps it above zero when the length is 0.
        EXPECT_NEAR(*seconds, c.seconds, c.seconds * 1e-9 + 1e-9) << c.name;
        const auto facts = readSong(c.bytes);
        ASSERT_TRUE(facts.has_value()) << c.name;
        // Compared exactly and not nearly: readSong has to give the same number as songLength, and
        // below the same bytes as playableSong.
        EXPECT_EQ(facts->seconds, *seconds) << c.name;
        EXPECT_EQ(facts->playable, *playableSong(c.bytes)) << c.name;
    }
}

// The length is when FluidSynth's player reaches the last tick of the song, within 0.1 s.
TEST(SongLength, MatchesThePlayerForTheCorpusAndBuiltSongs) {
    silenceFluidSynth();
    std::vector<std::pair<std::string, Bytes>> songs;
    for (const auto& file : corpusFiles("valid"))
        songs.emplace_back(file.filename().string(), test::readFile(file));
    songs.emplace_back("tempo ramp", [] {
        Bytes track;
        // 200 tempo events 7 ticks apart slow the song from 300000 to 897000 microseconds a
        // quarter, so small errors at the changes would add up. The notes in the other track last
        // 3960 ticks, well past the ramp's 1400.
        for (std::uint32_t step = 0; step < 200; ++step) {
            const Bytes t = tempo(7, 300000 + step * 3000);
            track.insert(track.end(), t.begin(), t.end());
        }
        return song(1, 480, {track, join({note(0, 480), note(3000, 480)})});
    }());
    songs.emplace_back("smpte", song(1, 0xE228, {tempo(0, 100000), note(300, 2400)}));
    songs.emplace_back("escaped", song(0, 96, {join({ev(0, {0xF7, 0x01, 0xFA}), note(50, 400)})}));
    songs.emplace_back("format 2",
                       song(2, 120, {note(0, 240), join({tempo(0, 1000000), note(0, 360)})}));
    for (const auto& [name, bytes] : songs) {
        SCOPED_TRACE(name);
        const auto facts = readSong(bytes);
        ASSERT_TRUE(facts.has_value());
        // Five seconds beyond the computed length, so a player that ends late still gives a time
        // to compare and not just -1.
        const double played = playerEndSeconds(facts->playable, facts->seconds + 5);
        EXPECT_NEAR(played, facts->seconds, 0.1);
    }
}

TEST(PresetsUsed, FollowsBankSelectAndProgramChanges) {
    struct Case {
        const char* name;
        Bytes bytes;
        std::vector<PresetUse> presets;
    };
    // A preset is written as channel, bank and program. A channel with notes and no program change
    // uses program 0, in bank 0 or, on drum channel 9, bank 128. A program change counts without
    // any note and takes the bank selected by then; a bank select after it changes nothing by
    // itself. Program 5 chosen twice on channel 0 is listed once. With tracks merged by time, bank
    // 2 at tick 5 comes before program 7 at tick 10, which gives {4, 2, 7}.
    const Case cases[] = {
        {"notes with no program change",
         song(0, 96, {join({note(0, 10, 0), note(0, 10, 9)})}),
         {{0, 0, 0}, {9, 128, 0}}},
        {"program changes",
         song(0, 96,
              {join({ev(0, {0xC0, 5}), ev(0, {0xC1, 40}), note(0, 10, 1), ev(0, {0xC0, 5})})}),
         {{0, 0, 5}, {1, 0, 40}}},
        {"bank MSB, LSB ignored",
         song(0, 96, {join({ev(0, {0xB2, 0x00, 8}), ev(0, {0xB2, 0x20, 3}), ev(0, {0xC2, 4})})}),
         {{2, 8, 4}}},
        {"bank needs a program change",
         song(0, 96, {join({note(0, 10, 3), ev(0, {0xB3, 0, 1})})}),
         {{3, 0, 0}}},
        {"drum channel keeps bank 128",
         song(0, 96, {join({ev(0, {0xB9, 0, 8}), ev(0, {0xC9, 25})})}),
         {{9, 128, 25}}},
        {"General MIDI On turns bank select off",
         song(0, 96,
              {join({ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), ev(0, {0xB0, 0, 8}),
                     ev(0, {0xC0, 4})})}),
         {{0, 0, 4}}},
        {"escaped General MIDI On",
         song(0, 96,
              {join({ev(0, {0xF7, 0x06, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), ev(0, {0xB0, 0, 8}),
                     ev(0, {0xC0, 4})})}),
         {{0, 0, 4}}},
        {"other device's reset ignored",
         song(0, 96,
              {join({ev(0, {0xF0, 0x05, 0x7E, 0x10, 0x09, 0x01, 0xF7}), ev(0, {0xB0, 0, 8}),
                     ev(0, {0xC0, 4})})}),
         {{0, 8, 4}}},
        // The bank select in one track comes before the program change in another.
        {"tracks merged by time",
         song(1, 96, {ev(10, {0xC4, 7}), ev(5, {0xB4, 0, 2})}),
         {{4, 2, 7}}},
        {"velocity 0 is no note", song(0, 96, {ev(0, {0x95, 60, 0})}), {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(presetsUsed(c.bytes), c.presets) << c.name;
        EXPECT_EQ(readSong(c.bytes)->presets, c.presets) << c.name;
    }
}

// Every function on every file of the corpus, valid or not, and on every cut of a valid
// song: no crash, no sanitizer report, and an answer that agrees with the others.
TEST(MidiFile, BrokenBytesAreSafe) {
    std::vector<Bytes> inputs;
    for (const char* folder : {"valid", "invalid"})
        for (const auto& file : corpusFiles(folder))
            inputs.push_back(test::readFile(file));
    // Small, but with SMPTE timing, an escaped event, a bank select, a program change and notes in
    // two tracks, so that the damage below also reaches the code that rewrites events.
    const Bytes full = song(1, 0xE728,
                            {join({ev(0, {0xF7, 0x01, 0xFA}), note(0, 96)}),
                             join({ev(0, {0xB0, 0, 1}), ev(0, {0xC0, 3}), note(9, 9)})});
    // Runs from the empty input to the whole song, hence <= and not <.
    for (std::size_t cut = 0; cut <= full.size(); ++cut)
        inputs.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    // Starts behind the 14 header bytes, so the format, track count and division stay valid and
    // the change falls on chunk names, lengths and events. The values are both ends of the data
    // range, the lowest byte with its top bit set, and the escape and meta statuses.
    for (std::size_t flip = 14; flip < full.size(); ++flip)
        for (std::uint8_t value : {0x00, 0x7F, 0x80, 0xF7, 0xFF}) {
            Bytes changed = full;
            changed[flip] = value;
            inputs.push_back(changed);
        }
    for (const Bytes& bytes : inputs) {
        const auto playable = playableSong(bytes);
        const auto seconds = songLength(bytes);
        EXPECT_EQ(playable.has_value(), seconds.has_value());
        // Refused input has nothing more to compare, and the checks below read both values.
        if (!playable)
            continue;
        EXPECT_TRUE(looksLikeStandardMidi(*playable));
        EXPECT_GE(*seconds, 0);
        // What is handed over reads back the same, with nothing left to rewrite.
        EXPECT_EQ(playableSong(*playable), playable);
        // Rewriting may change the division and tempo but not the time the song takes. The margin
        // allows for rounding, as two different tick scales can lead to the same length.
        EXPECT_NEAR(*songLength(*playable), *seconds, 1e-9 * *seconds + 1e-9);
    }
}

} // namespace
} // namespace sonvero
