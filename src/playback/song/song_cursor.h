#pragma once

#include "playback/song/midi_file.h"
#include "playback/song/song_file.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace sonvero {

enum class EventKind : std::uint8_t { Channel, Sysex, Meta };

// One event of a song as its track holds it, with its time through the song's tempo map.
struct SongEvent {
    double seconds = 0;
    std::uint64_t tick = 0;
    std::uint32_t track = 0;
    EventKind kind = EventKind::Channel;
    // Channel messages: the status byte and data bytes; meta events: the type in `status`.
    std::uint8_t status = 0;
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    // Sysex: the message after its F0 (an F7 event's bytes when they hold a whole F0 message);
    // meta events: their data. An offset into the file.
    std::size_t payload = 0;
    std::uint32_t size = 0;
};

inline constexpr std::uint8_t metaSequenceName = 0x03;
inline constexpr std::uint8_t metaEndOfTrack = 0x2F;
inline constexpr std::uint8_t metaTempo = 0x51;

// Reads a song's events straight from its mapped bytes, all tracks merged in time order (by
// tick, then track): per track only its position and running status, so the cost of a song
// does not grow with its length. Format 2 plays its tracks one after the other. Pages already
// read are handed back as it goes. A track that breaks off (bad bytes, end of file) ends there.
class SongCursor {
  public:
    // Keeps references to both, which must outlive it.
    SongCursor(const SongFile& file, const SongLayout& layout);

    // Back to the start. Reads the mapping: inside guardedRead(), as next() is.
    void rewind();
    // True when no event is left.
    bool done() const { return due_.empty(); }
    // The time of the next event; only when not done().
    double nextSeconds() const { return secondsAt(due_.front().first); }
    // Takes the next event; false when none is left.
    bool next(SongEvent& event);

  private:
    struct Track {
        std::size_t pos = 0;
        std::size_t end = 0;
        std::size_t released = 0;
        std::uint64_t tick = 0;
        std::uint8_t running = 0;
    };
    using Due = std::pair<std::uint64_t, std::uint32_t>; // tick, track

    double secondsAt(std::uint64_t tick) const {
        return tempoSeconds_ + static_cast<double>(tick - tempoTick_) * secondsPerTick_;
    }
    // Reads the track's next delta time into its tick; false at its end.
    bool advance(std::uint32_t index);
    // advance(), then puts the track on the heap.
    bool schedule(std::uint32_t index);
    // Puts `due` in the place of the heap's first.
    void replaceTop(Due due);
    bool readVarLen(Track& track, std::uint32_t& value) const;
    bool readEvent(Track& track, SongEvent& event);
    void push(Due due);
    Due pop();

    const SongFile& file_;
    const SongLayout& layout_;
    const std::uint8_t* bytes_;
    std::vector<Track> tracks_;
    // A min-heap on (tick, track).
    std::vector<Due> due_;
    std::uint64_t tempoTick_ = 0;
    double tempoSeconds_ = 0;
    double secondsPerTick_ = 0;
    // Format 2: the track now playing and the tick the next one starts at.
    std::uint32_t sequential_ = 0;
    std::uint64_t lastTick_ = 0;
};

struct SongDetails;

// What one pass over a song tells: its length (the time of its last event) and the presets
// its channels select, as (bank, program), bank 128 for drums, sorted.
struct SongSummary {
    double seconds = 0;
    std::vector<std::pair<int, int>> presets;
    // The first track's first sequence name, as its bytes are; empty when it has none.
    std::string title;
    // Shared: summaries are copied as they are handed out. Never null in a summary read.
    std::shared_ptr<const SongDetails> details;
};

// Reads the whole song once; nullopt when it is no Standard MIDI File, when its file fails
// while read, or when `cancel` turns true.
std::optional<SongSummary> summarizeSong(const SongFile& file,
                                         const std::atomic<bool>* cancel = nullptr);

// Follows the bank selects and program changes that pick a channel's preset, as FluidSynth's
// default bank-select style does: bank select MSB only, the drum channel fixed on bank 128,
// bank select off after a General MIDI On message.
class PresetTracker {
  public:
    PresetTracker() { reset(); }
    void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2);
    // A sysex message without its F0.
    void sysex(std::span<const std::uint8_t> message);
    // Each preset selected so far, once, sorted.
    std::vector<std::pair<int, int>> presets() const;

  private:
    struct Channel {
        bool drums = false;
        int bank = 0;
        bool programChosen = false;
    };
    void reset();
    void use(int bank, int program);

    std::vector<Channel> channels_;
    bool generalMidi_ = false;
    std::vector<bool> used_;
};

} // namespace sonvero
