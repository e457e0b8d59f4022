#include "monitor_recording.h"
#include "overlay_drive.h"
#include "playback/fluid_sequencer.h"
#include "playback/playback.h"
#include "playback/sequencer_probe.h"
#include "pulse_server.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <initializer_list>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace sonvero {
namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
using test::dropoutFrames;
using test::dropoutLevel;
using test::dropouts;
using test::firstLoud;
using test::Load;
using test::MonitorRecording;
using test::rate;
using test::serverProcesses;
using test::soundPeak;
constexpr int silencePeak = 200;

std::uint8_t byte(int value) {
    return static_cast<std::uint8_t>(value);
}

void appendVarlen(std::vector<std::uint8_t>& out, std::uint32_t value) {
    test::append(out, test::vlq(value));
}

// A format-0 song at 96 ticks a quarter note and 120 beats a minute (192 ticks a second).
void writeSong(const std::filesystem::path& path, const std::vector<std::uint8_t>& track) {
    test::writeSong(path.string(), test::song(0, 96, {track}));
}

// Loud organ chords, `seconds` each: an organ holds its level while the key is down.
void writeOrganSong(const std::filesystem::path& path, std::initializer_list<int> roots,
                    double seconds) {
    std::vector<std::uint8_t> track = {0x00, 0xC0, 19};
    for (int root : roots) {
        for (int note : {root, root + 4, root + 7})
            track.insert(track.end(), {0x00, 0x90, byte(note), 127});
        appendVarlen(track, static_cast<std::uint32_t>(seconds * 192));
        track.insert(track.end(), {0x80, byte(root), 0, 0x00, 0x80, byte(root + 4), 0, 0x00, 0x80,
                                   byte(root + 7), 0});
    }
    writeSong(path, track);
}

// Short organ beeps exactly one second apart.
void writeBeepSong(const std::filesystem::path& path, int beeps) {
    std::vector<std::uint8_t> track = {0x00, 0xC0, 19};
    for (int i = 0; i < beeps; ++i) {
        track.insert(track.end(), {0x00, 0x90, 72, 127});
        appendVarlen(track, 38); // 0.2 s
        track.insert(track.end(), {0x80, 72, 0});
        appendVarlen(track, 192 - 38);
        track.insert(track.end(), {0xFF, 0x01, 0x00}); // an empty text event keeps the beat
    }
    writeSong(path, track);
}

// A valid song of about `bytes` bytes: note-ons at its first tick, one after the other.
void writeDenseSong(const std::filesystem::path& path, std::size_t bytes) {
    std::vector<std::uint8_t> track = {0x00, 0xC0, 0x00, 0x00, 0x90, 60, 100};
    track.reserve(bytes);
    for (std::size_t i = 0; track.size() < bytes; ++i)
        track.insert(track.end(), {0x00, byte(24 + i % 80), byte(1 + i % 126)});
    writeSong(path, track);
}

using test::waitFor;

// The sink sounds, or has fallen silent, over its last tenth of a second.
bool sinkSounds() {
    return test::PulseNullServer::monitorPeak(0.1).value_or(0) > soundPeak;
}
bool sinkSilent() {
    return test::PulseNullServer::monitorPeak(0.1).value_or(INT32_MAX) < silencePeak;
}

