#include "playback/midi_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <queue>

namespace sonvero {

namespace {

// FluidSynth's player keeps at most this many tracks and refuses a file with more.
constexpr std::size_t maxTracks = 128;
// The player's tempo before a song sets one: 120 beats a minute.
constexpr std::uint32_t defaultTempo = 500000;
constexpr std::uint8_t drumChannel = 9;
constexpr int drumBank = 128;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t bigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// A track chunk: its events start at `begin`; the reader stops at `declaredEnd` (the chunk's
// stated length), and the file's bytes end at `fileEnd`, which may come first.
struct TrackChunk {
    std::size_t begin = 0;
    std::uint64_t declaredEnd = 0;
    std::size_t fileEnd = 0;
};

// The song's header and the byte ranges of the track chunks the player reads.
struct Layout {
    std::uint16_t tracksDeclared = 0;
    bool smpte = false;
    // Ticks per quarter note; with SMPTE timing, the frames a second (24, 25, 29 or 30) and
    // ticks a frame.
    std::uint16_t division = 0;
    int framesPerSecond = 0;
    int ticksPerFrame = 0;
    // Every whole "MTrk" chunk after the header, then one cut short by the end of the file.
    std::vector<TrackChunk> tracks;
};

std::optional<Layout> readLayout(std::span<const std::uint8_t> file) {
    if (!looksLikeStandardMidi(file))
        return std::nullopt;
    Layout layout;
    layout.tracksDeclared = bigEndian16(&file[10]);
    // FluidSynth reads the count's high byte as bits 16..23: any count over 255 is far off,
    // and more than 128 tracks fail anyway.
    if (layout.tracksDeclared > maxTracks)
        return std::nullopt;
    const std::uint16_t division = bigEndian16(&file[12]);
    if (division & 0x8000) {
        layout.smpte = true;
        layout.framesPerSecond = -static_cast<std::int8_t>(file[12]);
        layout.ticksPerFrame = file[13];
        if (layout.ticksPerFrame == 0)
            return std::nullopt; // no time passes: the song could never end
    } else {
        layout.division = division;
    }
    // The header's own length may exceed six; chunks of other kinds are skipped.
    std::size_t pos = 8 + std::size_t{bigEndian32(&file[4])};
    while (file.size() - pos >= 8 && layout.tracks.size() < layout.tracksDeclared) {
        const std::uint64_t end = pos + 8 + std::uint64_t{bigEndian32(&file[pos + 4])};
        const bool track = std::memcmp(&file[pos], "MTrk", 4) == 0;
        // The player takes a length from 2^31 up as negative, and its track as empty.
        if (track && bigEndian32(&file[pos + 4]) > 0x7FFFFFFFu)
            return std::nullopt;
        if (track)
            layout.tracks.push_back({pos + 8, end, file.size()});
        if (end > file.size())
            break;
        pos = static_cast<std::size_t>(end);
    }
    // A missing track makes the player's read run off the end of the file.
    if (layout.tracks.size() < layout.tracksDeclared)
        return std::nullopt;
    return layout;
}

enum class Kind { Channel, Sysex, Meta, Escape };

// One event as read: its own delta time, what it is, and where its data lies in the file.
struct Event {
    std::uint32_t delta = 0;
    Kind kind = Kind::Channel;
    std::uint8_t status = 0;
    // Channel messages: their data bytes; meta events: the type.
    std::uint8_t data1 = 0;
    std::uint8_t data2 = 0;
    std::size_t payload = 0;
    std::uint32_t size = 0;
};

constexpr std::uint8_t metaText = 0x01;
constexpr std::uint8_t metaLyric = 0x05;
constexpr std::uint8_t metaEndOfTrack = 0x2F;
constexpr std::uint8_t metaTempo = 0x51;
constexpr std::uint8_t metaSmpteOffset = 0x54;
constexpr std::uint8_t metaTimeSignature = 0x58;
constexpr std::uint8_t metaKeySignature = 0x59;
constexpr std::uint8_t metaSequencer = 0x7F;

// Reads one track's events as FluidSynth 2.3.1's file reader does (fluid_midi.c): delta times
// of at most four bytes, running status kept across meta and sysex events too, meta events of
// a fixed kind checked for their length, reading until the end of track or the chunk's length.
// Where that reader fails, or would run past the chunk into the next one, this one fails too.
// F7 events, which that reader refuses, are read as what playableSong turns them into.
class TrackReader {
  public:
    TrackReader(std::span<const std::uint8_t> file, const TrackChunk& chunk)
        : file_(file), pos_(chunk.begin), declaredEnd_(chunk.declaredEnd),
          end_(
              static_cast<std::size_t>(std::min<std::uint64_t>(chunk.declaredEnd, chunk.fileEnd))) {
    }

