#include "playback/song/midi_file.h"
#include "playback/song/scheduler.h"
#include "playback/song/song_cursor.h"
#include "playback/song/song_file.h"
#include "song_support.h"
#include "support/song_writer.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <vector>

namespace sonvero {
namespace {

namespace fs = std::filesystem;
using namespace test; // the song writer's helpers

constexpr double rate = 44100;

// One message as it reached a sink, at the frame of the song it reached it.
struct Sent {
    std::int64_t frame;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// Keeps what it is sent, and renders silence while counting the frames.
class RecordingSink : public EventSink {
  public:
    void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        sent.push_back({frames, status, data1, data2});
    }
    void sysex(std::span<const std::uint8_t> message) override {
        sysexes.emplace_back(frames, Bytes(message.begin(), message.end()));
    }
    void render(float* out, int count) override {
        std::fill(out, out + 2 * count, 0.0f);
        frames += count;
    }
    int activeVoices() override { return voices; }
    int polyphony() override { return 256; }

    std::int64_t frames = 0;
    int voices = 0;
    std::vector<Sent> sent;
    std::vector<std::pair<std::int64_t, Bytes>> sysexes;
};

class SongFolder {
  public:
    std::shared_ptr<const SongFile> file(const Bytes& bytes) {
        const std::filesystem::path path = folder_ / ("song" + std::to_string(count_++) + ".mid");
        writeFile(path, bytes);
        return SongFile::open(path.string());
    }
    const TempFolder& folder() const { return folder_; }

