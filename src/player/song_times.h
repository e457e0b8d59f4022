#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace sonvero {

// "m:ss", or "h:mm:ss" from one hour, in whole seconds rounded down; negative is 0:00.
std::string clockText(double seconds);

// What the length label shows: the selected song's length, and while a song plays or is paused
// its position over its length. Lengths come later than the selections they answer, as
// numbered requests; only the latest request's answer counts. Positions are the engine's.
class SongTimes {
  public:
    // A new selection whose length is asked for by `request`; 0 for no selection.
    void select(std::uint64_t request);
    void lengthKnown(std::uint64_t request, std::optional<double> seconds);
    // The selected song started playing (or waits paused at its start).
    void played();
    void stopped();

    // True from played() to stopped() unless the song's answer says it is no song.
    bool playing() const;
    // The length of the song playing, else of the one selected; nullopt while unknown.
    std::optional<double> length() const;
    // "<prefix>3:15", "0:42 / 3:15" at `position` while playing, or empty when there is no
    // length to show.
    std::string text(const std::string& prefix, std::optional<double> position) const;

  private:
    std::uint64_t selected_ = 0;
    std::optional<double> selectedLength_;
    bool selectedKnown_ = false;
    bool started_ = false;
    std::uint64_t playing_ = 0;
    std::optional<double> playingLength_;
    bool playingKnown_ = false;
};

} // namespace sonvero
