#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "playback/song/song_lengths.h"
#include "playback/song/song_summaries.h"
#include "song_support.h"
#include "support/song_writer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace sonvero {
namespace {

using test::noteSong;
using test::renderPeak;
using test::silentPeak;

class FluidSequencerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUNDFONT();
        ASSERT_FALSE(folder_.path().empty());
        sequencer_.prepare();
    }
    std::string song(const std::string& name, const std::vector<std::uint8_t>& data) {
        const std::filesystem::path path = folder_ / name;
        test::writeFile(path, data);
        return path.string();
    }

    test::TempFolder folder_;
    FluidSequencer sequencer_{test::offlineOptions()};
};

TEST_F(FluidSequencerTest, SoundsUntilClosedThenFallsSilentAtOnce) {
    const std::uint32_t id = sequencer_.open(song("long.mid", noteSong(0, 3, 3)));
    ASSERT_NE(id, 0u);
    EXPECT_LE(renderPeak(sequencer_, 0.2), silentPeak) << "an opened song sounds before play";
    ASSERT_EQ(sequencer_.play(id), 0);
    EXPECT_GT(renderPeak(sequencer_, 0.5), test::soundPeak);

    EXPECT_EQ(sequencer_.close(id), 0);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
    renderPeak(sequencer_, 0.25); // what was rendered before the close may still echo
    EXPECT_LE(renderPeak(sequencer_, 0.5), silentPeak);
}

TEST_F(FluidSequencerTest, SecondPlayOnTheSameDeviceStartsFromTheBeginning) {
    // A short note at the start, then a long rest: sound right after a play means a restart.
    const std::uint32_t id = sequencer_.open(song("short.mid", noteSong(0, 0.3, 4)));
    ASSERT_NE(id, 0u);
    for (int round = 1; round <= 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        ASSERT_EQ(sequencer_.play(id), 0);
        EXPECT_GT(renderPeak(sequencer_, 0.2), test::soundPeak);
        renderPeak(sequencer_, 1.5);
        EXPECT_LE(renderPeak(sequencer_, 0.5), silentPeak) << "the rest after the note";
    }
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 1u);
}

// A crowded song leaves every voice cut but not yet free: the chord struck first after a Stop or
// a seek must sound as loud as it does on a quiet synthesizer.
TEST(FluidSequencerService, AChordStruckRightAfterACrowdedSongSoundsWhole) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const std::string crowded = folder / "crowded.mid";
    const std::string chord = folder / "chord.mid";
    test::writeFile(crowded, test::denseSong(16, 3, 8, 24));
    // 201 tracks striking one key each at once, as a song's first chord.
    test::writeFile(chord, test::denseSong(201, 1, 1, 480));
    std::vector<std::string> soundFonts = {test::testSoundFont};
    if (std::filesystem::exists("/usr/share/sounds/sf2/FluidR3_GM.sf2"))
        soundFonts.push_back("/usr/share/sounds/sf2/FluidR3_GM.sf2"); // two voices a note
    enum class After { NextSong, Seek };
    for (const std::string& soundFont : soundFonts)
        for (After after : {After::NextSong, After::Seek}) {
            SCOPED_TRACE(soundFont + (after == After::Seek ? ", seek" : ", next song"));
            // The first 10 ms of the chord, after `crowdedSeconds` of the crowded song.
            const auto firstChord = [&](double crowdedSeconds) {
                FluidOptions options = test::offlineOptions();
                options.soundFont = soundFont;
                FluidSequencer sequencer(options);
                const std::uint32_t id = sequencer.open(crowded);
                sequencer.play(id);
                renderPeak(sequencer, crowdedSeconds);
                if (after == After::NextSong) {
                    sequencer.close(id);
                    sequencer.play(sequencer.open(chord));
                } else {
                    sequencer.seek(id, 1.0); // a chord is struck at 1 s sharp, the next 25 ms on
                }
                SequencerProbe(sequencer).settle();
                return renderPeak(sequencer, 0.01);
            };
            const int quiet = firstChord(0);
            EXPECT_GT(quiet, test::soundPeak);
            EXPECT_GT(firstChord(0.5), quiet / 2) << "on a quiet synthesizer: " << quiet;
        }
}

