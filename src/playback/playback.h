#pragma once

#include "playback/sequencer.h"

#include <cstdint>
#include <string>

namespace sonvero {

// Play and Stop over one sequencer, keeping the id of the device opened last.
class Playback {
  public:
    explicit Playback(Sequencer& sequencer) : sequencer_(sequencer) {}

    enum class PlayResult { ChooseFile, Started };
    // An empty path changes nothing and asks for a file; else Stop, open, play.
    PlayResult play(const std::string& selectedPath);
    // Closes the device opened last; harmless when none is open.
    void stop();

    std::uint32_t midiDeviceId() const { return midiDeviceId_; }

  private:
    Sequencer& sequencer_;
    std::uint32_t midiDeviceId_ = 0;
};

} // namespace sonvero
