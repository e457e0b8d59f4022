/*
 * Turns a song into MIDI messages sent to a port at their times. The controlling thread leaves its
 * wishes (stop_, paused_, seekTo_, shaping_) under mutex_ and notifies wake_; run(), on the timing
 * thread, takes them up between its steps. There the scheduler fills a TimedSink with messages
 * stamped by frame, and run() waits for a stamp, sends the message and reports it to Sounding,
 * which remembers what may need silencing. Positions are worked out from an anchor that run()
 * moves as it reads, so asking for one does not wait for a read.
 */
#include "playback/ports/port_player.h"

#include "playback/song/scheduler.h"
#include "playback/song/song_cursor.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cmath>
#include <ctime>
#include <span>
#include <vector>

namespace sonvero {

namespace {

constexpr int channels = 16;
constexpr int keys = 128;
// Events looked at for a song's own reset before giving up: resets come first.
constexpr int resetSearchEvents = 2000;
// Whole, with F0 and F7, because run() gives it straight to the port and not through TimedSink,
// which adds those two bytes.
constexpr std::array<std::uint8_t, 6> gmSystemOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};
constexpr std::uint8_t ccAllNotesOff = 123;
constexpr std::uint8_t ccResetControllers = 121;

// A sysex (after its F0) that resets the receiver: GM or GM2 System On, the GS reset or the
// Sound Canvas's mode set, XG System On.
bool isReset(std::span<const std::uint8_t> m) {
    // Past the end it gives -1, which matches none of the patterns below, so a short sysex needs
    // no length check of its own.
    const auto at = [&](std::size_t i) { return i < m.size() ? int(m[i]) : -1; };
    if (at(0) == 0x7E && at(2) == 0x09 && (at(3) == 0x01 || at(3) == 0x03))
        return true;
    // Byte 1, the device number, is left out of the comparison, so a reset for any device counts;
    // the same goes for the test above.
    if (at(0) == 0x41 && at(2) == 0x42 && at(3) == 0x12 &&
        ((at(4) == 0x40 && at(5) == 0x00 && at(6) == 0x7F) ||
         (at(4) == 0x00 && at(5) == 0x00 && at(6) == 0x7F)))
        return true;
    // The low half of byte 1 is the device number: 0x10 to 0x1F all pass.
    return at(0) == 0x43 && (at(1) & 0xF0) == 0x10 && at(2) == 0x4C && at(3) == 0x00 &&
           at(4) == 0x00 && at(5) == 0x7E && at(6) == 0x00;
}

// Program Change and Channel Pressure carry one data byte, the other channel messages two: 0xC5
// gives 2, 0x95 gives 3.
std::size_t channelMessageSize(std::uint8_t status) {
    const int kind = status & 0xF0;
    return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
}

// The scheduler's messages of one block, each with its frame, and the channels the shaping
// silenced there.
class TimedSink : public EventSink {
  public:
    // The bytes are named by offset and not by pointer, since bytes_ may move as it grows while a
    // block is being collected.
    struct Message {
        std::int64_t frame;
        std::uint32_t offset;
        std::uint32_t size;
        int silenced; // the channel silenced, or -1 for a message
    };
    // Drops what was not taken yet, so a new block is begun once the sink is empty or its messages
    // are no longer wanted.
    void startBlock(std::int64_t frame) {
        at_ = frame;
        messages_.clear();
        bytes_.clear();
        next_ = 0;
    }
    void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) override {
        const std::array<std::uint8_t, 3> message = {status, data1, data2};
        add(std::span(message).first(channelMessageSize(status)));
    }
    // The port takes whole messages, so F0 and F7 are put around the bytes and counted in the
    // size: 4 bytes are stored as 6.
    void sysex(std::span<const std::uint8_t> message) override {
        const auto offset = static_cast<std::uint32_t>(bytes_.size());
        bytes_.push_back(0xF0);
        bytes_.insert(bytes_.end(), message.begin(), message.end());
        bytes_.push_back(0xF7);
        messages_.push_back({at_, offset, static_cast<std::uint32_t>(bytes_.size() - offset), -1});
    }
    void channelSilenced(int channel) override { messages_.push_back({at_, 0, 0, channel}); }
    // Writes no sound; the frames asked for move the clock. After a block started at 1000 and a
    // render of 300 frames, the next message is stamped 1300.
    void render(float*, int frames) override { at_ += frames; }

