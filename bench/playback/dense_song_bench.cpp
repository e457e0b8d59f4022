// Large and dense songs on the streaming sequencer: the preset and length scan, memory while
// playing, first sound, Stop and the next song's first sound, songs of many tracks; with
// --server, the same songs in real time on a private sound server (run_dense_song.sh).
//
// Usage: dense_song_bench [SOUNDFONT [RUNS]]           offline figures
//        dense_song_bench --server [SOUNDFONT [SECONDS]] on the server PULSE_SERVER names
//        dense_song_bench --write FOLDER               writes the songs only
// Songs are written to a new folder under /tmp and removed at the end.

#include "monitor_recording.h"
#include "playback/fluid_sequencer.h"
#include "playback/playback.h"
#include "playback/sequencer_probe.h"
#include "playback/song/song_cursor.h"
#include "playback/song/song_file.h"
#include "support/bench_figures.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using sonvero::test::denseSong;
using sonvero::test::maximum;
using sonvero::test::median;
using sonvero::test::runChild;

// A sample above this (16-bit) is sound; dither and a fading reverb stay below.
constexpr int loudPeak = 4;
constexpr int block = 64;
constexpr int rate = 44100;
constexpr int memoryBlock = 1024;
// How long a song plays before its memory is read, and how much of its end is played.
constexpr double memorySeconds = 20;
constexpr double endSeconds = 20;
// A silence this long in the recording is taken for the Stop (a played song never has one).
constexpr std::size_t stopGapFrames = rate / 500;

struct SongPlan {
    const char* name;
    int tracks;
    double seconds;
    int chord;
    std::uint32_t step;
};

// 10 million notes of piano on 16 tracks (about 20,000 notes a second, 8 minutes), a 250 MB
// song twice as dense, and two short songs of many tracks.
constexpr SongPlan songs[] = {
    {"dense10m.mid", 16, 489, 8, 6},
    {"dense250mb.mid", 16, 763, 8, 3},
    {"tracks201.mid", 201, 30, 1, 480},
    {"tracks1000.mid", 1000, 30, 1, 480},
};

std::uint64_t notesOf(const SongPlan& plan) {
    const auto steps = static_cast<std::uint64_t>(plan.seconds * 960 / plan.step);
    return steps * static_cast<std::uint64_t>(plan.chord) * static_cast<std::uint64_t>(plan.tracks);
}

// The length denseSong gives: its last note-off, a step after the last chord.
double lengthOf(const SongPlan& plan) {
    const auto steps = static_cast<std::uint64_t>(plan.seconds * 960 / plan.step);
    return static_cast<double>(steps * plan.step) / 960;
}

std::string pathOf(const std::string& folder, const SongPlan& plan) {
    return folder + "/" + plan.name;
}

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dense_song_bench: %s\n", what);
    std::exit(1);
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

double megabytes(long kb) {
    return static_cast<double>(kb) / 1024;
}

bool loud(const std::int16_t* samples, int count) {
    for (int i = 0; i < count; ++i)
        if (samples[i] > loudPeak || samples[i] < -loudPeak)
            return true;
    return false;
}

