/*
 * Checks how seconds become clock text and how SongTimes chooses between the selected song's
 * length and the playing song's elapsed time. Each call that depends on time is handed its
 * instant, so the tests step through minutes without sleeping. Each SongTimes test drives one
 * object through a sequence, so later expectations rest on the earlier calls.
 */
#include "app/song_times.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace sonvero {
namespace {

TEST(ClockText, MinutesThenHours) {
    struct Case {
        double seconds;
        const char* text;
    };
    // Fractions are dropped, so 59.999 stays 0:59, and 3723 = 3600 + 2 * 60 + 3 gives 1:02:03.
    // Negative and non-finite values read as zero, and 4.5e9 seconds, too many for a 32-bit
    // integer, still gives its 1250000 hours.
    const Case cases[] = {
        {0, "0:00"},
        {0.99, "0:00"},
        {59.999, "0:59"},
        {60, "1:00"},
        {195.4, "3:15"},
        {3599.9, "59:59"},
        {3600, "1:00:00"},
        {3723, "1:02:03"},
        {86400 * 2 + 5, "48:00:05"},
        {-3, "0:00"},
        {std::numeric_limits<double>::quiet_NaN(), "0:00"},
        {std::numeric_limits<double>::infinity(), "0:00"},
        {4.5e9, "1250000:00:00"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(clockText(c.seconds), c.text) << c.seconds;
}

TEST(SongTimes, FollowsSelectionPlayAndStop) {
    using namespace std::chrono_literals;
    const auto t0 = SongTimes::Clock::time_point{} + 1h;
    SongTimes times;
    EXPECT_EQ(times.text("Length : ", t0), "");
    times.select(1);
    times.select(2);
    times.lengthKnown(1, 10.0); // a stale answer
    EXPECT_EQ(times.text("Length : ", t0), "");
    times.lengthKnown(2, 195.0);
    EXPECT_EQ(times.text("Length : ", t0), "Length : 3:15");

    times.played(t0);
    EXPECT_TRUE(times.playing(t0));
    EXPECT_EQ(times.text("Length : ", t0), "0:00 / 3:15");
    EXPECT_EQ(times.text("Length : ", t0 + 42s), "0:42 / 3:15");
    // A timer tick a little early still shows its second.
    EXPECT_EQ(times.text("Length : ", t0 + 43s - 10ms), "0:43 / 3:15");
    times.select(3); // another song selected while this one plays
    EXPECT_EQ(times.text("Length : ", t0 + 50s), "0:50 / 3:15");
    // Kept for the selection but not shown yet, as the playing song's 3:15 still holds the label.
    times.lengthKnown(3, 5.0);
    EXPECT_EQ(times.text("Length : ", t0 + 51s), "0:51 / 3:15");
    // The end is exclusive: at exactly 195 s the song no longer plays, and the label turns to the
    // selected song's 5 s.
    EXPECT_FALSE(times.playing(t0 + 195s));
    EXPECT_EQ(times.text("Length : ", t0 + 196s), "Length : 0:05");
    times.stopped();
    // One second in lies well within the song, so only stopped() can make this false.
    EXPECT_FALSE(times.playing(t0 + 1s));
    EXPECT_EQ(times.text("Length : ", t0 + 1s), "Length : 0:05");

    // Play before the length is known: playing until the answer says otherwise.
    times.select(4);
    times.played(t0);
    EXPECT_TRUE(times.playing(t0 + 1s));
    EXPECT_EQ(times.text("Length : ", t0 + 1s), "");
    times.lengthKnown(4, 2.0);
    EXPECT_EQ(times.text("Length : ", t0 + 1s), "0:01 / 0:02");
    times.select(5);
    times.played(t0);
    times.lengthKnown(5, std::nullopt); // not a song
    EXPECT_FALSE(times.playing(t0 + 1s));
    EXPECT_EQ(times.text("Length : ", t0 + 1s), "");
}

// A pause holds the elapsed time; a seek moves it, paused or not.
TEST(SongTimes, PauseHoldsAndSeekMovesTheElapsedTime) {
    using namespace std::chrono_literals;
    const auto t0 = SongTimes::Clock::time_point{} + 1h;
    SongTimes times;
    times.select(1);
    times.lengthKnown(1, 100.0);
    times.played(t0);
    times.paused(t0 + 10s);
    EXPECT_EQ(times.text("", t0 + 30s), "0:10 / 1:40");
    times.seeked(50, t0 + 31s);
    EXPECT_EQ(times.text("", t0 + 40s), "0:50 / 1:40");
    // The time spent paused does not count: from 50 at the resume, five seconds more give 0:55.
    times.resumed(t0 + 60s);
    EXPECT_EQ(times.text("", t0 + 65s), "0:55 / 1:40");
    times.seeked(20, t0 + 70s);
    EXPECT_EQ(times.text("", t0 + 75s), "0:25 / 1:40");
    // The seek to 20 left 80 s to play, so 81 s later the song is over.
    EXPECT_FALSE(times.playing(t0 + 70s + 81s));
    times.played(t0 + 200s); // Play starts afresh, not paused
    EXPECT_EQ(times.text("", t0 + 203s), "0:03 / 1:40");
}

} // namespace
} // namespace sonvero
