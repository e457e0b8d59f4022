#include "player/song_steps.h"

#include <algorithm>
#include <cmath>

namespace sonvero {

std::optional<double> barSeconds(int numerator, int denominator, double beatsPerMinute) {
    if (numerator <= 0 || denominator <= 0 || !(beatsPerMinute > 0) ||
        !std::isfinite(beatsPerMinute))
        return std::nullopt;
    // The tempo counts quarter notes; a bar holds `numerator` notes of 1/denominator.
    return numerator * (4.0 / denominator) * 60.0 / beatsPerMinute;
}

double positionAfterKey(PositionKey key, double position, std::optional<double> length,
                        std::optional<double> bar) {
    // A press just after a bar line means the line before it, as a track's "previous" does.
    constexpr double grace = 0.5;
    const bool bars = bar && *bar > 0.05;
    double target = position;
    switch (key) {
    case PositionKey::Start:
        target = 0;
        break;
    case PositionKey::Back:
        target = position - positionKeySeconds;
        break;
    case PositionKey::Forward:
        target = position + positionKeySeconds;
        break;
    case PositionKey::BarBack:
        target =
            bars ? std::floor((position - grace) / *bar) * *bar : position - positionPageSeconds;
        break;
    case PositionKey::BarForward:
        // A small margin so that a position a hair before a line does not stop on it.
        target =
            bars ? (std::floor(position / *bar + 1e-6) + 1) * *bar : position + positionPageSeconds;
        break;
    }
    // Forward never passes the last whole second, nor moves back from a place beyond it.
    if (length && target > position)
        target = std::min(target, std::max(position, std::floor(*length - 1.0)));
    return std::max(0.0, target);
}

} // namespace sonvero
