#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

// Standard MIDI File bytes as FluidSynth 2.3.1's player reads them. Pure functions: no I/O,
// no FluidSynth; every one is safe on any bytes and runs in time linear in their size.
namespace sonvero {

// True when `data` starts as a Standard MIDI File: "MThd", header length 6 (or more), format
// 0, 1 or 2, at least one track, format 0 with exactly one, a non-zero division, room for
// every declared track's chunk header, and a first "MTrk" chunk.
bool looksLikeStandardMidi(std::span<const std::uint8_t> data);

// The song as FluidSynth's player is to get it, or nullopt when that player would play
// nothing of it (not a Standard MIDI File, more than 128 tracks, events its reader refuses).
// Only the six-byte header and the track chunks are kept. SMPTE timing becomes ticks per
// quarter note with one fixed tempo of our own (the song's tempo events no longer apply), and
// F7 (escaped) events, which that reader refuses, become sysex (an escaped F0..F7 message) or
// ignored meta events of the same data.
std::optional<std::vector<std::uint8_t>> playableSong(std::span<const std::uint8_t> file);

// A preset a song selects: MIDI channel 0..15, SoundFont bank (128 for drums) and program.
struct PresetUse {
    int channel = 0;
    int bank = 0;
    int program = 0;
    friend bool operator==(const PresetUse&, const PresetUse&) = default;
};

// Each preset the song selects, once, in the order the player meets them: program changes
// (bank select as FluidSynth takes it: MSB only, ignored on the drum channel and after a
// General MIDI On message) and the default preset of a channel that plays a note before any
// program change. Empty for a song the player would not play.
std::vector<PresetUse> presetsUsed(std::span<const std::uint8_t> file);

// Seconds from the start to the song's last event (its end of track), through its own tempo
// map, which is when FluidSynth's player reaches the end; nullopt when it would play nothing.
// All tracks run side by side, format 2 included, as that player plays them.
std::optional<double> songLength(std::span<const std::uint8_t> file);

// What one reading of a song gives: the three above at once.
struct SongFacts {
    std::vector<std::uint8_t> playable;
    double seconds = 0;
    std::vector<PresetUse> presets;
};
std::optional<SongFacts> readSong(std::span<const std::uint8_t> file);

} // namespace sonvero
