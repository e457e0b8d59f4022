/*
 * Builds a song's description from its events and works out bar lengths from the result.
 * DetailsReader takes its fixed facts from the layout, then sorts each event into the channel or
 * the meta path; sysex events are passed over. Events must come in time order, because first
 * names, the starting tempo and the order of the lists depend on it. Counters go on after their
 * lists are full. finish() closes the tempo range and moves the result out, so it comes last and
 * once.
 */
#include "playback/song/song_details.h"

#include "playback/song/general_midi.h"
#include "playback/song/text_encoding.h"

#include <algorithm>

namespace sonvero {

namespace {

constexpr std::uint8_t metaText = 0x01;
constexpr std::uint8_t metaCopyright = 0x02;
constexpr std::uint8_t metaTimeSignature = 0x58;
constexpr std::uint8_t metaKeySignature = 0x59;
// Bytes read of one text at most: what is shown of any text fits in it.
constexpr std::size_t maxRawText = 1024;

// `text` cut to at most `bytes` bytes, on a UTF-8 letter's start.
std::string cutUtf8(std::string text, std::size_t bytes) {
    if (text.size() <= bytes)
        return text;
    // text[end] is the first byte cut off; while it is a continuation byte, the cut would split a
    // letter. With a limit of 4, "abc" and a two-byte letter come out as "abc".
    std::size_t end = bytes;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text;
}

} // namespace

// The lists are in time order, so the last entry not after `seconds` wins. 6/8 at 120 beats a
// minute gives 6 * 0.5 * 60 / 120 = 1.5 seconds. No listed tempo is zero, as meta() drops those.
double barSecondsAt(const SongDetails& details, double seconds) {
    double bpm = details.firstBpm;
    for (const auto& tempo : details.tempos)
        if (tempo.seconds <= seconds)
            bpm = tempo.bpm;
    int numerator = 4;
    int denominator = 4;
    for (const auto& signature : details.timeSignatures) {
        if (signature.seconds <= seconds) {
            numerator = signature.numerator;
            denominator = signature.denominator;
        }
    }
    // A time signature's beat is a 1/denominator note; the tempo counts quarter notes.
    return numerator * (4.0 / denominator) * 60.0 / bpm;
}

// The span is kept, not the bytes, so the file must stay mapped while events are fed in. -1 marks
// a bank byte not yet given.
DetailsReader::DetailsReader(std::span<const std::uint8_t> file, const SongLayout& layout)
    : file_(file) {
    details_.format = layout.format;
    details_.tracks = static_cast<int>(layout.tracks.size());
    details_.smpte = layout.smpte;
    details_.ticksPerQuarter = layout.ticksPerQuarter;
    details_.framesPerSecond = layout.framesPerSecond;
    details_.ticksPerFrame = layout.ticksPerFrame;
    trackNamed_.assign(layout.tracks.size(), false);
    bankMsb_.fill(-1);
    bankLsb_.fill(-1);
}

void DetailsReader::event(const SongEvent& event) {
    if (event.kind == EventKind::Channel)
        channel(event);
    else if (event.kind == EventKind::Meta)
        meta(event);
}

void DetailsReader::meta(const SongEvent& event) {
    const auto text = [&] {
        // Copied first: a failing read of the file must not leave a decoding half done.
        const auto bytes =
            file_.subspan(event.payload, std::min<std::size_t>(event.size, maxRawText));
        raw_.assign(bytes.begin(), bytes.end());
        return cutUtf8(decodeText(raw_), SongDetails::maxTextBytes);
    };
    // Only a pointer so far: each case that reads through it checks the event's size first.
    const std::uint8_t* data = file_.data() + event.payload;
    switch (event.status) {
    case metaText:
        if (details_.texts.size() < SongDetails::maxTexts)
            details_.texts.push_back(text());
        ++details_.textEvents;
        break;
    case metaCopyright:
        // A flag rather than a test for empty text: an empty first notice still counts as the
        // first.
        if (!copyrighted_) {
            details_.copyright = text();
            copyrighted_ = true;
        }
        break;
    case metaSequenceName:
        if (event.track == 0 && !titled_) {
            details_.title = text();
            titled_ = true;
        }
        if (event.track < trackNamed_.size() && !trackNamed_[event.track] &&
            details_.trackNames.size() < SongDetails::maxTrackNames) {
            trackNamed_[event.track] = true;
            details_.trackNames.push_back({static_cast<int>(event.track), text()});
        }
        break;
    case metaTempo: {
        if (event.size < 3)
            break;
        const std::uint32_t microseconds =
            (std::uint32_t{data[0]} << 16) | (std::uint32_t{data[1]} << 8) | data[2];
        if (microseconds == 0)
            break;
        const double bpm = 60e6 / microseconds;
        if (event.tick == 0) {
            details_.firstBpm = bpm; // of several at the start, only the last is heard
        } else {
            // All events at tick 0 have passed by now, so firstBpm is settled and opens the range.
            // From 120, a tempo of 600000 microseconds (100) makes it 100 to 120.
            if (!rangeStarted_)
                details_.minBpm = details_.maxBpm = details_.firstBpm;
            rangeStarted_ = true;
            details_.minBpm = std::min(details_.minBpm, bpm);
            details_.maxBpm = std::max(details_.maxBpm, bpm);
        }
        if (details_.tempos.size() < SongDetails::maxTempos)
            details_.tempos.push_back({event.seconds, bpm});
        ++details_.tempoEvents;
        break;
    }
    case metaTimeSignature:
        // The second byte is a power of two: 06 03 means 6/8. The limit keeps the shift within an
        // int, and a numerator of 0 is taken as 4 so that no bar has zero length.
        if (event.size >= 2 && data[1] < 16) {
            if (details_.timeSignatures.size() < SongDetails::maxSignatures)
                details_.timeSignatures.push_back(
                    {event.seconds, data[0] == 0 ? 4 : data[0], 1 << data[1]});
            ++details_.timeSignatureEvents;
        }
        break;
    case metaKeySignature:
        if (event.size >= 2) {
            // The byte is signed: FD is -3, three flats.
            const int sharps = static_cast<std::int8_t>(data[0]);
            if (sharps >= -7 && sharps <= 7 && data[1] <= 1) {
                if (details_.keySignatures.size() < SongDetails::maxSignatures)
                    details_.keySignatures.push_back({event.seconds, sharps, data[1] == 1});
                ++details_.keySignatureEvents;
            }
        }
        break;
    default:
        break;
    }
}

void DetailsReader::channel(const SongEvent& event) {
    const int number = event.status & 0x0F;
    SongDetails::Channel& c = details_.channels[static_cast<std::size_t>(number)];
    const auto choose = [&](SongDetails::Program program) {
        const auto same = [&](const SongDetails::Program& p) {
            return p.program == program.program && p.bankMsb == program.bankMsb &&
                   p.bankLsb == program.bankLsb && p.given == program.given;
        };
        // The time is not part of the comparison, so a repeated choice keeps the moment it was
        // first made.
        if (c.programs.size() >= SongDetails::maxProgramsPerChannel ||
            std::any_of(c.programs.begin(), c.programs.end(), same))
            return;
        program.name = number == SongDetails::drumChannel ? generalMidiDrumKitName(program.program)
                                                          : generalMidiProgramName(program.program);
        c.programs.push_back(program);
    };
    switch (event.status & 0xF0) {
    case 0x90:
        if (event.data2 == 0)
            break;
        ++details_.notes;
        // The count must go up on every note, so it stands first in the condition. Only a
        // channel's first note, with no program change before it, adds the default; a later
        // explicit program 0 is listed separately because `given` differs.
        if (c.notes++ == 0 && c.programChanges == 0)
            choose({-1, -1, 0, false, event.seconds, ""});
        break;
    case 0xB0:
        // Held until the next program change, which records both bank bytes as they stand then.
        if (event.data1 == 0)
            bankMsb_[static_cast<std::size_t>(number)] = event.data2;
        else if (event.data1 == 32)
            bankLsb_[static_cast<std::size_t>(number)] = event.data2;
        break;
    case 0xC0:
        ++c.programChanges;
        choose({bankMsb_[static_cast<std::size_t>(number)],
                bankLsb_[static_cast<std::size_t>(number)], event.data1, true, event.seconds, ""});
        break;
    default:
        break;
    }
}

SongDetails DetailsReader::finish(double seconds) {
    details_.seconds = seconds;
    if (!rangeStarted_)
        details_.minBpm = details_.maxBpm = details_.firstBpm;
    // A member is not moved on return by itself; without std::move all the lists would be copied.
    return std::move(details_);
}

} // namespace sonvero
