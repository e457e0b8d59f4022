// Times playback against FluidSynth itself and the fluidsynth command-line player, and measures
// memory while playing. Writes a ~150 KB song whose first note sounds at its first tick.
//
//   warm latency   Playback::play (Stop, open, play) on the song, then 64-frame blocks rendered
//                  until a sample exceeds 4; against FluidSynth's own fluid_player_add + play +
//                  the same rendering on a second synthesizer with the same SoundFont.
//   command line   `fluidsynth -ni -F FIFO -T raw -O s16` on the same song and SoundFont, timed
//                  from the spawn to the first sample above 4 read from the FIFO.
//   cold           a fresh process: prepare() then play at once, to the first sound; against a
//                  fresh process timing fluid_synth_sfload alone.
//   memory         resident set of a process playing the song with our sequencer (two seconds
//                  rendered), and of the command-line player at the same point of the song.
// The figures with synth.dynamic-sample-loading are printed beside the default ones.
//
// Usage: playback_bench [SOUNDFONT] [WARM_RUNS]  (default: the General MIDI SoundFont, 101)

#include "playback/fluid_sequencer.h"
#include "playback/playback.h"
#include "playback/sequencer_probe.h"
#include "support/bench_figures.h"
#include "support/temp_folder.h"

#include <fluidsynth.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

using sonvero::test::median;

using Clock = std::chrono::steady_clock;
constexpr int silentPeak = 4;
constexpr int block = 64;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "playback_bench: %s\n", what);
    std::exit(1);
}

// A format-1 song of about 150 KB: a tempo track and eight instrument tracks, each a note every
// eighth at 120 beats a minute, the first notes on the first tick.
std::vector<std::uint8_t> makeSong(int programShift = 0) {
    const auto chunk = [](const char* kind, const std::vector<std::uint8_t>& body) {
        std::vector<std::uint8_t> out(kind, kind + 4);
        for (int shift : {24, 16, 8, 0})
            out.push_back(static_cast<std::uint8_t>(body.size() >> shift));
        out.insert(out.end(), body.begin(), body.end());
        return out;
    };
    std::vector<std::uint8_t> song = chunk("MThd", {0, 1, 0, 9, 0x01, 0xE0});
    const std::vector<std::uint8_t> tempo = {0, 0xFF, 0x51, 3, 0x07, 0xA1, 0x20, 0, 0xFF, 0x2F, 0};
    const auto tempoTrack = chunk("MTrk", tempo);
    song.insert(song.end(), tempoTrack.begin(), tempoTrack.end());
    const std::uint8_t programs[8] = {0, 24, 32, 40, 48, 56, 73, 80};
    for (std::uint8_t channel = 0; channel < 8; ++channel) {
        std::vector<std::uint8_t> track = {
            0, static_cast<std::uint8_t>(0xC0 | channel),
            static_cast<std::uint8_t>((programs[channel] + programShift) % 128)};
        for (int step = 0; step < 2300; ++step) {
            const auto note = static_cast<std::uint8_t>(48 + channel * 3 + (step * 7) % 24);
            // Note on at once after the previous note's end, off 240 ticks (an eighth) later.
            track.insert(track.end(), {0, static_cast<std::uint8_t>(0x90 | channel), note, 90});
            track.insert(track.end(),
                         {0x81, 0x70, static_cast<std::uint8_t>(0x80 | channel), note, 0});
        }
        track.insert(track.end(), {0, 0xFF, 0x2F, 0});
        const auto trackChunk = chunk("MTrk", track);
        song.insert(song.end(), trackChunk.begin(), trackChunk.end());
    }
    return song;
}

bool loud(const std::int16_t* samples, int count) {
    for (int i = 0; i < count; ++i)
        if (samples[i] > silentPeak || samples[i] < -silentPeak)
            return true;
    return false;
}

// Renders until a tenth of a second in a row stays silent, so the next run starts from quiet.
template <typename Render> void renderUntilQuiet(Render render) {
    std::int16_t samples[2 * block];
    for (int quietBlocks = 0, total = 0; quietBlocks < 4410 / block * 10 && total < 44100 * 5;
         total += block) {
        render(samples);
        quietBlocks = loud(samples, 2 * block) ? 0 : quietBlocks + 1;
    }
}

// Ours, synthesizer ready: Playback::play to the first loud sample.
double oursToFirstSound(sonvero::FluidSequencer& sequencer, sonvero::Playback& playback,
                        const std::string& song) {
    std::int16_t samples[2 * block];
    const auto start = Clock::now();
    playback.play(song);
    do
        sonvero::SequencerProbe(sequencer).render(block, samples);
    while (!loud(samples, 2 * block));
    const double ms = msSince(start);
    playback.stop();
    renderUntilQuiet(
        [&](std::int16_t* out) { sonvero::SequencerProbe(sequencer).render(block, out); });
    return ms;
}

