/*
 * Tests the port player inside the test's own process: whether a song carries its own reset, and
 * what the port receives when playback is stopped, paused, moved, resumed or runs out. Songs are
 * built from bytes, written to a temporary folder and loaded back, then played to the recorder's
 * port. The recorder is cleared before each action, so that what is found afterwards was caused by
 * that action.
 */
#include "playback/ports/port_player.h"
#include "port_support.h"
#include "support/temp_folder.h"

using namespace sonvero;
using namespace sonvero::test;

namespace {

// The length counts everything after F0, the closing F7 included: five bytes in `afterF0` give the
// delta, F0, 05 and then those five.
Bytes sysexEvent(std::uint32_t delta, std::initializer_list<std::uint8_t> afterF0) {
    Bytes out = vlq(delta);
    out.push_back(0xF0);
    append(out, vlq(static_cast<std::uint32_t>(afterF0.size())));
    out.insert(out.end(), afterF0);
    return out;
}

// The rows mark the limits of the search: a reset need not be the very first event, as in the GS
// row, and the byte after 0x7E may differ, but a near match such as System Off does not count.
TEST(OwnReset, FoundOnlyAmongTheEventsBeforeTheFirstNote) {
    TempFolder folder("reset");
    const struct {
        const char* name;
        Bytes track;
        bool reset;
    } cases[] = {
        {"none", note(0, 480), false},
        {"GM System On", join({sysexEvent(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}), note(0, 480)}), true},
        {"GM2 System On", join({sysexEvent(0, {0x7E, 0x10, 0x09, 0x03, 0xF7}), note(0, 480)}),
         true},
        {"GM System Off", join({sysexEvent(0, {0x7E, 0x7F, 0x09, 0x02, 0xF7}), note(0, 480)}),
         false},
        {"GS reset",
         join({ev(0, {0xC0, 1}),
               sysexEvent(10, {0x41, 0x10, 0x42, 0x12, 0x40, 0x00, 0x7F, 0x00, 0x41, 0xF7}),
               note(0, 480)}),
         true},
        {"XG System On",
         join({sysexEvent(0, {0x43, 0x10, 0x4C, 0x00, 0x00, 0x7E, 0x00, 0xF7}), note(0, 480)}),
         true},
        {"another sysex",
         join({sysexEvent(0, {0x43, 0x10, 0x4C, 0x08, 0x00, 0x07, 0x00, 0xF7}), note(0, 480)}),
         false},
        {"reset after the first note",
         join({note(0, 480), sysexEvent(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7})}), false},
        {"a note-on of velocity 0 is no note",
         join({ev(0, {0x90, 60, 0}), sysexEvent(0, {0x7E, 0x7F, 0x09, 0x01, 0xF7}), note(0, 9)}),
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(writeSong(folder / "song.mid", song(0, 480, {c.track})));
        const LoadedSong loaded = load(folder / "song.mid");
        ASSERT_NE(loaded.file, nullptr);
        EXPECT_EQ(startsWithOwnReset(*loaded.file, loaded.layout), c.reset);
    }
}

using PortPlayerTest = JackTest;

// Two chords on two channels held for a minute, a controller and a bend set first.
Bytes heldChords() {
    return song(0, 480,
                {join({ev(0, {0xB0, 1, 64}), ev(0, {0xE1, 0, 80}), ev(0, {0x90, 60, 100}),
                       ev(0, {0x90, 64, 100}), ev(0, {0x91, 67, 100}), ev(115200, {0x80, 60, 0}),
                       ev(0, {0x80, 64, 0}), ev(0, {0x81, 67, 0})})});
}

