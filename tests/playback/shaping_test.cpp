#include "playback/fluid_sequencer.h"
#include "playback/playback.h"
#include "playback/sequencer_probe.h"
#include "playback/song/scheduler.h"
#include "playback/song/shaping.h"
#include "song_support.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace sonvero {
namespace {

using namespace test; // the song writer's helpers

constexpr double rate = 44100;
constexpr std::uint8_t flute = 73;

struct Sent {
    std::int64_t frame;
    std::uint8_t status;
    std::uint8_t data1;
    std::uint8_t data2;
    friend bool operator==(const Sent&, const Sent&) = default;
};

// Logs what the scheduler sends, at the frame rendered so far.
class LogSink : public EventSink {
  public:
    void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        sent.push_back({frames, status, data1, data2});
    }
    void sysex(std::span<const std::uint8_t>) override {}
    void render(float* out, int count) override {
        std::fill(out, out + 2 * count, 0.0f);
        frames += count;
    }
    // The note messages (on, off, poly pressure) as they were sent.
    std::vector<Sent> notes() const {
        std::vector<Sent> found;
        for (const Sent& s : sent)
            if ((s.status & 0xF0) == 0x80 || (s.status & 0xF0) == 0x90 || (s.status & 0xF0) == 0xA0)
                found.push_back(s);
        return found;
    }

    std::int64_t frames = 0;
    std::vector<Sent> sent;
};

// One song's scheduler on a file of a temporary folder, driven a block at a time.
class Driven {
  public:
    explicit Driven(const Bytes& bytes) {
        const auto path = folder_ / "song.mid";
        writeFile(path, bytes);
        file_ = SongFile::open(path);
        std::optional<SongLayout> layout;
        EXPECT_TRUE(guardedRead(*file_, [&] { layout = readLayout(file_->bytes()); }));
        scheduler = std::make_unique<Scheduler>(file_, *layout, rate);
    }
    // Fills blocks until `seconds` of sound have been rendered.
    void renderTo(double seconds, int block = 512) {
        while (sink.frames < std::llround(seconds * rate))
            scheduler->fill(sink, out_.data(), block);
    }
    void renderAll(int block = 512) {
        for (int i = 0; !scheduler->finished() && i < 100000; ++i)
            scheduler->fill(sink, out_.data(), block);
    }

    LogSink sink;
    std::unique_ptr<Scheduler> scheduler;

  private:
    TempFolder folder_;
    std::shared_ptr<const SongFile> file_;
    std::vector<float> out_ = std::vector<float>(2 * 8192);
};

// 96 ticks a quarter at 120 beats a minute: 192 ticks a second.
std::uint32_t ticks(double seconds) {
    return static_cast<std::uint32_t>(std::lround(seconds * 192));
}