struct RawSynth {
    explicit RawSynth(const std::string& soundFont, bool dynamicLoading = false) {
        settings = new_fluid_settings();
        fluid_settings_setint(settings, "synth.dynamic-sample-loading", dynamicLoading);
        synth = new_fluid_synth(settings);
        if (fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED)
            fail("the SoundFont does not load");
    }
    ~RawSynth() {
        delete_fluid_synth(synth);
        delete_fluid_settings(settings);
    }
    void render(std::int16_t* out) { fluid_synth_write_s16(synth, block, out, 0, 2, out, 1, 2); }
    fluid_settings_t* settings;
    fluid_synth_t* synth;
};

// FluidSynth alone: fluid_player_add (it reads the file) and play, to the first loud sample.
double fluidToFirstSound(RawSynth& raw, const std::string& song) {
    std::int16_t samples[2 * block];
    fluid_player_t* player = new_fluid_player(raw.synth);
    const auto start = Clock::now();
    fluid_player_add(player, song.c_str());
    fluid_player_play(player);
    do
        raw.render(samples);
    while (!loud(samples, 2 * block));
    const double ms = msSince(start);
    fluid_player_stop(player);
    delete_fluid_player(player);
    fluid_synth_system_reset(raw.synth);
    fluid_synth_all_sounds_off(raw.synth, -1);
    renderUntilQuiet([&](std::int16_t* out) { raw.render(out); });
    return ms;
}

pid_t spawn(const std::vector<std::string>& args, int stdoutFd) {
    std::vector<char*> argv;
    for (const auto& arg : args)
        argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0)
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, 1);
    else
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
        fail("cannot spawn");
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Runs this program with `args` and returns the numbers it prints.
std::vector<double> runChild(const std::vector<std::string>& args) {
    int fds[2];
    if (::pipe(fds) != 0)
        fail("pipe");
    std::vector<std::string> all = {"/proc/self/exe"};
    all.insert(all.end(), args.begin(), args.end());
    const pid_t pid = spawn(all, fds[1]);
    ::close(fds[1]);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<std::size_t>(n));
    ::close(fds[0]);
    ::waitpid(pid, nullptr, 0);
    std::vector<double> values;
    for (const char* p = text.c_str(); *p != '\0';) {
        char* end = nullptr;
        const double value = std::strtod(p, &end);
        if (end == p)
            break;
        values.push_back(value);
        p = end;
    }
    if (values.empty())
        fail("a child process printed nothing");
    return values;
}

long residentKb(pid_t pid, const char* field = "VmRSS:") {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind(field, 0) == 0)
            return std::atol(line.c_str() + std::strlen(field));
    return -1;
}

struct CliRun {
    double firstSoundMs;
    long rssKb;
};

// The command-line player writing raw samples into a FIFO; read until the first loud sample
// (and, for the memory figure, on to two seconds of song).
CliRun runCli(const std::string& soundFont, const std::string& song, const std::string& fifo) {
    const auto start = Clock::now();
    const pid_t pid = spawn({"/usr/bin/fluidsynth", "-ni", "-F", fifo, "-T", "raw", "-O", "s16",
                             "-r", "44100", soundFont, song},
                            -1);
    const int fd = ::open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fail("cannot open the FIFO");
    std::vector<std::int16_t> samples(2 * block);
    double firstSoundMs = -1;
    std::size_t frames = 0;
    while (frames < 2 * 44100) {
        const ssize_t n = ::read(fd, samples.data(), samples.size() * 2);
        if (n <= 0)
            break;
        if (firstSoundMs < 0 && loud(samples.data(), static_cast<int>(n / 2)))
            firstSoundMs = msSince(start);
        frames += static_cast<std::size_t>(n) / 4;
    }
    const long rss = residentKb(pid);
    ::kill(pid, SIGKILL);
    ::close(fd);
    ::waitpid(pid, nullptr, 0);
    return {firstSoundMs, rss};
}

sonvero::FluidOptions offline(const std::string& soundFont, bool dynamicLoading) {
    sonvero::FluidOptions options;
    options.soundFont = soundFont;
    options.outputs = {sonvero::OutputKind::Offline};
    options.dynamicSampleLoading = dynamicLoading;
    return options;
}

// Child: fluid_synth_sfload alone, in ms.
int childLoad(const std::string& soundFont, bool dynamicLoading) {
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", dynamicLoading);
    fluid_synth_t* synth = new_fluid_synth(settings);
    const auto start = Clock::now();
    if (fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED)
        fail("the SoundFont does not load");
    std::printf("%.3f\n", msSince(start));
    return 0;
}