    // The next event; false at the end of the track or on a failure (see failed()).
    bool next(Event& event) {
        if (ended_ || failed_ || pos_ >= declaredEnd_)
            return false;
        if (!readVarLen(event.delta))
            return fail();
        int status = get();
        if (status < 0)
            return fail();
        if (status < 0x80) {
            if (runningStatus_ < 0x80)
                return fail();
            --pos_; // the byte is data: read it again under the running status
            status = runningStatus_;
        }
        runningStatus_ = static_cast<std::uint8_t>(status);
        event.status = runningStatus_;
        switch (status) {
        case 0xF0:
        case 0xF7:
            event.kind = status == 0xF0 ? Kind::Sysex : Kind::Escape;
            return readPayload(event) || fail();
        case 0xFF: {
            event.kind = Kind::Meta;
            const int type = get();
            if (type < 0)
                return fail();
            event.data1 = static_cast<std::uint8_t>(type);
            if (!readPayload(event) || !metaLengthFits(event))
                return fail();
            if (type == metaEndOfTrack)
                ended_ = true;
            return true;
        }
        default:
            break;
        }
        event.kind = Kind::Channel;
        const int kind = status & 0xF0;
        if (kind == 0xF0)
            return fail(); // system messages have no place in a file
        const int first = get();
        if (first < 0)
            return fail();
        event.data1 = static_cast<std::uint8_t>(first);
        event.data2 = 0;
        if (kind != 0xC0 && kind != 0xD0) {
            const int second = get();
            if (second < 0)
                return fail();
            event.data2 = static_cast<std::uint8_t>(second);
        }
        return true;
    }

    bool failed() const { return failed_; }

  private:
    int get() {
        if (pos_ >= end_)
            return -1;
        return file_[pos_++];
    }

    bool fail() {
        failed_ = true;
        return false;
    }

    bool readVarLen(std::uint32_t& value) {
        value = 0;
        for (int i = 0; i < 4; ++i) {
            const int c = get();
            if (c < 0)
                return false;
            value = (value << 7) | static_cast<std::uint32_t>(c & 0x7F);
            if ((c & 0x80) == 0)
                return true;
        }
        return false;
    }

    bool readPayload(Event& event) {
        if (!readVarLen(event.size) || end_ - pos_ < event.size)
            return false;
        event.payload = pos_;
        pos_ += event.size;
        return true;
    }

    static bool metaLengthFits(const Event& event) {
        switch (event.data1) {
        case metaEndOfTrack:
            return event.size == 0;
        case metaTempo:
            return event.size == 3;
        case metaSmpteOffset:
            return event.size == 5;
        case metaTimeSignature:
            return event.size == 4;
        case metaKeySignature:
            return event.size == 2;
        default:
            return true;
        }
    }