TEST_F(FluidSequencerTest, IdsCountFromOneAndAreNeverReused) {
    const std::string path = song("a.mid", noteSong(0, 0.1, 0.2));
    std::uint32_t last = 0;
    for (int i = 0; i < 4; ++i) {
        const std::uint32_t id = sequencer_.open(path);
        EXPECT_EQ(id, last + 1);
        if (i % 2 == 0) {
            EXPECT_EQ(sequencer_.close(id), 0);
        }
        last = id;
    }
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 2u);
}

TEST_F(FluidSequencerTest, UnknownAndClosedIdsAreHarmless) {
    const std::uint32_t id = sequencer_.open(song("a.mid", noteSong(0, 1, 1)));
    ASSERT_EQ(id, 1u);
    ASSERT_EQ(sequencer_.play(id), 0);
    test::OutputCapture output;
    for (std::uint32_t unknown : {0u, 2u, 0xFFFFFFFFu}) {
        EXPECT_NE(sequencer_.play(unknown), 0) << unknown;
        EXPECT_NE(sequencer_.close(unknown), 0) << unknown;
    }
    EXPECT_GT(renderPeak(sequencer_, 0.3), test::soundPeak) << "the open device plays on";
    EXPECT_EQ(sequencer_.close(id), 0);
    EXPECT_NE(sequencer_.close(id), 0);
    EXPECT_NE(sequencer_.play(id), 0);
    EXPECT_EQ(output.text(), "");
}

TEST_F(FluidSequencerTest, ASongThatEndedStaysOpenUntilClosed) {
    const std::uint32_t id = sequencer_.open(song("tiny.mid", noteSong(0, 0.05, 0.1)));
    ASSERT_EQ(sequencer_.play(id), 0);
    renderPeak(sequencer_, 4);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 1u);
    EXPECT_EQ(sequencer_.close(id), 0);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
}

// Without its SoundFont, or with a file that is no SoundFont, nothing opens and nothing is said.
TEST(FluidSequencerService, MissingOrBrokenSoundFontFailsQuietly) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const std::filesystem::path songPath = folder / "a.mid";
    test::writeFile(songPath, noteSong(0, 1, 1));
    const std::filesystem::path brokenFont = folder / "broken.sf2";
    test::writeFile(brokenFont, {'R', 'I', 'F', 'F', 0, 0, 0, 0, 's', 'f', 'b', 'k'});
    for (const std::string& font : {(folder / "missing.sf2"), brokenFont.string(), folder.path()}) {
        SCOPED_TRACE(font);
        test::OutputCapture output;
        FluidOptions options = test::offlineOptions();
        options.soundFont = font;
        FluidSequencer sequencer(options);
        EXPECT_FALSE(SequencerProbe(sequencer).ready());
        EXPECT_EQ(sequencer.open(songPath.string()), 0u);
        EXPECT_NE(sequencer.play(1), 0);
        EXPECT_NE(sequencer.close(1), 0);
        EXPECT_LE(renderPeak(sequencer, 0.1), 0);
        EXPECT_EQ(output.text(), "");
    }
}