// Keys moved by the transposition on every channel but the drums; a key moved out of range
// is neither struck nor released, nor pressed.
TEST(SchedulerShaping, TransposesKeysButNotDrumsAndDropsThoseOutOfRange) {
    const Bytes bytes =
        song(0, 96,
             {join({ev(0, {0x90, 60, 100}), ev(0, {0xA0, 60, 50}), ev(0, {0x99, 38, 100}),
                    ev(0, {0x91, 120, 90}), ev(0, {0x92, 5, 90}), ev(96, {0x80, 60, 0}),
                    ev(0, {0x89, 38, 0}), ev(0, {0x91, 120, 0}), ev(0, {0x82, 5, 0})})});
    const struct {
        int transpose;
        std::vector<std::pair<std::uint8_t, std::uint8_t>> notes; // status, key, in order
    } cases[] = {
        {0,
         {{0x90, 60},
          {0xA0, 60},
          {0x99, 38},
          {0x91, 120},
          {0x92, 5},
          {0x80, 60},
          {0x89, 38},
          {0x91, 120},
          {0x82, 5}}},
        {12, {{0x90, 72}, {0xA0, 72}, {0x99, 38}, {0x92, 17}, {0x80, 72}, {0x89, 38}, {0x82, 17}}},
        {-12,
         {{0x90, 48}, {0xA0, 48}, {0x99, 38}, {0x91, 108}, {0x80, 48}, {0x89, 38}, {0x91, 108}}},
        {40, {{0x90, 72}, {0xA0, 72}, {0x99, 38}, {0x92, 17}, {0x80, 72}, {0x89, 38}, {0x82, 17}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.transpose);
        Driven song(bytes);
        SongShaping shaping;
        shaping.transpose = c.transpose; // 40 is brought back to 12
        song.scheduler->setShaping(shaping);
        song.renderAll();
        std::vector<std::pair<std::uint8_t, std::uint8_t>> got;
        for (const Sent& s : song.sink.notes())
            got.emplace_back(s.status, s.data1);
        EXPECT_EQ(got, c.notes);
    }
}

// A note struck before a transposition ends on the key it sounds; a key struck again after
// one ends the old key first, so nothing is left hanging.
TEST(SchedulerShaping, ANoteSoundingAtATranspositionEndsOnItsOwnKey) {
    const Bytes bytes = song(0, 96,
                             {join({ev(0, {0x90, 60, 100}), ev(ticks(0.5), {0x90, 60, 100}),
                                    ev(ticks(0.5), {0x80, 60, 0}), ev(0, {0x90, 64, 100}),
                                    ev(ticks(0.5), {0x80, 64, 0})})});
    Driven song(bytes);
    song.renderTo(0.25);
    SongShaping shaping;
    shaping.transpose = 5;
    song.scheduler->setShaping(shaping);
    song.renderTo(1.25);
    shaping.transpose = -3;
    song.scheduler->setShaping(shaping);
    song.renderAll();
    std::vector<std::pair<std::uint8_t, std::uint8_t>> got;
    for (const Sent& s : song.sink.notes())
        got.emplace_back(s.status, s.data1);
    const std::vector<std::pair<std::uint8_t, std::uint8_t>> expected = {
        {0x90, 60}, // before the transposition
        {0x80, 60}, // struck again, on another key now: the old one ends first
        {0x90, 65}, {0x80, 65}, {0x90, 69},
        {0x80, 69}, // ends where it was struck, though the transposition changed meanwhile
    };
    EXPECT_EQ(got, expected);
}

// A channel falling silent has its notes cut at the first frame of the next block and strikes
// no more; its controllers, programs and bends still go through; solo leaves only the soloed
// channels heard, and a muted channel stays silent even when soloed.
TEST(SchedulerShaping, MuteAndSoloSilenceChannelsButKeepTheirControllers) {
    Bytes track;
    for (int i = 0; i < 4; ++i)
        for (std::uint8_t channel : {0, 1, 2})
            append(track, join({ev(i == 0 || channel != 0 ? 0 : 48,
                                   {static_cast<std::uint8_t>(0xB0 | channel), 7,
                                    static_cast<std::uint8_t>(100 + i)}),
                                ev(0, {static_cast<std::uint8_t>(0x90 | channel), 60, 100})}));
    append(track, ev(48, {0x80, 60, 0}));
    const Bytes bytes = song(0, 96, {track});
    const struct {
        const char* name;
        std::uint16_t muted;
        std::uint16_t soloed;
        std::vector<int> heard; // channels whose later note-ons go through
        std::vector<int> cut;   // the song's channels cut at the change
    } cases[] = {
        {"nothing", 0, 0, {0, 1, 2}, {}},
        {"mute 1", 0b001, 0, {1, 2}, {0}},
        {"mute 1 and 3", 0b101, 0, {1}, {0, 2}},
        {"solo 2", 0, 0b010, {1}, {0, 2}},
        {"solo 2 and 3, mute 3", 0b100, 0b110, {1}, {0, 2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Driven song(bytes);
        song.renderTo(0.1); // the first notes struck, all heard
        const std::size_t before = song.sink.sent.size();
        const std::int64_t changedAt = song.sink.frames;
        song.scheduler->setShaping({100, 0, c.muted, c.soloed});
        song.renderAll();
        std::vector<int> cut;
        std::vector<int> struck;
        std::vector<int> volumes(3, 0);
        for (std::size_t i = before; i < song.sink.sent.size(); ++i) {
            const Sent& s = song.sink.sent[i];
            const int channel = s.status & 0x0F;
            if ((s.status & 0xF0) == 0xB0 && s.data1 == 120 && channel < 3) {
                cut.push_back(channel);
                EXPECT_EQ(s.frame, changedAt) << "cut at the block's first frame";
            }
            if ((s.status & 0xF0) == 0x90 &&
                std::find(struck.begin(), struck.end(), channel) == struck.end())
                struck.push_back(channel);
            if ((s.status & 0xF0) == 0xB0 && s.data1 == 7)
                ++volumes[static_cast<std::size_t>(channel)];
        }
        std::sort(struck.begin(), struck.end());
        EXPECT_EQ(cut, c.cut);
        EXPECT_EQ(struck, c.heard);
        EXPECT_EQ(volumes, (std::vector<int>{3, 3, 3})) << "controllers reach every channel";
    }
}

// The song's time runs at the tempo: its events come that much sooner or later, and the
// position counts the song's own seconds, whatever the tempo and wherever it changed.
TEST(SchedulerShaping, TempoMovesEventsAndThePositionCountsSongSeconds) {
    const Bytes bytes =
        song(0, 96, {join({ev(ticks(1.0), {0x90, 60, 100}), ev(ticks(1.0), {0x80, 60, 0})})});
    const struct {
        int tempo;
        double onAt;  // seconds heard
        double offAt; // seconds heard
    } cases[] = {
        {100, 1.0, 2.0}, {200, 0.5, 1.0}, {50, 2.0, 4.0}, {25, 4.0, 8.0}, {400, 0.25, 0.5}};
    for (int block : {64, 333, 1024}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(std::to_string(c.tempo) + " % in blocks of " + std::to_string(block));
            Driven song(bytes);
            song.scheduler->setShaping({c.tempo, 0, 0, 0});
            song.renderAll(block);
            const auto notes = song.sink.notes();
            ASSERT_EQ(notes.size(), 2u);
            // Within a frame or two of rounding.
            EXPECT_NEAR(static_cast<double>(notes[0].frame), c.onAt * rate, 2);
            EXPECT_NEAR(static_cast<double>(notes[1].frame), c.offAt * rate, 2);
            // The song's own seconds at its end: at most the last block past its last event.
            EXPECT_GE(song.scheduler->seconds(), 2.0 - 1e-9);
            EXPECT_LE(song.scheduler->seconds(), 2.0 + block * c.tempo / 100.0 / rate + 1e-9);
        }
    }
    // Changed half-way through the first second: 0.5 s at 100 %, then the other half at 50 %.
    Driven song(bytes);
    song.renderTo(0.5, 441);
    EXPECT_NEAR(song.scheduler->seconds(), 0.5, 1e-9);
    song.scheduler->setShaping({50, 0, 0, 0});
    song.renderTo(1.0, 441);
    EXPECT_NEAR(song.scheduler->seconds(), 0.75, 1e-6);
    song.renderAll(441);
    const auto notes = song.sink.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_NEAR(static_cast<double>(notes[0].frame), 1.5 * rate, 2);
}

// A seek keeps the shaping: the notes at the new place are transposed, and the tempo counts
// from the point sought.
TEST(SchedulerShaping, ASeekKeepsTheShaping) {
    const Bytes bytes =
        song(0, 96, {join({ev(ticks(2.0), {0x90, 60, 100}), ev(ticks(1.0), {0x80, 60, 0})})});
    Driven song(bytes);
    song.scheduler->setShaping({200, 7, 0, 0});
    song.renderTo(0.1);
    song.scheduler->seek(1.0);
    const std::int64_t from = song.sink.frames;
    song.renderAll();
    const auto notes = song.sink.notes();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].data1, 67);
    EXPECT_EQ(notes[1].data1, 67);
    EXPECT_NEAR(static_cast<double>(notes[0].frame - from), 0.5 * rate, 2);
}

