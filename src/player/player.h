#pragma once

#include "files/song_list.h"
#include "playback/playback.h"
#include "playback/sequencer.h"
#include "playback/song/song_details.h"
#include "playback/song/song_lengths.h"
#include "player/song_times.h"
#include "system/mixer.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace sonvero {

// The player that the window and the desktop's controls both drive, without a window: the
// songs of the folder shown and the one selected, the song playing, its length and position
// as the engine tells them, and the system volume. Every call and every notification is on
// the thread that made it; reports of the engine's, the length reader's and the mixer's
// threads come over through `Post`.
class Player {
  public:
    enum class Status { Stopped, Playing, Paused };
    // The song playing or paused, else the one selected.
    struct Track {
        std::string path;  // raw bytes
        std::string title; // UTF-8
        std::optional<double> seconds;
        // Counts the songs shown, so that one song shown again later is a new track.
        std::uint64_t number = 0;
    };
    // What changed; each runs after the change, on the player's thread.
    struct Listener {
        std::function<void()> selectionChanged; // another song or none selected
        std::function<void()> songChanged;      // the track, its length or its title
        std::function<void()> statusChanged;    // played, paused, stopped, or the song's end
        std::function<void()> seeked;           // the position jumped
        std::function<void()> volumeChanged;    // set here or outside the program
        // A chosen SoundFont could not be loaded (the look-up stands in).
        std::function<void(const std::string& path)> soundFontFailed;
        // The SoundFont in use changed on its drive; it is loaded anew.
        std::function<void(const std::string& path)> soundFontChanged;
        // The MIDI port chosen was missing at a Play; the built-in synthesizer played.
        std::function<void(const std::string& port)> outputMissing;
    };
    // Runs `work` later on the player's thread.
    using Post = std::function<void(std::function<void()> work)>;
    // Highest volume step, as the window's slider counts them.
    static constexpr int volumeSteps = 50;

    // Reads the system volume and follows its changes, and the engine's reports.
    Player(Sequencer& sequencer, Mixer& mixer, Post post);
    // No report or notification comes once it returns.
    ~Player();
    Player(const Player&) = delete;
    Player& operator=(const Player&) = delete;

    // A number to remove the listener by.
    int listen(Listener listener);
    void unlisten(int id);

    // The folder's songs, in the order shown; nothing is selected afterwards.
    void setSongs(std::string folder, NameList names);
    const SongList& songs() const { return songs_; }
    // Selects the song at `index`, or none; its length is read and its instruments load
    // meanwhile. False, and nothing is done, when that selection is the current one.
    bool select(std::optional<std::size_t> index);
    std::string selectedPath() const { return songs_.selectedPath(); }

    enum class PlayResult { ChooseFile, Started };
    // Plays the selected song from its start; ChooseFile when none is selected.
    PlayResult play();
    // Plays a song that is not in the list (one opened from outside under another name than
    // *.mid) from its start; the list's selection is cleared. ChooseFile for an empty path.
    PlayResult playFile(const std::string& song);
    void stop();
    // Shows the song at `path` that the engine already plays as device `id` (started before
    // the player existed) as if play() had started it, before anything is selected; its
    // length is read as for a selection.
    void adopt(const std::string& path, std::uint32_t id);
    // False when no song plays or is paused.
    bool pause();
    bool resume();
    // Goes on from `seconds` of the song playing or paused; false when it cannot.
    bool seek(double seconds);
    // To the next or previous song of the list, which then plays, waits paused at its start or
    // stays stopped as the player did; false, and nothing moves, at the list's ends.
    bool next();
    bool previous();
    bool canGoNext() const { return songs_.canGoNext(); }
    bool canGoPrevious() const { return songs_.canGoPrevious(); }

    Status status();
    // Play would do something: a song is playing or paused, or one is selected.
    bool canPlay();
    bool canSeek();
    // Seconds into the song playing or paused, as the engine tells.
    std::optional<double> position();
    std::optional<Track> track();
    // The details of track()'s song, once read with its length (songChanged tells); null until
    // then, or when it is no song.
    std::shared_ptr<const SongDetails> details();
    // The length label's text: "<prefix>3:15", or "0:42 / 3:15" while a song plays or is paused.
    std::string timesText(const std::string& prefix);
    // The device opened last; 0 when none, or when the engine refused the song.
    std::uint32_t deviceId() const { return playback_.midiDeviceId(); }

    // 0 to volumeSteps.
    int volume() const { return volume_; }
    // Writes the system volume.
    void setVolume(int steps);

  private:
    // The song `move` makes the selection, in the state the player was in.
    bool moveTo(bool (SongList::*move)());
    void selected();
    void played(Playback::PlayResult result, const std::string& path);
    void songEnded(std::uint32_t id);
    template <typename... Args>
    void notify(std::function<void(const Args&...)> Listener::*which, const Args&... args) {
        // A listener may add or remove listeners: the list as it was is told.
        const auto listeners = listeners_;
        for (const auto& [id, listener] : listeners)
            if (listener.*which)
                (listener.*which)(args...);
    }
    // `work` on the player's thread, unless the player is gone by then.
    void later(std::function<void()> work);

    Sequencer& sequencer_;
    Mixer& mixer_;
    Post post_;
    Playback playback_;
    SongList songs_;
    SongTimes times_;
    std::string playingPath_;
    std::string trackPath_;
    std::string outsidePath_; // played by playFile and not replaced by a selection since
    std::uint64_t trackNumber_ = 0;
    int volume_ = 0;
    std::vector<std::pair<int, Listener>> listeners_;
    int lastListener_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::unique_ptr<SongLengths> lengths_; // last: its thread goes first
};

} // namespace sonvero