// The platform's list in order: a SoundFont that fails to load gives way to the next one,
// without a word on the terminal (libinstpatch, which FluidSynth also asks, logs through GLib).
TEST(FluidSequencerService, ACorruptSoundFontGivesWayToTheNext) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const std::filesystem::path songPath = folder / "a.mid";
    test::writeFile(songPath, noteSong(0, 1, 1));
    // A RIFF "sfbk" header that fits the file, then garbage.
    std::vector<std::uint8_t> corrupt = {'R', 'I', 'F', 'F', 0xF4, 0x01, 0,    0,    's', 'f',
                                         'b', 'k', 'L', 'I', 'S',  'T',  0xE8, 0x03, 0,   0};
    for (int i = 0; corrupt.size() < 508; ++i)
        corrupt.push_back(static_cast<std::uint8_t>(i * 37));
    const std::filesystem::path fonts = folder / "sf2";
    std::filesystem::create_directory(fonts);
    test::writeFile(fonts / "default-GM.sf2", corrupt);
    struct Case {
        const char* second;
        bool sounds;
    };
    for (const Case& c : {Case{"FluidR3_GM.sf2", true}, Case{"TimGM6mb.sf2", true}}) {
        SCOPED_TRACE(c.second);
        std::filesystem::remove(fonts / "FluidR3_GM.sf2");
        std::filesystem::remove(fonts / "TimGM6mb.sf2");
        std::filesystem::create_symlink(test::testSoundFont, fonts / c.second);
        test::OutputCapture output;
        FluidOptions options = test::offlineOptions();
        options.soundFont.clear();
        options.soundFontFolder = fonts.string() + "/";
        FluidSequencer sequencer(options);
        EXPECT_TRUE(SequencerProbe(sequencer).ready());
        const std::uint32_t id = sequencer.open(songPath.string());
        ASSERT_NE(id, 0u);
        ASSERT_EQ(sequencer.play(id), 0);
        EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
        EXPECT_EQ(output.text(), "");
    }
    // Only corrupt ones: nothing loads, quietly.
    std::filesystem::remove(fonts / "TimGM6mb.sf2");
    test::writeFile(fonts / "FluidR3_GM.sf2", corrupt);
    test::OutputCapture output;
    FluidOptions options = test::offlineOptions();
    options.soundFont.clear();
    options.soundFontFolder = fonts.string() + "/";
    FluidSequencer sequencer(options);
    EXPECT_FALSE(SequencerProbe(sequencer).ready());
    EXPECT_EQ(sequencer.open(songPath.string()), 0u);
    EXPECT_EQ(output.text(), "");
}

// Play while the SoundFont loads returns at once; the song starts once it is loaded, and a
// Stop before that cancels it.
TEST(FluidSequencerService, PlayDuringTheLoadStartsOnceReady) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const auto songPath = (folder / "a.mid");
    test::writeFile(songPath, noteSong(0, 1, 1));
    for (bool stopFirst : {false, true}) {
        SCOPED_TRACE(stopFirst ? "stopped before ready" : "played");
        FluidSequencer sequencer(test::offlineOptions());
        const auto start = std::chrono::steady_clock::now();
        sequencer.prepare();
        const std::uint32_t id = sequencer.open(songPath);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(sequencer.play(id), 0);
        if (stopFirst) {
            EXPECT_EQ(sequencer.close(id), 0);
        }
        // The calls only queue work; this bound only catches one that waits for the whole load
        // (how soon Play sounds is measured by bench/playback/playback_bench).
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
        const int peak = renderPeak(sequencer, 0.3);
        if (stopFirst) {
            EXPECT_LE(peak, silentPeak);
        } else {
            EXPECT_GT(peak, test::soundPeak);
        }
    }
}

// Open waits for a load that prepare() started, or loads itself when nobody called prepare().
TEST(FluidSequencerService, OpenWorksWithOrWithoutPrepare) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const auto songPath = (folder / "a.mid");
    test::writeFile(songPath, noteSong(0, 1, 1));
    for (bool prepare : {false, true}) {
        FluidSequencer sequencer(test::offlineOptions());
        if (prepare)
            sequencer.prepare();
        const std::uint32_t id = sequencer.open(songPath);
        ASSERT_EQ(id, 1u);
        ASSERT_EQ(sequencer.play(id), 0);
        EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak) << "prepare " << prepare;
    }
    // Destroyed while the SoundFont is still loading: the loader is joined.
    FluidSequencer abandoned(test::offlineOptions());
    abandoned.prepare();
}