    bool empty() const { return next_ >= messages_.size(); }
    std::int64_t nextFrame() const { return messages_[next_].frame; }
    // The next message's bytes, empty when it is a channel silenced.
    std::span<const std::uint8_t> take(int& silenced) {
        // Needs empty() to be false. The span returned points into bytes_, so it must be used
        // before the sink is filled or cleared again.
        const Message& m = messages_[next_++];
        silenced = m.silenced;
        return std::span(bytes_).subspan(m.offset, m.size);
    }
    void clear() { startBlock(at_); }

  private:
    void add(std::span<const std::uint8_t> message) {
        const auto offset = static_cast<std::uint32_t>(bytes_.size());
        bytes_.insert(bytes_.end(), message.begin(), message.end());
        messages_.push_back({at_, offset, static_cast<std::uint32_t>(message.size()), -1});
    }
    std::int64_t at_ = 0;
    std::vector<Message> messages_;
    std::vector<std::uint8_t> bytes_;
    std::size_t next_ = 0;
};

// What the port has sounding and which channels were used, to leave nothing hanging.
class Sounding {
  public:
    void sent(std::span<const std::uint8_t> message) {
        // System messages belong to no channel: their low four bits are not a channel number.
        if (message.empty() || message[0] >= 0xF0)
            return;
        const int channel = message[0] & 0x0F;
        used_[static_cast<std::size_t>(channel)] = true;
        const int kind = message[0] & 0xF0;
        if ((kind != 0x90 && kind != 0x80) || message.size() < 3)
            return;
        // A count and not a flag, as a key can be struck again before it is released. Channel 2,
        // key 60 is at 2 * 128 + 60 = 316.
        int& count = notes_[static_cast<std::size_t>(channel * keys + (message[1] & 0x7F))];
        // A note-on with velocity 0 is a note-off by the MIDI standard and takes the other branch.
        if (kind == 0x90 && message[2] > 0)
            ++count;
        else if (count > 0)
            --count;
    }
    // Note-offs for what sounds on `channel`, then All Notes Off there; its controllers stay.
    template <typename Send> void silenceChannel(int channel, Send send) {
        for (int key = 0; key < keys; ++key)
            for (int& count = notes_[static_cast<std::size_t>(channel * keys + key)]; count > 0;
                 --count)
                send(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0x80 | channel),
                                                 static_cast<std::uint8_t>(key), 0});
        send(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0xB0 | channel), ccAllNotesOff,
                                         0});
    }
    // Note-offs for what sounds, then All Notes Off and Reset All Controllers on each channel
    // used; forgets both.
    template <typename Send> void silence(Send send) {
        for (int channel = 0; channel < channels; ++channel)
            for (int key = 0; key < keys; ++key)
                for (int& count = notes_[static_cast<std::size_t>(channel * keys + key)]; count > 0;
                     --count)
                    send(std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(0x80 | channel),
                                                     static_cast<std::uint8_t>(key), 0});
        for (int channel = 0; channel < channels; ++channel) {
            if (!used_[static_cast<std::size_t>(channel)])
                continue;
            const auto status = static_cast<std::uint8_t>(0xB0 | channel);
            send(std::array<std::uint8_t, 3>{status, ccAllNotesOff, 0});
            send(std::array<std::uint8_t, 3>{status, ccResetControllers, 0});
            // Cleared after the two sends, because run()'s send reports them to sent(), which
            // marks the channel used again.
            used_[static_cast<std::size_t>(channel)] = false;
        }
    }

  private:
    std::array<int, channels * keys> notes_{};
    std::array<bool, channels> used_{};
};

