/*
 * Turns commands, list moves and song ends into calls to the engine, then tells the listeners what
 * changed. Reports from the engine, the length and shaping readers and the mixer pass through
 * later(), so the state here is handled on one thread and needs no lock. The selection (songs_)
 * and the song playing (playingPath_) are separate and may differ; status() decides which of them
 * track() and followShaping() use. A song's shaping is stored under a content key that arrives
 * after the song is chosen, so changes made before then wait in shapedEarly_ until shapingRead()
 * can store them.
 */
#include "player/player.h"

#include "files/browser.h"
#include "files/names.h"
#include "playback/song/song_summaries.h"
#include "settings/store.h"

#include <algorithm>
#include <cmath>

namespace sonvero {

Player::Player(Sequencer& sequencer, Mixer& mixer, Post post)
    : sequencer_(sequencer), mixer_(mixer), post_(std::move(post)), playback_(sequencer) {
    // Without a reading from the mixer the slider starts at 0.
    const auto left = mixer_.leftVolume();
    volume_ = left ? sliderFromLevel(*left) : 0;
    lengths_ =
        std::make_unique<SongLengths>([this](std::uint64_t request, std::optional<double> seconds) {
            later([this, request, seconds] {
                times_.lengthKnown(request, seconds);
                notify(&Listener::songChanged); // the song's length and title are known now
            });
        });
    // Creates shapings_, which askShaping() uses without a null check. With an empty path
    // storeShaping() writes nothing, so shapings last only in memory until a settings file is
    // given.
    keepShapingIn({});
    // The handlers capture their arguments by value, because the work runs after the reporting
    // call has returned.
    sequencer_.onSongEnd([this](std::uint32_t id) { later([this, id] { songEnded(id); }); });
    sequencer_.onSoundFontFailure([this](const std::string& path) {
        later([this, path] { notify(&Listener::soundFontFailed, path); });
    });
    sequencer_.onSoundFontChanged([this](const std::string& path) {
        later([this, path] { notify(&Listener::soundFontChanged, path); });
    });
    sequencer_.onOutputMissing([this](const std::string& port) {
        later([this, port] { notify(&Listener::outputMissing, port); });
    });
    mixer_.watch([this](std::uint16_t left) {
        later([this, left] {
            volume_ = sliderFromLevel(left);
            notify(&Listener::volumeChanged);
        });
    });
}

// The flag goes down first, so work already posted does nothing when its turn comes. The handlers
// are then cleared because they capture this object.
Player::~Player() {
    *alive_ = false;
    lengths_.reset(); // no answer may come once the player goes
    shapings_.reset();
    sequencer_.onSongEnd({});
    sequencer_.onSoundFontFailure({});
    sequencer_.onSoundFontChanged({});
    sequencer_.onOutputMissing({});
    mixer_.watch({});
}

// The posted work holds only a weak pointer, so it can safely run after the player is destroyed.
// The flag behind it covers the time in which the destructor has begun but alive_ still exists.
void Player::later(std::function<void()> work) {
    post_([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
        if (const auto living = alive.lock(); living && *living)
            work();
    });
}

// Numbers count up from 1, so 0 can stand for no listener and a removed number does not come back
// for another one.
int Player::listen(Listener listener) {
    listeners_.emplace_back(++lastListener_, std::move(listener));
    return lastListener_;
}

void Player::unlisten(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void Player::setSongs(std::string folder, NameList names) {
    songs_.setSongs(std::move(folder), std::move(names));
    // The order holds indexes into the old list. A new list of the same length would pass
    // followingSong()'s size check, so the order has to be dropped here.
    shuffled_.clear();
    times_.select(0);
    followShaping();
    notify(&Listener::selectionChanged);
    notify(&Listener::songChanged);
}

bool Player::select(std::optional<std::size_t> index) {
    // An index past the end means no selection: with 10 songs, index 10 clears it. This comes
    // before the comparison, so such an index returns false when nothing was selected anyway.
    if (index && *index >= songs_.names().size())
        index.reset();
    if (index == songs_.selected())
        return false;
    songs_.select(index);
    selected();
    return true;
}

// Everything that follows a change of selection; songs_ must already hold the new one. It clears
// outsidePath_, so a caller that wants that path set does so afterwards.
void Player::selected() {
    const std::string path = songs_.selectedPath();
    outsidePath_.clear();
    times_.select(path.empty() ? 0 : lengths_->request(path));
    if (!path.empty())
        sequencer_.preload(path); // its instruments load while the user reaches Play
    // Asked for here because followShaping() stays with the song playing and would not ask for
    // this one. The answer waits in shapingKnown_ until shapeFor() needs it.
    if (!path.empty() && path != shapingPath_)
        askShaping(path); // its shaping is read while the user reaches Play too
    followShaping();
    notify(&Listener::selectionChanged);
    notify(&Listener::songChanged);
}

Player::PlayResult Player::play() {
    const std::string path = songs_.selectedPath();
    if (path.empty()) {
        played(playback_.play(path), path);
        return PlayResult::ChooseFile;
    }
    emptyEnds_ = 0; // the user's own Play starts a new round
    playPath(path);
    return PlayResult::Started;
}

// Both calls can reach listeners, which may start another song, so `path` must not refer to a
// member that changes with it.
void Player::playPath(const std::string& path) {
    shapeFor(path); // heard from the song's first block
    played(playback_.play(path), path);
}

Player::PlayResult Player::playFile(const std::string& song) {
    // A copy: the listeners told below may change the string the caller passed.
    const std::string path = song;
    if (path.empty())
        return PlayResult::ChooseFile;
    // The selection is cleared first: selected() empties outsidePath_ and sets the times to no
    // song, and both are then filled for this path.
    songs_.select(std::nullopt);
    selected();
    outsidePath_ = path;
    times_.select(lengths_->request(path));
    played(playback_.play(path), path);
    return PlayResult::Started;
}

// Common end of every start. ChooseFile leaves the state as it was, so a song already playing
// stays the one shown.
void Player::played(Playback::PlayResult result, const std::string& path) {
    if (result == Playback::PlayResult::ChooseFile)
        return;
    playingPath_ = path;
    // A file the engine refused plays nothing: no position for it.
    if (playback_.midiDeviceId() != 0)
        times_.played();
    else
        times_.stopped();
    notify(&Listener::statusChanged);
    notify(&Listener::songChanged);
}

void Player::adopt(const std::string& path, std::uint32_t id) {
    if (id == 0)
        return;
    playback_.adopt(id);
    outsidePath_ = path; // until the list shows it
    // The song's request has to be the selected one while played() marks it as playing; only then
    // is the selection emptied again.
    times_.select(lengths_->request(path));
    played(Playback::PlayResult::Started, path);
    times_.select(0); // nothing is selected until the list shows the song
}

void Player::stop() {
    playback_.stop();
    times_.stopped();
    // Comes after the engine has stopped, because status() decides whose shaping is wanted: with A
    // playing and B selected, it now moves from A to B.
    followShaping();
    notify(&Listener::statusChanged);
    notify(&Listener::songChanged);
}

bool Player::pause() {
    if (!playback_.pause())
        return false;
    notify(&Listener::statusChanged);
    return true;
}

bool Player::resume() {
    if (!playback_.resume())
        return false;
    notify(&Listener::statusChanged);
    return true;
}

bool Player::seek(double seconds) {
    if (!playback_.seek(seconds))
        return false;
    notify(&Listener::seeked);
    return true;
}

bool Player::next() {
    return moveTo(&SongList::next);
}

bool Player::previous() {
    return moveTo(&SongList::previous);
}

// `move` is SongList's next or previous. The status is read before anything changes, since
// starting or cueing the new song replaces it.
bool Player::moveTo(bool (SongList::*move)()) {
    const Status was = status();
    if (!(songs_.*move)())
        return false;
    selected();
    // Playing goes on with the new song; paused or stopped stays so (as MPRIS asks).
    if (was == Status::Playing)
        play();
    else if (was == Status::Paused) {
        // The old song is still paused when selected() runs, so followShaping() kept its shaping;
        // the new song's is set here before it is cued.
        shapeFor(songs_.selectedPath());
        played(playback_.cue(songs_.selectedPath()), songs_.selectedPath());
    }
    return true;
}

// The report arrives through later(), so the user may have acted in between; the device number and
// the state show whether it still applies.
void Player::songEnded(std::uint32_t id) {
    // A song stopped or replaced since is not the one that ended.
    if (id != playback_.midiDeviceId() || playback_.state() != Playback::State::Stopped)
        return;
    const bool sounded = sequencer_.position(id).value_or(0.0) > 0.0;
    // Counts silent ends in a row. In a folder of 3 silent songs under RepeatFolder, the third end
    // makes it 3 and followingSong() stops. Under RepeatSong one silent end is enough, as
    // followingSong() has no song for that mode.
    emptyEnds_ = sounded ? 0 : emptyEnds_ + 1;
    // A song repeated, from the list or not, leaves the selection be; a song without a sound
    // is not repeated.
    if (playMode_ == PlayMode::RepeatSong && emptyEnds_ == 0) {
        // A copy, because listeners told on the way may start another song and change
        // playingPath_.
        playPath(std::string(playingPath_));
        return;
    }
    if (const auto following = followingSong()) {
        // The list follows the song playing.
        if (*following != songs_.selected()) {
            // A song the user selected meanwhile gives way: the selection moves to the song after
            // the one that played. No selection counts as different too.
            songs_.select(*following);
            selected();
        }
        playPath(songs_.selectedPath());
        return;
    }
    times_.stopped();
    followShaping();
    notify(&Listener::statusChanged);
    notify(&Listener::songChanged);
}

// Compares full paths built from the folder and each name, so a song from another folder is not
// found even if its name is the same. The first match wins.
std::optional<std::size_t> Player::indexOf(const std::string& path) const {
    const NameList& names = songs_.names();
    for (std::size_t i = 0; i < names.size(); ++i)
        if (joinPath(songs_.folder(), std::string(names[i])) == path)
            return i;
    return std::nullopt;
}

std::optional<std::size_t> Player::followingSong() {
    const std::size_t count = songs_.names().size();
    // The place is that of the song that ended, not of the selection. A song outside the list has
    // no follower.
    const auto at = indexOf(playingPath_);
    if (!at)
        return std::nullopt;
    // Songs that end without a sound, one after the other: once round the folder is enough.
    if (emptyEnds_ >= count)
        return std::nullopt;
    switch (playMode_) {
    case PlayMode::PlayOn:
        // With 3 songs, index 1 gives 2, and index 2 gives none because 3 < 3 fails.
        return *at + 1 < count ? std::optional(*at + 1) : std::nullopt;
    case PlayMode::RepeatFolder:
        // With 3 songs, index 2 gives 3 % 3 = 0. The count is not 0 here, since the song was found
        // in the list.
        return (*at + 1) % count;
    case PlayMode::Shuffle:
        // A new order is drawn when the last one is used up, was cleared, or no longer fits the
        // list's length.
        if (shuffledAt_ >= shuffled_.size() || shuffled_.size() != count) {
            shuffled_.resize(count);
            for (std::size_t i = 0; i < count; ++i)
                shuffled_[i] = i;
            std::shuffle(shuffled_.begin(), shuffled_.end(), random_);
            // A new round does not begin with the song that just ended.
            if (count > 1 && shuffled_.front() == *at)
                std::swap(shuffled_.front(), shuffled_.back());
            shuffledAt_ = 0;
        }
        return shuffled_[shuffledAt_++];
    case PlayMode::StopAtEnd:
    case PlayMode::RepeatSong:
        break;
    }
    return std::nullopt;
}

void Player::setPlayMode(PlayMode mode) {
    // Choosing the current mode again must not restart a shuffle round that is under way.
    if (mode == playMode_)
        return;
    playMode_ = mode;
    shuffled_.clear(); // a new round, from the song playing
    shuffledAt_ = 0;
    notify(&Listener::playModeChanged);
}

void Player::keepShapingIn(std::filesystem::path settingsFile) {
    shapings_ = std::make_unique<SongShapings>(
        std::move(settingsFile), [this](SongShapings::Answer answer) {
            later([this, answer = std::move(answer)]() mutable { shapingRead(std::move(answer)); });
        });
    // Read again from the file now kept.
    shapingKnown_.reset();
    shapingAsked_.clear();
    shapingRequest_ = 0;
    // Emptied so that shapeFor() sees a change of path; with the same path it would return at once
    // and read nothing from the new file.
    const std::string path = std::exchange(shapingPath_, std::string());
    shapingKey_.reset();
    if (!path.empty())
        shapeFor(path);
    // Still 0 when shapeFor() asked for nothing, as without a track. Otherwise the answer to that
    // request leads to the remaining ones through shapingRead().
    if (shapingRequest_ == 0)
        askMissingShaping(); // songs changed early, kept in the file now given
}

void Player::followShaping() {
    const std::string path = status() != Status::Stopped ? playingPath_ : songs_.selectedPath();
    shapeFor(path);
}

// Looks for a change still waiting for its key, then for the latest answer, and only then asks for
// a read. Until an answer comes the default goes to the engine, so the previous song's shaping
// does not carry over.
void Player::shapeFor(const std::string& path) {
    if (path == shapingPath_)
        return;
    shapingPath_ = path;
    shapingKey_.reset();
    shaping_ = {};
    if (const auto early = shapedEarly_.find(path); early != shapedEarly_.end()) {
        shaping_ = early->second;
        // The user's values apply already, but the key is still needed to store them.
        if (shapingAsked_ != path)
            askShaping(path);
    } else if (shapingKnown_ && shapingKnown_->path == path) {
        shapingKey_ = shapingKnown_->key;
        shaping_ = shapingKnown_->shaping;
    } else if (!path.empty() && shapingAsked_ != path) {
        askShaping(path);
    }
    (void)playback_.shape(shaping_);
    notify(&Listener::shapingChanged);
}

// Only the latest request is remembered. Asking for a selected song can therefore displace the
// track's own request, which askMissingShaping() makes up for.
void Player::askShaping(const std::string& path) {
    shapingAsked_ = path;
    shapingRequest_ = shapings_->request(path);
}

// If A plays unread and B is selected, B's answer leads to a request for A. A song just asked for
// is not asked for again, so an unreadable one does not loop; waiting early changes follow one at
// a time as shapingRead() removes them.
void Player::askMissingShaping() {
    if (!shapingPath_.empty() && !shapingKey_ && shapingAsked_ != shapingPath_)
        askShaping(shapingPath_);
    else if (!shapedEarly_.empty() && shapedEarly_.count(shapingAsked_) == 0)
        askShaping(shapedEarly_.begin()->first);
}

void Player::shapingRead(SongShapings::Answer answer) {
    if (const auto early = shapedEarly_.find(answer.path); early != shapedEarly_.end()) {
        // The user's change wins over what was stored. An unreadable song keeps it only as
        // long as it is the track.
        answer.shaping = early->second;
        shapedEarly_.erase(early);
        if (answer.key)
            storeShaping(*answer.key, answer.shaping);
    }
    shapingKnown_ = answer;
    // Once the key is known, a second answer for the same song is not applied, as it could undo
    // what the user has set since the first.
    if (answer.path == shapingPath_ && !shapingKey_) {
        shapingKey_ = answer.key;
        if (answer.shaping != shaping_) {
            shaping_ = answer.shaping;
            (void)playback_.shape(shaping_);
            notify(&Listener::shapingChanged);
        }
    }
    // An answer to an older request starts nothing, because the latest one is still to come and
    // will continue the chain.
    if (answer.request == shapingRequest_)
        askMissingShaping();
}

// The range is checked before the shift. Channel 9 reads bit 9, so a mask of 512 mutes it alone.
bool Player::muted(int channel) const {
    return channel >= 0 && channel < SongShaping::channels &&
           ((shaping_.muted >> channel) & 1) != 0;
}

bool Player::soloed(int channel) const {
    return channel >= 0 && channel < SongShaping::channels &&
           ((shaping_.soloed >> channel) & 1) != 0;
}

// Like the other setters, changes one value in a copy and leaves range, engine and storage to
// shapingSet().
bool Player::setTempo(int percent) {
    SongShaping s = shaping_;
    s.tempoPercent = percent;
    return shapingSet(s);
}

bool Player::setTranspose(int semitones) {
    SongShaping s = shaping_;
    s.transpose = semitones;
    return shapingSet(s);
}

bool Player::setMute(int channel, bool muted) {
    if (channel < 0 || channel >= SongShaping::channels)
        return false;
    SongShaping s = shaping_;
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    // For channel 9 the bit is 512: a mask of 1 becomes 513 when muted and 1 again when not. The
    // cast is needed because the operators widen to int.
    s.muted = static_cast<std::uint16_t>(muted ? s.muted | bit : s.muted & ~bit);
    return shapingSet(s);
}

bool Player::setSolo(int channel, bool soloed) {
    if (channel < 0 || channel >= SongShaping::channels)
        return false;
    SongShaping s = shaping_;
    const auto bit = static_cast<std::uint16_t>(1u << channel);
    s.soloed = static_cast<std::uint16_t>(soloed ? s.soloed | bit : s.soloed & ~bit);
    return shapingSet(s);
}

bool Player::setShaping(const SongShaping& shaping) {
    return shapingSet(shaping);
}

bool Player::resetShaping() {
    return shapingSet({});
}

bool Player::shapingSet(const SongShaping& shaping) {
    if (shapingPath_.empty())
        return false;
    const SongShaping s = shaping.clamped();
    // Compared after clamping, so a value beyond a limit already reached counts as done: true,
    // with nothing stored and no listener told.
    if (s == shaping_)
        return true;
    shaping_ = s;
    (void)playback_.shape(shaping_);
    if (shapingKey_) {
        // Keeps the latest answer in step, so that coming back to this song finds the new values
        // and not those read earlier. Its number 0 marks no request.
        shapingKnown_ = SongShapings::Answer{0, shapingPath_, shapingKey_, shaping_};
        storeShaping(*shapingKey_, shaping_);
    } else
        shapedEarly_[shapingPath_] = s;
    notify(&Listener::shapingChanged);
    return true;
}

void Player::storeShaping(const std::string& key, const SongShaping& shaping) {
    if (shapings_->settingsFile().empty())
        return;
    try {
        // Only a StoreError is swallowed; any other exception reaches the caller of the setter.
        saveSongShaping(shapings_->settingsFile(), key, shaping);
    } catch (const StoreError&) {
        // Heard all the same; only its keeping failed, as a folder's choice would.
    }
}

Player::Status Player::status() {
    switch (playback_.state()) {
    case Playback::State::Playing:
        return Status::Playing;
    case Playback::State::Paused:
        return Status::Paused;
    case Playback::State::Stopped:
        break;
    }
    return Status::Stopped;
}

bool Player::canPlay() {
    return status() != Status::Stopped || songs_.selected().has_value();
}

bool Player::canSeek() {
    return sequencer_.canSeek() && status() != Status::Stopped;
}

std::optional<double> Player::position() {
    return playback_.position();
}

std::optional<Player::Track> Player::track() {
    const std::string selected = songs_.selectedPath();
    // The song playing or paused comes first, then the selection; a path from outside the list
    // shows only when stopped with nothing selected.
    const std::string path = status() != Status::Stopped ? playingPath_
                             : selected.empty()          ? outsidePath_
                                                         : selected;
    if (path.empty())
        return std::nullopt;
    // Showing A, B and A again gives 1, 2 and 3. The count moves only when this is called, so a
    // change undone between two calls is not seen.
    if (path != trackPath_) {
        trackPath_ = path;
        ++trackNumber_;
    }
    Track track;
    track.path = path;
    track.number = trackNumber_;
    // Until the song has been read, its length stays empty and its title comes from the file name.
    const auto summary = songSummaries().known(path);
    if (summary)
        track.seconds = summary->seconds;
    track.title = summary && !summary->title.empty() ? songTitle(summary->title)
                                                     : displayName(songStem(nameOf(path)));
    return track;
}

std::shared_ptr<const SongDetails> Player::details() {
    const auto shown = track();
    if (!shown)
        return nullptr;
    const auto summary = songSummaries().known(shown->path);
    return summary ? summary->details : nullptr;
}

// Between the engine's end and songEnded(), times_ still counts the song as playing; its full
// length then serves as the position.
std::string Player::timesText(const std::string& prefix, const std::string& pausedMark) {
    // The song's end as the engine last said it: a report still on its way shows the end.
    if (times_.playing() && status() == Status::Stopped)
        return times_.text(prefix, times_.length());
    std::string text = times_.text(prefix, position());
    if (!text.empty() && status() == Status::Paused)
        text += pausedMark;
    return text;
}

void Player::setVolume(int steps) {
    // Out-of-range steps go to the nearest end: -5 becomes 0 and 60 becomes 50.
    steps = std::clamp(steps, 0, volumeSteps);
    const std::uint16_t level = levelFromSlider(steps);
    mixer_.setVolume(level, level);
    // Set at once, so listeners read the new step without waiting for the mixer's own report.
    volume_ = steps;
    notify(&Listener::volumeChanged);
}

} // namespace sonvero