  private:
    TempFolder folder_;
    int count_ = 0;
};

std::optional<SongSummary> summary(SongFolder& songs, const Bytes& bytes) {
    const auto file = songs.file(bytes);
    if (file == nullptr)
        return std::nullopt;
    return summarizeSong(*file);
}

// The whole song through a scheduler in blocks of `block` frames, until its last event.
RecordingSink playAll(const std::shared_ptr<const SongFile>& file, int block = 1024,
                      double load = 0) {
    RecordingSink sink;
    std::optional<SongLayout> layout;
    EXPECT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    if (!layout)
        return sink;
    Scheduler scheduler(file, *layout, rate);
    std::vector<float> out(2 * static_cast<std::size_t>(block));
    for (int i = 0; !scheduler.finished() && i < 100000; ++i)
        scheduler.fill(sink, out.data(), block, load);
    EXPECT_TRUE(scheduler.finished());
    return sink;
}

// Lengths worked out by hand: 96 ticks a quarter at 120 beats a minute is 192 ticks a second.
TEST(SongSummary, LengthFollowsTheTempoMap) {
    struct Case {
        const char* name;
        Bytes bytes;
        double seconds;
    };
    const Case cases[] = {
        {"one note", song(0, 96, {note(0, 96)}), 0.5},
        {"trailing rest", song(0, 96, {join({note(0, 96), ev(384, {0xFF, 0x06, 0x01, 'x'})})}),
         2.5},
        {"no notes at all", song(0, 96, {Bytes{}}), 0},
        {"tempo changes",
         song(0, 96, {join({tempo(0, 1000000), note(96, 96), tempo(0, 250000), note(192, 0)})}),
         1 + 1 + 0.5},
        {"tempo in another track",
         song(1, 96, {join({tempo(96, 1000000), tempo(96, 2000000)}), note(384, 0)}),
         0.5 + 1 + 2 * 2},
        {"same tick, later track wins",
         song(1, 96, {tempo(0, 1000000), tempo(0, 250000), note(96, 0)}), 0.25},
        {"format 2 tracks one after the other", song(2, 96, {note(0, 192), note(0, 96)}), 1.5},
        {"format 1, longest track", song(1, 960, {note(0, 960), note(960 * 3, 960)}), 2},
        {"SMPTE 25 x 40, tempo ignored", song(0, 0xE728, {join({tempo(0, 100), note(0, 1500)})}),
         1.5},
        {"SMPTE 30 drop-frame x 100", song(0, 0xE364, {note(0, 3000)}), 1.001},
        {"no end of track", song(0, 96, {note(0, 96)}, false), 0.5},
        {"slowest tempo, largest delta",
         song(0, 1, {join({tempo(0, 0xFFFFFF), ev(0x0FFFFFFF, {0x90, 60, 0})})}),
         16.777215 * 0x0FFFFFFF},
    };
    SongFolder songs;
    for (const Case& c : cases) {
        const auto found = summary(songs, c.bytes);
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_NEAR(found->seconds, c.seconds, c.seconds * 1e-9 + 1e-9) << c.name;
    }
}

TEST(SongSummary, PresetsFollowBankSelectAndProgramChanges) {
    using Presets = std::vector<std::pair<int, int>>;
    struct Case {
        const char* name;
        Bytes bytes;
        Presets presets;
    };
    const Case cases[] = {
        {"notes with no program change",
         song(0, 96, {join({note(0, 10, 0), note(0, 10, 9)})}),
         {{0, 0}, {128, 0}}},
        {"program changes",
         song(0, 96,
              {join({ev(0, {0xC0, 5}), ev(0, {0xC1, 40}), note(0, 10, 1), ev(0, {0xC0, 5})})}),
         {{0, 5}, {0, 40}}},
        {"bank MSB, LSB ignored",
         song(0, 96, {join({ev(0, {0xB2, 0x00, 8}), ev(0, {0xB2, 0x20, 3}), ev(0, {0xC2, 4})})}),
         {{8, 4}}},
        {"drum channel keeps bank 128",
         song(0, 96, {join({ev(0, {0xB9, 0, 8}), ev(0, {0xC9, 25})})}),
         {{128, 25}}},
        {"General MIDI On turns bank select off",
         song(0, 96,
              {join({ev(0, {0xF0, 0x05, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), ev(0, {0xB0, 0, 8}),
                     ev(0, {0xC0, 4})})}),
         {{0, 4}}},
        {"escaped General MIDI On",
         song(0, 96,
              {join({ev(0, {0xF7, 0x06, 0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}), ev(0, {0xB0, 0, 8}),
                     ev(0, {0xC0, 4})})}),
         {{0, 4}}},
        {"other device's reset ignored",
         song(0, 96,
              {join({ev(0, {0xF0, 0x05, 0x7E, 0x10, 0x09, 0x01, 0xF7}), ev(0, {0xB0, 0, 8}),
                     ev(0, {0xC0, 4})})}),
         {{8, 4}}},
        // The bank select in one track comes before the program change in another.
        {"tracks merged by time", song(1, 96, {ev(10, {0xC4, 7}), ev(5, {0xB4, 0, 2})}), {{2, 7}}},
        {"velocity 0 is no note", song(0, 96, {ev(0, {0x95, 60, 0})}), {}},
    };
    SongFolder songs;
    for (const Case& c : cases) {
        const auto found = summary(songs, c.bytes);
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->presets, c.presets) << c.name;
    }
}

// Every bank and program on every channel: the reading stays linear in the song's size.
// The first track's first sequence name, as its bytes are.
TEST(SongSummary, TitleIsTheFirstTracksSequenceName) {
    const auto name = [](std::uint32_t delta, const std::string& text) {
        Bytes out = ev(delta, {0xFF, 0x03, static_cast<std::uint8_t>(text.size())});
        out.insert(out.end(), text.begin(), text.end());
        return out;
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::string title;
    };
    const Case cases[] = {
        {"named", song(0, 96, {join({name(0, "Suite"), name(5, "Later"), note(0, 9)})}), "Suite"},
        {"other tracks' names are instruments",
         song(1, 96, {note(0, 9), join({name(0, "Piano"), note(0, 9)})}), ""},
        {"Latin-1 bytes kept", song(0, 96, {join({name(0, "\xC9t\xE9"), note(0, 9)})}),
         "\xC9t\xE9"},
        {"none", song(0, 96, {note(0, 9)}), ""},
    };
    SongFolder songs;
    for (const Case& c : cases) {
        const auto found = summary(songs, c.bytes);
        ASSERT_TRUE(found.has_value()) << c.name;
        EXPECT_EQ(found->title, c.title) << c.name;
    }
}

TEST(SongSummary, ManyProgramsAndBanksAreReadOnce) {
    Bytes track;
    for (int channel = 0; channel < 16; ++channel)
        for (int bank = 0; bank < 128; ++bank) {
            append(track, ev(0, {static_cast<std::uint8_t>(0xB0 | channel), 0,
                                 static_cast<std::uint8_t>(bank)}));
            for (int program = 0; program < 128; ++program)
                append(track, ev(1, {static_cast<std::uint8_t>(0xC0 | channel),
                                     static_cast<std::uint8_t>(program)}));
        }
    SongFolder songs;
    const auto found = summary(songs, song(0, 96, {track}));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->presets.size(), 128u * 128 + 128); // every bank, and the drum kits
}

// A song's tracks as the cursor reads them: what comes before a fault plays, whatever the
// track count; the header's count and the chunks found may disagree.
TEST(SongCursor, ReadsEveryTrackUpToItsFault) {
    const auto tracks = [](int count, const Bytes& each) {
        return song(1, 96, std::vector<Bytes>(static_cast<std::size_t>(count), each));
    };
    struct Case {
        const char* name;
        Bytes bytes;
        std::size_t channelMessages;
    };
    const Case cases[] = {
        {"1 track", tracks(1, note(0, 96)), 2},
        {"128 tracks", tracks(128, note(0, 96)), 256},
        {"129 tracks", tracks(129, note(0, 96)), 258},
        {"1000 tracks", tracks(1000, note(0, 96)), 2000},
        {"65535 tracks", tracks(65535, note(0, 1)), 131070},
        {"running status", song(0, 96, {join({ev(0, {0x90, 60, 100}), ev(0, {62, 100}),
                                              ev(96, {60, 0}), ev(0, {62, 0})})}),
         4},
        {"running status kept across meta and sysex",
         song(0, 96, {join({ev(0, {0x90, 60, 100}), ev(0, {0xFF, 0x01, 0x01, 'a'}),
                            ev(0, {0xF0, 0x01, 0xF7}), ev(0, {62, 100})})}),
         2},
        {"system message status", song(0, 96, {join({note(0, 96), ev(0, {0xF2, 0, 0})})}), 2},
        {"data byte without status", song(0, 96, {join({ev(0, {0x40, 0x40}), note(0, 9)})}), 0},
        {"five-byte delta",
         song(0, 96, {join({note(0, 1), Bytes{0x81, 0x80, 0x80, 0x80, 0x00}, {0x90, 60, 1}})}), 2},
        {"event past the track", song(0, 96, {join({note(0, 9), ev(0, {0x90, 60})})}, false), 2},
        {"sysex longer than the track", song(0, 96, {join({note(0, 9), ev(0, {0xF0, 0x7F, 1})})},
                                              false),
         2},
        {"fewer tracks than declared", [] {
             Bytes out = song(1, 96, {note(0, 96)});
             out[11] = 3;
             return out;
         }(),
         2},
        {"more chunks than declared", [] {
             Bytes out = song(1, 96, {note(0, 96), note(0, 96)});
             out[11] = 1;
             return out;
         }(),
         2},
        {"last track runs past the file", [] {
             Bytes out = song(0, 96, {join({note(0, 96), note(0, 96)})});
             out.resize(out.size() - 6);
             return out;
         }(),
         3},
    };
    SongFolder songs;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = songs.file(c.bytes);
        ASSERT_NE(file, nullptr);
        const RecordingSink sink = playAll(file);
        EXPECT_EQ(sink.sent.size(), c.channelMessages);
    }
}

