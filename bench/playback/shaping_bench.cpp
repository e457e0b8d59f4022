// Tempo, transposition, mute and solo changed while a song plays: from the call to the first
// block rendered with the change, offline and, with --server, on the real-time renderer ahead
// of a private sound server (run through on_sound_server.sh), where a mute is also timed to
// the moment the sink plays it.
//
// Usage: shaping_bench [SOUNDFONT [ROUNDS]]            offline
//        shaping_bench --server [SOUNDFONT [ROUNDS]]   on the server PULSE_SERVER names
#include "monitor_recording.h"
#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "playback/synth/synthesizer.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sonvero::SongShaping;

// An organ chord on channel 1 struck again every half second (so that it sounds again soon
// after a mute is undone) and a note every 50 ms on channel 2, for two minutes, at 96 ticks a
// quarter note and 120 beats a minute.
void writeShapedSong(const std::string& path) {
    using namespace sonvero::test;
    Bytes track = join({ev(0, {0xC0, 19}), ev(0, {0xC1, 0})});
    for (int i = 0; i < 2400; ++i) {
        std::uint32_t delta = i == 0 ? 0 : 5;
        if (i % 10 == 0) {
            for (std::uint8_t note : {60, 64, 67}) {
                if (i > 0)
                    append(track, ev(std::exchange(delta, 0), {0x80, note, 0}));
                append(track, ev(std::exchange(delta, 0), {0x90, note, 110}));
            }
        }
        const auto key = static_cast<std::uint8_t>(60 + i % 12);
        append(track, join({ev(delta, {0x91, key, 90}), ev(5, {0x81, key, 0})}));
    }
    sonvero::test::writeSong(path, song(0, 96, {track}));
}

struct Change {
    const char* name;
    SongShaping to;
};

const Change changes[] = {
    {"tempo 150 %", {150, 0, 0, 0}},
    {"transpose +2", {100, 2, 0, 0}},
    {"mute channels 1 and 2", {100, 0, 0b11, 0}},
    {"solo channel 3 (silent)", {100, 0, 0, 0b100}},
};

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5)];
}

double msSince(Clock::time_point from, Clock::time_point to = Clock::now()) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

} // namespace

int main(int argc, char** argv) {
    int arg = 1;
    const bool server = argc > 1 && std::strcmp(argv[1], "--server") == 0;
    if (server)
        ++arg;
    if (server && std::getenv("PULSE_SERVER") == nullptr) {
        std::fprintf(stderr, "shaping_bench: no private sound server; use on_sound_server.sh\n");
        return 1;
    }
    const std::string soundFont = argc > arg ? argv[arg] : sonvero::findSoundFont();
    const int rounds = argc > arg + 1 ? std::atoi(argv[arg + 1]) : 30;
    sonvero::FluidOptions options;
    options.soundFont = soundFont;
    if (!server)
        options.outputs = {sonvero::OutputKind::Offline};
    else
        options.outputs = {sonvero::OutputKind::Server};
    const sonvero::test::TempFolder scratch("shaping-bench");
    const std::string song = scratch / "shaped.mid";
    writeShapedSong(song);

    sonvero::FluidSequencer sequencer(options);
    sonvero::SequencerProbe probe(sequencer);
    if (!probe.ready()) {
        std::fprintf(stderr, "shaping_bench: the SoundFont does not load\n");
        return 1;
    }
    std::optional<sonvero::test::MonitorRecording> recording;
    if (server) {
        recording.emplace();
        if (!recording->waitFlowing()) {
            std::fprintf(stderr, "shaping_bench: the sink's monitor cannot be recorded\n");
            return 1;
        }
    }
    const std::uint32_t id = sequencer.open(song);
    sequencer.play(id);
    const double period = options.periodSize * 1000.0 / options.sampleRate;
    std::vector<float> block(2 * static_cast<std::size_t>(options.periodSize));
    const auto renderPeriod = [&] { probe.render(options.periodSize, block.data()); };
    // Lets the song sound a while: offline by rendering, in real time by waiting.
    const auto play = [&](double seconds) {
        if (server) {
            std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            return;
        }
        for (double done = 0; done < seconds * 1000; done += period)
            renderPeriod();
    };
    play(1.0);
    std::printf("SoundFont %s, %s, period %d frames (%.1f ms), %d rounds a change\n",
                soundFont.c_str(), server ? "real time on the sound server" : "offline",
                options.periodSize, period, rounds);
    for (const Change& change : changes) {
        std::vector<double> rendered, periods, heard;
        for (int round = 0; round < rounds; ++round) {
            const std::uint64_t before = probe.shapingsRendered(id);
            const std::size_t recorded = recording ? recording->frames() : 0;
            const auto called = Clock::now();
            sequencer.shape(id, change.to);
            int count = 0;
            while (probe.shapingsRendered(id) == before && msSince(called) < 5000) {
                if (server) {
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                } else {
                    renderPeriod();
                    ++count;
                }
            }
            rendered.push_back(msSince(called));
            periods.push_back(count);
            play(0.6);
            if (recording && change.to.muted == 0b11) {
                // Heard: where a quiet run of 10 ms begins after the call (the reverberation
                // of the cut chord falls below the sound level at once).
                const auto levels = recording->levels();
                const std::size_t run = sonvero::test::rate / 100;
                std::size_t quiet = 0;
                for (std::size_t i = recorded; i < levels.size(); ++i) {
                    quiet = levels[i] < sonvero::test::soundPeak ? quiet + 1 : 0;
                    if (quiet == run) {
                        heard.push_back(msSince(called, recording->arrival(i + 1 - run)));
                        break;
                    }
                }
            }
            sequencer.shape(id, {});
            play(0.7);
        }
        std::printf("%-26s call to first block rendered with it: median %.2f ms, max %.2f ms",
                    change.name, percentile(rendered, 0.5), percentile(rendered, 1.0));
        if (!server)
            std::printf(" (%.0f period(s) rendered)", percentile(periods, 1.0));
        if (!heard.empty())
            std::printf("; heard at the sink: median %.1f ms, max %.1f ms", percentile(heard, 0.5),
                        percentile(heard, 1.0));
        std::printf("\n");
    }
    sequencer.close(id);
    return 0;
}