// Child: prepare() then play at once, to the first loud sample, in ms.
int childColdPlay(const std::string& soundFont, const std::string& song, bool dynamicLoading) {
    const auto start = Clock::now();
    sonvero::FluidSequencer sequencer(offline(soundFont, dynamicLoading));
    sonvero::Playback playback(sequencer);
    sequencer.prepare();
    playback.play(song);
    std::int16_t samples[2 * block];
    do
        sonvero::SequencerProbe(sequencer).render(block, samples);
    while (!loud(samples, 2 * block));
    std::printf("%.3f\n", msSince(start));
    return 0;
}

// Child: VmRSS in kB when ready with nothing selected, with the song selected, while it plays
// (two seconds rendered), after Stop, after four more songs; then VmHWM.
int childMemory(const std::string& soundFont, const std::string& song, bool dynamicLoading) {
    sonvero::FluidSequencer sequencer(offline(soundFont, dynamicLoading));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    sonvero::SequencerProbe(sequencer).settle();
    const long idle = residentKb(::getpid());
    sequencer.preload(song);
    sonvero::SequencerProbe(sequencer).settle();
    const long selected = residentKb(::getpid());
    playback.play(song);
    std::int16_t samples[2 * block];
    for (int frames = 0; frames < 2 * 44100; frames += block)
        sonvero::SequencerProbe(sequencer).render(block, samples);
    const long playing = residentKb(::getpid());
    playback.stop();
    sonvero::SequencerProbe(sequencer).settle();
    const long stopped = residentKb(::getpid());
    // Then four songs of eight other instruments each, selected, played a second and stopped:
    // every kept song's instruments differ, the most the pins hold.
    const std::string folder = std::filesystem::path(song).parent_path().string();
    for (int variant = 0; variant < 4; ++variant) {
        const std::string other = folder + "/variant" + std::to_string(variant) + ".mid";
        sequencer.preload(other);
        playback.play(other);
        for (int frames = 0; frames < 44100; frames += block)
            sonvero::SequencerProbe(sequencer).render(block, samples);
        playback.stop();
    }
    sonvero::SequencerProbe(sequencer).settle();
    std::printf("%ld %ld %ld %ld %ld %ld\n", idle, selected, playing, stopped,
                residentKb(::getpid()), residentKb(::getpid(), "VmHWM:"));
    return 0;
}

// Child: plays the song on FluidR3_GM, switches to `soundFont` while it plays, stops and plays
// it again: the switch's load time in ms (choice to swap), then VmRSS in kB while playing on the
// new SoundFont and VmHWM.
int childSwitch(const std::string& soundFont, const std::string& song) {
    sonvero::FluidSequencer sequencer(offline("/usr/share/sounds/sf2/FluidR3_GM.sf2", true));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    std::int16_t samples[2 * block];
    const auto playTwoSeconds = [&] {
        playback.play(song);
        for (int frames = 0; frames < 2 * 44100; frames += block)
            sonvero::SequencerProbe(sequencer).render(block, samples);
    };
    playTwoSeconds();
    const auto start = Clock::now();
    sequencer.useSoundFont(soundFont);
    playback.stop();
    sonvero::SequencerProbe(sequencer).settle();
    const double switched = msSince(start);
    if (sequencer.soundFontInUse() != soundFont)
        fail("the SoundFont did not take over");
    sequencer.preload(song);
    sonvero::SequencerProbe(sequencer).settle();
    playTwoSeconds();
    std::printf("%.3f %ld %ld\n", switched, residentKb(::getpid()),
                residentKb(::getpid(), "VmHWM:"));
    return 0;
}

// Child: median first sound of songs whose instruments are not loaded yet (six songs of other
// programs in turn, more than the sequencer keeps), Play with no time after the selection, and
// with the selection 300 ms before Play.
int childFresh(const std::string& soundFont, const std::string& folder, int runs) {
    sonvero::FluidSequencer sequencer(offline(soundFont, true));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    std::vector<double> cold, selected;
    for (int run = 0; run < runs; ++run) {
        const std::string song = folder + "/variant" + std::to_string(run % 6) + ".mid";
        sequencer.preload(song); // the window's selection, at once followed by Play
        cold.push_back(oursToFirstSound(sequencer, playback, song));
        const std::string next = folder + "/variant" + std::to_string((run + 3) % 6) + ".mid";
        sequencer.preload(next);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        selected.push_back(oursToFirstSound(sequencer, playback, next));
    }
    std::printf("%.4f %.4f\n", median(cold), median(selected));
    return 0;
}