// 192 ticks a second at 44100 frames a second: an event lands on its own frame whatever the
// render blocks, and the blocks are split there.
TEST(Scheduler, EventsReachTheSinkAtTheirOwnFrame) {
    const Bytes bytes = song(
        1, 96,
        {join({tempo(0, 1000000), note(7, 50)}),
         join({ev(1, {0xC1, 3}), ev(200, {0xB1, 7, 90}), ev(0, {0xF0, 0x03, 0x7E, 0x7F, 0xF7})})});
    // At 96 ticks a second (tempo of one second a quarter): tick t is at t / 96 s.
    const std::vector<Sent> expected = {
        {std::llround(1 * rate / 96), 0xC1, 3, 0},
        {std::llround(7 * rate / 96), 0x90, 60, 100},
        {std::llround(57 * rate / 96), 0x80, 60, 0},
        {std::llround(201 * rate / 96), 0xB1, 7, 90},
    };
    SongFolder songs;
    const auto file = songs.file(bytes);
    for (int block : {64, 333, 1024, 8192}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const RecordingSink sink = playAll(file, block);
        EXPECT_EQ(sink.sent, expected);
        ASSERT_EQ(sink.sysexes.size(), 1u);
        EXPECT_EQ(sink.sysexes[0].first, std::llround(201 * rate / 96));
        EXPECT_EQ(sink.sysexes[0].second, (Bytes{0x7E, 0x7F}));
    }
}

