#include "playback/playback.h"

namespace sonvero {

Playback::PlayResult Playback::play(const std::string& selectedPath) {
    if (selectedPath.empty())
        return PlayResult::ChooseFile;
    stop();
    midiDeviceId_ = sequencer_.open(selectedPath);
    (void)sequencer_.play(midiDeviceId_); // a failed open leaves id 0: the play does nothing
    return PlayResult::Started;
}

void Playback::stop() {
    (void)sequencer_.close(midiDeviceId_);
}

} // namespace sonvero
