#include "playback/playback.h"

namespace sonvero {

Playback::PlayResult Playback::play(const std::string& selectedPath) {
    if (selectedPath.empty())
        return PlayResult::ChooseFile;
    stop();
    midiDeviceId_ = sequencer_.open(selectedPath);
    // A failed open leaves id 0: the play does nothing.
    open_ = sequencer_.play(midiDeviceId_) == 0;
    return PlayResult::Started;
}

void Playback::stop() {
    (void)sequencer_.close(midiDeviceId_);
    open_ = false;
    paused_ = false;
}

Playback::State Playback::state() {
    if (!open_)
        return State::Stopped;
    if (paused_)
        return State::Paused;
    return sequencer_.playing(midiDeviceId_) ? State::Playing : State::Stopped;
}

bool Playback::pause() {
    if (state() != State::Playing || sequencer_.pause(midiDeviceId_) != 0)
        return false;
    paused_ = true;
    return true;
}

bool Playback::resume() {
    if (state() != State::Paused || sequencer_.resume(midiDeviceId_) != 0)
        return false;
    paused_ = false;
    return true;
}

bool Playback::seek(double seconds) {
    return state() != State::Stopped && sequencer_.seek(midiDeviceId_, seconds) == 0;
}

std::optional<double> Playback::position() {
    if (state() == State::Stopped)
        return std::nullopt;
    return sequencer_.position(midiDeviceId_);
}

} // namespace sonvero
