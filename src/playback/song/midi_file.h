#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// The layout of Standard MIDI File bytes. Pure functions: no I/O, safe on any bytes, linear in
// the number of chunks.
namespace sonvero {

// True when `data` starts as a Standard MIDI File: "MThd", header length 6 (or more), format
// 0, 1 or 2, at least one track, format 0 with exactly one, a non-zero division, and a first
// "MTrk" chunk right after the header.
bool looksLikeStandardMidi(std::span<const std::uint8_t> data);

// The Standard MIDI File inside `data`: a RIFF "RMID" file's "data" chunk (cut at the file's
// end when it runs past it; empty when there is none), else `data` itself.
std::span<const std::uint8_t> standardMidiOf(std::span<const std::uint8_t> data);
// looksLikeStandardMidi() of the song inside, RMID wrapper or not.
bool looksLikeSong(std::span<const std::uint8_t> data);

// One track chunk's events: [begin, end), cut at the file's end when the chunk runs past it.
struct TrackSpan {
    std::size_t begin = 0;
    std::size_t end = 0;
};

struct SongLayout {
    int format = 0;
    // Metrical timing: ticks per quarter note. SMPTE timing: frames a second (24, 25, 29 for
    // 30 drop-frame, or 30) and ticks a frame.
    bool smpte = false;
    int ticksPerQuarter = 0;
    int framesPerSecond = 0;
    int ticksPerFrame = 0;
    // The "MTrk" chunks in file order, at most as many as the header declares; fewer when the
    // file ends first (chunks of other kinds are skipped).
    std::vector<TrackSpan> tracks;
};

// The header and where each track lies, as offsets into `file` (an RMID file's song read from
// its "data" chunk); nullopt when the bytes hold no Standard MIDI File or their timing lets no
// time pass.
std::optional<SongLayout> readLayout(std::span<const std::uint8_t> file);

} // namespace sonvero
