/*
 * Plays a song's events into a sink, each at its place within the rendered audio, and jumps to
 * another point by working out the channel settings there. A fill first takes over a seek that has
 * been read and sends its set-up messages, then applies any new shaping, collects the events due
 * in the block and alternates between rendering and sending. A seek reads with a cursor of its
 * own, so playback can go on until finishSeek swaps that cursor in. The keys notes really sound on
 * are remembered, so that their ends match after a transposition. File reads run inside
 * guardedRead, whose failure ends the playback.
 */
#include "playback/song/scheduler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace sonvero {

namespace {

constexpr int channels = 16;
constexpr int keys = 128;
// The most events read for one frame of a block: a burst of millions of events at one tick is
// spread over the blocks that follow (late) rather than holding one block for seconds.
constexpr std::int64_t maxEventsPerFrame = 16;

constexpr std::uint8_t ccBankMsb = 0;
constexpr std::uint8_t ccBankLsb = 32;
constexpr std::uint8_t ccDataEntryMsb = 6;
constexpr std::uint8_t ccDataEntryLsb = 38;
constexpr std::uint8_t ccNrpnLsb = 98;
constexpr std::uint8_t ccNrpnMsb = 99;
constexpr std::uint8_t ccRpnLsb = 100;
constexpr std::uint8_t ccRpnMsb = 101;
constexpr std::uint8_t ccAllSoundOff = 120;
constexpr std::uint8_t ccResetControllers = 121;
constexpr std::uint8_t firstModeMessage = 120;

// What a song has set on its channels by some point: enough to go on from there as if it had
// been played through.
class ChannelState {
  public:
    // -1 stands for "not set by the song", since 0 is a real controller value; messages() sends
    // only what was set.
    ChannelState() {
        for (auto& c : channels_)
            c.controllers.fill(-1);
    }

    // Keeps the last value of each setting. Notes and key pressure fall through to the default, so
    // notes held across the seek target are not struck again.
    void apply(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        Channel& c = channels_[status & 0x0F];
        switch (status & 0xF0) {
        case 0xB0:
            // Mode messages are not kept as settings; messages() stops its controller loop at the
            // same number.
            if (data1 >= firstModeMessage)
                break;
            c.controllers[data1] = data2;
            // Registered parameter 0/0 is the pitch bend range. Controllers 101 = 0 and 100 = 0
            // select it, and from then on data entries are its value; a 98 or 99 selects something
            // else and ends that.
            if (data1 == ccRpnMsb || data1 == ccRpnLsb || data1 == ccNrpnMsb || data1 == ccNrpnLsb)
                c.bendRangeSelected = c.controllers[ccRpnMsb] == 0 &&
                                      c.controllers[ccRpnLsb] == 0 && data1 != ccNrpnMsb &&
                                      data1 != ccNrpnLsb;
            if (c.bendRangeSelected && data1 == ccDataEntryMsb)
                c.bendRange = data2;
            if (c.bendRangeSelected && data1 == ccDataEntryLsb)
                c.bendRangeCents = data2;
            break;
        case 0xC0:
            c.program = data1;
            break;
        case 0xD0:
            c.pressure = data1;
            break;
        case 0xE0:
            // The low seven bits come first: data bytes 0 and 64 make 64 << 7 = 8192, the centre.
            // messages() splits the value the same way.
            c.bend = data1 | (data2 << 7);
            break;
        default:
            break;
        }
    }

