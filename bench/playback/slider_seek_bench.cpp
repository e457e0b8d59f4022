// Seeks as the song window's position slider makes them (Player::seek), on a private sound
// server: from the call to the new place heard at the sink, and the longest silence at the sink
// from the call on. Songs: the engine's 600 s song (organ notes every 20 ms beside ten
// controllers a tick) and a 250 MB dense song, both turned down after their first 4 s; each
// round plays 2.5 s, then seeks 5 s on (a Right key), 30 s on (a page) and far (a drag to 90 % of
// the song), and the new place is heard where the sink falls to the quieter level. A seek slower
// than 1.5 s would show as 1.5 s: the song itself turns down then.
//
// Usage: on_sound_server.sh BUILD_DIR slider_seek_bench [SOUNDFONT [ROUNDS]]

#include "monitor_recording.h"
#include "playback/fluid_sequencer.h"
#include "player/player.h"
#include "support/bench_figures.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"
#include "system/mixer.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sonvero::test::maximum;
using sonvero::test::median;
using sonvero::test::rate;

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "slider_seek_bench: %s\n", what);
    std::exit(1);
}

// The song of the engine's far-seek test: ten minutes of organ notes every 20 ms, three always
// sounding, and on another channel ten controller changes at every tick. The organ is at full
// volume for the first 4 s and at a third of it (channel volume 40) from then on, so that the
// new place of a seek from before 4 s is heard where the sink falls to that level.
constexpr double loudSeconds = 4;

std::vector<std::uint8_t> longSong() {
    const auto byte = [](int value) { return static_cast<std::uint8_t>(value); };
    std::vector<std::uint8_t> track = {0x00, 0xC0, 19, 0x00, 0xB0, 7, 127};
    constexpr int ticksPerNote = 4; // 192 ticks a second
    constexpr int notes = 600 * 192 / ticksPerNote;
    for (int i = 0; i < notes; ++i) {
        const std::uint8_t note = byte(60 + i % 3 * 4);
        const std::uint8_t last = byte(60 + (i + 2) % 3 * 4);
        track.insert(track.end(), {byte(i == 0 ? 0 : 1), 0x90, note, 110, 0x00, 0x80, last, 0});
        if (i == static_cast<int>(loudSeconds) * 192 / ticksPerNote)
            track.insert(track.end(), {0x00, 0xB0, 7, 64});
        for (int tick = 0; tick < ticksPerNote; ++tick)
            for (int controller = 16; controller < 26; ++controller)
                track.insert(track.end(), {byte(tick > 0 && controller == 16 ? 1 : 0), 0xB1,
                                           byte(controller), byte(i % 128)});
    }
    return sonvero::test::song(0, 96, {track});
}

// The dense song with one more track that turns every channel down to 40 after 4 s, as the
// long song's organ.
std::vector<std::uint8_t> denseSongTurnedDown() {
    std::vector<std::uint8_t> song = sonvero::test::denseSong(16, 763, 8, 3);
    const auto tracks = static_cast<std::uint16_t>((song[10] << 8 | song[11]) + 1);
    song[10] = static_cast<std::uint8_t>(tracks >> 8);
    song[11] = static_cast<std::uint8_t>(tracks & 0xFF);
    constexpr int ticksPerSecond = 960; // 480 a beat at 120 beats a minute
    std::vector<std::uint8_t> body;
    for (int channel = 0; channel < 16; ++channel) {
        const auto delta = static_cast<std::uint32_t>(
            channel == 0 ? static_cast<int>(loudSeconds) * ticksPerSecond : 0);
        sonvero::test::append(
            body, sonvero::test::ev(delta, {static_cast<std::uint8_t>(0xB0 | channel), 7, 64}));
    }
    sonvero::test::append(body, {0x00, 0xFF, 0x2F, 0x00});
    const std::uint8_t chunk[] = {'M',
                                  'T',
                                  'r',
                                  'k',
                                  0,
                                  0,
                                  static_cast<std::uint8_t>(body.size() >> 8),
                                  static_cast<std::uint8_t>(body.size() & 0xFF)};
    song.insert(song.end(), std::begin(chunk), std::end(chunk));
    song.insert(song.end(), body.begin(), body.end());
    return song;
}

struct Figures {
    std::vector<double> heard; // ms from the call to the new place at the sink
    std::vector<double> quiet; // ms, the longest silence at the sink from the call on
};