void sleepUntil(std::chrono::steady_clock::time_point when) {
    // steady_clock is CLOCK_MONOTONIC: the absolute time does not drift with wake-up delays.
    const auto since = when.time_since_epoch();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
    // Whole seconds and the nanoseconds left over: 5.25 s becomes 5 and 250000000.
    const timespec at{static_cast<time_t>(seconds.count()),
                      static_cast<long>((since - seconds).count())};
    // A signal ends the sleep early; as the time is absolute, the same call can be repeated
    // without working out what is left.
    while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
    }
}

} // namespace

bool startsWithOwnReset(const SongFile& file, const SongLayout& layout) {
    bool found = false;
    const bool read = guardedRead(file, [&] {
        SongCursor cursor(file, layout);
        cursor.rewind();
        SongEvent event;
        for (int count = 0; count < resetSearchEvents && cursor.next(event); ++count) {
            // The first note that sounds ends the search; a note-on with velocity 0 does not.
            if (event.kind == EventKind::Channel && (event.status & 0xF0) == 0x90 &&
                event.data2 > 0)
                return;
            if (event.kind == EventKind::Sysex &&
                isReset(file.bytes().subspan(event.payload, event.size))) {
                found = true;
                return;
            }
        }
    });
    // A read that failed part way counts as no reset, so the song gets GM System On.
    return read && found;
}

// All that one play() gives its timing thread. The thread holds it by reference, so it may be
// freed only after the join in stop().
struct PortPlayer::Song {
    // Two floats a frame: blocks of 20000 frames need 40000. run() never fills more than
    // blockFrames at once.
    Song(std::shared_ptr<const SongFile> file, SongLayout layout, const PortTiming& timing)
        : scheduler(std::move(file), std::move(layout), timing.rate),
          buffer(2 * static_cast<std::size_t>(timing.blockFrames)) {
        scheduler.setLongestSysex(timing.longestSysex);
    }
    Scheduler scheduler;
    TimedSink sink;
    Sounding sounding;
    std::vector<float> buffer; // the scheduler renders into it; nothing is written there
    bool ownReset = false;
    std::function<void()> ended;
};

PortPlayer::PortPlayer(MidiPort& port, PortTiming timing) : port_(port), timing_(timing) {}

PortPlayer::~PortPlayer() {
    stop();
}

void PortPlayer::play(std::shared_ptr<const SongFile> file, SongLayout layout,
                      std::function<void()> ended, const SongShaping& shaping) {
    stop();
    // Has to come before the next line, which moves the file and the layout away.
    const bool ownReset = startsWithOwnReset(*file, layout);
    auto song = std::make_unique<Song>(std::move(file), std::move(layout), timing_);
    song->ownReset = ownReset;
    song->ended = std::move(ended);
    song->scheduler.setShaping(shaping);
    std::lock_guard lock(mutex_);
    song_ = std::move(song);
    stop_ = paused_ = false;
    seekTo_.reset();
    running_ = true;
    shaping_ = shaping.clamped();
    // run() takes this as the origin of its clock, so it must be set before the thread starts.
    anchor_ = Clock::now();
    anchorSeconds_ = 0;
    rate_ = shaping_.rate();
    // The new thread first waits for mutex_, which is held until play() returns.
    thread_ = std::thread([this, song = song_.get()] { run(*song); });
}

void PortPlayer::join() {
    if (thread_.joinable())
        thread_.join();
}

void PortPlayer::stop() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    // Joined without the lock, which run() needs to leave its loop; song_ is freed only
    // afterwards.
    join();
    std::lock_guard lock(mutex_);
    song_.reset();
    running_ = paused_ = false;
    seekTo_.reset();
}

// A seek not carried out yet already counts as the place. Otherwise the time since the anchor is
// scaled: anchored at 10 s with rate 1.5, 2 s later gives 13 s. The anchor can lie a little in the
// future, hence the floor at 0.
double PortPlayer::positionNow() const {
    if (paused_)
        return pausedAt_;
    if (seekTo_)
        return *seekTo_;
    const double since = std::chrono::duration<double>(Clock::now() - anchor_).count();
    return std::max(0.0, anchorSeconds_ + since * rate_);
}

