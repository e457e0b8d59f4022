#pragma once

// Standard MIDI File bytes written by hand, for tests and benchmarks.

#include <cstdint>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace sonvero::test {

using Bytes = std::vector<std::uint8_t>;

inline Bytes vlq(std::uint32_t value) {
    Bytes out = {static_cast<std::uint8_t>(value & 0x7F)};
    while (value >>= 7)
        out.insert(out.begin(), static_cast<std::uint8_t>(0x80 | (value & 0x7F)));
    return out;
}

// One event: its delta time, then its bytes as written.
inline Bytes ev(std::uint32_t delta, std::initializer_list<std::uint8_t> bytes) {
    Bytes out = vlq(delta);
    out.insert(out.end(), bytes);
    return out;
}

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

inline void append(Bytes& out, const Bytes& part) {
    out.insert(out.end(), part.begin(), part.end());
}

inline Bytes chunk(const char* kind, const Bytes& body) {
    Bytes out(kind, kind + 4);
    const auto size = static_cast<std::uint32_t>(body.size());
    for (int shift : {24, 16, 8, 0})
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    out.insert(out.end(), body.begin(), body.end());
    return out;
}

inline const Bytes endOfTrack = {0x00, 0xFF, 0x2F, 0x00};

inline Bytes tempo(std::uint32_t delta, std::uint32_t microseconds) {
    return ev(delta, {0xFF, 0x51, 0x03, static_cast<std::uint8_t>(microseconds >> 16),
                      static_cast<std::uint8_t>(microseconds >> 8),
                      static_cast<std::uint8_t>(microseconds)});
}

inline Bytes header(std::uint16_t format, std::uint16_t tracks, std::uint16_t division) {
    return chunk("MThd",
                 {0, static_cast<std::uint8_t>(format), static_cast<std::uint8_t>(tracks >> 8),
                  static_cast<std::uint8_t>(tracks), static_cast<std::uint8_t>(division >> 8),
                  static_cast<std::uint8_t>(division)});
}

// A file of `format` with `division` (high byte first, so 0xE728 is 25 frames of 40 ticks)
// and the given tracks' event bytes, each closed with an end of track.
inline Bytes song(std::uint16_t format, std::uint16_t division, const std::vector<Bytes>& tracks,
                  bool closeTracks = true) {
    Bytes out = header(format, static_cast<std::uint16_t>(tracks.size()), division);
    for (const Bytes& track : tracks) {
        Bytes body = track;
        if (closeTracks)
            append(body, endOfTrack);
        append(out, chunk("MTrk", body));
    }
    return out;
}

// A meta event of `type` holding `data` (a text's bytes as written).
inline Bytes meta(std::uint32_t delta, std::uint8_t type, std::string_view data) {
    Bytes out = join({vlq(delta), {0xFF, type}, vlq(static_cast<std::uint32_t>(data.size()))});
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// `smf` wrapped as a RIFF "RMID" file, its "data" chunk padded to an even size.
inline Bytes riffMidi(const Bytes& smf) {
    Bytes data = {'d', 'a', 't', 'a'};
    for (int shift : {0, 8, 16, 24})
        data.push_back(static_cast<std::uint8_t>(smf.size() >> shift));
    append(data, smf);
    if (smf.size() % 2 != 0)
        data.push_back(0);
    Bytes out = {'R', 'I', 'F', 'F'};
    const auto size = static_cast<std::uint32_t>(4 + data.size());
    for (int shift : {0, 8, 16, 24})
        out.push_back(static_cast<std::uint8_t>(size >> shift));
    append(out, {'R', 'M', 'I', 'D'});
    append(out, data);
    return out;
}

// A note at `delta`, held `hold` ticks.
inline Bytes note(std::uint32_t delta, std::uint32_t hold, std::uint8_t channel = 0,
                  std::uint8_t pitch = 60, std::uint8_t velocity = 100) {
    return join({ev(delta, {static_cast<std::uint8_t>(0x90 | channel), pitch, velocity}),
                 ev(hold, {static_cast<std::uint8_t>(0x80 | channel), pitch, 0})});
}

// A dense song of `tracks` tracks of piano chords, as black-MIDI songs are: each track strikes
// `chord` keys every `step` ticks (480 a quarter at 120 beats a minute) for `seconds`,
// velocities spread from quiet to loud.
inline Bytes denseSong(int tracks, double seconds, int chord = 4, std::uint32_t step = 24) {
    std::vector<Bytes> bodies;
    const auto steps = static_cast<std::uint32_t>(seconds * 960 / step);
    for (int t = 0; t < tracks; ++t) {
        Bytes body = ev(0, {static_cast<std::uint8_t>(0xC0 | (t % 16 == 9 ? 0 : t % 16)), 0});
        body.reserve(steps * static_cast<std::uint32_t>(chord) * 8);
        const auto channel = static_cast<std::uint8_t>(t % 16 == 9 ? 0 : t % 16);
        for (std::uint32_t s = 0; s < steps; ++s) {
            for (int k = 0; k < chord; ++k)
                append(body, ev(0, {static_cast<std::uint8_t>(0x90 | channel),
                                    static_cast<std::uint8_t>(36 + (s * 7 + k * 5 + t) % 60),
                                    static_cast<std::uint8_t>(1 + (s * 13 + k * 29 + t) % 126)}));
            for (int k = 0; k < chord; ++k)
                append(body, ev(k == 0 ? step : 0,
                                {static_cast<std::uint8_t>(0x80 | channel),
                                 static_cast<std::uint8_t>(36 + (s * 7 + k * 5 + t) % 60), 0}));
        }
        bodies.push_back(std::move(body));
    }
    return song(1, 480, bodies);
}

// Writes `bytes` to `path`, replacing what was there; false when the file cannot be written.
inline bool writeSong(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    return static_cast<bool>(out);
}

} // namespace sonvero::test