// The highest level of each 10 ms from `from` on.
std::vector<int> peaks(const std::vector<int>& levels, std::size_t from) {
    constexpr std::size_t window = rate / 100;
    std::vector<int> result;
    for (std::size_t at = from; at + window <= levels.size(); at += window)
        result.push_back(
            *std::max_element(levels.begin() + static_cast<std::ptrdiff_t>(at),
                              levels.begin() + static_cast<std::ptrdiff_t>(at + window)));
    return result;
}

// Milliseconds from `from` to where the sink first stays under half the level it had in the
// second before `from`, for 100 ms; -1 when it never does.
double fallsAfter(const std::vector<int>& levels, std::size_t from) {
    if (from < static_cast<std::size_t>(rate))
        return -1;
    const std::vector<int> before = peaks(levels, from - rate);
    const std::vector<int> after = peaks(levels, from);
    std::vector<int> sorted(before.begin(),
                            before.begin() + std::min<std::size_t>(100, before.size()));
    std::sort(sorted.begin(), sorted.end());
    const int loud = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    for (std::size_t i = 0; i + 10 <= after.size(); ++i)
        if (std::all_of(after.begin() + static_cast<std::ptrdiff_t>(i),
                        after.begin() + static_cast<std::ptrdiff_t>(i + 10),
                        [&](int peak) { return peak < loud / 2; }))
            return 10.0 * static_cast<double>(i);
    return -1;
}

void seekRounds(sonvero::Player& player, sonvero::test::MonitorRecording& recording,
                const std::string& path, double length, int rounds) {
    const struct {
        const char* what;
        double by; // seconds on from where the song is; 0: to 90 % of the song
    } seeks[] = {{"5 s on (Right)", 5}, {"30 s on (Page Down)", 30}, {"far, to 90 % (drag)", 0}};
    for (const auto& seek : seeks) {
        Figures figures;
        for (int round = 0; round < rounds; ++round) {
            if (player.playFile(path) != sonvero::Player::PlayResult::Started)
                fail("the song does not play");
            // Still in the song's loud start.
            std::this_thread::sleep_for(std::chrono::milliseconds(2500));
            const double from = player.position().value_or(0);
            const double target = seek.by > 0 ? from + seek.by : 0.9 * length;
            const std::size_t before = recording.frames();
            if (!player.seek(target))
                fail("the player refused the seek");
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const std::size_t until = recording.frames();
            player.stop();
            const auto levels = recording.levels();
            figures.heard.push_back(fallsAfter(levels, before));
            std::size_t longest = 0;
            for (std::size_t i = before, run = 0; i < std::min(until, levels.size()); ++i) {
                run = levels[i] < sonvero::test::dropoutLevel ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            figures.quiet.push_back(1000.0 * static_cast<double>(longest) / rate);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
        std::printf(
            "  %-22s new place heard at the sink: median %.0f ms, max %.0f ms; longest quiet at "
            "the sink: median %.1f ms, max %.1f ms (%d rounds)\n",
            seek.what, median(figures.heard), maximum(figures.heard), median(figures.quiet),
            maximum(figures.quiet), rounds);
    }
}

} // namespace

int main(int argc, char* argv[]) {
    const std::string soundFont = argc > 1 ? argv[1] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 5;
    sonvero::test::TempFolder folder("slider-seek");
    const std::string longPath = folder.path() + "/long600.mid";
    const std::string densePath = folder.path() + "/dense250mb.mid";
    if (!sonvero::test::writeSong(longPath, longSong()) ||
        !sonvero::test::writeSong(densePath, denseSongTurnedDown()))
        fail("the songs cannot be written");

    sonvero::FluidOptions options;
    options.soundFont = soundFont;
    sonvero::FluidSequencer sequencer(options);
    sequencer.prepare();
    const auto mixer = sonvero::makeNullMixer();
    // Reports of the engine's threads are not needed here: dropped.
    sonvero::Player player(sequencer, *mixer, [](std::function<void()>) {});
    sonvero::test::MonitorRecording recording;
    if (!recording.waitFlowing())
        fail("the sink's monitor cannot be recorded");

    for (const auto& [path, length] : {std::pair{longPath, 600.0}, std::pair{densePath, 763.0}}) {
        std::printf("%s (%.1f MB, %.0f s):\n", std::filesystem::path(path).filename().c_str(),
                    static_cast<double>(std::filesystem::file_size(path)) / 1e6, length);
        seekRounds(player, recording, path, length, rounds);
    }
    return 0;
}
