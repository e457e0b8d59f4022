#include "player/song_times.h"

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
    SongTimes times;
    EXPECT_EQ(times.text("Length : ", std::nullopt), "");
    times.select(1);
    times.select(2);
    times.lengthKnown(1, 10.0); // a stale answer
    EXPECT_EQ(times.text("Length : ", std::nullopt), "");
    times.lengthKnown(2, 195.0);
    EXPECT_EQ(times.text("Length : ", std::nullopt), "Length : 3:15");
    EXPECT_EQ(times.length(), 195.0);

    times.played();
    EXPECT_TRUE(times.playing());
    EXPECT_EQ(times.text("Length : ", 0.0), "0:00 / 3:15");
    EXPECT_EQ(times.text("Length : ", 42.0), "0:42 / 3:15");
    // A tick a little before the second still shows it.
    EXPECT_EQ(times.text("Length : ", 42.99), "0:43 / 3:15");
    times.select(3); // another song selected while this one plays
    EXPECT_EQ(times.text("Length : ", 50.0), "0:50 / 3:15");
    times.lengthKnown(3, 5.0);
    EXPECT_EQ(times.text("Length : ", 51.0), "0:51 / 3:15");
    EXPECT_EQ(times.length(), 195.0) << "the song playing's";
    // A position past the length, or none yet, stays within it.
    EXPECT_EQ(times.text("Length : ", 300.0), "3:15 / 3:15");
    EXPECT_EQ(times.text("Length : ", std::nullopt), "0:00 / 3:15");
    times.stopped();
    EXPECT_FALSE(times.playing());
    EXPECT_EQ(times.text("Length : ", 1.0), "Length : 0:05");
    EXPECT_EQ(times.length(), 5.0);

    // Play before the length is known: playing until the answer says otherwise.
    times.select(4);
    times.played();
    EXPECT_TRUE(times.playing());
    EXPECT_EQ(times.text("Length : ", 1.0), "");
    times.lengthKnown(4, 2.0);
    EXPECT_EQ(times.text("Length : ", 1.0), "0:01 / 0:02");
    times.select(5);
    times.played();
    times.lengthKnown(5, std::nullopt); // not a song
    EXPECT_FALSE(times.playing());
    EXPECT_EQ(times.text("Length : ", 1.0), "");
}

} // namespace
} // namespace sonvero
