// Seeks as the song window's position slider makes them (Player::seek), on a private sound
// server: from the call to the new place rendered, and the longest silence at the sink from the
// call on. Songs: the engine's 600 s song (organ notes every 20 ms beside ten controllers a
// tick) and a 250 MB dense song; each round plays a while, then seeks 5 s on (a Right key), 30 s
// on (a page) and far (a drag to 90 % of the song).
//
// Usage: on_sound_server.sh BUILD_DIR slider_seek_bench [SOUNDFONT [ROUNDS]]

#include "monitor_recording.h"
#include "playback/fluid_sequencer.h"
#include "player/player.h"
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
using sonvero::test::rate;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double median(std::vector<double> values) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double maximum(const std::vector<double>& values) {
    return values.empty() ? -1 : *std::max_element(values.begin(), values.end());
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "slider_seek_bench: %s\n", what);
    std::exit(1);
}

// The song of the engine's far-seek test: ten minutes of organ notes every 20 ms, three always
// sounding, and on another channel ten controller changes at every tick.
std::vector<std::uint8_t> longSong() {
    const auto byte = [](int value) { return static_cast<std::uint8_t>(value); };
    std::vector<std::uint8_t> track = {0x00, 0xC0, 19};
    constexpr int ticksPerNote = 4; // 192 ticks a second
    constexpr int notes = 600 * 192 / ticksPerNote;
    for (int i = 0; i < notes; ++i) {
        const std::uint8_t note = byte(60 + i % 3 * 4);
        const std::uint8_t last = byte(60 + (i + 2) % 3 * 4);
        track.insert(track.end(), {byte(i == 0 ? 0 : 1), 0x90, note, 110, 0x00, 0x80, last, 0});
        for (int tick = 0; tick < ticksPerNote; ++tick)
            for (int controller = 16; controller < 26; ++controller)
                track.insert(track.end(), {byte(tick > 0 && controller == 16 ? 1 : 0), 0xB1,
                                           byte(controller), byte(i % 128)});
    }
    return sonvero::test::song(0, 96, {track});
}

struct Figures {
    std::vector<double> reached; // ms from the call to the new place rendered
    std::vector<double> quiet;   // ms, the longest silence at the sink from the call on
};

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
            std::this_thread::sleep_for(std::chrono::seconds(3));
            const double from = player.position().value_or(0);
            const double target = seek.by > 0 ? from + seek.by : 0.9 * length;
            const std::size_t before = recording.frames();
            const auto called = Clock::now();
            if (!player.seek(target))
                fail("the player refused the seek");
            while (player.position().value_or(0) < target && msSince(called) < 20000)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            figures.reached.push_back(msSince(called));
            std::this_thread::sleep_for(std::chrono::seconds(2));
            const std::size_t until = recording.frames();
            player.stop();
            const auto levels = recording.levels();
            std::size_t longest = 0;
            for (std::size_t i = before, run = 0; i < std::min(until, levels.size()); ++i) {
                run = levels[i] < sonvero::test::dropoutLevel ? run + 1 : 0;
                longest = std::max(longest, run);
            }
            figures.quiet.push_back(1000.0 * static_cast<double>(longest) / rate);
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
        }
        std::printf("  %-22s new place rendered: median %.1f ms, max %.1f ms; longest quiet at "
                    "the sink: median %.1f ms, max %.1f ms (%d rounds)\n",
                    seek.what, median(figures.reached), maximum(figures.reached),
                    median(figures.quiet), maximum(figures.quiet), rounds);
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
        !sonvero::test::writeSong(densePath, sonvero::test::denseSong(16, 763, 8, 3)))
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
