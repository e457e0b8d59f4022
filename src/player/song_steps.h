#pragma once

#include <optional>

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

} // namespace sonvero
