/*
 * Puts play, cue, pause and resume on top of one sequencer device at a time. play() and cue()
 * close the device before, open the new one and hand it the stored shaping before it is started.
 * state() answers from open_ and paused_ first and asks the sequencer last, which is how a song
 * that has run out turns to Stopped; pause, resume, seek and position go by that answer.
 */
#include "playback/playback.h"

namespace sonvero {

Playback::PlayResult Playback::play(const std::string& selectedPath) {
    if (selectedPath.empty())
        return PlayResult::ChooseFile;
    stop();
    midiDeviceId_ = sequencer_.open(selectedPath);
    if (!shaping_.isDefault())
        (void)sequencer_.shape(midiDeviceId_, shaping_);
    // A failed open leaves id 0: the play does nothing.
    open_ = sequencer_.play(midiDeviceId_) == 0;
    return PlayResult::Started;
}

Playback::PlayResult Playback::cue(const std::string& selectedPath) {
    if (selectedPath.empty())
        return PlayResult::ChooseFile;
    stop();
    midiDeviceId_ = sequencer_.open(selectedPath);
    if (!shaping_.isDefault())
        (void)sequencer_.shape(midiDeviceId_, shaping_);
    // A failed open gives id 0 and leaves all three false, so state() says Stopped and resume()
    // refuses.
    cued_ = open_ = paused_ = midiDeviceId_ != 0;
    return PlayResult::Started;
}

void Playback::adopt(std::uint32_t id) {
    stop();
    midiDeviceId_ = id;
    open_ = id != 0;
}

void Playback::stop() {
    (void)sequencer_.close(midiDeviceId_);
    open_ = false;
    paused_ = false;
    cued_ = false;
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
    if (state() != State::Paused)
        return false;
    // A cued device has not been played yet, so it needs play() here; if that fails, open_ turns
    // false and state() falls to Stopped.
    if (cued_) {
        cued_ = false;
        open_ = sequencer_.play(midiDeviceId_) == 0;
        paused_ = false;
        return open_;
    }
    if (sequencer_.resume(midiDeviceId_) != 0)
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
    if (cued_)
        return sequencer_.position(midiDeviceId_).value_or(0.0);
    return sequencer_.position(midiDeviceId_);
}

bool Playback::shape(const SongShaping& shaping) {
    // Stored with no song open too, for the next play() or cue() to apply.
    shaping_ = shaping.clamped();
    if (!open_)
        return true;
    return sequencer_.shape(midiDeviceId_, shaping_) == 0;
}

} // namespace sonvero