// The pitch of the loudest partial in `samples` (left channel of interleaved stereo), from
// the autocorrelation's highest peak between 100 and 2000 Hz.
double pitchOf(const std::vector<float>& samples) {
    std::vector<double> left;
    for (std::size_t i = 0; i < samples.size(); i += 2)
        left.push_back(samples[i]);
    const int shortest = static_cast<int>(rate / 2000);
    const int longest = static_cast<int>(rate / 100);
    const std::size_t n = left.size() - static_cast<std::size_t>(longest);
    std::vector<double> correlation(static_cast<std::size_t>(longest) + 2, 0);
    for (int lag = shortest - 1; lag <= longest + 1; ++lag) {
        double sum = 0;
        for (std::size_t i = 0; i < n; ++i)
            sum += left[i] * left[i + static_cast<std::size_t>(lag)];
        correlation[static_cast<std::size_t>(lag)] = sum;
    }
    // The first lag whose peak comes near the highest: the period, not a multiple of it.
    double highest = 0;
    for (int lag = shortest; lag <= longest; ++lag)
        highest = std::max(highest, correlation[static_cast<std::size_t>(lag)]);
    for (int lag = shortest; lag <= longest; ++lag) {
        const double here = correlation[static_cast<std::size_t>(lag)];
        const double before = correlation[static_cast<std::size_t>(lag) - 1];
        const double after = correlation[static_cast<std::size_t>(lag) + 1];
        if (here >= before && here >= after && here > 0.9 * highest) {
            // A parabola through the peak for the fraction of a lag.
            const double shift = 0.5 * (before - after) / (before - 2 * here + after);
            return rate / (lag + shift);
        }
    }
    return 0;
}