    // The messages that put a silenced synthesizer's channels in this state.
    void messages(std::vector<std::array<std::uint8_t, 3>>& out) const {
        for (int i = 0; i < channels; ++i) {
            const Channel& c = channels_[static_cast<std::size_t>(i)];
            const auto cc = [&](int number, int value) {
                out.push_back({static_cast<std::uint8_t>(0xB0 | i),
                               static_cast<std::uint8_t>(number),
                               static_cast<std::uint8_t>(value)});
            };
            // Both go before the settings below, because a reset sent later would undo
            // controllers, pressure and pitch bend just set.
            cc(ccAllSoundOff, 0);
            cc(ccResetControllers, 0);
            // The bank has to precede the program change, which picks its sound from the bank
            // selected at that moment.
            for (std::uint8_t number : {ccBankMsb, ccBankLsb})
                if (c.controllers[number] >= 0)
                    cc(number, c.controllers[number]);
            if (c.program >= 0)
                out.push_back(
                    {static_cast<std::uint8_t>(0xC0 | i), static_cast<std::uint8_t>(c.program), 0});
            // The parameter is selected again before its value is sent, as a data entry goes to
            // whichever parameter is selected.
            if (c.bendRange >= 0) {
                cc(ccRpnMsb, 0);
                cc(ccRpnLsb, 0);
                cc(ccDataEntryMsb, c.bendRange);
                if (c.bendRangeCents >= 0)
                    cc(ccDataEntryLsb, c.bendRangeCents);
            }
            for (int number = 0; number < firstModeMessage; ++number) {
                // The banks have gone out with the program. Data entries are held back because
                // here they would write to whatever parameter happens to be selected.
                const bool parameter = number == ccBankMsb || number == ccBankLsb ||
                                       number == ccDataEntryMsb || number == ccDataEntryLsb;
                if (!parameter && c.controllers[static_cast<std::size_t>(number)] >= 0)
                    cc(number, c.controllers[static_cast<std::size_t>(number)]);
            }
            if (c.pressure >= 0)
                out.push_back({static_cast<std::uint8_t>(0xD0 | i),
                               static_cast<std::uint8_t>(c.pressure), 0});
            if (c.bend >= 0)
                out.push_back({static_cast<std::uint8_t>(0xE0 | i),
                               static_cast<std::uint8_t>(c.bend & 0x7F),
                               static_cast<std::uint8_t>(c.bend >> 7)});
        }
    }

  private:
    struct Channel {
        std::array<int, 128> controllers{};
        int program = -1;
        int pressure = -1;
        int bend = -1;
        bool bendRangeSelected = false;
        int bendRange = -1;
        int bendRangeCents = -1;
    };
    std::array<Channel, channels> channels_;
};

} // namespace

// A seek being read. Its own cursor leaves cursor_ free for fill() meanwhile; `read` says that no
// reading is left to do, whether the target was reached or the file failed.
struct Scheduler::PendingSeek {
    std::unique_ptr<SongCursor> cursor;
    ChannelState state;
    double seconds = 0;
    // The first frame to be played: events on it or after it are left to fill().
    std::int64_t target = 0;
    // The last event's frame read: the song's end once all are read.
    std::int64_t reached = 0;
    bool rewound = false;
    bool read = false;
    bool failed = false;
};

Scheduler::Scheduler(std::shared_ptr<const SongFile> file, SongLayout layout, double sampleRate,
                     Thinning thinning)
    : file_(std::move(file)), layout_(std::move(layout)),
      cursor_(std::make_unique<SongCursor>(*file_, layout_)), sampleRate_(sampleRate),
      thinning_(thinning), struck_(channels * keys, 0) {
    // sounding_ has no initializer of its own, and 0 would mean a note sounding on key 0. The
    // zeros in struck_ are harmless at the start, as block_ is raised to 1 before the first event
    // is sent.
    sounding_.fill(-1);
}

// Defined here because destroying pending_ needs the complete PendingSeek type, which the header
// only declares.
Scheduler::~Scheduler() = default;

// Rounds to the nearest frame: 0.5 s at 44100 Hz is frame 22050. The negated comparison also sends
// NaN to 0.
std::int64_t Scheduler::frameOf(double seconds) const {
    // Event times past the clamp (a tempo map of absurd lengths) all land on its last frame.
    if (!(seconds > 0))
        return 0;
    return std::llround(std::min(seconds, maxSeekSeconds) * sampleRate_);
}

