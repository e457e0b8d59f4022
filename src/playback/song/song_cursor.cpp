/*
 * Merges a song's tracks into one stream of timed events and sums that stream up. A heap holds at
 * most one entry per track, keyed on the tick of its next event; next() reads the event in front,
 * turns its tick into seconds at the current tempo and puts the track back at its following tick.
 * rewind() must run first, since the heap is empty until then. summarizeSong() drives this loop
 * once, feeding PresetTracker, which marks the presets selected, and a DetailsReader.
 */
#include "playback/song/song_cursor.h"

#include "playback/song/song_details.h"

#include <algorithm>
#include <functional>

namespace sonvero {

namespace {

// The tempo before a song sets one: 120 beats a minute.
constexpr double defaultTempoMicroseconds = 500000;
constexpr std::uint8_t drumChannel = 9;
constexpr int drumBank = 128;
constexpr int programs = 128;
constexpr int banks = 129; // 0..127 and the drums
// A track hands back the pages behind it in steps of this size.
constexpr std::size_t releaseStep = std::size_t{1} << 20;

} // namespace

SongCursor::SongCursor(const SongFile& file, const SongLayout& layout)
    : file_(file), layout_(layout), bytes_(file.bytes().data()) {
    tracks_.resize(layout.tracks.size());
    due_.reserve(layout.tracks.size());
}

void SongCursor::rewind() {
    due_.clear();
    tempoTick_ = 0;
    tempoSeconds_ = 0;
    lastTick_ = 0;
    sequential_ = 0;
    if (layout_.smpte) {
        // 29 stands for 30 drop-frame, whose frames run at 30000/1001 a second.
        const double frames =
            layout_.framesPerSecond == 29 ? 30000.0 / 1001 : layout_.framesPerSecond;
        // At 25 frames a second and 40 ticks a frame this is 1 ms a tick, and it holds for the
        // whole song: next() ignores tempo events in such files.
        secondsPerTick_ = 1.0 / (frames * layout_.ticksPerFrame);
    } else {
        secondsPerTick_ = defaultTempoMicroseconds / 1e6 / layout_.ticksPerQuarter;
    }
    for (std::size_t i = 0; i < tracks_.size(); ++i)
        tracks_[i] = {layout_.tracks[i].begin, layout_.tracks[i].end, layout_.tracks[i].begin, 0,
                      0};
    // Only one track is on the heap at a time here. Tracks without a readable first delta time are
    // passed over, so sequential_ rests on the first that can play.
    if (layout_.format == 2) {
        while (sequential_ < tracks_.size() && !schedule(sequential_))
            ++sequential_;
        return;
    }
    for (std::uint32_t i = 0; i < tracks_.size(); ++i)
        schedule(i);
}

// std::greater puts the smallest (tick, track) in front, so events on one tick come out in track
// order. replaceTop() must keep to the same order.
void SongCursor::push(Due due) {
    due_.push_back(due);
    std::push_heap(due_.begin(), due_.end(), std::greater<>{});
}

SongCursor::Due SongCursor::pop() {
    std::pop_heap(due_.begin(), due_.end(), std::greater<>{});
    const Due due = due_.back();
    due_.pop_back();
    return due;
}

// Takes seven bits a byte, high bits first, for as long as the top bit is set: 81 48 gives (1 <<
// 7) | 0x48 = 200. On false the position may have moved already, so callers end the track.
bool SongCursor::readVarLen(Track& track, std::uint32_t& value) const {
    value = 0;
    for (int i = 0; i < 4; ++i) {
        if (track.pos >= track.end)
            return false;
        const std::uint8_t c = bytes_[track.pos++];
        value = (value << 7) | (c & 0x7Fu);
        if ((c & 0x80) == 0)
            return true;
    }
    return false; // a fifth byte: broken
}

bool SongCursor::advance(std::uint32_t index) {
    Track& track = tracks_[index];
    std::uint32_t delta = 0;
    if (!readVarLen(track, delta)) {
        track.pos = track.end;
        return false;
    }
    track.tick += delta;
    return true;
}

bool SongCursor::schedule(std::uint32_t index) {
    if (!advance(index))
        return false;
    push({tracks_[index].tick, index});
    return true;
}

void SongCursor::replaceTop(Due due) {
    // The new key sinks to its place: one pass, where a pop and a push would take two.
    const std::size_t size = due_.size();
    // `at` is a hole that moves down while its smaller child sorts before `due`. With (0,0),
    // (10,1), (5,2) and a new (7,0), entry (5,2) moves to the front and (7,0) lands in its old
    // place.
    std::size_t at = 0;
    for (;;) {
        std::size_t child = 2 * at + 1;
        if (child >= size)
            break;
        if (child + 1 < size && due_[child + 1] < due_[child])
            ++child;
        if (!(due_[child] < due))
            break;
        due_[at] = due_[child];
        at = child;
    }
    due_[at] = due;
}

bool SongCursor::readEvent(Track& track, SongEvent& event) {
    const auto get = [&]() -> int { return track.pos < track.end ? bytes_[track.pos++] : -1; };
    int status = get();
    if (status < 0)
        return false;
    if (status < 0x80) {
        // Running status; meta and sysex events leave it as it was, as lenient readers do.
        if (track.running == 0)
            return false;
        // The byte just read is already the first data byte, so it is given back to be read again
        // below: after 90 3C 40, the bytes 3E 40 make another note-on.
        --track.pos;
        status = track.running;
    }
    if (status == 0xF0 || status == 0xF7 || status == 0xFF) {
        event.kind = status == 0xFF ? EventKind::Meta : EventKind::Sysex;
        event.status = 0;
        if (status == 0xFF) {
            const int type = get();
            if (type < 0)
                return false;
            event.status = static_cast<std::uint8_t>(type);
        }
        std::uint32_t size = 0;
        if (!readVarLen(track, size) || track.end - track.pos < size)
            return false;
        event.payload = track.pos;
        event.size = size;
        track.pos += size;
        // An escaped F0 message is a sysex message; other escapes (packets, real-time bytes)
        // are sent by no player we know of: kept as an event for their time only.
        if (status == 0xF7) {
            // The bytes F0 7E 7F 09 01 become a payload of four starting at 7E, the same shape a
            // plain F0 event has.
            if (size >= 2 && bytes_[event.payload] == 0xF0) {
                ++event.payload;
                --event.size;
            } else {
                event.kind = EventKind::Meta;
                event.status = 0x7F;
            }
        }
        return true;
    }
    if ((status & 0xF0) == 0xF0)
        return false; // system messages have no place in a file
    track.running = static_cast<std::uint8_t>(status);
    // Payload and size are left untouched for channel messages and may still hold an earlier
    // event's values.
    event.kind = EventKind::Channel;
    event.status = static_cast<std::uint8_t>(status);
    const int first = get();
    if (first < 0)
        return false;
    event.data1 = static_cast<std::uint8_t>(first & 0x7F);
    event.data2 = 0;
    const int kind = status & 0xF0;
    // Program change (C0) and channel pressure (D0) carry one data byte; reading a second would
    // swallow the next delta time.
    if (kind != 0xC0 && kind != 0xD0) {
        const int second = get();
        if (second < 0)
            return false;
        event.data2 = static_cast<std::uint8_t>(second & 0x7F);
    }
    return true;
}

bool SongCursor::next(SongEvent& event) {
    while (!due_.empty()) {
        // Left on the heap: a track that goes on takes its own place anew.
        const auto [tick, index] = due_.front();
        Track& track = tracks_[index];
        event.tick = tick;
        event.track = index;
        event.seconds = secondsAt(tick);
        const bool read = readEvent(track, event);
        // A failed read and an end-of-track event both stop the track, but the latter is still
        // returned, so its time counts towards the song's length.
        bool ended = !read || (event.kind == EventKind::Meta && event.status == metaEndOfTrack);
        if (ended)
            track.pos = track.end;
        // This event's payload can lie in the released range and is still read below and by the
        // caller, so released bytes must stay readable.
        if (track.pos - track.released >= releaseStep || (ended && track.pos > track.released)) {
            file_.release(track.released, track.pos);
            track.released = track.pos;
        }
        if (!ended && advance(index)) {
            replaceTop({track.tick, index});
        } else {
            ended = true;
            pop();
        }
        if (ended && layout_.format == 2) {
            // The next track starts where this one ended.
            lastTick_ = std::max(lastTick_, tick);
            // If the last event fell on tick 960 and the next track opens with a delta of 10, its
            // first event falls on 970. Ticks must not fall below tempoTick_, or the unsigned
            // difference in secondsAt() would wrap.
            while (++sequential_ < tracks_.size()) {
                tracks_[sequential_].tick = lastTick_;
                if (schedule(sequential_))
                    break;
            }
        }
        if (!read)
            continue;
        if (event.kind == EventKind::Meta && event.status == metaTempo && event.size >= 3 &&
            !layout_.smpte) {
            const std::uint8_t* t = bytes_ + event.payload;
            const std::uint32_t microseconds =
                (std::uint32_t{t[0]} << 16) | (std::uint32_t{t[1]} << 8) | std::uint32_t{t[2]};
            // The event itself was timed at the old tempo; later ticks count from here at the new
            // one. At 480 ticks a quarter, a change to 250000 at 1.0 s on tick 960 puts tick 1440
            // at 1.25 s.
            tempoSeconds_ = event.seconds;
            tempoTick_ = tick;
            secondsPerTick_ = microseconds / 1e6 / layout_.ticksPerQuarter;
        }
        return true;
    }
    return false;
}

// Leaves used_ and generalMidi_ alone, so presets found before a General MIDI message stay in the
// result.
void PresetTracker::reset() {
    channels_.assign(16, Channel{});
    channels_[drumChannel] = {true, drumBank, false};
}

void PresetTracker::use(int bank, int program) {
    if (used_.empty())
        used_.resize(static_cast<std::size_t>(banks * programs));
    // Bank 8, program 40 is entry 8 * 128 + 40 = 1064. presets() divides it back, and walking the
    // entries in order yields them sorted and without repeats.
    used_[static_cast<std::size_t>(std::clamp(bank, 0, banks - 1) * programs + program)] = true;
}

void PresetTracker::channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    Channel& c = channels_[status & 0x0F];
    switch (status & 0xF0) {
    case 0xB0:
        // The bank is only remembered here; it takes effect at the channel's next program change.
        if (data1 == 0 && !generalMidi_ && !c.drums)
            c.bank = data2 & 0x7F;
        break;
    case 0xC0:
        c.programChosen = true;
        use(c.drums ? drumBank : c.bank, data1 & 0x7F);
        break;
    case 0x90:
        // Velocity 0 is a note-off. A first note before any program change marks program 0 of bank
        // 0, whatever bank was selected, or of bank 128 on the drum channel.
        if (data2 != 0 && !c.programChosen) {
            c.programChosen = true;
            use(c.drums ? drumBank : 0, 0);
        }
        break;
    default:
        break;
    }
}

