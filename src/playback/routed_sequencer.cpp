/*
 * Steers each song call to the built-in sequencer or to a PortPlayer on a MIDI port. open()
 * chooses by the port name set last, and from then on the id alone decides: ids from firstPortId
 * up belong to the port, so useOutput() moves no open song. One port song is held at a time, its
 * id in portSongId_, and an older port id is refused. The end report runs on the timing thread
 * too, so endReport_ is touched only under reportMutex_.
 */
#include "playback/routed_sequencer.h"

#include "playback/song/midi_file.h"

namespace sonvero {

RoutedSequencer::RoutedSequencer(std::unique_ptr<Sequencer> builtIn,
                                 std::unique_ptr<MidiPorts> ports, PortTiming timing)
    : builtIn_(std::move(builtIn)), ports_(std::move(ports)), timing_(timing) {}

RoutedSequencer::~RoutedSequencer() {
    // Done in the body because the player's end callback uses reportMutex_ and endReport_, which
    // are declared after player_ and would otherwise be destroyed before it.
    player_.reset();
    port_.reset();
}

void RoutedSequencer::prepareOutput() {
    if (chosen_.empty())
        builtIn_->prepareOutput();
}

void RoutedSequencer::preload(const std::string& path) {
    if (chosen_.empty())
        builtIn_->preload(path);
}

void RoutedSequencer::useOutput(const std::string& port) {
    if (port == chosen_)
        return;
    chosen_ = port;
    reportedMissing_.clear(); // chosen anew: missing is news again
}

bool RoutedSequencer::connectPort() {
    if (port_ != nullptr && port_->name() == chosen_ && port_->reconnect())
        return true;
    // The player works on *port_, so it goes before the assignment below destroys the old port.
    player_.reset();
    port_ = ports_->open(chosen_);
    if (port_ == nullptr)
        return false;
    player_ = std::make_unique<PortPlayer>(*port_, timing_);
    return true;
}

std::uint32_t RoutedSequencer::open(const std::string& path) {
    onPort_ = false;
    if (!chosen_.empty()) {
        if (connectPort()) {
            reportedMissing_.clear();
            onPort_ = true;
            // A file that cannot be read keeps this empty song and still gets an id; play() then
            // reports its end.
            portSong_ = {};
            portSongPlayed_ = false;
            if (auto file = SongFile::open(path)) {
                std::optional<SongLayout> layout;
                if (guardedRead(*file, [&] { layout = readLayout(file->bytes()); }) && layout)
                    portSong_ = {std::move(file), std::move(*layout), {}};
            }
            portSongId_ = ++lastPortId_;
            // Ids run from 0x80000001 to 0xFFFFFFFF; starting over here keeps the next increment
            // from wrapping to 0, which would pass for a built-in id.
            if (lastPortId_ == UINT32_MAX)
                lastPortId_ = firstPortId;
            return portSongId_;
        }
        if (reportedMissing_ != chosen_) {
            reportedMissing_ = chosen_;
            if (missingReport_)
                missingReport_(chosen_);
        }
    }
    return builtIn_->open(path);
}

int RoutedSequencer::play(std::uint32_t id) {
    if (!isPortId(id))
        return builtIn_->play(id);
    // player_ can be null while a port song is open: a later open() that found the port missing
    // has dropped it.
    if (!portSongOpen(id) || player_ == nullptr)
        return 1;
    portSongPlayed_ = true;
    if (portSong_.file == nullptr) {
        // Nothing to play: it has played through at once.
        std::lock_guard lock(reportMutex_);
        if (endReport_)
            endReport_(id);
        return 0;
    }
    player_->play(
        portSong_.file, portSong_.layout,
        [this, id] {
            // Held during the call, so once onSongEnd() has swapped the function the old one
            // cannot be running; the report must therefore not call onSongEnd() itself.
            std::lock_guard lock(reportMutex_);
            if (endReport_)
                endReport_(id);
        },
        portSong_.shaping);
    return 0;
}

int RoutedSequencer::close(std::uint32_t id) {
    if (!isPortId(id))
        return builtIn_->close(id);
    if (!portSongOpen(id))
        return 1;
    if (player_ != nullptr)
        player_->stop();
    portSongId_ = 0;
    portSong_ = {};
    portSongPlayed_ = false;
    return 0;
}

int RoutedSequencer::pause(std::uint32_t id) {
    if (!isPortId(id))
        return builtIn_->pause(id);
    return portSongOpen(id) && player_ != nullptr && player_->pause() ? 0 : 1;
}

int RoutedSequencer::resume(std::uint32_t id) {
    if (!isPortId(id))
        return builtIn_->resume(id);
    return portSongOpen(id) && player_ != nullptr && player_->resume() ? 0 : 1;
}

int RoutedSequencer::seek(std::uint32_t id, double seconds) {
    if (!isPortId(id))
        return builtIn_->seek(id, seconds);
    return portSongOpen(id) && player_ != nullptr && player_->seek(seconds) ? 0 : 1;
}

int RoutedSequencer::shape(std::uint32_t id, const SongShaping& shaping) {
    if (!isPortId(id))
        return builtIn_->shape(id, shaping);
    if (!portSongOpen(id) || player_ == nullptr)
        return 1;
    portSong_.shaping = shaping.clamped();
    // Before play() the player may still hold the previous song, so the shaping waits in portSong_
    // for play() to pass on.
    if (portSongPlayed_)
        (void)player_->shape(portSong_.shaping); // false once it has played through: harmless
    return 0;
}

std::optional<double> RoutedSequencer::position(std::uint32_t id) {
    if (!isPortId(id))
        return builtIn_->position(id);
    if (!portSongOpen(id) || player_ == nullptr || !portSongPlayed_)
        return std::nullopt;
    return player_->position();
}

bool RoutedSequencer::playing(std::uint32_t id) {
    if (!isPortId(id))
        return builtIn_->playing(id);
    return portSongOpen(id) && player_ != nullptr && player_->playing();
}

void RoutedSequencer::onSongEnd(std::function<void(std::uint32_t id)> report) {
    {
        std::lock_guard lock(reportMutex_);
        endReport_ = report;
    }
    builtIn_->onSongEnd(std::move(report));
}

} // namespace sonvero
