#pragma once

#include "playback/ports/midi_port.h"
#include "playback/song/midi_file.h"
#include "playback/song/shaping.h"
#include "playback/song/song_file.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace sonvero {

struct PortTiming {
    // The scheduler's frames a second: its clock counts microseconds.
    double rate = 1e6;
    // The most frames read in one go (a long silence is read in several).
    int blockFrames = 20000;
    // The last stretch before a message is slept through by clock_nanosleep alone, the message
    // read and shaped already; waits before it wake for Stop, Pause, Seek and a new shaping.
    std::chrono::microseconds finalSleep{2000};
    // The longest sysex passed on; RtMidi's JACK queue holds 16 KiB.
    std::uint32_t longestSysex = 16000;
};

// True when the song's events before its first note hold its own reset: GM System On, GM2
// System On, the GS reset or XG System On. Reads the mapping guarded; false when that fails.
bool startsWithOwnReset(const SongFile& file, const SongLayout& layout);

// Plays one song at a time on a port, from a timing thread of its own that reads the song
// through the scheduler just before each message's time and sleeps until it (absolute times on
// the monotonic clock: no drift at any tempo). The calls come from one controlling thread.
class PortPlayer {
  public:
    explicit PortPlayer(MidiPort& port, PortTiming timing = {});
    // Stops the song, leaving nothing sounding.
    ~PortPlayer();
    PortPlayer(const PortPlayer&) = delete;
    PortPlayer& operator=(const PortPlayer&) = delete;

    // Stops the song playing, then plays this one from its start, shaped so, after GM System On
    // unless it starts with its own reset. `ended` runs on the timing thread once it has played
    // through.
    void play(std::shared_ptr<const SongFile> file, SongLayout layout,
              std::function<void()> ended = {}, const SongShaping& shaping = {});
    // Returns once the notes sounding got their note-offs, and each channel used All Notes Off
    // and Reset All Controllers. Harmless without a song.
    void stop();
    // Silences the port as stop() does, holding the place; false without a song playing.
    bool pause();
    // Goes on from the place held, the channels set up again as the song had them there.
    bool resume();
    // Goes on from `seconds` (held there while paused); false without a song.
    bool seek(double seconds);
    // Plays on shaped so from the next message on (kept by Pause and Seek): the tempo, the
    // transposition, and the channels heard; a channel falling silent gets note-offs for what
    // sounds on it, then All Notes Off. False without a song.
    bool shape(const SongShaping& shaping);
    // Seconds of the song's own time into the song playing or paused; nullopt without one.
    std::optional<double> position() const;
    // A song plays or is paused and has not played through.
    bool playing() const;

  private:
    using Clock = std::chrono::steady_clock;
    struct Song;
    void run(Song& song);
    void join();
    // Under mutex_: the song's seconds now.
    double positionNow() const;

    MidiPort& port_;
    PortTiming timing_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Under mutex_: the commands, and the song's seconds `anchorSeconds_` at `anchor_` on the
    // clock, going on at `rate_` song seconds a second.
    bool stop_ = false;
    bool paused_ = false;
    bool running_ = false;
    double pausedAt_ = 0;
    std::optional<double> seekTo_;
    SongShaping shaping_;
    Clock::time_point anchor_;
    double anchorSeconds_ = 0;
    double rate_ = 1;
    std::unique_ptr<Song> song_;
    std::thread thread_;
};

} // namespace sonvero