bool Scheduler::collect(std::int64_t end) {
    return guardedRead(*file_, [&] {
        if (!started_) {
            cursor_->rewind();
            started_ = true;
        }
        const auto bytes = file_->bytes();
        SongEvent event;
        // A block of 256 song frames reads up to 16 * 256 = 4096 events. The minimum of one frame
        // lets events left over from a burst drain even when a slow tempo makes the block cover no
        // whole song frame.
        const std::int64_t most = maxEventsPerFrame * std::max<std::int64_t>(1, end - position_);
        // The time is looked at before the event is taken, so an event at `end` stays in the
        // cursor for the next block.
        for (std::int64_t count = 0;
             count < most && !cursor_->done() && frameOf(cursor_->nextSeconds()) < end; ++count) {
            if (!cursor_->next(event))
                break;
            const std::int64_t frame = frameOf(event.seconds);
            if (event.kind == EventKind::Channel) {
                due_.push_back({frame, event.kind, event.status, event.data1, event.data2, 0, 0});
            } else if (event.kind == EventKind::Sysex && event.size <= longestSysex_) {
                // Copied: the synthesizer must never read the mapping, whose reads may fail.
                const auto offset = static_cast<std::uint32_t>(sysexBytes_.size());
                auto message = bytes.subspan(event.payload, event.size);
                if (!message.empty() && message.back() == 0xF7)
                    message = message.first(message.size() - 1);
                // This may move the buffer as it grows, which is why Due keeps an offset and not a
                // pointer.
                sysexBytes_.insert(sysexBytes_.end(), message.begin(), message.end());
                due_.push_back({frame, event.kind, 0, 0, 0, offset,
                                static_cast<std::uint32_t>(message.size())});
            }
        }
    });
}

// Drum keys choose instruments, not pitches, so they stay put. Elsewhere key 126 with a
// transposition of 2 would be 128, outside the range, and gives -1.
int Scheduler::shifted(int channel, int key) const {
    if (channel == SongShaping::drumChannel)
        return key;
    const int to = key + shaping_.transpose;
    return to >= 0 && to < keys ? to : -1;
}

// Key 60 struck at a transposition of 2 sounds as 62, and its end goes to 62 even if the
// transposition is 0 by then. The status is passed on as it came, so a note-on of velocity 0 stays
// one.
void Scheduler::sendNoteOff(EventSink& sink, std::uint8_t status, std::uint8_t key,
                            std::uint8_t velocity) {
    const int channel = status & 0x0F;
    auto& sounding = sounding_[static_cast<std::size_t>(channel * keys + key)];
    // Untracked on a silenced channel: its notes were cut already, nothing is left to end.
    if (sounding < 0 && !shaping_.audible(channel))
        return;
    // Untracked (cut since, or never struck): the current key, as harmless as before.
    const int to = sounding >= 0 ? sounding : shifted(channel, key);
    sounding = -1;
    if (to >= 0)
        sink.channelMessage(status, static_cast<std::uint8_t>(to), velocity);
}

void Scheduler::applyShaping(EventSink& sink) {
    if (next_ == shaping_)
        return;
    // Compares the old shaping with the new to find channels that were heard until now, so
    // shaping_ may be replaced only after the loop. Forgetting their keys lets sendNoteOff drop
    // the note-offs that follow while the channel is silent.
    for (int channel = 0; channel < channels; ++channel) {
        if (!shaping_.audible(channel) || next_.audible(channel))
            continue;
        // Falls silent at once; controllers and programs are left as the song set them.
        sink.channelSilenced(channel);
        std::fill_n(sounding_.begin() + channel * keys, keys, std::int8_t{-1});
    }
    shaping_ = next_;
    ++shapingsApplied_;
}

