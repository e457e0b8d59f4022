#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

// The keys that move through a song from the song window's position slider.
enum class PositionKey { Back, Forward, BarBack, BarForward, Start };

// Seconds a Left or Right moves; a page when the song's bars are unknown.
inline constexpr double positionKeySeconds = 5.0;
inline constexpr double positionPageSeconds = 30.0;

// A bar's length in seconds under one time signature and tempo; nullopt when they make none.
std::optional<double> barSeconds(int numerator, int denominator, double beatsPerMinute);

// Where `key` leads from `position` in a song of `length` seconds (nullopt while unknown): 5 s
// back or on; with `bar` known, to the previous or next bar line (a press just after a line
// goes to the one before), else 30 s; never before the start, nor past the last whole second
// before the end (the end itself would end the song).
double positionAfterKey(PositionKey key, double position, std::optional<double> length,
                        std::optional<double> bar);

// Lyrics as the song window lays them out: lines of syllables, each with the second it is sung.
struct TimedSyllable {
    double seconds = 0;
    std::string text; // UTF-8
};
struct TimedLine {
    bool paragraph = false; // starts a new paragraph (a blank line before it)
    std::vector<TimedSyllable> syllables;
};

// The syllable being sung: its line and its rank in that line.
struct LyricSpot {
    std::size_t line = 0;
    std::size_t syllable = 0;
    bool operator==(const LyricSpot&) const = default;
};

// Finds the syllable sung at a time, in lines whose times rise (a syllable earlier than the
// one before it is taken as sung with it).
class LyricClock {
  public:
    explicit LyricClock(const std::vector<TimedLine>& lines);
    // The last syllable started at or before `seconds`; nullopt before the first.
    std::optional<LyricSpot> at(double seconds) const;
    bool empty() const { return starts_.empty(); }

  private:
    std::vector<double> starts_; // not falling
    std::vector<LyricSpot> places_;
};

} // namespace sonvero