double keyFrequency(int key) {
    return 440.0 * std::pow(2.0, (key - 69) / 12.0);
}

class ShapedRender : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUNDFONT();
        sequencer_.prepare();
    }
    std::string write(const Bytes& bytes) {
        const auto path = folder_ / ("song" + std::to_string(count_++) + ".mid");
        writeFile(path, bytes);
        return path;
    }
    std::vector<float> render(double seconds) {
        std::vector<float> out(2 * static_cast<std::size_t>(seconds * rate));
        for (std::size_t done = 0; done < out.size() / 2; done += 256)
            SequencerProbe(sequencer_)
                .render(static_cast<int>(std::min<std::size_t>(256, out.size() / 2 - done)),
                        out.data() + 2 * done);
        return out;
    }
    // The largest |sample|; a sample that is no number counts as the loudest.
    static float peak(const std::vector<float>& samples) {
        float most = 0;
        for (float s : samples)
            most = std::isfinite(s) ? std::max(most, std::abs(s)) : INFINITY;
        return most;
    }

    TempFolder folder_;
    int count_ = 0;
    FluidSequencer sequencer_{offlineOptions()};
    Playback playback_{sequencer_};
};

// A held flute note: on channel 1 at key 69 from the start, and on channel 2 at key 76.
Bytes twoFlutes(std::uint8_t secondKey = 76) {
    return song(0, 96,
                {join({ev(0, {0xC0, flute}), ev(0, {0xC1, flute}), ev(0, {0x90, 69, 100}),
                       ev(0, {0x91, secondKey, 40}), ev(ticks(3.0), {0x80, 69, 0}),
                       ev(0, {0x81, secondKey, 0}), ev(ticks(1.0), {0xFF, 0x2F, 0x00})})},
                false);
}

// A note heard at its transposed pitch on the real synthesizer, the drums left alone.
TEST_F(ShapedRender, ATransposedNoteSoundsAtItsPitch) {
    const std::string path = write(twoFlutes());
    for (int transpose : {0, 7, -12, 12}) {
        SCOPED_TRACE(transpose);
        ASSERT_TRUE(playback_.shape({100, transpose, 0b10, 0}));
        ASSERT_EQ(playback_.play(path), Playback::PlayResult::Started);
        render(0.3); // past the attack
        const double heard = pitchOf(render(0.2));
        const double expected = keyFrequency(69 + transpose);
        EXPECT_NEAR(heard, expected, expected * 0.01) << "a percent is a sixth of a semitone";
        playback_.stop();
    }
}