// Child: median warm latency of ours and of FluidSynth alone, in ms.
int childWarm(const std::string& soundFont, const std::string& song, bool dynamicLoading,
              int runs) {
    sonvero::FluidSequencer sequencer(offline(soundFont, dynamicLoading));
    sonvero::Playback playback(sequencer);
    if (!sonvero::SequencerProbe(sequencer).ready())
        fail("the sequencer is not ready");
    RawSynth raw(soundFont, dynamicLoading);
    std::vector<double> ours, fluid;
    oursToFirstSound(sequencer, playback, song); // warm-up, not counted
    fluidToFirstSound(raw, song);
    for (int run = 0; run < runs; ++run) {
        ours.push_back(oursToFirstSound(sequencer, playback, song));
        fluid.push_back(fluidToFirstSound(raw, song));
    }
    std::printf("%.4f %.4f\n", median(ours), median(fluid));
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--load")
        return childLoad(argv[2], argv[3][0] == '1');
    if (mode == "--cold-play")
        return childColdPlay(argv[2], argv[3], argv[4][0] == '1');
    if (mode == "--memory")
        return childMemory(argv[2], argv[3], argv[4][0] == '1');
    if (mode == "--switch")
        return childSwitch(argv[2], argv[3]);
    if (mode == "--fresh")
        return childFresh(argv[2], argv[3], std::atoi(argv[4]));
    if (mode == "--warm")
        return childWarm(argv[2], argv[3], argv[4][0] == '1', std::atoi(argv[5]));

    const std::string soundFont =
        argc > 1 && argv[1][0] != '\0' ? argv[1] : sonvero::findSoundFont();
    const int warmRuns = argc > 2 ? std::atoi(argv[2]) : 101;
    if (soundFont.empty())
        fail("no SoundFont");
    const sonvero::test::TempFolder scratch("playback-bench");
    const std::filesystem::path folder = scratch.path();
    const std::string song = (folder / "song.mid").string();
    const std::string fifo = (folder / "out.fifo").string();
    const auto data = makeSong();
    for (int variant = 0; variant < 6; ++variant) {
        const auto bytes = makeSong(1 + variant);
        std::ofstream((folder / ("variant" + std::to_string(variant) + ".mid")).string(),
                      std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
    }
    std::ofstream(song, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
    if (::mkfifo(fifo.c_str(), 0600) != 0)
        fail("mkfifo");
    std::printf("SoundFont %s (%.1f MB), song %.1f KB, %d warm runs\n", soundFont.c_str(),
                static_cast<double>(std::filesystem::file_size(soundFont)) / 1e6,
                static_cast<double>(data.size()) / 1e3, warmRuns);

    for (const char* dynamic : {"0", "1"}) {
        std::printf("\nsynth.dynamic-sample-loading=%s\n", dynamic);
        const auto warm = runChild({"--warm", soundFont, song, dynamic, std::to_string(warmRuns)});
        std::printf("  warm first sound: ours %.3f ms, FluidSynth alone %.3f ms, ours/FluidSynth "
                    "%.2f\n",
                    warm[0], warm[1], warm[0] / warm[1]);

        std::vector<double> loads, colds;
        for (int run = 0; run < 7; ++run) {
            loads.push_back(runChild({"--load", soundFont, dynamic})[0]);
            colds.push_back(runChild({"--cold-play", soundFont, song, dynamic})[0]);
        }
        std::printf("  cold: SoundFont load alone %.1f ms, prepare + play to first sound %.1f "
                    "ms, ratio %.3f\n",
                    median(loads), median(colds), median(colds) / median(loads));

        const auto memory = runChild({"--memory", soundFont, song, dynamic});
        std::printf("  memory, ours VmRSS: ready %.0f kB, song selected %.0f kB, playing %.0f kB, "
                    "after Stop %.0f kB, after four songs of other instruments %.0f kB (peak "
                    "%.0f kB)\n",
                    memory[0], memory[1], memory[2], memory[3], memory[4], memory[5]);
        if (dynamic[0] == '1') {
            const auto fresh = runChild({"--fresh", soundFont, folder.string(), "13"});
            std::printf("  instruments not loaded: Play at once after the selection %.3f ms, "
                        "selected 300 ms before %.3f ms\n",
                        fresh[0], fresh[1]);
            const auto switched = runChild({"--switch", soundFont, song});
            std::printf("  switched to it from FluidR3_GM during a song: loaded and swapped in "
                        "%.1f ms, VmRSS playing %.0f kB (peak %.0f kB)\n",
                        switched[0], switched[1], switched[2]);
        }
        if (dynamic[0] == '0' && ::access("/usr/bin/fluidsynth", X_OK) == 0) {
            std::vector<double> cliTimes;
            long cliRss = 0;
            for (int run = 0; run < 7; ++run) {
                const CliRun cli = runCli(soundFont, song, fifo);
                cliTimes.push_back(cli.firstSoundMs);
                cliRss = cli.rssKb;
            }
            std::printf("  fluidsynth CLI: first sound %.1f ms (%.0fx ours), VmRSS %ld kB; "
                        "ours/CLI RSS %.3f\n",
                        median(cliTimes), median(cliTimes) / warm[0], cliRss,
                        memory[2] / static_cast<double>(cliRss));
        }
    }
    return 0;
}
