#include "playback/ports/port_player.h"
#include "port_support.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <utility>

using namespace sonvero;
using namespace sonvero::test;

namespace {

using PortShapingTest = JackTest;

// A format 0 song of messages at their seconds (480 ticks a quarter at 120 beats a minute).
Bytes timedSong(std::vector<std::pair<double, Bytes>> events) {
    std::stable_sort(events.begin(), events.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    Bytes track;
    std::uint32_t tick = 0;
    for (const auto& [seconds, bytes] : events) {
        const auto at = static_cast<std::uint32_t>(std::lround(seconds * 960));
        append(track, vlq(at - tick));
        append(track, bytes);
        tick = at;
    }
    return song(0, 480, {track});
}

constexpr double step = 0.1; // seconds between the first channel's notes
constexpr int steps = 20;

// Channel 1: key 60 every 0.1 s for 2 s; channel 2: key 64 held throughout, key 67 at 1.5 s
// and its volume at 1.7 s; channel 3: key 126 at 0.3 s; the drums: key 38 every 0.2 s.
Bytes shapedSong() {
    std::vector<std::pair<double, Bytes>> events;
    const auto add = [&](double seconds, std::initializer_list<std::uint8_t> bytes) {
        events.emplace_back(seconds, Bytes(bytes));
    };
    for (int i = 0; i < steps; ++i) {
        add(i * step, {0x90, 60, 100});
        add(i * step + 0.05, {0x80, 60, 0});
        if (i % 2 == 0) {
            add(i * step, {0x99, 38, 100});
            add(i * step + 0.05, {0x89, 38, 0});
        }
    }
    add(0, {0x91, 64, 100});
    add(1.5, {0x91, 67, 100});
    add(1.6, {0x81, 67, 0});
    add(1.7, {0xB1, 7, 90});
    add(2.0, {0x81, 64, 0});
    add(0.3, {0x92, 126, 100});
    add(0.35, {0x82, 126, 0});
    return timedSong(std::move(events));
}

bool isNoteOn(const Bytes& m) {
    return m.size() == 3 && (m[0] & 0xF0) == 0x90 && m[2] > 0;
}

// The keys struck on each channel, in order.
std::map<int, std::vector<int>> struck(const Recorded& got) {
    std::map<int, std::vector<int>> keys;
    for (const auto& m : got)
        if (isNoteOn(m.bytes))
            keys[m.bytes[0] & 0x0F].push_back(m.bytes[1]);
    return keys;
}

// The arrival times (seconds) of the first channel's note-ons.
std::vector<double> firstChannelOns(const Recorded& got) {
    std::vector<double> times;
    for (const auto& m : got)
        if (isNoteOn(m.bytes) && (m.bytes[0] & 0x0F) == 0)
            times.push_back(double(m.ns) / 1e9);
    return times;
}

// True when most arrivals keep to `expected` (seconds after the first), given one constant
// delay: at a wrong tempo the error grows with each step and most fall outside. Generous for a
// loaded machine: an arrival may come late now and then, the song's time may not.
bool keepsTime(const std::vector<double>& arrivals, const std::vector<double>& expected) {
    if (arrivals.size() != expected.size() || arrivals.empty())
        return false;
    std::vector<double> offsets;
    for (std::size_t i = 0; i < arrivals.size(); ++i)
        offsets.push_back(arrivals[i] - expected[i]);
    std::vector<double> sorted = offsets;
    std::sort(sorted.begin(), sorted.end());
    const double delay = sorted[sorted.size() / 2];
    const auto kept = std::count_if(offsets.begin(), offsets.end(),
                                    [&](double o) { return std::abs(o - delay) <= 0.02; });
    return static_cast<double>(kept) >= 0.8 * static_cast<double>(offsets.size());
}

std::vector<int> repeated(int key, int count) {
    return std::vector<int>(static_cast<std::size_t>(count), key);
}

// Shaped from the start: the tempo moves the arrivals, the transposition moves the keys but not
// the drums' (a key moved out of range is neither struck nor released), mute and solo leave
// channels unstruck; nothing is left sounding.
TEST_F(PortShapingTest, ShapedFromTheStartAsTheBuiltInSynthesizerIs) {
    TempFolder folder("shaped");
    ASSERT_TRUE(writeSong(folder / "song.mid", shapedSong()));
    auto port = makeRtMidiPorts()->open(recorder_.portName());
    ASSERT_NE(port, nullptr);
    PortPlayer player(*port);
    const std::map<int, std::vector<int>> written = {
        {0, repeated(60, steps)}, {1, {64, 67}}, {2, {126}}, {9, repeated(38, steps / 2)}};
    const struct {
        const char* name;
        SongShaping shaping;
        std::map<int, std::vector<int>> keys;
    } cases[] = {
        {"as written", {}, written},
        {"tempo 50 %", {.tempoPercent = 50}, written},
        {"tempo 200 %", {.tempoPercent = 200}, written},
        {"transpose +3",
         {.transpose = 3},
         {{0, repeated(63, steps)}, {1, {67, 70}}, {9, repeated(38, steps / 2)}}},
        {"transpose -5",
         {.transpose = -5},
         {{0, repeated(55, steps)}, {1, {59, 62}}, {2, {121}}, {9, repeated(38, steps / 2)}}},
        {"mute channels 1 and 3", {.muted = 0b101}, {{1, {64, 67}}, {9, repeated(38, steps / 2)}}},
        {"solo the drums", {.soloed = 1 << 9}, {{9, repeated(38, steps / 2)}}},
        {"solo 2 and 3, 3 muted", {.muted = 0b100, .soloed = 0b110}, {{1, {64, 67}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.clear();
        std::atomic<bool> ended{false};
        const LoadedSong loaded = load(folder / "song.mid");
        player.play(
            loaded.file, loaded.layout, [&] { ended = true; }, c.shaping);
        ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(30)));
        const Recorded got = settled(1);
        EXPECT_EQ(struck(got), c.keys);
        EXPECT_TRUE(hanging(got).empty());
        const bool outOfRange = c.keys.find(2) == c.keys.end() && c.shaping.transpose != 0;
        if (outOfRange) {
            for (const auto& m : got)
                EXPECT_NE(m.bytes[0] & 0x0F, 2) << "nothing at all on the channel of key 126";
        }
        if (c.keys.count(0) != 0) {
            std::vector<double> expected;
            for (int i = 0; i < steps; ++i)
                expected.push_back(i * step * 100.0 / c.shaping.tempoPercent);
            EXPECT_TRUE(keepsTime(firstChannelOns(got), expected));
        }
        player.stop();
    }
}

// Changed in the middle of the song: the messages after the change follow it, those before
// did not, and nothing is left sounding.
TEST_F(PortShapingTest, AChangeInTheMiddleAppliesFromTheNextMessage) {
    TempFolder folder("changed");
    ASSERT_TRUE(writeSong(folder / "song.mid", shapedSong()));
    auto port = makeRtMidiPorts()->open(recorder_.portName());
    ASSERT_NE(port, nullptr);
    PortPlayer player(*port);
    // Messages on `channel` from the change on.
    const auto on = [](const Recorded& got, std::size_t from, int channel) {
        std::vector<Bytes> found;
        for (std::size_t i = from; i < got.size(); ++i)
            if (got[i].bytes[0] < 0xF0 && (got[i].bytes[0] & 0x0F) == channel)
                found.push_back(got[i].bytes);
        return found;
    };
    const struct {
        const char* name;
        SongShaping shaping;
        // `from`: the first message after the change was asked; `changedAt`: the first read after
        // it for certain.
        std::function<void(const Recorded& got, std::size_t from, std::size_t changedAt)> check;
    } cases[] = {
        {"tempo 200 %",
         {.tempoPercent = 200},
         [](const Recorded& got, std::size_t, std::size_t changedAt) {
             const auto ons = firstChannelOns(Recorded(got.begin() + long(changedAt), got.end()));
             ASSERT_GE(ons.size(), 10u);
             std::vector<double> expected;
             for (std::size_t i = 0; i < ons.size(); ++i)
                 expected.push_back(double(i) * step / 2);
             EXPECT_TRUE(keepsTime(ons, expected));
         }},
        {"tempo 50 %",
         {.tempoPercent = 50},
         [](const Recorded& got, std::size_t, std::size_t changedAt) {
             const auto ons = firstChannelOns(Recorded(got.begin() + long(changedAt), got.end()));
             ASSERT_GE(ons.size(), 10u);
             std::vector<double> expected;
             for (std::size_t i = 0; i < ons.size(); ++i)
                 expected.push_back(double(i) * step * 2);
             EXPECT_TRUE(keepsTime(ons, expected));
         }},
        {"transpose +2",
         {.transpose = 2},
         [&](const Recorded& got, std::size_t from, std::size_t changedAt) {
             const Recorded after(got.begin() + long(changedAt), got.end());
             const auto keys = struck(after);
             ASSERT_EQ(keys.count(0), 1u);
             EXPECT_EQ(keys.at(0), repeated(62, int(keys.at(0).size())));
             EXPECT_EQ(keys.at(1), (std::vector<int>{69}));
             EXPECT_EQ(keys.at(9), repeated(38, int(keys.at(9).size())));
             // The key held through the change ends where it was struck.
             const auto second = on(got, from, 1);
             EXPECT_NE(std::find(second.begin(), second.end(), Bytes{0x81, 64, 0}), second.end());
             EXPECT_EQ(std::find(second.begin(), second.end(), Bytes{0x81, 66, 0}), second.end());
         }},
        {"mute channel 2",
         {.muted = 0b10},
         [&](const Recorded& got, std::size_t from, std::size_t changedAt) {
             // The held key's note-off, All Notes Off, then only its controller, until the
             // song's end silences the channels used.
             EXPECT_EQ(on(got, from, 1), (std::vector<Bytes>{{0x81, 64, 0},
                                                             {0xB1, 123, 0},
                                                             {0xB1, 7, 90},
                                                             {0xB1, 123, 0},
                                                             {0xB1, 121, 0}}));
             EXPECT_EQ(struck(Recorded(got.begin() + long(changedAt), got.end())).count(0), 1u);
         }},
        {"solo channel 1",
         {.soloed = 0b1},
         [&](const Recorded& got, std::size_t from, std::size_t changedAt) {
             const auto keys = struck(Recorded(got.begin() + long(changedAt), got.end()));
             EXPECT_EQ(keys.size(), 1u);
             EXPECT_EQ(keys.count(0), 1u);
             const auto second = on(got, from, 1);
             ASSERT_GE(second.size(), 2u);
             EXPECT_EQ(second[0], (Bytes{0x81, 64, 0}));
             EXPECT_EQ(second[1], (Bytes{0xB1, 123, 0}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        recorder_.clear();
        std::atomic<bool> ended{false};
        const LoadedSong loaded = load(folder / "song.mid");
        player.play(loaded.file, loaded.layout, [&] { ended = true; });
        // Changed once the first channel struck its fifth key (0.4 s into the song).
        ASSERT_TRUE(waitFor([&] { return firstChannelOns(recorder_.messages()).size() >= 5; },
                            std::chrono::seconds(10), std::chrono::milliseconds(1)));
        const std::int64_t asked = monotonicNs();
        ASSERT_TRUE(player.shape(c.shaping));
        // The song's own seconds, whatever the tempo: at least where the fifth key was struck.
        EXPECT_GE(player.position().value_or(-1), 0.4 - 1e-3);
        ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(30)));
        const Recorded got = settled(1);
        const auto index = [&](std::int64_t ns) {
            return static_cast<std::size_t>(
                std::find_if(got.begin(), got.end(), [&](const auto& m) { return m.ns >= ns; }) -
                got.begin());
        };
        // Messages read before the change (the last ms before each) may still arrive just after.
        c.check(got, index(asked), index(asked + 20'000'000));
        EXPECT_TRUE(hanging(got).empty());
        player.stop();
    }
}

// A tempo asked in a silence: the part of it heard so far went at the old tempo, the rest goes
// at the new one.
TEST_F(PortShapingTest, ATempoChangeInASilenceCountsTheSilenceHeardSoFar) {
    TempFolder folder("silence");
    ASSERT_TRUE(writeSong(folder / "song.mid", timedSong({{0, {0x90, 60, 100}},
                                                          {0.05, {0x80, 60, 0}},
                                                          {1.0, {0x90, 62, 100}},
                                                          {1.05, {0x80, 62, 0}}})));
    auto port = makeRtMidiPorts()->open(recorder_.portName());
    ASSERT_NE(port, nullptr);
    PortPlayer player(*port);
    for (const int tempo : {50, 200}) {
        SCOPED_TRACE(tempo);
        recorder_.clear();
        std::atomic<bool> ended{false};
        const LoadedSong loaded = load(folder / "song.mid");
        player.play(loaded.file, loaded.layout, [&] { ended = true; });
        ASSERT_TRUE(waitFor([&] { return player.position().value_or(0) >= 0.5; },
                            std::chrono::seconds(10), std::chrono::milliseconds(1)));
        const double at = player.position().value_or(0);
        const std::int64_t asked = monotonicNs();
        ASSERT_TRUE(player.shape({.tempoPercent = tempo}));
        ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(10)));
        const auto ons = firstChannelOns(settled(1));
        ASSERT_EQ(ons.size(), 2u);
        const double expected = (1.0 - at) * 100.0 / tempo;
        // Bounded for a loaded machine; the old tempo over the whole silence would be 0.25 s
        // off either way.
        EXPECT_NEAR(ons[1] - double(asked) / 1e9, expected, 0.06);
        player.stop();
    }
}

// Pause, Seek and Resume keep the shaping; the position counts the song's own seconds.
TEST_F(PortShapingTest, SeekAndPositionCountTheSongsSecondsAtAnyTempo) {
    TempFolder folder("seek");
    ASSERT_TRUE(writeSong(folder / "song.mid", shapedSong()));
    auto port = makeRtMidiPorts()->open(recorder_.portName());
    ASSERT_NE(port, nullptr);
    PortPlayer player(*port);
    const LoadedSong loaded = load(folder / "song.mid");
    std::atomic<bool> ended{false};
    player.play(loaded.file, loaded.layout, [&] { ended = true; }, {.tempoPercent = 400});
    ASSERT_TRUE(player.pause());
    ASSERT_TRUE(player.seek(1.0));
    EXPECT_DOUBLE_EQ(player.position().value_or(-1), 1.0);
    ASSERT_TRUE(player.shape({.tempoPercent = 25, .transpose = 1}));
    settled(0); // the pause's note-offs
    recorder_.clear();
    ASSERT_TRUE(player.resume());
    // At a quarter of the tempo the second key after 1.0 s comes 0.4 s after the first.
    ASSERT_TRUE(waitFor([&] { return firstChannelOns(recorder_.messages()).size() >= 3; },
                        std::chrono::seconds(10), std::chrono::milliseconds(1)));
    const auto ons = firstChannelOns(recorder_.messages());
    EXPECT_EQ(struck(recorder_.messages()).at(0).front(), 61);
    EXPECT_GE(ons[2] - ons[0], 0.8 - 0.02) << "played at a quarter of the tempo";
    // Where the third key after 1.0 s was struck, in the song's seconds.
    EXPECT_GE(player.position().value_or(-1), 1.2 - 1e-3);
    EXPECT_LT(player.position().value_or(99), 2.1);
    ASSERT_TRUE(player.shape({.tempoPercent = 400}));
    ASSERT_TRUE(waitFor([&] { return ended.load(); }, std::chrono::seconds(30)));
    EXPECT_TRUE(hanging(recorder_.messages()).empty());
}

} // namespace