// FluidSynth's own audio driver playing into a private server's null sink, heard through the
// sink's monitor.
class PulseSound : public test::PulseServerTest {
  protected:
    void SetUp() override {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!std::filesystem::exists(soundFont))
            GTEST_SKIP() << soundFont << " is not installed";
    }

    static FluidOptions options() {
        FluidOptions options;
        options.soundFont = soundFont;
        return options;
    }

    // Plays `song` under four busy loops and returns what the sink played from the Play on,
    // once that holds `seconds` from the song's first sound (or after `seconds` + 11.5 s).
    static std::vector<int> playedUnderLoad(const std::filesystem::path& song, double seconds) {
        FluidSequencer sequencer(options());
        if (!SequencerProbe(sequencer).ready())
            return {};
        MonitorRecording recording;
        if (!recording.waitFlowing())
            return {};
        Load load(4);
        const std::size_t before = recording.frames();
        const std::uint32_t id = sequencer.open(song.string());
        sequencer.play(id);
        const auto wanted = static_cast<std::size_t>(seconds * rate);
        // Under load the recording may trail the sink. The levels are copied and scanned only
        // once enough frames came, and seldom: the test must not load the cores itself.
        waitFor(
            [&] {
                return recording.frames() >= before + wanted &&
                       recording.frames() >= firstLoud(recording.levels(), before) + wanted;
            },
            std::chrono::milliseconds(static_cast<int>((seconds + 11.5) * 1000)),
            std::chrono::milliseconds(100));
        sequencer.close(id);
        const auto levels = recording.levels();
        return {levels.begin() + static_cast<std::ptrdiff_t>(before), levels.end()};
    }

    test::TempFolder folder_{"sound"};
    std::filesystem::path dir_ = folder_.path();
};

TEST_F(PulseSound, PlaysUntilClosedThenFallsSilentAndClosesTheOutput) {
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song, {60, 62, 64, 65}, 1);
    FluidSequencer sequencer(options());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    EXPECT_FALSE(SequencerProbe(sequencer).outputOpen())
        << "an output stream before anything plays";
    ASSERT_LT(test::PulseNullServer::monitorPeak(0.3).value_or(INT32_MAX), silencePeak)
        << "the sink sounds before anything plays";
    // The second round is Stop then Play again: the kept synthesizer must sound again.
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const std::uint32_t id = sequencer.open(song.string());
        ASSERT_NE(id, 0u);
        ASSERT_EQ(sequencer.play(id), 0);
        const auto playing = test::PulseNullServer::monitorPeak(1.0);
        ASSERT_TRUE(playing.has_value()) << "the recording came short";
        EXPECT_GT(*playing, soundPeak);
        EXPECT_TRUE(SequencerProbe(sequencer).outputOpen());

        EXPECT_EQ(sequencer.close(id), 0);
        // Closing stops the song in its second chord; the reverb fades, then it stays silent.
        EXPECT_TRUE(waitFor(sinkSilent, std::chrono::seconds(5)));
        const auto closed = test::PulseNullServer::monitorPeak(0.5);
        ASSERT_TRUE(closed.has_value()) << "the recording came short";
        EXPECT_LT(*closed, silencePeak);
        EXPECT_TRUE(waitFor([&] { return !SequencerProbe(sequencer).outputOpen(); },
                            std::chrono::seconds(5)))
            << "the output stays open after the song fell silent";
    }
}

// The window's way: Play, Stop, then Play again on the same file.
TEST_F(PulseSound, StopThenPlayAgainSounds) {
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song, {60, 62, 64, 65}, 1);
    FluidSequencer sequencer(options());
    Playback playback(sequencer);
    sequencer.prepare();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(playback.play(song.string()), Playback::PlayResult::Started);
        ASSERT_TRUE(waitFor(sinkSounds, std::chrono::seconds(5))) << "Play stayed mute";
        EXPECT_GT(test::PulseNullServer::monitorPeak(1.0).value_or(0), soundPeak);
        playback.stop();
        EXPECT_TRUE(waitFor(sinkSilent, std::chrono::seconds(5))) << "Stop left it sounding";
        EXPECT_LT(test::PulseNullServer::monitorPeak(0.5).value_or(INT32_MAX), silencePeak);
    }
}

