#pragma once

#include "playback/ports/midi_port.h"
#include "playback/ports/port_player.h"
#include "playback/sequencer.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace sonvero {

// The sequencer that plays each song on the output chosen: the built-in synthesizer (another
// sequencer, to which the SoundFont calls go), or a MIDI output port played by a PortPlayer.
// A chosen port missing at an open falls back to the built-in synthesizer.
class RoutedSequencer : public Sequencer {
  public:
    RoutedSequencer(std::unique_ptr<Sequencer> builtIn, std::unique_ptr<MidiPorts> ports,
                    PortTiming timing = {});
    // The port's song stops first, leaving nothing sounding.
    ~RoutedSequencer() override;

    void prepare() override { builtIn_->prepare(); }
    void prepareOutput() override;
    void preload(const std::string& path) override;
    [[nodiscard]] std::uint32_t open(const std::string& path) override;
    int play(std::uint32_t id) override;
    int close(std::uint32_t id) override;
    int pause(std::uint32_t id) override;
    int resume(std::uint32_t id) override;
    int seek(std::uint32_t id, double seconds) override;
    bool canSeek() const override { return true; }
    int shape(std::uint32_t id, const SongShaping& shaping) override;
    std::optional<double> position(std::uint32_t id) override;
    bool playing(std::uint32_t id) override;

    void useSoundFont(const std::string& path) override { builtIn_->useSoundFont(path); }
    void onSoundFontFailure(std::function<void(const std::string& path)> report) override {
        builtIn_->onSoundFontFailure(std::move(report));
    }
    void onSoundFontChanged(std::function<void(const std::string& path)> report) override {
        builtIn_->onSoundFontChanged(std::move(report));
    }
    void onSongEnd(std::function<void(std::uint32_t id)> report) override;
    std::string soundFontInUse() override { return builtIn_->soundFontInUse(); }

    void useOutput(const std::string& port) override;
    std::vector<std::string> outputPorts() override { return ports_->list(); }
    void onOutputMissing(std::function<void(const std::string& port)> report) override {
        missingReport_ = std::move(report);
    }
    std::string outputInUse() override { return onPort_ ? chosen_ : std::string(); }

  private:
    struct PortSong {
        std::shared_ptr<const SongFile> file; // null: the song cannot be read and stays silent
        SongLayout layout;
        SongShaping shaping; // from its start
    };
    // The chosen port, connected afresh; false when it is missing.
    bool connectPort();
    bool isPortId(std::uint32_t id) const { return id >= firstPortId; }
    // The port's song `id`, when it is the one open.
    bool portSongOpen(std::uint32_t id) const { return isPortId(id) && id == portSongId_; }

    // The built-in synthesizer counts its ids from 1; the port's start far above.
    static constexpr std::uint32_t firstPortId = 0x80000000u;

    std::unique_ptr<Sequencer> builtIn_;
    std::unique_ptr<MidiPorts> ports_;
    PortTiming timing_;
    std::string chosen_;
    std::string reportedMissing_;
    bool onPort_ = false;
    std::function<void(const std::string&)> missingReport_;
    std::unique_ptr<MidiPort> port_;
    std::unique_ptr<PortPlayer> player_; // uses port_: goes first
    std::uint32_t portSongId_ = 0;
    std::uint32_t lastPortId_ = firstPortId;
    PortSong portSong_;
    bool portSongPlayed_ = false;
    // The song-end report, called from the timing thread.
    std::mutex reportMutex_;
    std::function<void(std::uint32_t)> endReport_;
};

} // namespace sonvero