    std::span<const std::uint8_t> file_;
    std::size_t pos_;
    std::uint64_t declaredEnd_;
    std::size_t end_;
    std::uint8_t runningStatus_ = 0;
    bool ended_ = false;
    bool failed_ = false;
};

// What an event becomes on the way to the player (see playableSong).
struct Rewrite {
    Kind kind;
    std::uint8_t metaType = 0;
    // Sysex: the payload without its leading F0.
    std::size_t payload = 0;
    std::uint32_t size = 0;
};

Rewrite rewritten(std::span<const std::uint8_t> file, const Event& event, bool smpte) {
    Rewrite out{event.kind, event.data1, event.payload, event.size};
    if (event.kind == Kind::Escape) {
        // An escaped whole sysex message is sent as one; anything else is kept as a meta
        // event the player ignores, so its delta time still counts.
        if (event.size >= 2 && file[event.payload] == 0xF0) {
            out = {Kind::Sysex, 0, event.payload + 1, event.size - 1};
        } else {
            out = {Kind::Meta, metaSequencer, event.payload, event.size};
        }
    } else if (smpte && event.kind == Kind::Meta && event.data1 == metaTempo) {
        out.metaType = metaSequencer;
    }
    return out;
}

// Whether the player keeps the event, so that its tick counts towards the track's length.
// Events it drops pass their delta time on to the next one it keeps.
bool keptByPlayer(const Rewrite& event) {
    switch (event.kind) {
    case Kind::Channel:
        return true;
    case Kind::Sysex:
        return event.size > 0;
    case Kind::Meta:
        return event.metaType == metaText || event.metaType == metaLyric ||
               event.metaType == metaEndOfTrack || event.metaType == metaTempo;
    case Kind::Escape:
        break;
    }
    return false;
}

// The division and tempo that give SMPTE timing's ticks a second: frames x ticks a frame.
// 29 stands for 30 drop-frame, whose frames run at 30000/1001 a second.
struct FixedTempo {
    std::uint16_t division;
    std::uint32_t tempo;
};

FixedTempo fixedTempo(const Layout& layout) {
    const int frames = layout.framesPerSecond == 29 ? 30 : layout.framesPerSecond;
    const std::uint32_t tempo = layout.framesPerSecond == 29 ? 1001000 : 1000000;
    return {static_cast<std::uint16_t>(frames * layout.ticksPerFrame), tempo};
}

void putVarLen(std::vector<std::uint8_t>& out, std::uint32_t value) {
    std::uint8_t bytes[5];
    int count = 0;
    bytes[count++] = static_cast<std::uint8_t>(value & 0x7F);
    while (value >>= 7)
        bytes[count++] = static_cast<std::uint8_t>(0x80 | (value & 0x7F));
    while (count > 0)
        out.push_back(bytes[--count]);
}

void putHeader(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> file,
               std::uint16_t tracks, std::uint16_t division) {
    std::uint8_t header[14] = {'M', 'T', 'h', 'd', 0, 0, 0, 6, file[8], file[9]};
    header[10] = static_cast<std::uint8_t>(tracks >> 8);
    header[11] = static_cast<std::uint8_t>(tracks);
    header[12] = static_cast<std::uint8_t>(division >> 8);
    header[13] = static_cast<std::uint8_t>(division);
    const std::size_t at = out.size();
    out.resize(at + sizeof header);
    std::memcpy(out.data() + at, header, sizeof header);
}

// True when some event of the song needs rewriting; false also when a track fails to read.
bool checkTracks(std::span<const std::uint8_t> file, const Layout& layout, bool& hasEscapes) {
    hasEscapes = false;
    for (std::size_t i = 0; i < layout.tracksDeclared; ++i) {
        TrackReader reader(file, layout.tracks[i]);
        Event event;
        while (reader.next(event))
            hasEscapes = hasEscapes || event.kind == Kind::Escape;
        if (reader.failed())
            return false;
    }
    return true;
}

// Every track written out event by event with its status byte, the rewrites applied.
std::vector<std::uint8_t> rewriteSong(std::span<const std::uint8_t> file, const Layout& layout) {
    std::vector<std::uint8_t> out;
    out.reserve(file.size() + file.size() / 4 + 64);
    const FixedTempo fixed = layout.smpte ? fixedTempo(layout) : FixedTempo{layout.division, 0};
    putHeader(out, file, layout.tracksDeclared, fixed.division);
    for (std::size_t i = 0; i < layout.tracksDeclared; ++i) {
        const std::size_t chunk = out.size();
        out.insert(out.end(), {'M', 'T', 'r', 'k', 0, 0, 0, 0});
        if (layout.smpte && i == 0)
            out.insert(out.end(),
                       {0x00, 0xFF, metaTempo, 0x03, static_cast<std::uint8_t>(fixed.tempo >> 16),
                        static_cast<std::uint8_t>(fixed.tempo >> 8),
                        static_cast<std::uint8_t>(fixed.tempo)});
        TrackReader reader(file, layout.tracks[i]);
        Event event;
        while (reader.next(event)) {
            putVarLen(out, event.delta);
            if (event.kind == Kind::Channel) {
                out.push_back(event.status);
                out.push_back(event.data1);
                const int kind = event.status & 0xF0;
                if (kind != 0xC0 && kind != 0xD0)
                    out.push_back(event.data2);
                continue;
            }
            const Rewrite r = rewritten(file, event, layout.smpte);
            if (r.kind == Kind::Sysex) {
                out.push_back(0xF0);
            } else {
                out.push_back(0xFF);
                out.push_back(r.metaType);
            }
            putVarLen(out, r.size);
            out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(r.payload),
                       file.begin() + static_cast<std::ptrdiff_t>(r.payload + r.size));
        }
        const auto length = static_cast<std::uint32_t>(out.size() - chunk - 8);
        for (int b = 0; b < 4; ++b)
            out[chunk + 4 + static_cast<std::size_t>(b)] =
                static_cast<std::uint8_t>(length >> (24 - 8 * b));
    }
    return out;
}

// The header and the track chunks as they are: what the player needs when nothing is rewritten.
std::vector<std::uint8_t> trackChunksOnly(std::span<const std::uint8_t> file,
                                          const Layout& layout) {
    std::vector<std::uint8_t> out;
    putHeader(out, file, layout.tracksDeclared, layout.division);
    for (std::size_t i = 0; i < layout.tracksDeclared; ++i) {
        const TrackChunk& track = layout.tracks[i];
        const std::size_t end =
            static_cast<std::size_t>(std::min<std::uint64_t>(track.declaredEnd, track.fileEnd));
        out.insert(out.end(), file.begin() + static_cast<std::ptrdiff_t>(track.begin - 8),
                   file.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return out;
}

// The synthesizer's bank-select state as far as it picks presets: FluidSynth's default "gs"
// style (bank select MSB only, LSB ignored, drum channel fixed on bank 128) until a General
// MIDI On message turns bank select off. Sysex for other devices than "all" or id 0 is ignored,
// as FluidSynth's default device id is 0.
class PresetTracker {
  public:
    PresetTracker() { reset(); }

    void channelEvent(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        const int channel = status & 0x0F;
        Channel& c = channels_[static_cast<std::size_t>(channel)];
        switch (status & 0xF0) {
        case 0xB0:
            if (data1 == 0 && !generalMidi_ && !c.drums)
                c.bank = data2 & 0x7F;
            break;
        case 0xC0:
            c.programChosen = true;
            add({channel, c.drums ? drumBank : c.bank, data1 & 0x7F});
            break;
        case 0x90:
            if (data2 != 0 && !c.programChosen) {
                c.programChosen = true;
                add({channel, c.drums ? drumBank : 0, 0});
            }
            break;
        default:
            break;
        }
    }

    // `message` without its F0 (and maybe with its closing F7), as the player passes it on.
    void sysex(std::span<const std::uint8_t> message) {
        const bool forUs = message.size() >= 4 && (message[1] == 0x7F || message[1] == 0);
        // Universal non-real-time, General MIDI, GM On (1) or GM2 On (3).
        if (forUs && message[0] == 0x7E && message[2] == 0x09 &&
            (message[3] == 0x01 || message[3] == 0x03)) {
            generalMidi_ = true;
            reset();
        }
    }

    std::vector<PresetUse> take() { return std::move(used_); }

  private:
    struct Channel {
        bool drums = false;
        int bank = 0;
        bool programChosen = false;
    };

    void reset() {
        for (std::size_t i = 0; i < channels_.size(); ++i)
            channels_[i] = {i == drumChannel, i == drumChannel ? drumBank : 0, false};
    }

    void add(const PresetUse& use) {
        if (std::find(used_.begin(), used_.end(), use) == used_.end())
            used_.push_back(use);
    }

    std::array<Channel, 16> channels_;
    bool generalMidi_ = false;
    std::vector<PresetUse> used_;
};

struct Walk {
    double seconds = 0;
    std::vector<PresetUse> presets;
};

// Plays the song's kept events in the player's order (by tick, then track) without sound:
// follows the tempo map to the last event's tick and the presets the channels select.
Walk walkSong(std::span<const std::uint8_t> file, const Layout& layout, bool wantPresets) {
    struct Cursor {
        explicit Cursor(TrackReader r) : reader(std::move(r)) {}
        TrackReader reader;
        std::uint64_t tick = 0;
        Event event;
        Rewrite change{Kind::Channel};
    };
    std::vector<Cursor> cursors;
    cursors.reserve(layout.tracksDeclared);
    const FixedTempo fixed = layout.smpte ? fixedTempo(layout) : FixedTempo{layout.division, 0};
    // Moves a track on to its next kept event; false when it has none.
    const auto advance = [&file, &layout](Cursor& c) {
        while (c.reader.next(c.event)) {
            c.tick += c.event.delta;
            c.change = rewritten(file, c.event, layout.smpte);
            if (keptByPlayer(c.change))
                return true;
        }
        return false;
    };
    using Due = std::pair<std::uint64_t, std::size_t>; // tick, track
    std::priority_queue<Due, std::vector<Due>, std::greater<>> due;
    for (std::size_t i = 0; i < layout.tracksDeclared; ++i) {
        cursors.emplace_back(TrackReader(file, layout.tracks[i]));
        if (advance(cursors.back()))
            due.push({cursors.back().tick, i});
    }
    const double division = fixed.division;
    std::uint32_t tempo = layout.smpte ? fixed.tempo : defaultTempo;
    std::uint64_t tempoTick = 0;
    double tempoSeconds = 0;
    std::uint64_t lastTick = 0;
    PresetTracker presets;
    while (!due.empty()) {
        const auto [tick, track] = due.top();
        due.pop();
        Cursor& c = cursors[track];
        lastTick = std::max(lastTick, tick);
        if (c.change.kind == Kind::Meta && c.change.metaType == metaTempo) {
            tempoSeconds += static_cast<double>(tick - tempoTick) * tempo / division / 1e6;
            tempoTick = tick;
            const std::uint8_t* t = &file[c.change.payload];
            tempo = (std::uint32_t{t[0]} << 16) | (std::uint32_t{t[1]} << 8) | t[2];
        } else if (wantPresets && c.change.kind == Kind::Channel) {
            presets.channelEvent(c.event.status, c.event.data1, c.event.data2);
        } else if (wantPresets && c.change.kind == Kind::Sysex) {
            presets.sysex(file.subspan(c.change.payload, c.change.size));
        }
        if (advance(c))
            due.push({c.tick, track});
    }
    Walk walk;
    walk.seconds =
        tempoSeconds + static_cast<double>(lastTick - tempoTick) * tempo / division / 1e6;
    walk.presets = presets.take();
    return walk;
}

} // namespace

bool looksLikeStandardMidi(std::span<const std::uint8_t> data) {
    if (data.size() < 14 || std::memcmp(data.data(), "MThd", 4) != 0)
        return false;
    const std::uint32_t headerLength = bigEndian32(&data[4]);
    if (headerLength < 6 || headerLength > data.size() - 8)
        return false;
    const std::uint16_t format = bigEndian16(&data[8]);
    const std::uint16_t tracks = bigEndian16(&data[10]);
    const std::uint16_t division = bigEndian16(&data[12]);
    if (format > 2 || tracks == 0 || (format == 0 && tracks != 1) || division == 0)
        return false;
    const std::size_t firstTrack = 8 + std::size_t{headerLength};
    // Every declared track needs at least its 8-byte chunk header in the file.
    if (data.size() - firstTrack < std::size_t{tracks} * 8)
        return false;
    return std::memcmp(&data[firstTrack], "MTrk", 4) == 0;
}

std::optional<std::vector<std::uint8_t>> playableSong(std::span<const std::uint8_t> file) {
    const auto layout = readLayout(file);
    bool hasEscapes = false;
    if (!layout || !checkTracks(file, *layout, hasEscapes))
        return std::nullopt;
    if (layout->smpte || hasEscapes)
        return rewriteSong(file, *layout);
    return trackChunksOnly(file, *layout);
}

std::vector<PresetUse> presetsUsed(std::span<const std::uint8_t> file) {
    const auto layout = readLayout(file);
    bool hasEscapes = false;
    if (!layout || !checkTracks(file, *layout, hasEscapes))
        return {};
    return walkSong(file, *layout, true).presets;
}

std::optional<double> songLength(std::span<const std::uint8_t> file) {
    const auto layout = readLayout(file);
    bool hasEscapes = false;
    if (!layout || !checkTracks(file, *layout, hasEscapes))
        return std::nullopt;
    return walkSong(file, *layout, false).seconds;
}

std::optional<SongFacts> readSong(std::span<const std::uint8_t> file) {
    const auto layout = readLayout(file);
    bool hasEscapes = false;
    if (!layout || !checkTracks(file, *layout, hasEscapes))
        return std::nullopt;
    Walk walk = walkSong(file, *layout, true);
    SongFacts facts;
    facts.playable =
        layout->smpte || hasEscapes ? rewriteSong(file, *layout) : trackChunksOnly(file, *layout);
    facts.seconds = walk.seconds;
    facts.presets = std::move(walk.presets);
    return facts;
}

} // namespace sonvero