// A SoundFont chosen while a song sounds: the song goes on while it loads, Stop still silences,
// and the next Play sounds with the new one on the live output.
TEST_F(PulseSound, ASoundFontChosenWhilePlayingTakesOverAtTheNextPlay) {
    const std::string fluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    if (!std::filesystem::exists(fluidR3))
        GTEST_SKIP() << fluidR3 << " is not installed";
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song, {60, 62, 64, 65, 67, 69}, 1);
    FluidSequencer sequencer(options());
    Playback playback(sequencer);
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    ASSERT_EQ(playback.play(song.string()), Playback::PlayResult::Started);
    ASSERT_TRUE(waitFor(sinkSounds, std::chrono::seconds(5))) << "Play stayed mute";
    sequencer.useSoundFont(fluidR3);
    EXPECT_GT(test::PulseNullServer::monitorPeak(1.0).value_or(0), soundPeak)
        << "the song fell silent while the SoundFont loaded";
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), soundFont);

    playback.stop();
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), fluidR3);
    EXPECT_TRUE(waitFor(sinkSilent, std::chrono::seconds(5))) << "Stop left it sounding";
    EXPECT_LT(test::PulseNullServer::monitorPeak(0.5).value_or(INT32_MAX), silencePeak);
    ASSERT_EQ(playback.play(song.string()), Playback::PlayResult::Started);
    ASSERT_TRUE(waitFor(sinkSounds, std::chrono::seconds(5))) << "Play stayed mute";
    EXPECT_GT(test::PulseNullServer::monitorPeak(1.0).value_or(0), soundPeak);
    playback.stop();
}

// Each Play of a closed song sounds at the sink; the delay to its first sound, as recorded, is
// shown (its goal is measured by bench/playback/first_sound_bench).
TEST_F(PulseSound, FirstSoundComesAfterEachPlay) {
    const auto song = dir_ / "chord.mid";
    writeOrganSong(song, {60}, 1);
    FluidSequencer sequencer(options());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    MonitorRecording recording;
    ASSERT_TRUE(recording.waitFlowing());
    std::vector<double> delays;
    for (int round = 0; round < 3; ++round) {
        const std::size_t before = recording.frames();
        const auto played = Clock::now();
        const std::uint32_t id = sequencer.open(song.string());
        ASSERT_EQ(sequencer.play(id), 0);
        ASSERT_TRUE(
            waitFor([&] { return firstLoud(recording.levels(), before) < recording.frames(); },
                    std::chrono::seconds(5)))
            << "the chord never sounded";
        const auto levels = recording.levels();
        const std::size_t start = firstLoud(levels, before);
        delays.push_back(
            std::chrono::duration<double, std::milli>(recording.arrival(start) - played).count());
        sequencer.close(id);
        ASSERT_TRUE(waitFor(sinkSilent, std::chrono::seconds(5))) << "Stop left it sounding";
    }
    std::sort(delays.begin(), delays.end());
    std::printf("first sound after %.1f ms (median of 3, as recorded)\n", delays[1]);
}

// Dropouts of 12 s of a plain chord played by pacat (two seconds buffered) under the same load:
// the server's own share.
int serverDropouts(const std::filesystem::path& dir) {
    const auto raw = dir / "chord.raw";
    {
        std::vector<std::int16_t> samples;
        for (int i = 0; i < 13 * rate; ++i) {
            double value = 0;
            for (double hz : {261.6, 329.6, 392.0})
                value += std::sin(2 * 3.14159265358979 * hz * i / rate);
            const auto sample = static_cast<std::int16_t>(value * 4000);
            samples.insert(samples.end(), {sample, sample});
        }
        std::ofstream(raw, std::ios::binary)
            .write(reinterpret_cast<const char*>(samples.data()),
                   static_cast<std::streamsize>(samples.size() * sizeof samples[0]));
    }
    MonitorRecording recording;
    if (!recording.waitFlowing())
        return -1;
    Load load(4);
    const std::size_t before = recording.frames();
    test::runCommand("pacat --raw --format=s16le --rate=44100 --channels=2 --latency-msec=2000 " +
                     raw.string() + " 2>/dev/null");
    const auto levels = recording.levels();
    const std::size_t start = firstLoud(levels, before);
    return dropouts(levels, start, start + 12 * rate);
}

