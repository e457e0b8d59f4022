#pragma once

#include "playback/song/midi_file.h"
#include "playback/song/song_cursor.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace sonvero {

// What a song tells of itself, read in the pass that finds its length. Texts are UTF-8, each
// decoded on its own guess (see text_encoding.h). Lists are bounded whatever the song's size;
// the counts beside them tell how many the song holds.
struct SongDetails {
    static constexpr std::size_t maxTexts = 64;
    static constexpr std::size_t maxTextBytes = 256;
    static constexpr std::size_t maxTrackNames = 256;
    static constexpr std::size_t maxSignatures = 64;
    static constexpr std::size_t maxTempos = 256;
    static constexpr std::size_t maxProgramsPerChannel = 16;
    static constexpr int drumChannel = 9; // channel 10 as people count

    int format = 0;
    int tracks = 0; // the track chunks present
    // Metrical timing: ticks per quarter note; SMPTE: frames a second (29 for 30 drop-frame)
    // and ticks a frame.
    bool smpte = false;
    int ticksPerQuarter = 0;
    int framesPerSecond = 0;
    int ticksPerFrame = 0;

    std::string title; // the first track's first sequence or track name
    std::string copyright;
    std::vector<std::string> texts; // text events, in time order, each cut to maxTextBytes
    std::uint64_t textEvents = 0;
    struct TrackName {
        int track = 0;
        std::string name;
    };
    std::vector<TrackName> trackNames; // each named track's first name, in track order

    // Beats a minute: in effect at the start (120 when the song sets none then), and the range
    // over the song.
    double firstBpm = 120;
    double minBpm = 120;
    double maxBpm = 120;
    struct Tempo {
        double seconds = 0;
        double bpm = 120;
    };
    std::vector<Tempo> tempos; // the first changes
    std::uint64_t tempoEvents = 0;
    struct TimeSignature {
        double seconds = 0;
        int numerator = 4;
        int denominator = 4;
    };
    std::vector<TimeSignature> timeSignatures;
    std::uint64_t timeSignatureEvents = 0;
    struct KeySignature {
        double seconds = 0;
        int sharps = 0; // negative for flats
        bool minor = false;
    };
    std::vector<KeySignature> keySignatures;
    std::uint64_t keySignatureEvents = 0;

    double seconds = 0;
    std::uint64_t notes = 0; // note-ons of non-zero velocity

    struct Program {
        int bankMsb = -1; // -1: no bank select given before it
        int bankLsb = -1;
        int program = 0;
        // False for the General MIDI default, used by notes before any program change.
        bool given = true;
        double seconds = 0;    // first chosen
        const char* name = ""; // General MIDI program or drum kit name, in English
    };
    struct Channel {
        std::uint64_t notes = 0;
        std::uint64_t programChanges = 0;
        std::vector<Program> programs; // each distinct choice once, in the order first chosen
    };
    std::array<Channel, 16> channels;
};

// The length of a bar at `seconds` of the song, from the time signature and tempo in effect
// there as far as the lists go (4/4 at 120 beats a minute before any).
double barSecondsAt(const SongDetails& details, double seconds);

// Gathers the details from a song's events, in time order.
class DetailsReader {
  public:
    DetailsReader(std::span<const std::uint8_t> file, const SongLayout& layout);
    void event(const SongEvent& event);
    SongDetails finish(double seconds);

  private:
    void meta(const SongEvent& event);
    void channel(const SongEvent& event);

    std::span<const std::uint8_t> file_;
    SongDetails details_;
    bool titled_ = false;
    bool copyrighted_ = false;
    bool rangeStarted_ = false; // a tempo after the start was seen
    std::vector<bool> trackNamed_;
    std::string raw_;
    std::array<int, 16> bankMsb_{};
    std::array<int, 16> bankLsb_{};
};

} // namespace sonvero