TEST_F(PortPlayerTest, StopPauseAndSeekLeaveNothingSoundingAndResumeSetsTheChannelsUpAgain) {
    TempFolder folder("held");
    ASSERT_TRUE(writeSong(folder / "held.mid", heldChords()));
    auto ports = makeRtMidiPorts();
    ASSERT_TRUE(ports->available());
    auto port = ports->open(recorder_.portName());
    ASSERT_NE(port, nullptr);
    // The player is built on a reference to the port, so the port is declared first and is
    // destroyed after it.
    PortPlayer player(*port);
    const auto sounding = [&] { return !hanging(recorder_.messages()).empty(); };
    // Both channels must show a silencing of their own, because the record is cleared before the
    // action and no longer holds the note-ons that began the chords.
    const auto silent = [&] {
        const Recorded got = recorder_.messages();
        return hanging(got).empty() && silencedAt(got, 0) >= 0 && silencedAt(got, 1) >= 0;
    };
    const struct {
        const char* name;
        std::function<void()> act;
        std::function<void()> after;
    } cases[] = {
        {"stop", [&] { player.stop(); }, [&] { EXPECT_FALSE(player.playing()); }},
        {"pause", [&] { EXPECT_TRUE(player.pause()); },
         [&] {
             EXPECT_TRUE(player.playing());
             const double held = player.position().value_or(-1);
             // Resumed: the controller and bend come back before the notes do.
             recorder_.clear();
             EXPECT_TRUE(player.resume());
             const auto has = [&](const Bytes& bytes) {
                 const Recorded got = recorder_.messages();
                 return std::any_of(got.begin(), got.end(),
                                    [&](const auto& m) { return m.bytes == bytes; });
             };
             // The song sets the bend after the controller, so once the bend has arrived one
             // snapshot can be searched for both.
             EXPECT_TRUE(waitFor([&] { return has({0xE1, 0, 80}); }, std::chrono::seconds(10)));
             const Recorded got = recorder_.messages();
             const auto at = [&](const Bytes& bytes) {
                 return std::find_if(got.begin(), got.end(),
                                     [&](const auto& m) { return m.bytes == bytes; }) -
                        got.begin();
             };
             // `at` gives got.size() for a message that never came, so a smaller index means it
             // was received.
             EXPECT_LT(at({0xB0, 1, 64}), static_cast<long>(got.size()));
             EXPECT_LT(at({0xE1, 0, 80}), static_cast<long>(got.size()));
             EXPECT_GE(player.position().value_or(-1), held);
         }},
        {"seek", [&] { EXPECT_TRUE(player.seek(30)); },
         [&] { EXPECT_GE(player.position().value_or(-1), 30); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const LoadedSong loaded = load(folder / "held.mid");
        player.play(loaded.file, loaded.layout);
        // Acting before a note sounds would prove nothing, so each case first waits for one to be
        // heard.
        ASSERT_TRUE(waitFor(sounding, std::chrono::seconds(10)));
        recorder_.clear();
        c.act();
        // Bounded generously; the bench measures how soon.
        EXPECT_TRUE(waitFor(silent, std::chrono::seconds(5)));
        c.after();
        // The pause and seek cases are still playing here. Stopping and then clearing keeps their
        // last messages from being taken for the next case's.
        player.stop();
        recorder_.clear();
    }
}

TEST_F(PortPlayerTest, AnEndedSongIsReportedOnceWithNothingSounding) {
    TempFolder folder("ended");
    ASSERT_TRUE(writeSong(folder / "short.mid", song(0, 480, {note(0, 96, 4, 70, 90)})));
    auto port = makeRtMidiPorts()->open(recorder_.portName());
    ASSERT_NE(port, nullptr);
    PortPlayer player(*port);
    // Atomic so that the callback may count from another thread while the test polls it.
    std::atomic<int> ended{0};
    const LoadedSong loaded = load(folder / "short.mid");
    player.play(loaded.file, loaded.layout, [&] { ++ended; });
    ASSERT_TRUE(waitFor([&] { return ended == 1; }, std::chrono::seconds(10)));
    EXPECT_FALSE(player.playing());
    // One reset, the note's on and off, and two silencing messages for channel 4. The note lasts
    // 96 of 480 ticks, a fifth of a quarter.
    const Recorded got = settled(1 + 2 + 2);
    EXPECT_EQ(got.front().bytes, gmOn);
    EXPECT_TRUE(hanging(got).empty());
    EXPECT_GE(silencedAt(got, 4), 0);
    // Stopping a song that has already ended must not report its end a second time.
    player.stop();
    EXPECT_EQ(ended, 1);
}

} // namespace