// A selected song's presets load ahead and stay, with the piano and drums, while it is the
// selected or the previous song; older ones are let go. Selections that change during loads,
// and plays among them, neither wait nor crash.
TEST(FluidSequencerService, SelectedSongsKeepTheirPresets) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const auto songWith = [&](int program) {
        auto bytes = noteSong(0, 0.5, 0.5);
        bytes[24] = static_cast<std::uint8_t>(program); // the track's program change
        const std::filesystem::path path = folder / ("p" + std::to_string(program) + ".mid");
        test::writeFile(path, bytes);
        return path;
    };
    FluidSequencer sequencer(test::offlineOptions());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    SequencerProbe(sequencer).settle();
    using Pins = std::vector<std::pair<int, int>>;
    EXPECT_EQ(SequencerProbe(sequencer).pinnedPresets(), (Pins{{0, 0}, {128, 0}}));
    for (int program : {10, 20, 30, 40, 50}) {
        sequencer.preload(songWith(program));
        SequencerProbe(sequencer).settle();
    }
    EXPECT_EQ(SequencerProbe(sequencer).pinnedPresets(),
              (Pins{{0, 0}, {0, 40}, {0, 50}, {128, 0}}));
    // Quick changes, with plays and stops among them.
    for (int round = 0; round < 20; ++round) {
        sequencer.preload(songWith(60 + round % 7));
        if (round % 5 == 0) {
            const std::uint32_t id = sequencer.open(songWith(70 + round));
            sequencer.play(id);
            sequencer.close(id);
        }
    }
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(SequencerProbe(sequencer).pinnedPresets().size(), 4u);
    const std::uint32_t id = sequencer.open(songWith(40));
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
}

// A song opened from outside: its stream asked for ahead, the piano and drum kit held back
// while its Play comes and starts. It sounds, and the piano and drum kit are pinned beside its
// own presets once the hold is over, with or without a Play.
TEST(FluidSequencerService, ASongOpenedFromOutsideGetsThePianoAndDrumsAfterItsStart) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    auto bytes = noteSong(0, 0.5, 0.5);
    bytes[24] = 19; // the track's program change: the organ
    const std::string path = folder / "organ.mid";
    test::writeFile(path, bytes);
    using Pins = std::vector<std::pair<int, int>>;
    for (bool play : {true, false}) {
        SCOPED_TRACE(play ? "played" : "never played");
        FluidSequencer sequencer(test::offlineOptions());
        sequencer.prepare();
        sequencer.prepareOutput();
        sequencer.preload(path);
        ASSERT_TRUE(SequencerProbe(sequencer).ready());
        if (play) {
            const std::uint32_t id = sequencer.open(path);
            ASSERT_EQ(sequencer.play(id), 0);
            EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
        }
        SequencerProbe(sequencer).settle();
        EXPECT_EQ(SequencerProbe(sequencer).pinnedPresets(), (Pins{{0, 0}, {0, 19}, {128, 0}}));
    }
}

// A song read when it was selected or played is read again when its file changed since:
// a Play never sounds an old version.
TEST_F(FluidSequencerTest, PlayReadsAChangedSongAgain) {
    const auto atOnce = noteSong(0, 0.5, 2);
    const auto late = noteSong(1, 0.5, 2); // silent for its first second
    struct Case {
        const char* change;
        std::function<void(const std::filesystem::path&)> apply;
        bool soundsAtOnce;
    };
    const std::vector<Case> cases = {
        {"unchanged", [](const auto&) {}, true},
        {"rewritten in place", [&](const auto& path) { test::writeFile(path, late); }, false},
        {"replaced by a rename",
         [&](const auto& path) {
             test::writeFile(path.string() + ".new", late);
             std::filesystem::rename(path.string() + ".new", path);
         },
         false},
        {"deleted", [](const auto& path) { std::filesystem::remove(path); }, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.change);
        const std::string path = song(std::string(c.change) + ".mid", atOnce);
        // Read once at its selection and once by a Play, as the window does.
        sequencer_.preload(path);
        SequencerProbe(sequencer_).settle();
        std::uint32_t id = sequencer_.open(path);
        ASSERT_EQ(sequencer_.play(id), 0);
        EXPECT_GT(renderPeak(sequencer_, 0.3), test::soundPeak);
        sequencer_.close(id);
        renderPeak(sequencer_, 0.5);

        c.apply(path);
        id = sequencer_.open(path);
        sequencer_.play(id);
        const int peak = renderPeak(sequencer_, 0.3);
        if (c.soundsAtOnce)
            EXPECT_GT(peak, test::soundPeak);
        else
            EXPECT_LE(peak, silentPeak);
        sequencer_.close(id);
        renderPeak(sequencer_, 0.5);
    }
}