void Scheduler::send(EventSink& sink, const Due& event, double load, int voices, int polyphony) {
    if (event.kind == EventKind::Sysex) {
        sink.sysex(std::span(sysexBytes_).subspan(event.offset, event.size));
        return;
    }
    const int kind = event.status & 0xF0;
    const int channel = event.status & 0x0F;
    // Velocity 0 ends a note. Handling it ahead of the note-on path keeps such events from being
    // counted or thinned, which could leave a note hanging.
    if (kind == 0x80 || (kind == 0x90 && event.data2 == 0)) {
        sendNoteOff(sink, event.status, event.data1, event.data2);
        return;
    }
    // Key pressure follows its note to the key it was struck on, as note-offs do.
    if (kind == 0xA0) {
        const int tracked = sounding_[static_cast<std::size_t>(channel * keys + event.data1)];
        const int to = tracked >= 0 ? tracked : shifted(channel, event.data1);
        if (to >= 0 && shaping_.audible(channel))
            sink.channelMessage(event.status, static_cast<std::uint8_t>(to), event.data2);
        return;
    }
    const bool noteOn = kind == 0x90;
    if (noteOn && !shaping_.audible(channel))
        return;
    if (noteOn) {
        ++count_.noteOns;
        if (load >= thinning_.from) {
            auto& struck =
                struck_[static_cast<std::size_t>((event.status & 0x0F) * keys + event.data1)];
            // Marks are block numbers, so nothing has to be cleared between blocks: an older
            // number simply no longer matches.
            const bool repeated = struck == block_;
            struck = block_;
            // With the default settings a load of 0.875 is halfway from 0.75 to 1.0, so the
            // threshold is 40 + 0.5 * 60 = 70. When crowded, velocity 69 is dropped and 70 still
            // plays.
            const double strength =
                std::clamp((load - thinning_.from) / (thinning_.full - thinning_.from), 0.0, 1.0);
            const int quiet =
                thinning_.quietAtFrom +
                static_cast<int>(strength * (thinning_.quietAtFull - thinning_.quietAtFrom));
            // A polyphony of 0 turns the voice test off, leaving the load alone to decide. With
            // 256 voices and a share of 0.9 the limit is 230.4, reached at 231.
            const bool crowded =
                load >= thinning_.full ||
                (polyphony > 0 && voices >= thinning_.voicesNearlyTaken * polyphony);
            if (repeated || (crowded && event.data2 < quiet)) {
                ++count_.thinned;
                return;
            }
        }
        const int to = shifted(channel, event.data1);
        if (to < 0)
            return; // transposed out of range: its note-off finds nothing sounding either
        auto& sounding = sounding_[static_cast<std::size_t>(channel * keys + event.data1)];
        // Struck again on another key since a transposition: the old key ends first.
        if (sounding >= 0 && sounding != to)
            sink.channelMessage(static_cast<std::uint8_t>(0x80 | channel),
                                static_cast<std::uint8_t>(sounding), 0);
        // Stored under the song's key, not the sounding one, because the later note-off names the
        // song's key.
        sounding = static_cast<std::int8_t>(to);
        sink.channelMessage(event.status, static_cast<std::uint8_t>(to), event.data2);
        return;
    }
    sink.channelMessage(event.status, event.data1, event.data2);
}

void Scheduler::fill(EventSink& sink, float* out, int frames, double load) {
    if (pending_ != nullptr && pending_->read)
        finishSeek(); // between two blocks: the channels are set up again first
    // These bypass send(), so silenced channels are set up too and neither thinning nor
    // transposition touches them.
    for (const auto& message : chase_)
        sink.channelMessage(message[0], message[1], message[2]);
    if (!chase_.empty()) {
        sink.settle(); // the chase cut every note: the notes at the new place need voices
        sounding_.fill(-1);
    }
    chase_.clear();
    // Has to run before the rate is read, so that a new tempo covers the whole block.
    applyShaping(sink);
    // The song's own frames this block covers; at 100 % exactly the block's.
    const double rate = shaping_.rate();
    // Where the block starts in the song's time: past position_ by a fraction of a frame.
    const double start = carry_;
    // Whole song frames move the position and the rest is carried, so rounding does not pile up.
    // Three frames at rate 1.5 span 4.5: step 4, carry 0.5; the next three span 5.0: step 5, carry
    // 0. That makes 9 song frames for 6 rendered.
    const double span = start + frames * rate;
    const auto step = static_cast<std::int64_t>(span);
    carry_ = span - static_cast<double>(step);
    const std::int64_t end = position_ + step;
    due_.clear();
    sysexBytes_.clear();
    // Once finished_ is set, which a failure also does, the file is not read again until a seek
    // resets it.
    if (!finished_ && !collect(end)) {
        failed_ = true;
        due_.clear(); // what was read of this block before the failure is dropped with it
    }
    ++block_;
    // Asked once a block: under load, a call into the synthesizer per event would add to it.
    const bool thinning = load >= thinning_.from;
    const int polyphony = thinning ? sink.polyphony() : 0;
    const int voices = thinning ? sink.activeVoices() : 0;
    int done = 0;
    for (const Due& event : due_) {
        // Turns song frames into output frames: at rate 2, an event 100 song frames in falls 50
        // frames into the block. At the normal tempo with no carry, whole numbers keep it exact.
        const std::int64_t offset =
            rate == 1.0 && start == 0.0
                ? event.frame - position_
                : std::llround((static_cast<double>(event.frame - position_) - start) / rate);
        // Late events have negative offsets and go out at once, and the lower bound `done` keeps
        // the order. Rounding can reach the block's end: at rate 2 with 3 frames, song frame 5
        // gives 2.5, rounded to 3, and is sent after the last rendered frame.
        const int at = static_cast<int>(std::clamp<std::int64_t>(offset, done, frames));
        if (at > done) {
            sink.render(out + 2 * done, at - done);
            done = at;
        }
        send(sink, event, load, voices, polyphony);
    }
    if (done < frames)
        sink.render(out + 2 * done, frames - done);
    position_ = end;
    // What was read has been sent by now, so a cursor with no more events means the end. The
    // position still advances if filling goes on after that.
    finished_ = finished_ || failed_ || cursor_->done();
}