// A held chord while four busy loops load the cores: no 10 ms gap over 12 s.
TEST_F(PulseSound, HeldChordUnderLoadHasNoDropouts) {
    const int serverGaps = serverDropouts(dir_);
    std::printf("pacat under load: %d dropouts\n", serverGaps);
    if (serverGaps != 0)
        GTEST_SKIP() << "the server itself drops out under this load (pacat: " << serverGaps
                     << " dropouts), so the program's part cannot be told";
    const auto song = dir_ / "chord.mid";
    writeOrganSong(song, {60}, 14);
    const auto levels = playedUnderLoad(song, 12);
    const std::size_t start = firstLoud(levels);
    ASSERT_LT(start, levels.size()) << "the chord never sounded";
    ASSERT_GE(levels.size(), start + 12 * rate) << "the recording came short";
    const int gaps = dropouts(levels, start, start + 12 * rate);
    std::printf("dropouts under load: %d\n", gaps);
    for (std::size_t i = start, run = 0; gaps > 0 && i < start + 12 * rate; ++i) {
        run = levels[i] < dropoutLevel ? run + 1 : 0;
        if (run == dropoutFrames)
            std::printf("  gap at %.3f s\n", static_cast<double>(i - start) / rate);
    }
    EXPECT_EQ(gaps, 0);
}

// Beeps written one second apart come out one second apart under load.
TEST_F(PulseSound, TempoHoldsUnderLoad) {
    const auto song = dir_ / "beeps.mid";
    writeBeepSong(song, 7);
    const auto levels = playedUnderLoad(song, 6.5);
    std::vector<std::size_t> onsets;
    for (std::size_t at = firstLoud(levels); at < levels.size();
         at = firstLoud(levels, at + rate / 2))
        onsets.push_back(at);
    ASSERT_GE(onsets.size(), 6u);
    // From the second beat on: right after the stream starts, one period is all it holds, and
    // a starved start may stretch the first beat (measured 1.09 s once on PipeWire).
    for (std::size_t i = 2; i < onsets.size(); ++i) {
        const double seconds = static_cast<double>(onsets[i] - onsets[i - 1]) / rate;
        std::printf("beat %zu: %.3f s\n", i, seconds);
        EXPECT_NEAR(seconds, 1.0, 0.03) << "beat " << i;
    }
}