int writeSongs(const std::string& folder) {
    for (const SongPlan& plan : songs) {
        const auto bytes = denseSong(plan.tracks, plan.seconds, plan.chord, plan.step);
        std::ofstream(pathOf(folder, plan), std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    return 0;
}

sonvero::FluidOptions offline(const std::string& soundFont) {
    return sonvero::FluidOptions::offline(soundFont);
}

// Renders 64-frame blocks until one is loud; false when none is within five seconds.
bool renderToSound(sonvero::FluidSequencer& sequencer) {
    std::int16_t samples[2 * block];
    for (int frames = 0; frames < 5 * rate; frames += block) {
        sonvero::SequencerProbe(sequencer).render(block, samples);
        if (loud(samples, 2 * block))
            return true;
    }
    return false;
}

// Renders until a block is silent; false when none is within five seconds.
bool renderToSilence(sonvero::FluidSequencer& sequencer) {
    std::int16_t samples[2 * block];
    for (int frames = 0; frames < 5 * rate; frames += block) {
        sonvero::SequencerProbe(sequencer).render(block, samples);
        if (!loud(samples, 2 * block))
            return true;
    }
    return false;
}

void renderSeconds(sonvero::FluidSequencer& sequencer, double seconds) {
    std::vector<float> samples(2 * memoryBlock);
    for (double done = 0; done < seconds; done += static_cast<double>(memoryBlock) / rate)
        sonvero::SequencerProbe(sequencer).render(memoryBlock, samples.data());
}

// Times summarizeSong over the song's mapped file (in the page cache), median of `runs`.
void timeScan(const std::string& folder, const SongPlan& plan, int runs) {
    std::vector<double> times;
    double seconds = -1;
    std::size_t presets = 0;
    for (int run = 0; run < runs; ++run) {
        const auto start = Clock::now();
        const auto file = sonvero::SongFile::open(pathOf(folder, plan));
        const auto summary = file ? sonvero::summarizeSong(*file) : std::nullopt;
        times.push_back(msSince(start));
        if (!summary)
            fail("a song could not be summarized");
        seconds = summary->seconds;
        presets = summary->presets.size();
    }
    const double size = static_cast<double>(std::filesystem::file_size(pathOf(folder, plan)));
    std::printf("  %-15s %7.1f MB %10llu notes, %3d tracks: scan %8.1f ms (%.0f MB/s), length "
                "%.2f s (written %.2f s), %zu presets\n",
                plan.name, size / 1e6, static_cast<unsigned long long>(notesOf(plan)), plan.tracks,
                median(times), size / 1e6 / (median(times) / 1000), seconds, lengthOf(plan),
                presets);
}

// Child: memory of a sequencer playing `plan` offline: ready, after 20 s of the song, and after
// its last 20 s (reached by a seek).
int childMemory(const std::string& soundFont, const std::string& folder, int index) {
    const SongPlan& plan = songs[index];
    const std::string path = pathOf(folder, plan);
    sonvero::FluidSequencer sequencer(offline(soundFont));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    sonvero::SequencerProbe(sequencer).settle();
    const long ready = statusKb("VmRSS:");
    sequencer.preload(path);
    sonvero::SequencerProbe(sequencer).settle();
    playback.play(path);
    const auto start = Clock::now();
    renderSeconds(sequencer, memorySeconds);
    const double renderMs = msSince(start);
    const long playing = statusKb("VmRSS:");
    const long playingPeak = statusKb("VmHWM:");
    const long playingAnon = statusKb("RssAnon:");
    const long playingFile = statusKb("RssFile:");
    const auto seekStart = Clock::now();
    sequencer.seek(playback.midiDeviceId(), lengthOf(plan) - endSeconds);
    sonvero::SequencerProbe(sequencer).settle();
    const double seekMs = msSince(seekStart);
    for (double done = 0; done < 2 * endSeconds && sequencer.playing(playback.midiDeviceId());
         done += 1)
        renderSeconds(sequencer, 1);
    const bool ended = !sequencer.playing(playback.midiDeviceId());
    std::printf("  %-15s VmRSS ready %.1f MB; after %.0f s played %.1f MB (anonymous %.1f MB, "
                "file %.1f MB; peak %.1f MB; rendered in %.0f ms); seek to %.0f s before the end "
                "%.0f ms; at the end %.1f MB "
                "(peak %.1f MB)%s\n",
                plan.name, megabytes(ready), memorySeconds, megabytes(playing),
                megabytes(playingAnon), megabytes(playingFile), megabytes(playingPeak), renderMs,
                endSeconds, seekMs, megabytes(statusKb("VmRSS:")), megabytes(statusKb("VmHWM:")),
                ended ? "" : " (not ended)");
    return 0;
}

// Child: offline Play to first sound of each large song (selected first, as the window does),
// and Stop to silence on the densest one followed by Play of the other, medians of `runs`.
int childTimes(const std::string& soundFont, const std::string& folder, int runs) {
    const std::string large = pathOf(folder, songs[1]);
    const std::string other = pathOf(folder, songs[0]);
    sonvero::FluidSequencer sequencer(offline(soundFont));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    for (const std::string& path : {other, large}) {
        sequencer.preload(path);
        sonvero::SequencerProbe(sequencer).settle();
        std::vector<double> firsts;
        for (int run = 0; run <= runs; ++run) {
            const auto start = Clock::now();
            playback.play(path);
            if (!renderToSound(sequencer))
                fail("a song stayed silent");
            if (run > 0) // the first is a warm-up
                firsts.push_back(msSince(start));
            playback.stop();
            renderToSilence(sequencer);
        }
        std::printf("  Play to first sound, %s selected before: median %.2f ms, max %.2f ms\n",
                    std::filesystem::path(path).filename().c_str(), median(firsts),
                    maximum(firsts));
    }
    std::vector<double> stops, nexts;
    for (int run = 0; run <= runs; ++run) {
        playback.play(large);
        renderToSound(sequencer);
        renderSeconds(sequencer, 1);
        const auto start = Clock::now();
        playback.stop();
        if (!renderToSilence(sequencer))
            fail("Stop left the song sounding");
        const double stopped = msSince(start);
        playback.play(other);
        if (!renderToSound(sequencer))
            fail("the next song stayed silent");
        if (run > 0) {
            stops.push_back(stopped);
            nexts.push_back(msSince(start));
        }
        playback.stop();
        renderToSilence(sequencer);
    }
    std::printf("  Stop of %s (1 s in) to a silent block: median %.2f ms, max %.2f ms; next "
                "song (%s) first sound after Stop: median %.2f ms, max %.2f ms\n",
                songs[1].name, median(stops), maximum(stops), songs[0].name, median(nexts),
                maximum(nexts));
    return 0;
}

// Child: the many-track songs play, and their length is known.
int childTracks(const std::string& soundFont, const std::string& folder) {
    sonvero::FluidSequencer sequencer(offline(soundFont));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    for (const SongPlan& plan : {songs[2], songs[3]}) {
        const std::string path = pathOf(folder, plan);
        const auto file = sonvero::SongFile::open(path);
        const auto summary = file ? sonvero::summarizeSong(*file) : std::nullopt;
        const auto start = Clock::now();
        playback.play(path);
        const bool sounded = renderToSound(sequencer);
        const double firstMs = msSince(start);
        renderSeconds(sequencer, 2);
        const double position = sequencer.position(playback.midiDeviceId()).value_or(-1);
        std::printf("  %-15s %4d tracks: length %.2f s (written %.2f s); %s, first sound %.2f "
                    "ms, at %.2f s after 2 s rendered\n",
                    plan.name, plan.tracks, summary ? summary->seconds : -1.0, lengthOf(plan),
                    sounded ? "sounds" : "SILENT", firstMs, position);
        playback.stop();
        renderToSilence(sequencer);
    }
    return 0;
}

// Where a silence of stopGapFrames starts in `levels` from `from`; levels.size() when none.
std::size_t silenceFrom(const std::vector<int>& levels, std::size_t from) {
    std::size_t run = 0;
    for (std::size_t i = from; i < levels.size(); ++i) {
        run = levels[i] < sonvero::test::dropoutLevel ? run + 1 : 0;
        if (run == stopGapFrames)
            return i + 1 - run;
    }
    return levels.size();
}

double msBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// On the sound server: the 10-million-note song in real time from its start, then its end;
// first sound of the 250 MB song at once after Play; Stop of it and the next song's first sound.
int serverRun(const std::string& soundFont, const std::string& folder, double seconds) {
    sonvero::FluidOptions options;
    options.soundFont = soundFont;
    sonvero::FluidSequencer sequencer(options);
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the SoundFont does not load");
    sonvero::test::MonitorRecording recording;
    if (!recording.waitFlowing())
        fail("the sink's monitor cannot be recorded");
    const SongPlan& dense = songs[0];
    const std::string densePath = pathOf(folder, dense);
    const std::string largePath = pathOf(folder, songs[1]);

    // Played like a user would: selected, then Play a moment later.
    const auto playPart = [&](double from, double length, const char* what) {
        sequencer.preload(densePath);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const std::size_t startFrame = recording.frames();
        const auto played = Clock::now();
        playback.play(densePath);
        if (from > 0)
            sequencer.seek(playback.midiDeviceId(), from);
        // The tempo is taken from the second second on, once the stream runs.
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const double firstPosition = sequencer.position(playback.midiDeviceId()).value_or(0);
        const auto firstTime = Clock::now();
        while (msSince(played) < length * 1000 && sequencer.playing(playback.midiDeviceId()))
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const double lastPosition = sequencer.position(playback.midiDeviceId()).value_or(0);
        const auto lastTime = Clock::now();
        const bool ended = !sequencer.playing(playback.midiDeviceId());
        const std::size_t endFrame = recording.frames();
        const sonvero::ThinningCount after = sonvero::SequencerProbe(sequencer).thinningCount();
        playback.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        const auto levels = recording.levels();
        const std::size_t sound = sonvero::test::firstLoud(levels, startFrame);
        // The end of the song fades out: its last half second is not counted.
        const std::size_t until =
            ended ? endFrame - std::min(endFrame, std::size_t{rate}) : endFrame;
        // Counted per song: the new song's scheduler counts from zero.
        const std::uint64_t noteOns = after.noteOns;
        const std::uint64_t thinned = after.thinned;
        std::printf(
            "  %s: %.1f s of song in %.1f s (tempo kept %.4f), dropouts %d in %.1f s "
            "recorded, note-ons %llu, thinned %llu (%.2f %%)%s; VmRSS %.1f MB, peak "
            "%.1f MB\n",
            what, lastPosition - firstPosition, msBetween(firstTime, lastTime) / 1000,
            (lastPosition - firstPosition) / (msBetween(firstTime, lastTime) / 1000),
            sonvero::test::dropouts(levels, sound, until),
            static_cast<double>(until - std::min(until, sound)) / rate,
            static_cast<unsigned long long>(noteOns), static_cast<unsigned long long>(thinned),
            noteOns > 0 ? 100.0 * static_cast<double>(thinned) / static_cast<double>(noteOns) : 0.0,
            ended ? ", played to its end" : "", megabytes(statusKb("VmRSS:")),
            megabytes(statusKb("VmHWM:")));
    };
    std::printf("Real time, %s (%.0f s long):\n", dense.name, lengthOf(dense));
    playPart(0, seconds, "from the start");
    playPart(lengthOf(dense) - endSeconds, endSeconds + 5, "its last 20 s (after a seek)");

    // A far seek while the song sounds: the sound must go on until the new place sounds.
    std::printf("Far seek while %s plays, to 20 s before its end:\n", dense.name);
    for (int round = 0; round < 3; ++round) {
        playback.play(densePath);
        std::this_thread::sleep_for(std::chrono::seconds(3));
        const std::size_t before = recording.frames();
        const auto sought = Clock::now();
        const double target = lengthOf(dense) - endSeconds;
        sequencer.seek(playback.midiDeviceId(), target);
        while (sequencer.position(playback.midiDeviceId()).value_or(0) < target + 0.1 &&
               msSince(sought) < 20000)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const double readMs = msSince(sought);
        std::this_thread::sleep_for(std::chrono::seconds(2));
        const std::size_t until = recording.frames();
        playback.stop();
        const auto levels = recording.levels();
        std::size_t longest = 0;
        for (std::size_t i = before, run = 0; i < std::min(until, levels.size()); ++i) {
            run = levels[i] <= loudPeak ? run + 1 : 0;
            longest = std::max(longest, run);
        }
        std::printf("  round %d: the new place rendered %.0f ms after the seek; longest silence "
                    "at the sink from the seek on: %.1f ms\n",
                    round + 1, readMs, 1000.0 * static_cast<double>(longest) / rate);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }

    // A small song takes turns with the large one, so both meet the same load.
    std::printf("First sound at the sink, Play at once, the small %s taking turns:\n",
                songs[2].name);
    std::vector<double> firsts, smalls;
    for (int round = 0; round < 10; ++round) {
        const bool small = round % 2 == 1;
        const std::size_t before = recording.frames();
        const auto played = Clock::now();
        // No selection before: the large song's preset scan runs beside it.
        playback.play(small ? pathOf(folder, songs[2]) : largePath);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const auto levels = recording.levels();
        const std::size_t start = sonvero::test::firstLoud(levels, before);
        (small ? smalls : firsts)
            .push_back(start < levels.size() ? msBetween(played, recording.arrival(start)) : -1);
        playback.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::printf("  %s: first Play (scan not kept yet) %.1f ms; later Plays median %.1f ms, "
                "max %.1f ms; %s median %.1f ms, max %.1f ms\n",
                songs[1].name, firsts[0], median({firsts.begin() + 1, firsts.end()}),
                maximum({firsts.begin() + 1, firsts.end()}), songs[2].name, median(smalls),
                maximum(smalls));

    std::printf("Stop during %s, then Play of %s at once:\n", songs[1].name, dense.name);
    std::vector<double> stops, nexts;
    for (int round = 0; round < 10; ++round) {
        playback.play(largePath);
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const std::size_t before = recording.frames();
        const auto stopped = Clock::now();
        playback.stop();
        playback.play(densePath);
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        const auto levels = recording.levels();
        const std::size_t silence = silenceFrom(levels, before);
        const std::size_t next = sonvero::test::firstLoud(levels, silence);
        stops.push_back(silence < levels.size() ? msBetween(stopped, recording.arrival(silence))
                                                : -1);
        nexts.push_back(next < levels.size() ? msBetween(stopped, recording.arrival(next)) : -1);
        playback.stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    }
    std::printf("  Stop to silence at the sink: median %.1f ms, max %.1f ms; next song's first "
                "sound after Stop: median %.1f ms, max %.1f ms (-1: not seen)\n",
                median(stops), maximum(stops), median(nexts), maximum(nexts));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--write" && argc > 2)
        return writeSongs(argv[2]);
    if (mode == "--memory")
        return childMemory(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "--times")
        return childTimes(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "--tracks")
        return childTracks(argv[2], argv[3]);

    const bool server = mode == "--server";
    const int first = server ? 2 : 1;
    const std::string soundFont =
        argc > first && argv[first][0] != '\0' ? argv[first] : sonvero::findSoundFont();
    const int runs = argc > first + 1 && !server ? std::atoi(argv[first + 1]) : 11;
    const double seconds = argc > first + 1 && server ? std::atof(argv[first + 1]) : 60;
    if (soundFont.empty())
        fail("no SoundFont");
    if (server && std::getenv("PULSE_SERVER") == nullptr)
        fail("no private sound server; use run_dense_song.sh");
    const sonvero::test::TempFolder scratch("dense-bench");
    const std::string folder = scratch.path();
    const auto writeStart = Clock::now();
    if (!runChild({"--write", folder}))
        fail("the songs could not be written");
    std::printf("SoundFont %s; songs written to %s in %.1f s\n", soundFont.c_str(), folder.c_str(),
                msSince(writeStart) / 1000);
    if (server) {
        serverRun(soundFont, folder, seconds);
    } else {
        std::printf("Length and preset scan (summarizeSong, file in the page cache, median of "
                    "3):\n");
        for (const SongPlan& plan : songs)
            timeScan(folder, plan, 3);
        std::printf("Memory of a sequencer process playing offline:\n");
        for (int index : {0, 1})
            runChild({"--memory", soundFont, folder, std::to_string(index)});
        std::printf("Offline, %d runs each:\n", runs);
        runChild({"--times", soundFont, folder, std::to_string(runs)});
        std::printf("Songs of many tracks, offline:\n");
        runChild({"--tracks", soundFont, folder});
    }
    return 0;
}