void PresetTracker::sysex(std::span<const std::uint8_t> message) {
    // Universal non-real-time, to all or to device 0 (FluidSynth's), General MIDI On (1) or
    // General MIDI 2 On (3).
    const bool forUs = message.size() >= 4 && (message[1] == 0x7F || message[1] == 0);
    if (forUs && message[0] == 0x7E && message[2] == 0x09 &&
        (message[3] == 0x01 || message[3] == 0x03)) {
        generalMidi_ = true;
        reset();
    }
}

std::vector<std::pair<int, int>> PresetTracker::presets() const {
    std::vector<std::pair<int, int>> presets;
    for (std::size_t i = 0; i < used_.size(); ++i)
        if (used_[i])
            presets.emplace_back(static_cast<int>(i) / programs, static_cast<int>(i) % programs);
    return presets;
}

std::optional<SongSummary> summarizeSong(const SongFile& file, const std::atomic<bool>* cancel) {
    std::optional<SongLayout> layout;
    if (!guardedRead(file, [&] { layout = readLayout(file.bytes()); }) || !layout)
        return std::nullopt;
    SongCursor cursor(file, *layout);
    PresetTracker presets;
    DetailsReader details(file.bytes(), *layout);
    SongSummary summary;
    bool cancelled = false;
    bool titled = false;
    const bool whole = guardedRead(file, [&] {
        cursor.rewind();
        SongEvent event;
        for (std::uint64_t count = 0; cursor.next(event); ++count) {
            summary.seconds = event.seconds;
            details.event(event);
            if (event.kind == EventKind::Meta && event.status == metaSequenceName &&
                event.track == 0 && !titled) {
                const auto name = file.bytes().subspan(event.payload, event.size);
                summary.title.assign(name.begin(), name.end());
                // Set even when the name is empty, so a later name does not take its place.
                titled = true;
            }
            if (event.kind == EventKind::Channel)
                presets.channelMessage(event.status, event.data1, event.data2);
            else if (event.kind == EventKind::Sysex)
                presets.sysex(file.bytes().subspan(event.payload, event.size));
            // Looked at on the first event and then once every 65536. The return leaves only the
            // lambda, so the flag tells a cancelled pass from a finished one.
            if ((count & 0xFFFF) == 0 && cancel != nullptr && cancel->load()) {
                cancelled = true;
                return;
            }
        }
    });
    if (!whole || cancelled)
        return std::nullopt;
    summary.presets = presets.presets();
    summary.details = std::make_shared<const SongDetails>(details.finish(summary.seconds));
    return summary;
}

} // namespace sonvero