// Millions of note-ons at the first tick: Stop and the end of the sequencer do not wait for
// them (they took ten seconds once). The bounds only catch that wait; the times are shown, and
// Stop's goal is measured by bench/playback/dense_song_bench.
TEST_F(PulseSound, StopAndExitAnswerAtOnceOnADenseSong) {
    const auto song = dir_ / "dense.mid";
    writeDenseSong(song, 14'000'000);
    const auto quiet = dir_ / "organ.mid";
    writeOrganSong(quiet, {60}, 2);
    double stopMs = 0;
    double exitMs = 0;
    {
        FluidSequencer sequencer(options());
        ASSERT_TRUE(SequencerProbe(sequencer).ready());
        const std::uint32_t id = sequencer.open(song.string());
        ASSERT_EQ(sequencer.play(id), 0);
        // Into its burst of note-ons first: that is when Stop must not wait.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        auto start = Clock::now();
        sequencer.close(id);
        stopMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        // The next song plays once FluidSynth has freed the dense one (seconds on a busy machine).
        const std::uint32_t next = sequencer.open(quiet.string());
        ASSERT_EQ(sequencer.play(next), 0);
        std::printf("dense song: Stop returned in %.2f ms\n", stopMs);
        start = Clock::now();
        EXPECT_TRUE(
            waitFor([&] { return test::PulseNullServer::monitorPeak(0.1).value_or(0) > soundPeak; },
                    std::chrono::seconds(15)))
            << "the next song did not sound";
        std::printf("dense song: next song sounded %.0f ms after its Play\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        // Exit while the dense song is in its burst again.
        sequencer.close(next);
        const std::uint32_t again = sequencer.open(song.string());
        sequencer.play(again);
        // Into its burst again, as above.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        sequencer.close(again);
        start = Clock::now();
        // What Exit does: Stop, then the program ends and the sequencer with it.
    }
    exitMs = 0; // measured below with a fresh sequencer to keep the scopes simple
    {
        auto sequencer = std::make_unique<FluidSequencer>(options());
        ASSERT_TRUE(SequencerProbe(*sequencer).ready());
        const std::uint32_t id = sequencer->open(song.string());
        sequencer->play(id);
        // Into its burst again, as above.
        std::this_thread::sleep_for(std::chrono::milliseconds(1500));
        const auto start = Clock::now();
        sequencer->close(id);
        sequencer.reset();
        exitMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::printf("dense song: Stop + end of the sequencer took %.1f ms\n", exitMs);
    EXPECT_LT(stopMs, 5000);
    EXPECT_LT(exitMs, 5000);
}

// Ten seconds of organ notes, with a long text event every 50 ms so that the song's bytes
// spread over many pages and are read as it plays.
void writeLongPagedSong(const std::filesystem::path& path) {
    std::vector<std::uint8_t> track = {0x00, 0xC0, 19};
    for (int step = 0; step < 200; ++step) {
        const std::uint8_t note = byte(60 + step % 12);
        track.insert(track.end(), {0x00, 0x90, note, 100, 0x00, 0xFF, 0x01, 0x9F, 0x20});
        track.insert(track.end(), 4000, 'x');
        track.insert(track.end(), {10, 0x80, note, 0});
    }
    writeSong(path, track);
}

// The longest run, in frames, below the dropout level within [from, to).
std::size_t longestQuiet(const std::vector<int>& levels, std::size_t from, std::size_t to) {
    std::size_t longest = 0;
    for (std::size_t i = from, run = 0; i < std::min(to, levels.size()); ++i) {
        run = levels[i] < dropoutLevel ? run + 1 : 0;
        longest = std::max(longest, run);
    }
    return longest;
}

// A song that fails under the program while it plays through the server's stream ends there;
// the program lives on and the next song sounds.
TEST_F(PulseSound, ASongCutWhilePlayingEndsAndTheNextPlays) {
    const auto next = dir_ / "organ.mid";
    writeOrganSong(next, {60, 62, 64}, 1);
    struct Case {
        const char* name;
        bool onDrive;
        // Cuts `song` short, or kills the daemon of the drive it is on.
        std::function<void(const std::filesystem::path& song, pid_t drive)> cut;
    };
    const Case cases[] = {
        {"cut to nothing", false,
         [](const std::filesystem::path& song, pid_t) { std::filesystem::resize_file(song, 0); }},
        {"cut by one page", false,
         [](const std::filesystem::path& song, pid_t) {
             std::filesystem::resize_file(song, std::filesystem::file_size(song) - 4096);
         }},
        {"its drive's daemon killed", true,
         [](const std::filesystem::path&, pid_t drive) {
             ::kill(drive, SIGKILL);
             ::waitpid(drive, nullptr, 0);
         }},
    };
    FluidSequencer sequencer(options());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::path song = dir_ / "paged.mid";
        pid_t drive = -1;
        if (c.onDrive) {
            std::filesystem::create_directories(dir_ / "lower");
            writeLongPagedSong(dir_ / "lower" / "paged.mid");
            drive = test::mountOverlayDrive(dir_ / "lower", dir_ / "drive", "paged.mid");
            if (drive < 0) {
                std::printf("skipped %s: no FUSE drive can be mounted here\n", c.name);
                continue;
            }
            song = dir_ / "drive" / "paged.mid";
        } else {
            writeLongPagedSong(song);
        }
        const std::uint32_t id = sequencer.open(song.string());
        ASSERT_EQ(sequencer.play(id), 0);
        ASSERT_TRUE(
            waitFor([&] { return test::PulseNullServer::monitorPeak(0.1).value_or(0) > soundPeak; },
                    std::chrono::seconds(5)))
            << "the song never sounded";
        c.cut(song, drive);
        EXPECT_TRUE(waitFor([&] { return !sequencer.playing(id); }, std::chrono::seconds(20)))
            << "the song never ended";
        sequencer.close(id);
        if (c.onDrive)
            ::umount2((dir_ / "drive").c_str(), MNT_DETACH);
        const std::uint32_t after = sequencer.open(next.string());
        ASSERT_EQ(sequencer.play(after), 0);
        EXPECT_TRUE(
            waitFor([&] { return test::PulseNullServer::monitorPeak(0.1).value_or(0) > soundPeak; },
                    std::chrono::seconds(5)))
            << "the next song did not sound";
        sequencer.close(after);
    }
}

// A seek far into a long song while it sounds: the sound goes on where it was while the song
// is read up to the new place, then goes on from there, with no gap longer than the song's own.
TEST_F(PulseSound, AFarSeekLeavesNoGap) {
    // Organ notes every 20 ms lasting 60 ms, on a song of ten minutes whose other channel holds
    // ten controller changes at every tick: reading up to nine minutes takes a while.
    const auto song = dir_ / "long.mid";
    {
        std::vector<std::uint8_t> track = {0x00, 0xC0, 19};
        constexpr int ticksPerNote = 4; // 192 ticks a second: about 20 ms
        constexpr int notes = 600 * 192 / ticksPerNote;
        for (int i = 0; i < notes; ++i) {
            const std::uint8_t note = byte(60 + i % 3 * 4);
            const std::uint8_t last = byte(60 + (i + 2) % 3 * 4);
            // The note struck three steps before ends now: three always sound.
            track.insert(track.end(), {byte(i == 0 ? 0 : 1), 0x90, note, 110, 0x00, 0x80, last, 0});
            for (int tick = 0; tick < ticksPerNote; ++tick)
                for (int controller = 16; controller < 26; ++controller)
                    track.insert(track.end(), {byte(tick > 0 && controller == 16 ? 1 : 0), 0xB1,
                                               byte(controller), byte(i % 128)});
        }
        writeSong(song, track);
    }
    FluidSequencer sequencer(options());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    MonitorRecording recording;
    ASSERT_TRUE(recording.waitFlowing());
    const std::uint32_t id = sequencer.open(song.string());
    ASSERT_EQ(sequencer.play(id), 0);
    ASSERT_TRUE(waitFor([&] { return firstLoud(recording.levels()) < recording.frames(); },
                        std::chrono::seconds(5)));
    // The song sounds a while before the seek: the sound must go on from there.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    const std::size_t seekAt = recording.frames();
    ASSERT_EQ(sequencer.seek(id, 540), 0);
    ASSERT_TRUE(
        waitFor([&] { return sequencer.position(id).value_or(0) > 541; }, std::chrono::seconds(30)))
        << "the song never went on from the new place";
    ASSERT_TRUE(
        waitFor([&] { return recording.frames() > seekAt + 2 * rate; }, std::chrono::seconds(10)));
    sequencer.close(id);
    const auto levels = recording.levels();
    const std::size_t quiet = longestQuiet(levels, seekAt, seekAt + 2 * rate);
    std::printf("far seek: longest quiet %.1f ms\n", 1000.0 * static_cast<double>(quiet) / rate);
    // The swap itself silences every channel until the next note, at most 20 ms away.
    EXPECT_LT(quiet, static_cast<std::size_t>(rate / 20));
}

// Its own suite: it kills the suite's server.
class PulseRestart : public PulseSound {};

// A server that goes away while a song plays and comes back: the next Play sounds.
TEST_F(PulseRestart, NextPlaySoundsAfterTheServerRestarts) {
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song, {60, 62, 64, 65, 67, 69}, 1);
    FluidSequencer sequencer(options());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    const auto playSounds = [&] {
        const std::uint32_t id = sequencer.open(song.string());
        sequencer.play(id);
        const bool sounded =
            waitFor([&] { return test::PulseNullServer::monitorPeak(0.1).value_or(0) > soundPeak; },
                    std::chrono::seconds(4));
        return std::make_pair(id, sounded);
    };
    auto [first, sounded] = playSounds();
    ASSERT_TRUE(sounded);
    // The server dies while the song plays, and a new one comes.
    for (pid_t pid : serverProcesses())
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(waitFor([] { return serverProcesses().empty(); }, std::chrono::seconds(5)));
    test::PulseNullServer second;
    ASSERT_EQ(second.start(), "");
    // The song goes on a moment with the new server up, as when a desktop restarts its server.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    sequencer.close(first);
    auto [next, soundedAgain] = playSounds();
    EXPECT_TRUE(soundedAgain) << "mute on the new server";
    sequencer.close(next);
    second.stop();
}