// After a burst was spread over blocks, the frame returned can lie before position(), as the
// waiting events are late.
std::optional<std::int64_t> Scheduler::nextSendFrame() const {
    if (!started_ || !chase_.empty() || seekRead() || !(next_ == shaping_))
        return position_;
    if (finished_ || cursor_->done())
        return std::nullopt;
    return frameOf(cursor_->nextSeconds());
}

void Scheduler::beginSeek(double seconds) {
    auto pending = std::make_unique<PendingSeek>();
    pending->cursor = std::make_unique<SongCursor>(*file_, layout_);
    // NaN is tested apart because its comparisons are false, so the clamp would pass it through.
    pending->seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, maxSeekSeconds);
    pending->target = frameOf(pending->seconds);
    // Assigned last, so an earlier seek stays in place if building the new one throws.
    pending_ = std::move(pending);
}

bool Scheduler::seekRead() const {
    return pending_ != nullptr && pending_->read;
}

double Scheduler::seekTarget() const {
    return pending_ != nullptr ? pending_->seconds : seconds();
}

// Stops after `events` events with the cursor where it is, and the next call goes on from there.
// Sysex messages are read past and not kept.
bool Scheduler::stepSeek(std::size_t events) {
    if (pending_ == nullptr || pending_->read)
        return true;
    PendingSeek& seek = *pending_;
    SongCursor& cursor = *seek.cursor;
    const bool read = guardedRead(*file_, [&] {
        if (!seek.rewound) {
            cursor.rewind();
            seek.rewound = true;
        }
        SongEvent event;
        for (std::size_t count = 0; count < events; ++count) {
            // Looks ahead without taking the event, so the cursor stops in front of the first one
            // due at the target. A program change exactly on that frame is played by fill() and is
            // not part of the chase.
            if (cursor.done() || frameOf(cursor.nextSeconds()) >= seek.target ||
                !cursor.next(event)) {
                seek.read = true;
                return;
            }
            seek.reached = frameOf(event.seconds);
            if (event.kind == EventKind::Channel)
                seek.state.apply(event.status, event.data1, event.data2);
        }
    });
    // A failure also counts as read through; otherwise callers that step until true would loop
    // forever.
    if (!read)
        seek.read = seek.failed = true;
    return seek.read;
}

// Moving pending_ out ends seeking(). The cursor was already rewound by stepSeek, and started_
// must say so, or collect() would send it back to the song's start.
void Scheduler::finishSeek() {
    const std::unique_ptr<PendingSeek> seek = std::move(pending_);
    cursor_ = std::move(seek->cursor);
    started_ = true;
    // Drops the messages of an earlier seek that no fill has sent yet; only the latest place
    // matters.
    chase_.clear();
    seek->state.messages(chase_);
    // A target past the song's end stops there.
    position_ =
        !seek->failed && cursor_->done() ? std::min(seek->target, seek->reached) : seek->target;
    // Taken from the new seek alone, so a successful one lets playback go on after the end or
    // after an earlier failure.
    failed_ = seek->failed;
    finished_ = failed_ || cursor_->done();
    carry_ = 0;
}

// Sends nothing itself: the set-up messages wait in chase_ for the next fill, and a seek under way
// is discarded.
void Scheduler::seek(double seconds) {
    beginSeek(seconds);
    while (!stepSeek(std::numeric_limits<std::size_t>::max())) {
    }
    finishSeek();
}

} // namespace sonvero
