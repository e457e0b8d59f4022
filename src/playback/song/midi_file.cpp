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

} // namespace

bool looksLikeStandardMidi(std::span<const std::uint8_t> data) {
    if (data.size() < 8 + minHeaderLength || std::memcmp(data.data(), "MThd", 4) != 0)
        return false;
    const std::uint32_t headerLength = bigEndian32(&data[4]);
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

std::optional<SongLayout> readLayout(std::span<const std::uint8_t> file) {
    if (!looksLikeStandardMidi(file))
        return std::nullopt;
    SongLayout layout;
    layout.format = bigEndian16(&file[8]);
    const std::uint16_t declared = bigEndian16(&file[10]);
    const std::uint16_t division = bigEndian16(&file[12]);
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
    while (file.size() - pos >= chunkHeaderSize && layout.tracks.size() < declared) {
        const std::uint64_t end =
            pos + chunkHeaderSize + std::uint64_t{bigEndian32(&file[pos + 4])};
        if (std::memcmp(&file[pos], "MTrk", 4) == 0)
            layout.tracks.push_back(
                {pos + chunkHeaderSize,
                 static_cast<std::size_t>(std::min<std::uint64_t>(end, file.size()))});
        if (end >= file.size())
            break;
        pos = static_cast<std::size_t>(end);
    }
    return layout;
}

} // namespace sonvero
