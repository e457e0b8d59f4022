#pragma once

#include "playback/song/shaping.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {

// The MIDI sequencer: devices counted from 1, 0 names none. Results are returned but the
// program does not act on them. All calls come from the user-interface thread.
class Sequencer {
  public:
    virtual ~Sequencer() = default;

    // Starts getting ready (synthesizer, SoundFont, audio output) off the calling thread.
    virtual void prepare() {}
    // A song is about to be played (a file opened from outside): connects the audio output now,
    // off the calling thread, so that the first Play does not wait for it. Never waits.
    virtual void prepareOutput() {}
    // The file at `path` was selected and may be played soon: get ready for it off the calling
    // thread. Never waits; a later call supersedes an earlier one.
    virtual void preload(const std::string& path) { (void)path; }
    // Opens a device on the file at `path` (raw bytes); 0 when the file or the service fails.
    // Waits for prepare() to finish.
    [[nodiscard]] virtual std::uint32_t open(const std::string& path) = 0;
    // Plays from the beginning without waiting; non-zero when `id` names no open device.
    virtual int play(std::uint32_t id) = 0;
    // Stops and releases the device; unknown or closed ids are harmless (non-zero result).
    virtual int close(std::uint32_t id) = 0;

    // Holds the song where it is, silent, until resume(); non-zero when `id` names no device
    // that plays.
    virtual int pause(std::uint32_t id) {
        (void)id;
        return 1;
    }
    virtual int resume(std::uint32_t id) {
        (void)id;
        return 1;
    }
    // Goes on from `seconds` of the song as if it had played through to there; non-zero when
    // the sequencer cannot seek or `id` names no open device.
    virtual int seek(std::uint32_t id, double seconds) {
        (void)id;
        (void)seconds;
        return 1;
    }
    virtual bool canSeek() const { return false; }
    // Plays `id` shaped so from the next rendered block on, and from its start when it has not
    // started yet; a seek keeps it. Non-zero when the sequencer cannot shape or `id` names no
    // open device.
    virtual int shape(std::uint32_t id, const SongShaping& shaping) {
        (void)id;
        (void)shaping;
        return 1;
    }
    // Where `id` has got to, in seconds of the song's own time (at any tempo, as its length
    // counts them); nullopt when unknown.
    virtual std::optional<double> position(std::uint32_t id) {
        (void)id;
        return std::nullopt;
    }
    // True while `id` is open, was played and has events left to play (paused or not).
    virtual bool playing(std::uint32_t id) {
        (void)id;
        return false;
    }

    // Sounds with the SoundFont at `path` (raw bytes) from now on, the platform's look-up when
    // empty. Loads off the calling thread; a song playing goes on as it was until it closes.
    virtual void useSoundFont(const std::string& path) { (void)path; }
    // `report` gets, on a thread of the sequencer's, each chosen SoundFont that could not be
    // loaded (the look-up then stands in). Once a new function is set, the old one never runs.
    virtual void onSoundFontFailure(std::function<void(const std::string& path)> report) {
        (void)report;
    }
    // `report` gets, on a thread of the sequencer's, the SoundFont in use once it was seen changed
    // on its drive (cut, rewritten, replaced, removed, its drive gone); it is then loaded anew,
    // or the look-up stands in. Once a new function is set, the old one never runs.
    virtual void onSoundFontChanged(std::function<void(const std::string& path)> report) {
        (void)report;
    }
    // `report` gets, on a thread of the sequencer's, the id of each played song once it has
    // played to its end or turned out to have nothing to play; a closed song is never reported.
    // Once a new function is set, the old one never runs.
    virtual void onSongEnd(std::function<void(std::uint32_t id)> report) { (void)report; }
    // The SoundFont the sound comes from now (raw bytes); empty when none is loaded yet.
    virtual std::string soundFontInUse() { return {}; }

    // Songs opened from now on play on the MIDI output port of that name; empty: on the
    // built-in synthesizer.
    virtual void useOutput(const std::string& port) { (void)port; }
    // The MIDI output ports useOutput() takes, by name; may take a moment (asks the system).
    virtual std::vector<std::string> outputPorts() { return {}; }
    // `report` gets, on the thread that calls open(), the chosen port when it is missing at an
    // open; the built-in synthesizer then plays. Once per port until it is seen again.
    virtual void onOutputMissing(std::function<void(const std::string& port)> report) {
        (void)report;
    }
    // The port the song opened last plays on; empty: the built-in synthesizer.
    virtual std::string outputInUse() { return {}; }
};

// Never sounds; every open fails. For machines without the service and for tests.
std::unique_ptr<Sequencer> makeNullSequencer();

} // namespace sonvero
