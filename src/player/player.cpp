#include "player/player.h"

#include "files/browser.h"
#include "files/names.h"
#include "playback/song/song_summaries.h"

#include <algorithm>
#include <cmath>

namespace sonvero {

Player::Player(Sequencer& sequencer, Mixer& mixer, Post post)
    : sequencer_(sequencer), mixer_(mixer), post_(std::move(post)), playback_(sequencer) {
    const auto left = mixer_.leftVolume();
    volume_ = left ? sliderFromLevel(*left) : 0;
    lengths_ =
        std::make_unique<SongLengths>([this](std::uint64_t request, std::optional<double> seconds) {
            later([this, request, seconds] {
                times_.lengthKnown(request, seconds);
                notify(&Listener::songChanged); // the song's length and title are known now
            });
        });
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

Player::~Player() {
    *alive_ = false;
    lengths_.reset(); // no answer may come once the player goes
    sequencer_.onSongEnd({});
    sequencer_.onSoundFontFailure({});
    sequencer_.onSoundFontChanged({});
    sequencer_.onOutputMissing({});
    mixer_.watch({});
}

void Player::later(std::function<void()> work) {
    post_([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
        if (const auto living = alive.lock(); living && *living)
            work();
    });
}

int Player::listen(Listener listener) {
    listeners_.emplace_back(++lastListener_, std::move(listener));
    return lastListener_;
}

void Player::unlisten(int id) {
    std::erase_if(listeners_, [id](const auto& entry) { return entry.first == id; });
}

void Player::setSongs(std::string folder, NameList names) {
    songs_.setSongs(std::move(folder), std::move(names));
    times_.select(0);
    notify(&Listener::selectionChanged);
    notify(&Listener::songChanged);
}

bool Player::select(std::optional<std::size_t> index) {
    if (index && *index >= songs_.names().size())
        index.reset();
    if (index == songs_.selected())
        return false;
    songs_.select(index);
    selected();
    return true;
}

void Player::selected() {
    const std::string path = songs_.selectedPath();
    outsidePath_.clear();
    times_.select(path.empty() ? 0 : lengths_->request(path));
    if (!path.empty())
        sequencer_.preload(path); // its instruments load while the user reaches Play
    notify(&Listener::selectionChanged);
    notify(&Listener::songChanged);
}

Player::PlayResult Player::play() {
    const std::string path = songs_.selectedPath();
    const auto result = playback_.play(path);
    played(result, path);
    return result == Playback::PlayResult::ChooseFile ? PlayResult::ChooseFile
                                                      : PlayResult::Started;
}

Player::PlayResult Player::playFile(const std::string& song) {
    // A copy: the listeners told below may change the string the caller passed.
    const std::string path = song;
    if (path.empty())
        return PlayResult::ChooseFile;
    songs_.select(std::nullopt);
    selected();
    outsidePath_ = path;
    times_.select(lengths_->request(path));
    played(playback_.play(path), path);
    return PlayResult::Started;
}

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
    times_.select(lengths_->request(path));
    played(Playback::PlayResult::Started, path);
    times_.select(0); // nothing is selected until the list shows the song
}

void Player::stop() {
    playback_.stop();
    times_.stopped();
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

bool Player::moveTo(bool (SongList::*move)()) {
    const Status was = status();
    if (!(songs_.*move)())
        return false;
    selected();
    // Playing goes on with the new song; paused or stopped stays so (as MPRIS asks).
    if (was == Status::Playing)
        play();
    else if (was == Status::Paused)
        played(playback_.cue(songs_.selectedPath()), songs_.selectedPath());
    return true;
}

void Player::songEnded(std::uint32_t id) {
    // A song stopped or replaced since is not the one that ended.
    if (id != playback_.midiDeviceId() || playback_.state() != Playback::State::Stopped)
        return;
    times_.stopped();
    notify(&Listener::statusChanged);
    notify(&Listener::songChanged);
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
    const std::string path = status() != Status::Stopped ? playingPath_
                             : selected.empty()          ? outsidePath_
                                                         : selected;
    if (path.empty())
        return std::nullopt;
    if (path != trackPath_) {
        trackPath_ = path;
        ++trackNumber_;
    }
    Track track;
    track.path = path;
    track.number = trackNumber_;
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

std::string Player::timesText(const std::string& prefix) {
    // The song's end as the engine last said it: a report still on its way shows the end.
    if (times_.playing() && status() == Status::Stopped)
        return times_.text(prefix, times_.length());
    return times_.text(prefix, position());
}

void Player::setVolume(int steps) {
    steps = std::clamp(steps, 0, volumeSteps);
    const std::uint16_t level = levelFromSlider(steps);
    mixer_.setVolume(level, level);
    volume_ = steps;
    notify(&Listener::volumeChanged);
}

} // namespace sonvero
