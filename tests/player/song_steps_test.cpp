/*
 * Two tables drive the arithmetic behind moving through a song: one checks how long a bar lasts
 * for a meter and tempo, the other where a key press takes the play position. Bar length and song
 * length are optional, and the rows show what each calculation falls back to when one is absent.
 */
#include "player/song_steps.h"

#include <gtest/gtest.h>

#include <optional>

namespace sonvero {
namespace {

TEST(SongStepsTest, BarLengthFromMeterAndTempo) {
    const struct {
        int numerator, denominator;
        double bpm;
        std::optional<double> seconds;
    } cases[] = {
        {4, 4, 120, 2.0}, {3, 4, 60, 3.0}, {6, 8, 120, 1.5},
        {2, 2, 120, 2.0}, {0, 4, 120, {}}, {4, 0, 120, {}},
        {4, 4, 0, {}},    {4, 4, -5, {}},  {7, 16, 90, 7 * 0.25 * 60.0 / 90},
    };
    for (const auto& c : cases) {
        const auto got = barSeconds(c.numerator, c.denominator, c.bpm);
        // This must be an ASSERT: going on with a value in `got` but none expected would
        // dereference an empty optional below.
        ASSERT_EQ(got.has_value(), c.seconds.has_value())
            << c.numerator << "/" << c.denominator << " at " << c.bpm;
        if (got) {
            EXPECT_NEAR(*got, *c.seconds, 1e-9) << c.numerator << "/" << c.denominator;
        }
    }
}

TEST(SongStepsTest, KeysMoveBySecondsOrBarsWithinTheSong) {
    using K = PositionKey;
    const std::optional<double> none;
    // Forward moves stop one second before a known end, so 97 goes to 99, but they don't pull back
    // a position already past that point.
    const struct {
        const char* name;
        K key;
        double position;
        std::optional<double> length, bar;
        double expected;
    } cases[] = {
        {"right 5 s", K::Forward, 10, 100.0, none, 15},
        {"left 5 s", K::Back, 10, 100.0, none, 5},
        {"left at the start stays at 0", K::Back, 3, 100.0, none, 0},
        {"right near the end stops before it", K::Forward, 97, 100.0, none, 99},
        {"right beyond the last second does not go back", K::Forward, 99.5, 100.0, none, 99.5},
        {"right with the length unknown", K::Forward, 97, none, none, 102},
        {"page down without bars: 30 s", K::BarForward, 10, 100.0, none, 40},
        {"page up without bars: 30 s", K::BarBack, 40, 100.0, none, 10},
        {"page up without bars at the start", K::BarBack, 12, 100.0, none, 0},
        {"page down to the next bar line", K::BarForward, 3, 100.0, 2.0, 4},
        {"page down from a bar line to the next", K::BarForward, 4, 100.0, 2.0, 6},
        {"a hair before a line counts as on it", K::BarForward, 3.9999999999, 100.0, 2.0, 6},
        {"page up to the line of this bar", K::BarBack, 5.2, 100.0, 2.0, 4},
        {"page up just after a line: the one before", K::BarBack, 4.3, 100.0, 2.0, 2},
        {"page up in the first bar", K::BarBack, 0.3, 100.0, 2.0, 0},
        {"page down in the last bar", K::BarForward, 98.5, 100.0, 2.0, 99},
        {"a bar too short to count: 30 s", K::BarForward, 10, 100.0, 0.01, 40},
        {"home", K::Start, 55, 100.0, 2.0, 0},
        {"a song shorter than a second", K::Forward, 0, 0.5, none, 0},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(positionAfterKey(c.key, c.position, c.length, c.bar), c.expected, 1e-6)
            << c.name;
}

} // namespace
} // namespace sonvero