bool PortPlayer::pause() {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || paused_)
            return false;
        // Read before paused_ is set, or positionNow() would give back the place of an earlier
        // pause. It takes in a waiting seek as well, so seekTo_ can be dropped.
        pausedAt_ = positionNow();
        paused_ = true;
        seekTo_.reset();
    }
    wake_.notify_all();
    return true;
}

bool PortPlayer::resume() {
    {
        std::lock_guard lock(mutex_);
        if (!running_ || !paused_)
            return false;
        paused_ = false;
        seekTo_ = pausedAt_; // the chase sets the channels up again where the song was
    }
    wake_.notify_all();
    return true;
}

bool PortPlayer::seek(double seconds) {
    {
        std::lock_guard lock(mutex_);
        if (!running_)
            return false;
        // NaN would pass through clamp unchanged, so it is turned into the start of the song.
        seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, Scheduler::maxSeekSeconds);
        if (paused_)
            pausedAt_ = seconds;
        else
            seekTo_ = seconds;
    }
    wake_.notify_all();
    return true;
}

bool PortPlayer::shape(const SongShaping& shaping) {
    {
        std::lock_guard lock(mutex_);
        if (song_ == nullptr)
            return false;
        // Only stored: run() notices that it differs from the shaping applied. While paused it
        // waits for the seek that resume() asks for.
        shaping_ = shaping.clamped();
    }
    wake_.notify_all();
    return true;
}

std::optional<double> PortPlayer::position() const {
    std::lock_guard lock(mutex_);
    if (song_ == nullptr)
        return std::nullopt;
    return positionNow();
}

bool PortPlayer::playing() const {
    std::lock_guard lock(mutex_);
    return running_;
}