// A seek goes on from the point as if the song had played through: each channel is silenced,
// then gets its program, controllers and bend; the tempo map holds from there.
TEST(Scheduler, SeekChasesTheChannelsAndTheTempo) {
    const Bytes bytes = song(
        1, 96,
        {join({ev(0, {0xB2, 0, 8}), ev(0, {0xC2, 40}), ev(0, {0xB2, 7, 99}), ev(0, {0xB2, 101, 0}),
               ev(0, {0xB2, 100, 0}), ev(0, {0xB2, 6, 12}), ev(10, {0xE2, 0x10, 0x50}),
               ev(0, {0xC2, 41}), tempo(86, 250000), note(96, 24, 2)})});
    SongFolder songs;
    const auto file = songs.file(bytes);
    std::optional<SongLayout> layout;
    ASSERT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    Scheduler scheduler(file, *layout, rate);
    RecordingSink sink;
    std::vector<float> out(2 * 512);
    scheduler.seek(0.75); // past the tempo change at 0.5 s: the note is at 0.5 + 0.25 = 0.75 s
    EXPECT_EQ(scheduler.position(), std::llround(0.75 * rate));
    scheduler.fill(sink, out.data(), 512);
    const auto on = [&](std::uint8_t status, std::uint8_t data1) {
        return std::find_if(sink.sent.begin(), sink.sent.end(),
                            [&](const Sent& s) { return s.status == status && s.data1 == data1; });
    };
    const auto program = on(0xC2, 41);
    ASSERT_NE(program, sink.sent.end());
    EXPECT_EQ(on(0xC2, 40), sink.sent.end()) << "only the latest program";
    EXPECT_LT(on(0xB2, 120), on(0xB2, 0)) << "silenced first";
    EXPECT_LT(on(0xB2, 0), program) << "bank before program";
    const auto bendRange = on(0xB2, 6);
    ASSERT_NE(bendRange, sink.sent.end());
    EXPECT_EQ(bendRange->data2, 12);
    EXPECT_LT(on(0xB2, 100), bendRange);
    EXPECT_NE(on(0xB2, 7), sink.sent.end());
    const auto bend = on(0xE2, 0x10);
    ASSERT_NE(bend, sink.sent.end());
    EXPECT_EQ(bend->data2, 0x50);
    const auto noteOn = on(0x92, 60);
    ASSERT_NE(noteOn, sink.sent.end()) << "the note at the point sought plays";
    EXPECT_EQ(noteOn->frame, 0);
    // The note-off, 24 ticks later at the new tempo (96 ticks a quarter, 0.25 s a quarter).
    while (sink.sent.back().status != 0x82)
        scheduler.fill(sink, out.data(), 512);
    EXPECT_EQ(sink.sent.back().frame, std::llround(0.0625 * rate));
}

// A seek read a slice at a time: the blocks go on where they were until it is read through,
// and never read it themselves; then the next block goes on from the target, clamped to the
// song.
TEST(Scheduler, ASeekReadInSlicesLeavesTheBlocksWhereTheyWere) {
    // A hundred short notes, one every 19 ticks (192 ticks a second): about ten seconds.
    std::vector<Bytes> notes;
    for (int i = 0; i < 100; ++i)
        notes.push_back(note(i == 0 ? 0 : 10, 9, 0, static_cast<std::uint8_t>(60 + i % 12)));
    Bytes track;
    for (const Bytes& n : notes)
        track.insert(track.end(), n.begin(), n.end());
    SongFolder songs;
    const auto file = songs.file(song(0, 96, {track}));
    std::optional<SongLayout> layout;
    ASSERT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    // The last note-off: each note-on comes 10 ticks after the note-off 9 ticks after the last.
    const std::int64_t end = std::llround((99 * 19 + 9) / 192.0 * rate);
    const struct {
        double target;
        std::int64_t frame;
        bool finished;
    } cases[] = {
        {5.0, std::llround(5.0 * rate), false},
        {-3.0, 0, false},
        {std::nan(""), 0, false},
        {1e300, end, true},
        {INFINITY, end, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target);
        Scheduler scheduler(file, *layout, rate);
        RecordingSink sink;
        std::vector<float> out(2 * 512);
        scheduler.fill(sink, out.data(), 512);
        scheduler.beginSeek(c.target);
        ASSERT_TRUE(scheduler.seeking());
        for (int block = 2; block <= 4; ++block) {
            scheduler.fill(sink, out.data(), 512);
            EXPECT_EQ(scheduler.position(), block * 512) << "a block read the seek";
        }
        int slices = 0;
        while (!scheduler.stepSeek(3))
            ++slices;
        EXPECT_TRUE(scheduler.seeking()) << "swapped in outside a block";
        scheduler.fill(sink, out.data(), 512);
        EXPECT_FALSE(scheduler.seeking());
        EXPECT_EQ(scheduler.position(), c.frame + 512);
        EXPECT_EQ(scheduler.finished(), c.finished);
        if (c.target == 5.0) {
            EXPECT_GT(slices, 10) << "the seek was not read in slices";
        }
    }
}

