// Timing on a MIDI port: a private JACK server with the dummy driver (64-frame periods at
// 48 kHz), the port player sending to a recording JACK client of the bench's own. Measures
// each message's arrival against its time in the song over a long song, Play to the first
// message, and Stop to the last note-off.
#include "playback/ports/port_player.h"
#include "support/jack_server.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using namespace sonvero;
using namespace sonvero::test;

namespace {

struct Loaded {
    std::shared_ptr<const SongFile> file;
    SongLayout layout;
};

Loaded load(const std::string& path) {
    Loaded song{SongFile::open(path), {}};
    song.layout = *readLayout(song.file->bytes());
    return song;
}

double percentile(std::vector<double> values, double p) {
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(std::lround(p * double(values.size() - 1)));
    return values[at];
}

// `seconds` of notes every 62.5 ms on four channels, tempo changes every 30 s (120 and 150
// beats a minute); the expected time of each message in ms.
Bytes timedSong(double seconds, std::vector<double>& expected) {
    Bytes track;
    double now = 0;
    std::uint32_t micros = 500000;
    append(track, tempo(0, micros));
    double nextChange = 30;
    int step = 0;
    while (now < seconds) {
        if (now >= nextChange) {
            micros = micros == 500000 ? 400000 : 500000;
            append(track, tempo(0, micros));
            nextChange += 30;
        }
        const auto channel = static_cast<std::uint8_t>(step % 4);
        const auto key = static_cast<std::uint8_t>(48 + step % 24);
        append(track, ev(0, {static_cast<std::uint8_t>(0x90 | channel), key, 100}));
        expected.push_back(now * 1000);
        // 60 ticks of 480 a quarter.
        const double delta = 60.0 / 480.0 * micros / 1e6;
        append(track, ev(60, {static_cast<std::uint8_t>(0x80 | channel), key, 0}));
        now += delta;
        expected.push_back(now * 1000);
        ++step;
    }
    return song(0, 480, {track});
}

} // namespace

int main(int argc, char** argv) {
    const double minutes = argc > 1 ? std::atof(argv[1]) : 5.0;
    // The song window's tempo, in percent: the long song's times are heard that much sooner.
    const int tempoPercent = argc > 2 ? std::atoi(argv[2]) : 100;
    JackServer server;
    if (const auto missing = JackServer::unusable(); !missing.empty()) {
        std::fprintf(stderr, "port_bench: %s\n", missing.c_str());
        return 77;
    }
    if (const auto error = server.start(); !error.empty()) {
        std::fprintf(stderr, "port_bench: %s\n", error.c_str());
        return 1;
    }
    MidiRecorder recorder;
    if (const auto error = recorder.open(); !error.empty()) {
        std::fprintf(stderr, "port_bench: %s\n", error.c_str());
        return 1;
    }
    auto port = makeRtMidiPorts()->open(recorder.portName());
    if (port == nullptr) {
        std::fprintf(stderr, "port_bench: the recorder's port could not be opened\n");
        return 1;
    }
    TempFolder folder("port-bench");
    PortPlayer player(*port);

    // Play to the first message (GM System On), and Stop to the last note-off, 40 times.
    writeSong(folder / "held.mid",
              song(0, 480,
                   {join({ev(0, {0x90, 60, 100}), ev(0, {0x90, 64, 100}), ev(0, {0x91, 67, 100}),
                          ev(0, {0x92, 72, 100}), ev(96000, {0x80, 60, 0})})}));
    const Loaded held = load(folder / "held.mid");
    std::vector<double> toFirst, toLastOff;
    for (int round = 0; round < 40; ++round) {
        recorder.clear();
        const std::int64_t played = monotonicNs();
        player.play(held.file, held.layout);
        waitFor([&] { return recorder.count() >= 5; }, std::chrono::seconds(10),
                std::chrono::milliseconds(1));
        toFirst.push_back(double(recorder.messages().front().ns - played) / 1e6);
        const std::size_t before = recorder.count();
        const std::int64_t stopped = monotonicNs();
        player.stop();
        // 4 note-offs, then All Notes Off and Reset All Controllers on 3 channels.
        waitFor([&] { return recorder.count() >= before + 4 + 6; }, std::chrono::seconds(10),
                std::chrono::milliseconds(1));
        std::int64_t lastOff = 0;
        for (const auto& m : recorder.messages())
            if ((m.bytes[0] & 0xF0) == 0x80)
                lastOff = m.ns;
        toLastOff.push_back(double(lastOff - stopped) / 1e6);
    }
    std::printf("Play to first message: median %.2f ms, max %.2f ms (40 runs)\n",
                percentile(toFirst, 0.5), percentile(toFirst, 1.0));
    std::printf("Stop to last note-off: median %.2f ms, max %.2f ms (40 runs)\n",
                percentile(toLastOff, 0.5), percentile(toLastOff, 1.0));

    // Each message of a long song against its time, counted from the first message.
    std::vector<double> expected;
    writeSong(folder / "long.mid", timedSong(minutes * 60, expected));
    const Loaded longSong = load(folder / "long.mid");
    const SongShaping shaping{.tempoPercent = tempoPercent};
    for (double& time : expected)
        time /= shaping.rate();
    recorder.clear();
    std::atomic<bool> ended{false};
    const std::int64_t played = monotonicNs();
    player.play(
        longSong.file, longSong.layout, [&] { ended = true; }, shaping);
    waitFor([&] { return ended.load(); }, std::chrono::minutes(int(minutes * 4) + 2),
            std::chrono::milliseconds(100));
    player.stop();
    auto got = recorder.messages();
    std::erase_if(got,
                  [](const auto& m) { return m.bytes.size() != 3 || (m.bytes[0] & 0xE0) != 0x80; });
    if (got.size() < expected.size()) {
        std::fprintf(stderr, "port_bench: %zu of %zu notes arrived\n", got.size(), expected.size());
        return 1;
    }
    // Each message's lateness after its time counted from Play; the path's constant part (the
    // thread's start, RtMidi's queue, a JACK period) is the median, the rest is the error.
    std::vector<double> late;
    for (std::size_t i = 0; i < expected.size(); ++i)
        late.push_back(double(got[i].ns - played) / 1e6 - expected[i]);
    const double constant = percentile(late, 0.5);
    std::vector<double> errors;
    for (const double l : late)
        errors.push_back(std::abs(l - constant));
    const std::size_t tenth = late.size() / 10;
    double first = 0, last = 0;
    for (std::size_t i = 0; i < tenth; ++i) {
        first += late[i] / double(tenth);
        last += late[late.size() - 1 - i] / double(tenth);
    }
    std::printf("Message timing over %.1f minutes of song at %d %% (%zu messages): constant delay "
                "%.3f ms; error median %.3f ms, p99 %.3f ms, max %.3f ms; drift (last tenth - "
                "first tenth) %+.3f ms\n",
                minutes, tempoPercent, errors.size(), constant, percentile(errors, 0.5),
                percentile(errors, 0.99), percentile(errors, 1.0), last - first);
    return 0;
}
