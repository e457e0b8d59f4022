#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

namespace sonvero {

// "m:ss", or "h:mm:ss" from one hour, in whole seconds rounded down; negative is 0:00.
std::string clockText(double seconds);

// What the length label shows: the selected song's length, and while a song plays its elapsed
// time over its length. Lengths come later than the selections they answer, as numbered
// requests; only the latest request's answer counts.
class SongTimes {
  public:
    using Clock = std::chrono::steady_clock;

    // A new selection whose length is asked for by `request`; 0 for no selection.
    void select(std::uint64_t request);
    void lengthKnown(std::uint64_t request, std::optional<double> seconds);
    // The selected song started playing at `now`.
    void played(Clock::time_point now);
    void stopped();
    // The song playing was held at `now`, went on, or went to `seconds` of itself.
    void paused(Clock::time_point now);
    void resumed(Clock::time_point now);
    void seeked(double seconds, Clock::time_point now);

    // True while a played song is within its length (or its length is still being worked out).
    bool playing(Clock::time_point now) const;
    // "<prefix>3:15", "0:42 / 3:15" while playing, or empty when there is no length to show.
    std::string text(const std::string& prefix, Clock::time_point now) const;

  private:
    std::uint64_t selected_ = 0;
    std::optional<double> selectedLength_;
    bool selectedKnown_ = false;
    std::uint64_t playing_ = 0;
    std::optional<double> playingLength_;
    bool playingKnown_ = false;
    std::optional<Clock::time_point> started_;
    std::optional<Clock::time_point> pausedAt_;
};

} // namespace sonvero