// Under load, a repeated key in one block and quiet notes under a full polyphony are left out;
// everything else goes through.
TEST(Scheduler, ThinsOnlyNoteOnsThatWouldStealVoices) {
    Bytes track;
    for (int i = 0; i < 50; ++i) {
        // Per step: the same key twice, a quiet note and a loud one; controllers and bends.
        append(track, join({ev(0, {0x90, 60, 90}), ev(0, {0x90, 60, 90}), ev(0, {0x90, 64, 10}),
                            ev(0, {0x90, 67, 120}), ev(0, {0xB0, 7, 100}), ev(0, {0xE0, 0, 64}),
                            ev(24, {0x80, 60, 0}), ev(0, {0x80, 64, 0}), ev(0, {0x80, 67, 0})}));
    }
    SongFolder songs;
    const auto file = songs.file(song(0, 96, {track}));
    struct Case {
        const char* name;
        double load;
        int voices;
        std::size_t noteOns;
    };
    const Case cases[] = {
        {"light load", 0.5, 256, 200},
        {"load, voices free", 0.8, 10, 150},   // repeats only
        {"load, voices taken", 0.8, 250, 100}, // and velocity 10 under 40
        {"overload", 1.2, 10, 50},             // quiet under 100: the 90s go, the 120s stay
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<SongLayout> layout;
        ASSERT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
        Scheduler scheduler(file, *layout, rate);
        RecordingSink sink;
        sink.voices = c.voices;
        std::vector<float> out(2 * 4096);
        while (!scheduler.finished())
            scheduler.fill(sink, out.data(), 4096, c.load);
        const auto count = [&](auto predicate) {
            return static_cast<std::size_t>(
                std::count_if(sink.sent.begin(), sink.sent.end(), predicate));
        };
        const std::size_t noteOns = count([](const Sent& s) { return s.status == 0x90; });
        EXPECT_EQ(noteOns, c.noteOns);
        EXPECT_EQ(count([](const Sent& s) { return s.status == 0x80; }), 150u);
        EXPECT_EQ(count([](const Sent& s) { return s.status == 0xB0 || s.status == 0xE0; }), 100u);
        EXPECT_EQ(scheduler.thinningCount().noteOns, 200u);
        EXPECT_EQ(scheduler.thinningCount().thinned, 200u - c.noteOns);
    }
}

