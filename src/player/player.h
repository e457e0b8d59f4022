#pragma once

#include "files/song_list.h"
#include "playback/playback.h"
#include "playback/sequencer.h"
#include "playback/song/song_details.h"
#include "playback/song/song_lengths.h"
#include "player/song_shapings.h"
#include "player/song_times.h"
#include "system/mixer.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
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
    // What happens when a song has played to its end. The folder is the list shown; a song
    // played from outside it stops at its end but in RepeatSong.
    enum class PlayMode {
        StopAtEnd,
        PlayOn,       // the next song of the folder, stopping after its last
        RepeatSong,   // the same song again
        RepeatFolder, // the next song, the first after the last
        Shuffle,      // the folder in a random order, each song once a round, round after round
    };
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
        std::function<void()> shapingChanged;   // the track's shaping, set or read back
        std::function<void()> playModeChanged;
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
    // The length label's text: "<prefix>3:15", or "0:42 / 3:15" while a song plays or is paused,
    // `pausedMark` after it while paused (" (paused)").
    std::string timesText(const std::string& prefix, const std::string& pausedMark = {});
    // The MIDI port the song opened last plays on; empty: the built-in synthesizer.
    std::string outputInUse() const { return sequencer_.outputInUse(); }
    // The device opened last; 0 when none, or when the engine refused the song.
    std::uint32_t deviceId() const { return playback_.midiDeviceId(); }

    // At a song's end, from now on.
    void setPlayMode(PlayMode mode);
    PlayMode playMode() const { return playMode_; }

    // The track's shaping (see track()), heard at once on the song playing or paused and kept
    // for that song in the settings file given to keepShapingIn, keyed by the song's content,
    // so that a copy or a moved file keeps it. A song's stored shaping is read off this thread
    // once it is selected or played; until it is known, the default holds. The setters bring
    // their values into range and return false when there is no track.
    void keepShapingIn(std::filesystem::path settingsFile);
    const SongShaping& shaping() const { return shaping_; }
    int tempo() const { return shaping_.tempoPercent; }
    int transpose() const { return shaping_.transpose; }
    // Channels counted from 0 (channel 10, the drums, is 9).
    bool muted(int channel) const;
    bool soloed(int channel) const;
    bool setTempo(int percent);
    bool setTranspose(int semitones);
    bool setMute(int channel, bool muted);
    bool setSolo(int channel, bool soloed);
    bool setShaping(const SongShaping& shaping);
    // Back to the song as written; its stored values go.
    bool resetShaping();

    // 0 to volumeSteps.
    int volume() const { return volume_; }
    // Writes the system volume.
    void setVolume(int steps);

  private:
    // The song of the list following the one that ended in PlayOn, RepeatFolder and Shuffle;
    // nullopt to stop.
    std::optional<std::size_t> followingSong();
    std::optional<std::size_t> indexOf(const std::string& path) const;
    // Plays `path` from its start with its shaping.
    void playPath(const std::string& path);
    // The shaping follows the track: `path`'s own, or the default until it is read.
    void shapeFor(const std::string& path);
    void followShaping();
    void shapingRead(SongShapings::Answer answer);
    void askShaping(const std::string& path);
    // Once the latest request is answered: the track's key if still unknown, else a song
    // changed early.
    void askMissingShaping();
    // Hands the shaping to the engine and stores it.
    bool shapingSet(const SongShaping& shaping);
    // Keeps `shaping` under the song's key in the settings file, if one is given.
    void storeShaping(const std::string& key, const SongShaping& shaping);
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
    PlayMode playMode_ = PlayMode::StopAtEnd;
    // Shuffle: the round's order of songs, and how far it has gone.
    std::vector<std::size_t> shuffled_;
    std::size_t shuffledAt_ = 0;
    std::mt19937 random_{std::random_device{}()};
    // Songs that ended in a row without a moment of sound: a folder of such songs stops once
    // round instead of spinning.
    std::size_t emptyEnds_ = 0;
    // The track the shaping belongs to and its content key once read.
    std::string shapingPath_;
    std::optional<std::string> shapingKey_;
    SongShaping shaping_;
    // Shapings changed before their song's key was known: stored, not replaced, once it comes,
    // whatever is selected by then.
    std::map<std::string, SongShaping> shapedEarly_;
    // The latest answer, and the path and number of the request made last.
    std::optional<SongShapings::Answer> shapingKnown_;
    std::string shapingAsked_;
    std::uint64_t shapingRequest_ = 0;
    std::unique_ptr<SongShapings> shapings_;
    std::unique_ptr<SongLengths> lengths_; // last: its thread goes first
};

} // namespace sonvero