// A selection asks for the song's length and gets the sequencer ready for it, at the same
// time; a Play follows. The file is read once for the three.
TEST_F(FluidSequencerTest, ASelectedSongIsReadOnceForItsLengthAndItsPlay) {
    const std::string path = song("once.mid", noteSong(0, 0.5, 2));
    const std::uint64_t before = songSummaries().filesRead();
    std::mutex mutex;
    std::optional<double> length;
    bool answered = false;
    {
        SongLengths lengths([&](std::uint64_t, std::optional<double> seconds) {
            std::lock_guard lock(mutex);
            length = seconds;
            answered = true;
        });
        lengths.request(path);
        sequencer_.preload(path);
        SequencerProbe(sequencer_).settle();
    } // waits for the length's reading
    ASSERT_TRUE(answered);
    ASSERT_TRUE(length.has_value());
    EXPECT_NEAR(*length, 2.0, 0.01);
    const std::uint32_t id = sequencer_.open(path);
    ASSERT_EQ(sequencer_.play(id), 0);
    EXPECT_GT(renderPeak(sequencer_, 0.3), test::soundPeak);
    EXPECT_EQ(songSummaries().filesRead() - before, 1u);
    sequencer_.close(id);
}

// The outputs are tried in the order given: FluidSynth's own driver, here on ALSA's null
// device, plays the song in real time to its end; where a kind cannot open, the next one plays.
// The song lasts 2 s, so that it still plays when the output is looked at on a loaded machine.
TEST(FluidSequencerService, OutputsAreTriedInTheirOrder) {
    SKIP_WITHOUT_SOUNDFONT();
    test::TempFolder folder;
    const auto songPath = (folder / "a.mid");
    test::writeFile(songPath, noteSong(0, 0.5, 2));
    const auto optionsFor = [](const char* alsaDevice) {
        FluidOptions options = test::offlineOptions();
        options.outputs = {OutputKind::FluidDriver, OutputKind::Offline};
        options.alsaDevice = alsaDevice;
        return options;
    };
    {
        FluidSequencer sequencer(optionsFor("null"));
        const std::uint32_t id = sequencer.open(songPath);
        ASSERT_EQ(sequencer.play(id), 0);
        ASSERT_EQ(SequencerProbe(sequencer).outputKind(), OutputKind::FluidDriver);
        EXPECT_TRUE(SequencerProbe(sequencer).outputOpen());
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (sequencer.playing(id) && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        EXPECT_FALSE(sequencer.playing(id)) << "the song reached its end";
        EXPECT_GE(sequencer.position(id).value_or(0), 0.5);
    }
    FluidSequencer sequencer(optionsFor("no-such-device"));
    const std::uint32_t id = sequencer.open(songPath);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_EQ(SequencerProbe(sequencer).outputKind(), OutputKind::Offline);
    EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
}

TEST(FindSoundFont, NamesAnInstalledFile) {
    const std::string found = findSoundFont();
    if (found.empty())
        GTEST_SKIP() << "no General MIDI SoundFont is installed";
    EXPECT_TRUE(std::filesystem::is_regular_file(found)) << found;
    EXPECT_EQ(found.rfind("/usr/share/sounds/sf2/", 0), 0u) << found;
}

} // namespace
} // namespace sonvero
