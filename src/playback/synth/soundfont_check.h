#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

// A structural look at a SoundFont (SF2, or SF3 with Ogg samples) before FluidSynth loads it:
// FluidSynth 2.3.1's loader takes time quadratic in the number of presets, instruments and
// samples, so a small crafted file can keep it busy for minutes. No FluidSynth here.
namespace sonvero {

enum class SoundFontVerdict {
    Plausible,    // FluidSynth may load it
    NotSoundFont, // not a RIFF "sfbk" file (or not a readable regular file)
    Implausible,  // a SoundFont's header, but cut short, malformed or too large to load quickly
};

// The most of each that a file may hold, terminal records not counted. General MIDI fonts have
// up to 312 presets, 211 instruments and 1418 samples, big GS fonts a few thousand presets.
// FluidSynth 2.3.1 loads a font at all three bounds in 0.2-0.3 s here; four times any one of
// them takes 1.5 to 4.5 s, and the time grows with its square or faster.
inline constexpr std::size_t maxSoundFontPresets = 4000;
inline constexpr std::size_t maxSoundFontInstruments = 2000;
inline constexpr std::size_t maxSoundFontSamples = 8000;
// Zones, terminal records not counted, and their weight: the sum, over preset zones, of the
// zones of the instrument each uses. Measured (preset zones, instrument zones, most zones of
// one instrument, weight): FluidR3_GM 1054, 2818, 43, 18082; TimGM6mb 210, 2063, 62, 2063;
// MuseScore General 1393, 4647, 63, 17045 (its Lite 1229, 2643, 63, 12586). Each bound leaves
// ten times room or more; FluidSynth loads a font at the weight bound (250 preset zones over an
// instrument of 1000) in well under a second, where 200 over 32,000 took 1,551 s.
inline constexpr std::size_t maxSoundFontPresetZones = 20000;
inline constexpr std::size_t maxSoundFontInstrumentZones = 50000;
inline constexpr std::size_t maxSoundFontZonesPerInstrument = 1000;
inline constexpr std::size_t maxSoundFontZoneWeight = 250000;

// Reads the RIFF chunk headers, the pdta sub-chunk headers and the preset, instrument, bag and
// preset generator records of `file` (under 1.2 MB within the bounds), safe on any bytes.
SoundFontVerdict checkSoundFont(std::span<const std::uint8_t> file);

// The same for a file on disk, reading only those headers. Anything but a readable regular
// file (a FIFO, a device, a folder, a missing file) is NotSoundFont; it never blocks.
SoundFontVerdict checkSoundFontFile(const std::string& path);

} // namespace sonvero