// Muted while it sounds: its voices cut at once; and the other channel, soloed, alone heard.
TEST_F(ShapedRender, AMutedChannelFallsSilentAndASoloedOneIsHeardAlone) {
    ASSERT_EQ(playback_.play(write(twoFlutes(81))), Playback::PlayResult::Started);
    render(0.3);
    const float sounding = peak(render(0.1));
    EXPECT_GT(sounding, 0.01f);
    ASSERT_TRUE(playback_.shape({100, 0, 0b11, 0})); // both muted
    render(0.01);
    // The voices are cut at once: what is left is the reverberation's tail, dying out.
    EXPECT_LT(peak(render(0.1)), sounding / 5);
    render(0.7);
    EXPECT_LT(peak(render(0.3)), 1e-4f) << "a muted channel renders silent";
    playback_.stop();
    // Channel 2 soloed, struck softly: its own pitch, an A an octave above the loud channel 1's,
    // alone.
    ASSERT_TRUE(playback_.shape({100, 0, 0, 0b10}));
    ASSERT_EQ(playback_.play(write(twoFlutes(81))), Playback::PlayResult::Started);
    render(0.3);
    const double soloed = pitchOf(render(0.2));
    EXPECT_NEAR(soloed, keyFrequency(81), keyFrequency(81) * 0.01);
    playback_.stop();
}

// A transposition while a sustained note sounds: once the song's note-off is past, nothing is
// left sounding on the old key or the new.
TEST_F(ShapedRender, ATranspositionWhileANoteSoundsLeavesNothingHanging) {
    const Bytes bytes =
        song(0, 96,
             {join({ev(0, {0xC0, flute}), ev(0, {0x90, 69, 100}), ev(ticks(1.0), {0x80, 69, 0}),
                    ev(ticks(3.0), {0xFF, 0x2F, 0x00})})},
             false);
    ASSERT_TRUE(playback_.shape({}));
    ASSERT_EQ(playback_.play(write(bytes)), Playback::PlayResult::Started);
    render(0.4);
    ASSERT_TRUE(playback_.shape({100, 5, 0, 0}));
    render(0.1);
    const float sounding = peak(render(0.1));
    EXPECT_GT(sounding, 0.01f) << "the note sounds on";
    render(1.5); // past the note-off, the flute's release and most of the reverberation
    EXPECT_LT(peak(render(0.5)), sounding / 100) << "a note left hanging";
    playback_.stop();
}

// At another tempo the song's note comes sooner or later, and the position is in the song's
// own seconds.
TEST_F(ShapedRender, TheTempoMovesTheSoundAndThePositionFollowsTheSong) {
    const Bytes bytes =
        song(0, 96,
             {join({ev(0, {0xC0, flute}), ev(ticks(1.0), {0x90, 69, 100}),
                    ev(ticks(0.5), {0x80, 69, 0}), ev(ticks(6.0), {0xFF, 0x2F, 0x00})})},
             false);
    const std::string path = write(bytes);
    for (const auto& [tempo, onset] :
         {std::pair{100, 1.0}, std::pair{200, 0.5}, std::pair{50, 2.0}}) {
        SCOPED_TRACE(tempo);
        ASSERT_TRUE(playback_.shape({tempo, 0, 0, 0}));
        ASSERT_EQ(playback_.play(path), Playback::PlayResult::Started);
        const std::vector<float> heard = render(2.5);
        std::size_t first = 0;
        while (first < heard.size() && std::abs(heard[first]) < 1e-3f)
            ++first;
        EXPECT_NEAR(static_cast<double>(first / 2) / rate, onset, 0.03);
        ASSERT_TRUE(playback_.position().has_value());
        EXPECT_NEAR(*playback_.position(), 2.5 * tempo / 100.0, 0.05);
        playback_.stop();
    }
}

} // namespace
} // namespace sonvero
