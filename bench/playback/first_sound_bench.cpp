// Play to the first sound at a sound server's sink, the machine quiet and then under four busy
// loops, recorded from the sink's monitor. Run it through run_first_sound.sh, which starts a
// private server. Usage: first_sound_bench [SOUNDFONT [ROUNDS]]; PERIOD_SIZE and PERIODS in the
// environment set the output's queue.
#include "monitor_recording.h"
#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace {

using sonvero::test::Clock;

// One organ chord held a second, at 96 ticks a quarter note and 120 beats a minute.
void writeChordSong(const std::string& path) {
    using namespace sonvero::test;
    // Zero deltas put the program change and all three note-ons on the first tick, so no silence
    // in the song adds to the measured delay.
    Bytes track = ev(0, {0xC0, 19});
    for (std::uint8_t note : {60, 64, 67})
        append(track, ev(0, {0x90, note, 127}));
    // 192 ticks are two quarter notes, one second at this tempo; the zero deltas after it release
    // all three notes together.
    append(track, join({ev(192, {0x80, 60, 0}), ev(0, {0x80, 64, 0}), ev(0, {0x80, 67, 0})}));
    writeSong(path, song(0, 96, {track}));
}

// Nearest-rank percentile for p from 0 to 1. It sorts its own copy, so the caller's list keeps its
// order; an empty list, as when no round was heard, gives -1.
double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    // Adding 0.5 before the cast rounds to the nearest index: of 15 values, p 0.9 gives 13.1 and
    // so index 13, the second largest, and p 1.0 gives index 14, the last.
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

} // namespace

int main(int argc, char** argv) {
    if (std::getenv("PULSE_SERVER") == nullptr) {
        std::fprintf(stderr,
                     "first_sound_bench: no private sound server; use run_first_sound.sh\n");
        return 1;
    }
    sonvero::FluidOptions options;
    options.soundFont = argc > 1 ? argv[1] : sonvero::findSoundFont();
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 15;
    if (const char* periods = std::getenv("PERIODS"))
        options.periods = std::atoi(periods);
    if (const char* size = std::getenv("PERIOD_SIZE"))
        options.periodSize = std::atoi(size);
    const sonvero::test::TempFolder scratch("first-sound");
    const std::string song = scratch / "chord.mid";
    writeChordSong(song);

    sonvero::FluidSequencer sequencer(options);
    // Checked before any round, so a SoundFont that fails to load ends the run here instead of
    // showing up as silent rounds.
    if (!sonvero::SequencerProbe(sequencer).ready()) {
        std::fprintf(stderr, "first_sound_bench: the SoundFont does not load\n");
        return 1;
    }
    sonvero::test::MonitorRecording recording;
    if (!recording.waitFlowing()) {
        std::fprintf(stderr, "first_sound_bench: the sink's monitor cannot be recorded\n");
        return 1;
    }
    std::printf("SoundFont %s, %d rounds each; Play to the first loud block recorded, the "
                "output closed before each Play\n",
                options.soundFont.c_str(), rounds);
    for (int loops : {0, 4}) {
        // Lives for one pass: empty in the quiet pass, and destroyed before the idle measurement
        // below.
        std::optional<sonvero::test::Load> load;
        if (loops > 0)
            load.emplace(loops);
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::vector<double> delays, opened;
        int silent = 0;
        for (int round = 0; round < rounds; ++round) {
            // Taken before Play, so that the search for a loud block starts past the chords of
            // earlier rounds.
            const std::size_t before = recording.frames();
            // The clock starts before open(), so opening the song counts in both figures.
            const auto played = Clock::now();
            const std::uint32_t id = sequencer.open(song);
            sequencer.play(id);
            // Polls about every 200 microseconds, which bounds how finely the opening is timed.
            // After a second it gives up, and that second goes into the list as the round's value.
            while (!sonvero::SequencerProbe(sequencer).outputOpen() &&
                   Clock::now() - played < std::chrono::seconds(1))
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            opened.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - played).count());
            // A chord that has not reached the recording by the end of this wait counts as a
            // silent round.
            std::this_thread::sleep_for(std::chrono::milliseconds(800));
            const auto levels = recording.levels();
            const std::size_t start = sonvero::test::firstLoud(levels, before);
            // The delay uses the block's arrival time, so the wait above does not enter it. Silent
            // rounds are counted apart and leave the percentiles alone.
            if (start < levels.size())
                delays.push_back(
                    std::chrono::duration<double, std::milli>(recording.arrival(start) - played)
                        .count());
            else
                ++silent;
            // The next round needs a closed output: one still open would end the polling at once
            // and give an opening time near zero.
            sequencer.close(id);
            // The output closes once silent, as between two songs a user plays.
            for (int i = 0; i < 100 && sonvero::SequencerProbe(sequencer).outputOpen(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        std::printf("%d busy loops: median %.1f ms, p90 %.1f ms, max %.1f ms%s\n", loops,
                    percentile(delays, 0.5), percentile(delays, 0.9), percentile(delays, 1.0),
                    silent > 0 ? (", " + std::to_string(silent) + " rounds silent").c_str() : "");
        std::printf("  output open after %.1f ms (median)\n", percentile(opened, 0.5));
    }
    // Then idle, the stream paused and nothing else connected: what silence costs.
    recording.stop();
    // The recording is stopped first, since a running one would add to the server's work; the
    // pause lets both sides settle.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    const std::vector<pid_t> self = {::getpid()};
    // Listed once and used for both readings, so the difference covers the same processes.
    const std::vector<pid_t> server = sonvero::test::serverProcesses();
    const double programBefore = sonvero::test::cpuSeconds(self);
    const double serverBefore = sonvero::test::cpuSeconds(server);
    // The printed text below names the 10 s itself, so change both together. As an example, 0.05 s
    // of CPU time over this span prints as 0.50 %.
    constexpr double idleSeconds = 10;
    std::this_thread::sleep_for(std::chrono::duration<double>(idleSeconds));
    std::printf("idle 10 s after the songs, output paused: program %.2f %%, server %.2f %% of "
                "one core\n",
                (sonvero::test::cpuSeconds(self) - programBefore) / idleSeconds * 100,
                (sonvero::test::cpuSeconds(server) - serverBefore) / idleSeconds * 100);
    return 0;
}