// One step a turn, with commands looked at first: stop, pause, seek, shaping, then reading and
// sending. The lock is held except while the scheduler reads or seeks, during the waits and in the
// final sleep, so whatever follows one of those goes back to the top to look at the commands
// again.
void PortPlayer::run(Song& song) {
    const auto send = [&](std::span<const std::uint8_t> message) {
        port_.send(message);
        song.sounding.sent(message);
    };
    const auto silence = [&] { song.sounding.silence(send); };
    Scheduler& scheduler = song.scheduler;
    TimedSink& sink = song.sink;
    bool ended = false;
    std::unique_lock lock(mutex_);
    // The heard time: `heard` frames filled since `origin`; the song's own frames run against
    // them at the shaping's rate.
    Clock::time_point origin = anchor_;
    std::int64_t heard = 0;
    SongShaping applied = shaping_;
    std::optional<std::int64_t> changedAt; // the heard frame a new shaping was seen at
    // Worked out from the origin each time, so rounding does not add up over a long song.
    const auto at = [&](double frames) {
        return origin + std::chrono::duration_cast<Clock::duration>(
                            std::chrono::duration<double>(frames / timing_.rate));
    };
    // The heard frame falling at `time`.
    const auto framesAt = [&](Clock::time_point time) {
        return static_cast<std::int64_t>(std::chrono::duration<double>(time - origin).count() *
                                         timing_.rate);
    };
    // Tells positionNow() that at heard frame `heard` the song stands at the scheduler's seconds;
    // due after each fill, seek or change of shaping.
    const auto anchor = [&] {
        anchor_ = at(static_cast<double>(heard));
        anchorSeconds_ = scheduler.seconds();
        rate_ = applied.rate();
    };
    // Called with the sink empty, as startBlock() drops its contents. The lock is let go so that
    // the controls do not wait while the file is read.
    const auto fill = [&](std::int64_t frames) {
        sink.startBlock(heard);
        lock.unlock();
        scheduler.fill(sink, song.buffer.data(), static_cast<int>(frames));
        lock.lock();
        heard += frames;
        anchor();
    };
    if (!song.ownReset)
        port_.send(gmSystemOn);
    while (!stop_) {
        if (paused_) {
            silence();
            // What was read but not sent is dropped; resume() asks for a seek, which reads the
            // song again from the place held.
            sink.clear();
            wake_.wait(lock, [&] { return stop_ || !paused_; });
            continue;
        }
        if (seekTo_) {
            const double seconds = *seekTo_;
            silence();
            lock.unlock();
            scheduler.seek(seconds);
            lock.lock();
            sink.clear();
            // Another seek or a pause may have come while the lock was free; then seekTo_ differs
            // and the next turn deals with the newer wish.
            if (seekTo_ == seconds) {
                seekTo_.reset();
                // The clock starts afresh once the seek is done, so the time it took does not make
                // the first messages late. changedAt counted from the old origin and is void.
                origin = Clock::now();
                heard = 0;
                applied = shaping_; // taken from the new place on
                changedAt.reset();
                scheduler.setShaping(applied);
                anchor();
            }
            continue;
        }
        if (!(shaping_ == applied)) {
            // The heard time passed until the change ran at the old shaping: the song is read up
            // to then with it (nothing is due there, or it would have been read already).
            if (!changedAt)
                changedAt = framesAt(Clock::now());
            // Caught up in blocks: with 50000 frames heard and a change seen at 90000, two fills
            // of 20000 come first. A message that turns up in the sink ends this early.
            if (sink.empty() && *changedAt > heard) {
                fill(std::min<std::int64_t>(*changedAt - heard, timing_.blockFrames));
                continue;
            }
            changedAt.reset();
            applied = shaping_;
            scheduler.setShaping(applied);
            anchor();
            continue;
        }
        if (sink.empty()) {
            // Looked at only with the sink empty, so the last messages are sent before the song
            // counts as ended.
            if (scheduler.finished()) {
                ended = true;
                break;
            }
            // Read only when the next message is near: a shaping asked before then still
            // applies to it.
            const auto next = scheduler.nextSendFrame();
            // In song frames; with no message to come it is 0, and reading goes on at once.
            const double ahead =
                next ? std::max(0.0, static_cast<double>(*next - scheduler.position())) : 0.0;
            const double rate = applied.rate();
            // Song frames pass `rate` times as fast as heard ones: at rate 2, a message 500000
            // song frames ahead is due in 250000 heard frames, a quarter of a second at the
            // default rate.
            const auto due = at(static_cast<double>(heard) + ahead / rate);
            if (due - Clock::now() > timing_.finalSleep) {
                // Woken by the time, a command or nothing at all; the next turn works out afresh
                // what is due.
                wake_.wait_until(lock, due - timing_.finalSleep);
                continue;
            }
            // Enough heard frames for the song frames up to and with the next one, and for the
            // last stretch ahead, so that a dense song is read a stretch at a time.
            const auto toNext = static_cast<std::int64_t>(std::ceil((ahead + 1) / rate));
            const auto toStretchEnd = framesAt(Clock::now() + timing_.finalSleep) - heard;
            // With 500 song frames ahead at rate 2, toNext is 251. The lower bound of 1 keeps the
            // song moving when the clock has already passed the stretch.
            fill(std::clamp<std::int64_t>(std::max(toNext, toStretchEnd), 1, timing_.blockFrames));
            continue;
        }
        // The sink's stamps are heard frames already, so the tempo is not applied again.
        const auto due = at(static_cast<double>(sink.nextFrame()));
        const auto now = Clock::now();
        if (due - now > timing_.finalSleep) {
            wake_.wait_until(lock, due - timing_.finalSleep);
            continue;
        }
        // A notify does not cut this sleep short, so a command can wait as long as finalSleep; it
        // is still seen before the message goes out.
        if (due > now) {
            lock.unlock();
            sleepUntil(due);
            lock.lock();
            continue;
        }
        // Due now or overdue: messages that are late follow one another without a sleep between
        // them.
        int silenced = -1;
        const auto message = sink.take(silenced);
        if (silenced >= 0)
            song.sounding.silenceChannel(silenced, send);
        else
            send(message);
    }
    silence();
    running_ = false;
    // Released before the callback, which can then ask playing() or position() without a deadlock.
    // It must not call play() or stop(), which would join the thread it runs on. After a stop()
    // `ended` is false and nothing is called.
    lock.unlock();
    if (ended && song.ended)
        song.ended();
}

} // namespace sonvero