// Any seek target, however far or odd, lands within the song, and playing on from it never
// overflows a frame count (the test build traps signed overflow).
TEST(Scheduler, SeekTargetsAreClampedToTheSong) {
    SongFolder songs;
    // Ten seconds: a note a second, then a rest to the end.
    Bytes track;
    for (int i = 0; i < 10; ++i)
        append(track, note(i == 0 ? 0 : 96, 96));
    const auto file = songs.file(song(0, 96, {track}));
    ASSERT_NE(file, nullptr);
    std::optional<SongLayout> layout;
    ASSERT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    const double songSeconds = 9.5;
    const struct {
        const char* name;
        double target;
        double expected; // where the song then stands
    } cases[] = {
        {"inside", 3.25, 3.25},
        {"start", 0, 0},
        {"before the start", -5, 0},
        {"just past the end", 11, songSeconds},
        {"past a frame count's reach", 2.1e14, songSeconds},
        {"largest double", std::numeric_limits<double>::max(), songSeconds},
        {"infinity", std::numeric_limits<double>::infinity(), songSeconds},
        {"minus infinity", -std::numeric_limits<double>::infinity(), 0},
        {"not a number", std::numeric_limits<double>::quiet_NaN(), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Scheduler scheduler(file, *layout, rate);
        scheduler.seek(c.target);
        EXPECT_NEAR(scheduler.seconds(), c.expected, 1e-3);
        RecordingSink sink;
        std::vector<float> out(2 * 1024);
        for (int i = 0; i < 1000 && !scheduler.finished(); ++i)
            scheduler.fill(sink, out.data(), 1024);
        EXPECT_TRUE(scheduler.finished());
        EXPECT_GE(scheduler.position(), 0);
        EXPECT_LE(scheduler.seconds(), songSeconds + 0.1);
    }
}

// A file cut short while it is read or played ends that song, not the program (its mapping
// would otherwise raise SIGBUS).
TEST(SongFile, ASongCutShortEndsThatSong) {
    SongFolder songs;
    Bytes track;
    while (track.size() < (8u << 20))
        append(track, note(1, 1));
    const std::filesystem::path path = songs.folder() / "cut.mid";
    writeFile(path, song(0, 96, {track}));
    const auto file = SongFile::open(path.string());
    ASSERT_NE(file, nullptr);
    std::optional<SongLayout> layout;
    ASSERT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    Scheduler scheduler(file, *layout, rate);
    RecordingSink sink;
    std::vector<float> out(2 * 1024);
    scheduler.fill(sink, out.data(), 1024);
    ASSERT_FALSE(sink.sent.empty());
    ASSERT_EQ(::truncate(path.c_str(), 0), 0);
    for (int i = 0; i < 100000 && !scheduler.finished(); ++i)
        scheduler.fill(sink, out.data(), 1024);
    EXPECT_TRUE(scheduler.finished());
    EXPECT_TRUE(scheduler.failed());
    EXPECT_FALSE(summarizeSong(*file).has_value());
}

// The guard outlives a SIGBUS sent from outside (which names no read) and a guarded body that
// throws: a later read of a cut file is still caught. Each case runs in a child of its own.
TEST(SongFile, TheGuardOutlivesSentSignalsAndThrowingBodies) {
    SongFolder songs;
    const std::filesystem::path path = songs.folder() / "cut.mid";
    writeFile(path, song(0, 96, {Bytes(3 * 4096, 0)}, false));
    const auto other = songs.file(song(0, 96, {note(0, 96)}));
    ASSERT_NE(other, nullptr);
    const struct {
        const char* name;
        std::function<void(const SongFile& cut)> before; // what comes before the cut read
    } cases[] = {
        {"kill", [](const SongFile&) { ::kill(::getpid(), SIGBUS); }},
        {"raise", [](const SongFile&) { ::raise(SIGBUS); }},
        {"sigqueue", [](const SongFile&) { ::sigqueue(::getpid(), SIGBUS, sigval{}); }},
        {"kill inside a guarded read",
         [&](const SongFile&) {
             if (!guardedRead(*other, [] { ::kill(::getpid(), SIGBUS); }))
                 std::_Exit(3);
         }},
        {"a body that throws",
         [&](const SongFile&) {
             try {
                 (void)guardedRead(*other, [] { throw std::runtime_error("thrown"); });
             } catch (const std::runtime_error&) {
             }
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                const auto file = SongFile::open(path.string());
                if (file == nullptr || ::truncate(path.c_str(), 0) != 0)
                    std::_Exit(2);
                // The guard's handler comes with the first guarded read.
                if (!guardedRead(*other, [] {}))
                    std::_Exit(2);
                c.before(*file);
                // Nested too: the outer guard is the one that catches.
                bool innerDone = false;
                const bool read = guardedRead(*file, [&] {
                    c.before(*file);
                    innerDone = true;
                    volatile std::uint8_t byte = file->bytes()[2 * 4096];
                    (void)byte;
                });
                std::_Exit(!read && innerDone ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
        writeFile(path, song(0, 96, {Bytes(3 * 4096, 0)}, false));
    }
}

// A song on a drive that goes away while it plays (its FUSE daemon killed) ends that song.
TEST(SongFile, ASongWhoseDriveGoesAwayEndsThatSong) {
    if (std::system("command -v fuse-overlayfs >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "fuse-overlayfs is not installed";
    SongFolder songs;
    const std::filesystem::path lower = songs.folder() / "lower";
    const std::filesystem::path mount = songs.folder() / "mount";
    fs::create_directories(lower);
    fs::create_directories(mount);
    Bytes track;
    while (track.size() < (16u << 20))
        append(track, note(1, 1));
    writeFile(lower / "far.mid", song(0, 96, {track}));
    const pid_t daemon = mountOverlayDrive(lower, mount, "far.mid");
    if (daemon < 0)
        GTEST_SKIP() << "no FUSE mount here";
    const auto path = mount / "far.mid";
    const auto file = SongFile::open(path.string());
    ASSERT_NE(file, nullptr);
    std::optional<SongLayout> layout;
    ASSERT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    Scheduler scheduler(file, *layout, rate);
    RecordingSink sink;
    // Blocks of a minute: the song lasts hours.
    std::vector<float> out(2 * 60 * 44100);
    scheduler.fill(sink, out.data(), 1024);
    ::kill(daemon, SIGKILL);
    ::waitpid(daemon, nullptr, 0);
    for (int i = 0; i < 100000 && !scheduler.finished(); ++i)
        scheduler.fill(sink, out.data(), 60 * 44100);
    EXPECT_TRUE(scheduler.failed());
    EXPECT_FALSE(summarizeSong(*file).has_value());
    std::system(("umount -l '" + mount.string() + "' 2>/dev/null").c_str());
}

// Every cut and many one-byte changes of a song: no crash, no sanitizer report, an end.
TEST(SongCursor, BrokenBytesAreSafe) {
    const Bytes full = song(1, 0xE728,
                            {join({ev(0, {0xF7, 0x01, 0xFA}), note(0, 96), tempo(0, 1)}),
                             join({ev(0, {0xB0, 0, 1}), ev(0, {0xC0, 3}), note(9, 9)})});
    std::vector<Bytes> inputs;
    for (std::size_t cut = 1; cut <= full.size(); ++cut)
        inputs.emplace_back(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(cut));
    for (std::size_t flip = 8; flip < full.size(); ++flip)
        for (std::uint8_t value : {0x00, 0x7F, 0x80, 0xF7, 0xFF}) {
            Bytes changed = full;
            changed[flip] = value;
            inputs.push_back(changed);
        }
    for (const char* folder : {"valid", "damaged", "invalid"})
        for (const auto& path : corpusFiles(folder))
            inputs.push_back(readFile(path));
    SongFolder songs;
    for (const Bytes& bytes : inputs) {
        if (bytes.empty())
            continue;
        const auto file = songs.file(bytes);
        ASSERT_NE(file, nullptr);
        if (const auto found = summarizeSong(*file)) {
            EXPECT_GE(found->seconds, 0);
            playAll(file, 4096);
        }
    }
}

// What FluidSynth's own player sends a synthesizer, logged at the frame it was sent.
std::vector<Sent> playerLog(const Bytes& bytes, double seconds) {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    struct Log {
        fluid_synth_t* synth;
        std::int64_t frames = 0; // the player sends at the start of each block it renders
        std::vector<Sent> sent;
    };
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setnum(settings, "synth.sample-rate", rate);
    Log log{new_fluid_synth(settings), 0, {}};
    fluid_player_t* player = new_fluid_player(log.synth);
    fluid_player_set_playback_callback(
        player,
        [](void* data, fluid_midi_event_t* event) {
            auto* log = static_cast<Log*>(data);
            const int type = fluid_midi_event_get_type(event);
            if (type < 0x80 || type >= 0xF0)
                return FLUID_OK;
            const auto status =
                static_cast<std::uint8_t>(type | fluid_midi_event_get_channel(event));
            std::uint8_t data1 = 0;
            std::uint8_t data2 = 0;
            switch (type) {
            case 0xC0:
                data1 = static_cast<std::uint8_t>(fluid_midi_event_get_program(event));
                break;
            case 0xD0:
                data1 = static_cast<std::uint8_t>(fluid_midi_event_get_value(event));
                break;
            case 0xE0: {
                const int bend = fluid_midi_event_get_pitch(event);
                data1 = static_cast<std::uint8_t>(bend & 0x7F);
                data2 = static_cast<std::uint8_t>(bend >> 7);
                break;
            }
            default:
                data1 = static_cast<std::uint8_t>(fluid_midi_event_get_key(event));
                data2 = static_cast<std::uint8_t>(fluid_midi_event_get_velocity(event));
            }
            log->sent.push_back({log->frames, status, data1, data2});
            return FLUID_OK;
        },
        &log);
    std::vector<float> block(2 * 64);
    if (fluid_player_add_mem(player, bytes.data(), bytes.size()) == FLUID_OK &&
        fluid_player_play(player) == FLUID_OK)
        for (int i = 0;
             i < seconds * rate / 64 && fluid_player_get_status(player) == FLUID_PLAYER_PLAYING;
             ++i, log.frames += 64)
            fluid_synth_write_float(log.synth, 64, block.data(), 0, 2, block.data(), 1, 2);
    delete_fluid_player(player);
    delete_fluid_synth(log.synth);
    delete_fluid_settings(settings);
    return log.sent;
}

// Ordinary songs reach the synthesizer as FluidSynth's player sends them: per channel the same
// messages in the same order, each within 2 ms of where that player sends it (it rounds to its
// 64-frame blocks). After a tempo change that player runs on from the whole tick its block had
// reached, not from the change's own time, so each change may shift it by up to a tick more:
// there the bound is 2 ms and a tick of the tempo before each change. Format 2, SMPTE, escaped
// sysex, headers longer than six bytes, unknown chunks and more than 128 tracks are left out:
// that player plays format 2 tracks side by side and refuses the others.
TEST(Equivalence, EventsReachTheSynthesizerWhereFluidSynthsPlayerSendsThem) {
    struct Case {
        std::string name;
        Bytes bytes;
        double boundMs;
    };
    std::vector<Case> cases;
    for (const char* name : {"format0.mid", "format1.mid", "running_status.mid", "sysex.mid"})
        cases.push_back({name, readFile(fs::path(SONVERO_PLAYBACK_CORPUS) / "valid" / name), 2});
    // 96 ticks a quarter: a tick of 0.25 s and of 1 s a quarter before its two changes.
    cases.push_back({"tempo_changes.mid",
                     readFile(fs::path(SONVERO_PLAYBACK_CORPUS) / "valid" / "tempo_changes.mid"),
                     2 + 250.0 / 96 + 1000.0 / 96});
    cases.push_back({"dense", denseSong(8, 2, 3, 7), 2});
    cases.push_back({"bends and controllers",
                     [] {
                         Bytes notes;
                         for (int i = 0; i < 60; ++i)
                             append(notes, join({note(11, 17, static_cast<std::uint8_t>(i % 16),
                                                      static_cast<std::uint8_t>(40 + i)),
                                                 ev(3, {static_cast<std::uint8_t>(0xE0 | (i % 16)),
                                                        0x11, static_cast<std::uint8_t>(i)}),
                                                 ev(5, {static_cast<std::uint8_t>(0xB0 | (i % 16)),
                                                        10, static_cast<std::uint8_t>(i)})}));
                         return song(1, 480, {tempo(0, 300000), notes});
                     }(),
                     2 + 500.0 / 480}); // its tempo set at the start is a change too
    SongFolder songs;
    for (const auto& [name, bytes, boundMs] : cases) {
        SCOPED_TRACE(name);
        const auto file = songs.file(bytes);
        const auto found = summarizeSong(*file);
        ASSERT_TRUE(found.has_value());
        const RecordingSink ours = playAll(file, 1024);
        const std::vector<Sent> theirs = playerLog(bytes, found->seconds + 1);
        std::map<int, std::vector<Sent>> oursByChannel;
        std::map<int, std::vector<Sent>> theirsByChannel;
        for (const Sent& s : ours.sent)
            oursByChannel[s.status & 0x0F].push_back(s);
        for (const Sent& s : theirs)
            theirsByChannel[s.status & 0x0F].push_back(s);
        ASSERT_EQ(oursByChannel.size(), theirsByChannel.size());
        double worst = 0;
        for (const auto& [channel, list] : oursByChannel) {
            const auto& other = theirsByChannel[channel];
            ASSERT_EQ(list.size(), other.size()) << "channel " << channel;
            for (std::size_t i = 0; i < list.size(); ++i) {
                ASSERT_EQ(std::tie(list[i].status, list[i].data1, list[i].data2),
                          std::tie(other[i].status, other[i].data1, other[i].data2))
                    << "channel " << channel << " message " << i;
                worst =
                    std::max(worst, std::abs(static_cast<double>(list[i].frame - other[i].frame)));
            }
        }
        EXPECT_LE(1000 * worst / rate, boundMs);
    }
}

} // namespace
} // namespace sonvero
