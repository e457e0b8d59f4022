#pragma once

#include "playback/song/midi_file.h"
#include "playback/song/shaping.h"
#include "playback/song/song_cursor.h"
#include "playback/song/song_file.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace sonvero {

// Where a song's events go and its sound comes from: the synthesizer, or a test's log.
class EventSink {
  public:
    virtual ~EventSink() = default;
    virtual void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) = 0;
    // A sysex message without its F0 (nor a closing F7).
    virtual void sysex(std::span<const std::uint8_t> message) = 0;
    // Renders `frames` interleaved stereo frames into `out`.
    virtual void render(float* out, int frames) = 0;
    // Lets the voices of notes just cut come free before the next note-ons ask for voices.
    virtual void settle() {}
    // The shaping silenced `channel`: cut at once with All Sound Off unless the sink knows better.
    virtual void channelSilenced(int channel) {
        channelMessage(static_cast<std::uint8_t>(0xB0 | channel), 120, 0);
    }
    // Voices sounding, and the most there may be.
    virtual int activeVoices() { return 0; }
    virtual int polyphony() { return 0; }
};

// When rendering falls behind, note-ons that would only steal voices are left out: a note-on
// of a key struck already on the same channel in the same block, and, once the voices are
// nearly all taken or the rendering takes as long as the sound lasts, a quiet note-on. The
// quiet threshold climbs with the load. Note-offs, controllers, programs, pitch bends, sysex
// and tempo always go through.
struct Thinning {
    // Rendering time over sound time at which thinning starts, and at which it is strongest.
    double from = 0.75;
    double full = 1.0;
    // Velocities below this are quiet: at `from`, and at `full` and above.
    int quietAtFrom = 40;
    int quietAtFull = 100;
    // Share of the polyphony in use that counts as nearly all taken.
    double voicesNearlyTaken = 0.9;
};

struct ThinningCount {
    std::uint64_t noteOns = 0;
    std::uint64_t thinned = 0;
};

// Plays one song into a sink: each event at its own frame inside a render block (the block is
// rendered up to the event, the event sent, and so on), shaped as setShaping() asked. Only one
// thread may use it at a time.
class Scheduler {
  public:
    Scheduler(std::shared_ptr<const SongFile> file, SongLayout layout, double sampleRate,
              Thinning thinning = {});
    ~Scheduler();
    Scheduler(const Scheduler&) = delete;
    Scheduler& operator=(const Scheduler&) = delete;

    // Renders the next `frames` frames into `out`, with the events due in them. `load` is how
    // long rendering has lately taken over how long its sound lasts.
    void fill(EventSink& sink, float* out, int frames, double load = 0);
    // Every event has been sent, or the file failed while read.
    bool finished() const { return finished_; }
    // The song frame of the next thing a fill would send: an event, or at once (position()) when
    // the song has not started, a seek's chase or a shaping waits; nullopt once none is left.
    std::optional<std::int64_t> nextSendFrame() const;
    // True when the song's file failed while read (cut short, its drive gone).
    bool failed() const { return failed_; }
    // Frames of the song's own time played since the start (or since the point sought): at
    // another tempo than 100 % they differ from the frames rendered.
    std::int64_t position() const { return position_; }
    // Seconds of the song's own time, as its length counts them.
    double seconds() const { return static_cast<double>(position_) / sampleRate_; }
    // Plays on shaped so from the next fill on: at its first frame, the channels that fall
    // silent have their notes cut (their controllers and programs still go through, so that
    // they sound right again once heard), and the tempo and transposition change. A note
    // struck before a transposition ends on the key it sounds. Allocates nothing.
    void setShaping(const SongShaping& shaping) { next_ = shaping.clamped(); }
    const SongShaping& shaping() const { return next_; }
    // How many shapings a fill has taken so far.
    std::uint64_t shapingsApplied() const { return shapingsApplied_; }
    // Goes on from `seconds`: the next fill first silences every channel, then sets each one's
    // program, controllers and pitch bend as the song had set them by then; the tempo map is
    // followed to that point too. Reads the song up to there at once.
    void seek(double seconds);
    // The same, read a slice at a time by stepSeek() while fill() goes on where it was; the
    // first fill after the last slice goes on from `seconds`. A newer seek replaces one under
    // way. Targets are clamped to [0, maxSeekSeconds]; NaN counts as 0.
    void beginSeek(double seconds);
    // Reads up to `events` more events of the seek under way; true once nothing is left to read
    // (or no seek is under way).
    bool stepSeek(std::size_t events);
    // A seek was begun and fill() has not gone on from its target yet.
    bool seeking() const { return pending_ != nullptr; }
    // The seek under way has been read through: the next fill goes on from its target.
    bool seekRead() const;
    // Where the seek under way goes, in seconds; only while seeking().
    double seekTarget() const;
    static constexpr double maxSeekSeconds = 1e9;
    const ThinningCount& thinningCount() const { return count_; }
    // Longer sysex messages are left out; the synthesizer acts on short ones only, a port
    // takes long ones too.
    void setLongestSysex(std::uint32_t bytes) { longestSysex_ = bytes; }

  private:
    struct PendingSeek;
    struct Due {
        std::int64_t frame;
        EventKind kind;
        std::uint8_t status;
        std::uint8_t data1;
        std::uint8_t data2;
        // Sysex: where its bytes are in sysexBytes_.
        std::uint32_t offset;
        std::uint32_t size;
    };
    // Reads the events due before `end` into due_; false when the file failed.
    bool collect(std::int64_t end);
    void send(EventSink& sink, const Due& event, double load, int voices, int polyphony);
    // A note-off (or note-on of velocity 0) on the key its note-on sounded.
    void sendNoteOff(EventSink& sink, std::uint8_t status, std::uint8_t key, std::uint8_t velocity);
    // The key a song's key sounds on, -1 when transposed out of range.
    int shifted(int channel, int key) const;
    // Takes the shaping asked for at the start of a block.
    void applyShaping(EventSink& sink);
    std::int64_t frameOf(double seconds) const;
    // Goes on from the seek once it has been read through.
    void finishSeek();

    std::shared_ptr<const SongFile> file_;
    SongLayout layout_;
    // Swapped for the seek's own once it has been read through.
    std::unique_ptr<SongCursor> cursor_;
    std::unique_ptr<PendingSeek> pending_;
    double sampleRate_;
    Thinning thinning_;
    std::int64_t position_ = 0;
    bool started_ = false;
    bool finished_ = false;
    bool failed_ = false;
    std::vector<Due> due_;
    std::vector<std::uint8_t> sysexBytes_;
    // Messages that set the channels up after a seek, sent before anything else.
    std::vector<std::array<std::uint8_t, 3>> chase_;
    // Per channel and key, the block in which it was last struck.
    std::vector<std::uint32_t> struck_;
    std::uint32_t block_ = 0;
    ThinningCount count_;
    std::uint32_t longestSysex_ = 4096;
    SongShaping shaping_;
    SongShaping next_;
    std::uint64_t shapingsApplied_ = 0;
    // Per channel and song key, the key its sounding note was struck on; -1 when none sounds.
    std::array<std::int8_t, 16 * 128> sounding_;
    // The fraction of a song frame carried over to the next block at a tempo other than 100 %.
    double carry_ = 0;
};

} // namespace sonvero