// The program's streams on the server: each one's index and whether it is paused (corked).
std::vector<std::pair<std::string, bool>> ourStreams() {
    std::vector<std::pair<std::string, bool>> streams;
    const auto inputs = test::runCommand("pactl list sink-inputs");
    if (!inputs)
        return streams;
    std::size_t at = inputs->find("Sink Input #");
    while (at != std::string::npos) {
        const std::size_t next = inputs->find("Sink Input #", at + 1);
        const std::string block = inputs->substr(at, next - at);
        if (block.find("application.name = \"Sonvero\"") != std::string::npos)
            streams.emplace_back(block.substr(0, block.find('\n')),
                                 block.find("Corked: yes") != std::string::npos);
        at = next;
    }
    return streams;
}

// Asked for with the SoundFont still to load (a song opened from outside): the program's stream
// is on the server before any Play, paused and silent, and the first Play sounds through it.
TEST_F(PulseSound, AStreamMadeAheadStaysPausedUntilTheFirstPlayWhichSoundsThroughIt) {
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song, {60, 64}, 1);
    MonitorRecording recording;
    ASSERT_TRUE(recording.waitFlowing());
    const std::size_t start = recording.frames();
    FluidSequencer sequencer(options());
    sequencer.prepareOutput();
    sequencer.prepare();
    ASSERT_TRUE(waitFor([] { return ourStreams().size() == 1; }, std::chrono::seconds(5)))
        << "no stream made ahead";
    const auto made = ourStreams();
    ASSERT_EQ(made.size(), 1u);
    EXPECT_TRUE(made[0].second) << "not paused";
    EXPECT_FALSE(SequencerProbe(sequencer).outputOpen());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    SequencerProbe(sequencer).settle();
    // A later request changes nothing.
    sequencer.prepareOutput();
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(ourStreams(), made);
    auto levels = recording.levels();
    EXPECT_EQ(firstLoud(levels, start), levels.size()) << "sound before any Play";

    const std::size_t played = recording.frames();
    const std::uint32_t id = sequencer.open(song.string());
    ASSERT_EQ(sequencer.play(id), 0);
    ASSERT_TRUE(waitFor([&] { return firstLoud(recording.levels(), played) < recording.frames(); },
                        std::chrono::seconds(5)))
        << "the first Play stayed mute";
    const auto playing = ourStreams();
    ASSERT_EQ(playing.size(), 1u) << "a second stream was made";
    EXPECT_EQ(playing[0].first, made[0].first);
    EXPECT_FALSE(playing[0].second);
    sequencer.close(id);
}

// In the server's list the stream is the program's, with its icon and the music role.
TEST_F(PulseSound, StreamIsNamedAfterTheProgram) {
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song, {60}, 3);
    FluidSequencer sequencer(options());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    const std::uint32_t id = sequencer.open(song.string());
    sequencer.play(id);
    ASSERT_TRUE(
        waitFor([&] { return SequencerProbe(sequencer).outputOpen(); }, std::chrono::seconds(3)));
    ASSERT_TRUE(waitFor([] { return !ourStreams().empty(); }, std::chrono::seconds(5)));
    const auto inputs = test::runCommand("pactl list sink-inputs");
    ASSERT_TRUE(inputs.has_value());
    std::printf("%s\n", inputs->c_str());
    EXPECT_NE(inputs->find("application.name = \"Sonvero\""), std::string::npos);
    EXPECT_NE(inputs->find("media.name = \"Sonvero\""), std::string::npos);
    EXPECT_NE(inputs->find("application.icon_name = \"org.kelbrin.Sonvero\""), std::string::npos);
    EXPECT_NE(inputs->find("media.role = \"music\""), std::string::npos);
    EXPECT_EQ(inputs->find("FluidSynth"), std::string::npos);
    sequencer.close(id);
}

} // namespace
} // namespace sonvero
