/*
 * Locates a Standard MIDI song in a span of bytes, bare or inside a RIFF wrapper, and lists where
 * its track events lie. The wrapper is stripped first, then the fixed header is checked, and only
 * then does readLayout read those header fields again, relying on that check for its bounds. MIDI
 * numbers are big-endian and RIFF ones little-endian, hence two 32-bit readers. Chunk ends are
 * summed in 64 bits and compared with the data size before they become offsets.
 */
#include "playback/song/midi_file.h"

#include <algorithm>
#include <cstring>

namespace sonvero {

namespace {

constexpr std::size_t chunkHeaderSize = 8;
constexpr std::size_t minHeaderLength = 6;

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t bigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) |
           std::uint32_t{p[0]};
}

bool isRiffMidi(std::span<const std::uint8_t> data) {
    return data.size() >= 12 && std::memcmp(data.data(), "RIFF", 4) == 0 &&
           std::memcmp(&data[8], "RMID", 4) == 0;
}

} // namespace

bool looksLikeStandardMidi(std::span<const std::uint8_t> data) {
    // At least 14 bytes must be there before anything is read: the fields below reach up to byte
    // 13.
    if (data.size() < 8 + minHeaderLength || std::memcmp(data.data(), "MThd", 4) != 0)
        return false;
    const std::uint32_t headerLength = bigEndian32(&data[4]);
    // The upper bound keeps firstTrack within the data, so the subtraction at the end of this
    // function cannot wrap.
    if (headerLength < minHeaderLength || headerLength > data.size() - 8)
        return false;
    const std::uint16_t format = bigEndian16(&data[8]);
    const std::uint16_t tracks = bigEndian16(&data[10]);
    const std::uint16_t division = bigEndian16(&data[12]);
    if (format > 2 || tracks == 0 || (format == 0 && tracks != 1) || division == 0)
        return false;
    const std::size_t firstTrack = 8 + std::size_t{headerLength};
    return data.size() - firstTrack >= chunkHeaderSize &&
           std::memcmp(&data[firstTrack], "MTrk", 4) == 0;
}

namespace {

// The offset of a RIFF "RMID" file's "data" chunk, and its size in `size`.
std::optional<std::size_t> riffMidiData(std::span<const std::uint8_t> data, std::size_t& size) {
    if (!isRiffMidi(data))
        return std::nullopt;
    // The RIFF size is not trusted: files written by old tools often get it wrong.
    std::size_t pos = 12;
    // pos starts at 12, which isRiffMidi guarantees, and moves only to offsets below the size, so
    // the subtraction cannot wrap.
    while (data.size() - pos >= chunkHeaderSize) {
        const std::uint64_t length = littleEndian32(&data[pos + 4]);
        const std::size_t body = pos + chunkHeaderSize;
        if (std::memcmp(&data[pos], "data", 4) == 0) {
            // A chunk said longer than the file holds is read up to the file's end.
            size = static_cast<std::size_t>(std::min<std::uint64_t>(length, data.size() - body));
            return body;
        }
        // A body at 20 with length 5 puts the next chunk at 20 + 5 + 1 = 26.
        const std::uint64_t next = body + length + (length & 1); // chunks are padded to even
        if (next >= data.size())
            break;
        pos = static_cast<std::size_t>(next);
    }
    return std::nullopt;
}

} // namespace

std::span<const std::uint8_t> standardMidiOf(std::span<const std::uint8_t> data) {
    if (!isRiffMidi(data))
        return data;
    std::size_t size = 0;
    const auto offset = riffMidiData(data, size);
    // A wrapper without a "data" chunk gives an empty span, which looksLikeStandardMidi then
    // rejects.
    return offset ? data.subspan(*offset, size) : std::span<const std::uint8_t>{};
}

bool looksLikeSong(std::span<const std::uint8_t> data) {
    return looksLikeStandardMidi(standardMidiOf(data));
}

std::optional<SongLayout> readLayout(std::span<const std::uint8_t> whole) {
    // Track spans are offsets into `whole`, wherever the song lies in it.
    const std::span<const std::uint8_t> file = standardMidiOf(whole);
    // An empty span may hold a null pointer, which must not be subtracted from.
    const std::size_t base =
        file.empty() ? 0 : static_cast<std::size_t>(file.data() - whole.data());
    if (!looksLikeStandardMidi(file))
        return std::nullopt;
    SongLayout layout;
    layout.format = bigEndian16(&file[8]);
    const std::uint16_t declared = bigEndian16(&file[10]);
    const std::uint16_t division = bigEndian16(&file[12]);
    // The top bit selects SMPTE timing: the high byte is then the negated frame rate. Bytes E7 28
    // give -(-25) = 25 frames a second and 40 ticks a frame.
    if (division & 0x8000) {
        layout.smpte = true;
        layout.framesPerSecond = -static_cast<std::int8_t>(file[12]);
        layout.ticksPerFrame = file[13];
        if (layout.ticksPerFrame == 0 || layout.framesPerSecond <= 0)
            return std::nullopt; // no time would pass
    } else {
        layout.ticksPerQuarter = division;
    }
    layout.tracks.reserve(declared);
    std::size_t pos = 8 + std::size_t{bigEndian32(&file[4])};
    // The header check proved that the first chunk is "MTrk" and that at least one track is
    // declared, so a returned layout has at least one span.
    while (file.size() - pos >= chunkHeaderSize && layout.tracks.size() < declared) {
        const std::uint64_t end =
            pos + chunkHeaderSize + std::uint64_t{bigEndian32(&file[pos + 4])};
        if (std::memcmp(&file[pos], "MTrk", 4) == 0)
            layout.tracks.push_back(
                {base + pos + chunkHeaderSize,
                 base + static_cast<std::size_t>(std::min<std::uint64_t>(end, file.size()))});
        if (end >= file.size())
            break;
        pos = static_cast<std::size_t>(end);
    }
    return layout;
}

} // namespace sonvero
