#pragma once

#include "playback/sequencer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace sonvero {

// Play and Stop over one sequencer, keeping the id of the device opened last; and the pause
// that only the desktop's player controls offer.
class Playback {
  public:
    explicit Playback(Sequencer& sequencer) : sequencer_(sequencer) {}

    enum class PlayResult { ChooseFile, Started };
    // An empty path changes nothing and asks for a file; else Stop, open, play.
    PlayResult play(const std::string& selectedPath);
    // As play, but the song waits at its start, paused, without a sound until resume().
    PlayResult cue(const std::string& selectedPath);
    // Closes the device opened last; harmless when none is open.
    void stop();
    // Takes over device `id`, which the sequencer was told to play before this existed (a
    // song opened with the program starts before its window is built); 0 takes nothing.
    void adopt(std::uint32_t id);

    enum class State { Stopped, Playing, Paused };
    // Stopped also once the song has played to its end.
    State state();
    // Holds the song playing where it is; false when none plays.
    bool pause();
    // Goes on with a paused song; false when none is paused.
    bool resume();
    // Goes on from `seconds` of the song playing or paused; false when there is none or the
    // sequencer cannot seek.
    bool seek(double seconds);
    // Seconds into the song playing or paused, in the song's own time whatever the tempo.
    std::optional<double> position();
    // Shapes the song playing or paused at once, and every song opened from now on from its
    // first block; false when a song is open and the sequencer cannot shape it.
    bool shape(const SongShaping& shaping);
    const SongShaping& shaping() const { return shaping_; }

    std::uint32_t midiDeviceId() const { return midiDeviceId_; }

  private:
    Sequencer& sequencer_;
    std::uint32_t midiDeviceId_ = 0;
    // A device was opened and played, and not stopped since.
    bool open_ = false;
    bool paused_ = false;
    // Opened by cue() and not played yet.
    bool cued_ = false;
    SongShaping shaping_;
};

} // namespace sonvero
