#pragma once

#include <algorithm>
#include <cstdint>

namespace sonvero {

// How a song is played: its tempo, its transposition (drums untouched) and which of its 16
// channels sound. Small and copied whole: every change hands the engine the whole of it.
struct SongShaping {
    static constexpr int minTempo = 25;
    static constexpr int maxTempo = 400;
    static constexpr int minTranspose = -12;
    static constexpr int maxTranspose = 12;
    static constexpr int channels = 16;
    // The General MIDI drum channel (channel 10), never transposed.
    static constexpr int drumChannel = 9;

    // Percent of the song's own tempo: 200 plays it twice as fast.
    int tempoPercent = 100;
    // Semitones.
    int transpose = 0;
    // One bit per channel, channel 1 in bit 0.
    std::uint16_t muted = 0;
    std::uint16_t soloed = 0;

    bool operator==(const SongShaping&) const = default;
    bool isDefault() const { return *this == SongShaping{}; }
    // A muted channel is silent; once any channel is soloed, only soloed ones sound.
    bool audible(int channel) const {
        const auto bit = static_cast<std::uint16_t>(1u << channel);
        return (muted & bit) == 0 && (soloed == 0 || (soloed & bit) != 0);
    }
    // Tempo and transposition brought into their ranges.
    SongShaping clamped() const {
        SongShaping s = *this;
        s.tempoPercent = std::clamp(tempoPercent, minTempo, maxTempo);
        s.transpose = std::clamp(transpose, minTranspose, maxTranspose);
        return s;
    }
    // Song seconds that pass in one second heard.
    double rate() const { return clamped().tempoPercent / 100.0; }
};

} // namespace sonvero
