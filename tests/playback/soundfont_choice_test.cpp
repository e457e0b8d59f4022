#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "song_support.h"
#include "support/song_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace sonvero {
namespace {

using test::noteSong;
using test::renderPeak;

constexpr const char* fluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
constexpr const char* museScoreLite = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";

// The next `seconds` of offline output.
std::vector<std::int16_t> renderSamples(FluidSequencer& sequencer, double seconds) {
    std::vector<std::int16_t> samples(2 * static_cast<std::size_t>(seconds * test::sampleRate));
    for (std::size_t done = 0; done < samples.size(); done += 2 * 64)
        SequencerProbe(sequencer).render(
            static_cast<int>(std::min<std::size_t>(64, (samples.size() - done) / 2)),
            samples.data() + done);
    return samples;
}

// What a song sounds like from its start on a sequencer that loaded `soundFont` at start-up.
std::vector<std::int16_t> referenceRender(const std::string& soundFont, const std::string& song,
                                          double seconds) {
    FluidOptions options = test::offlineOptions();
    options.soundFont = soundFont;
    FluidSequencer sequencer(options);
    const std::uint32_t id = sequencer.open(song);
    sequencer.play(id);
    return renderSamples(sequencer, seconds);
}

// The reports of failed SoundFonts, as the window gets them.
struct Reports {
    explicit Reports(FluidSequencer& sequencer) {
        sequencer.onSoundFontFailure([this](const std::string& path) {
            std::lock_guard lock(mutex);
            paths.push_back(path);
        });
    }
    std::vector<std::string> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(paths, {});
    }
    std::mutex mutex;
    std::vector<std::string> paths;
};

class SoundFontChoiceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUNDFONT();
        if (!std::filesystem::exists(fluidR3))
            GTEST_SKIP() << fluidR3 << " is not installed";
        test::writeFile(song_, noteSong(0, 3, 3));
        // Two notes a second apart, on the organ: presets beyond the pinned piano.
        auto organ = noteSong(0, 2, 2, 67);
        organ[24] = 19;
        test::writeFile(organSong_, organ);
    }

    test::TempFolder folder_;
    const std::string song_ = (folder_ / "long.mid");
    const std::string organSong_ = (folder_ / "organ.mid");
};

// A choice made before the first load is that load's; each SoundFont sounds as its own, SF3
// (samples decoded on demand) included.
TEST_F(SoundFontChoiceTest, ChosenBeforeTheLoadSoundsAsItsOwn) {
    std::vector<std::string> fonts = {test::testSoundFont, fluidR3};
    if (std::filesystem::exists(museScoreLite))
        fonts.push_back(museScoreLite);
    std::vector<std::vector<std::int16_t>> heard;
    for (const std::string& font : fonts) {
        for (const std::string& song : {song_, organSong_}) {
            SCOPED_TRACE(font + " playing " + song);
            FluidSequencer sequencer(test::offlineOptions());
            Reports reports(sequencer);
            sequencer.useSoundFont(font);
            ASSERT_TRUE(SequencerProbe(sequencer).ready());
            EXPECT_EQ(sequencer.soundFontInUse(), font);
            const std::uint32_t id = sequencer.open(song);
            ASSERT_EQ(sequencer.play(id), 0);
            const auto samples = renderSamples(sequencer, 0.5);
            EXPECT_EQ(samples, referenceRender(font, song, 0.5));
            EXPECT_GT(*std::max_element(samples.begin(), samples.end()), test::soundPeak);
            if (song == organSong_)
                heard.push_back(samples);
            EXPECT_TRUE(reports.taken().empty());
        }
    }
    for (std::size_t a = 0; a < heard.size(); ++a)
        for (std::size_t b = a + 1; b < heard.size(); ++b)
            EXPECT_NE(heard[a], heard[b]) << fonts[a] << " and " << fonts[b] << " sound the same";
}

// A song playing while another SoundFont loads goes on untouched; the next open sounds with the
// new one, whose presets are pinned again; the old synthesizer is gone after the swap.
TEST_F(SoundFontChoiceTest, SwitchTakesOverAtTheNextOpen) {
    FluidSequencer sequencer(test::offlineOptions());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    const auto before = referenceRender(test::testSoundFont, song_, 1.0);

    std::uint32_t id = sequencer.open(song_);
    ASSERT_EQ(sequencer.play(id), 0);
    auto heard = renderSamples(sequencer, 0.5);
    sequencer.useSoundFont(fluidR3);
    SequencerProbe(sequencer)
        .settle(); // the new SoundFont is loaded, waiting for the song to close
    EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont);
    const auto rest = renderSamples(sequencer, 0.5);
    heard.insert(heard.end(), rest.begin(), rest.end());
    EXPECT_EQ(heard, before) << "the playing song changed its sound";

    EXPECT_EQ(sequencer.close(id), 0);
    id = sequencer.open(organSong_);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_EQ(renderSamples(sequencer, 0.5), referenceRender(fluidR3, organSong_, 0.5));
    EXPECT_EQ(sequencer.soundFontInUse(), fluidR3);
    SequencerProbe(sequencer).settle();
    using Pins = std::vector<std::pair<int, int>>;
    EXPECT_EQ(SequencerProbe(sequencer).pinnedPresets(), (Pins{{0, 0}, {0, 19}, {128, 0}}));

    // Back to the look-up.
    EXPECT_EQ(sequencer.close(id), 0);
    sequencer.useSoundFont("");
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont);
    id = sequencer.open(song_);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_EQ(renderSamples(sequencer, 1.0), before);
}

// Choices in quick succession, with plays among them: the last one wins, nothing waits.
TEST_F(SoundFontChoiceTest, TheLastOfQuickChoicesWins) {
    FluidSequencer sequencer(test::offlineOptions());
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    // Both name the same file: each choice builds a synthesizer all the same.
    for (int round = 0; round < 6; ++round) {
        sequencer.useSoundFont(round % 2 == 0 ? "" : test::testSoundFont);
        const std::uint32_t id = sequencer.open(song_);
        sequencer.play(id);
        if (round % 3 != 2)
            sequencer.close(id);
    }
    sequencer.useSoundFont(fluidR3);
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont) << "a song is still open";
    sequencer.close(6);
    sequencer.close(3);
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), fluidR3);
    const std::uint32_t id = sequencer.open(song_);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);

    // Ended while a SoundFont still loads: the loader is joined, nothing is left behind.
    FluidSequencer abandoned(test::offlineOptions());
    ASSERT_TRUE(SequencerProbe(abandoned).ready());
    abandoned.useSoundFont(fluidR3);
}

// A chosen file that is missing or no SoundFont: the look-up stands in, the file is reported
// once for each choice, and nothing is written on the terminal.
TEST_F(SoundFontChoiceTest, ABadChoiceFallsBackToTheLookUpAndIsReported) {
    const std::filesystem::path corrupt = folder_ / "corrupt.sf2";
    std::vector<std::uint8_t> bytes = {'R', 'I', 'F', 'F', 0xF4, 0x01, 0,    0,    's', 'f',
                                       'b', 'k', 'L', 'I', 'S',  'T',  0xE8, 0x03, 0,   0};
    while (bytes.size() < 508)
        bytes.push_back(static_cast<std::uint8_t>(bytes.size() * 37));
    test::writeFile(corrupt, bytes);
    const std::filesystem::path text = folder_ / "notes.sf2";
    test::writeFile(text, {'h', 'e', 'l', 'l', 'o'});
    for (const std::string& bad :
         {(folder_ / "missing.sf2"), corrupt.string(), text.string(), folder_.path(), song_}) {
        SCOPED_TRACE(bad);
        test::OutputCapture output;
        FluidSequencer sequencer(test::offlineOptions());
        Reports reports(sequencer);
        sequencer.useSoundFont(bad);
        ASSERT_TRUE(SequencerProbe(sequencer).ready());
        EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont);
        EXPECT_EQ(reports.taken(), std::vector{bad});
        std::uint32_t id = sequencer.open(song_);
        ASSERT_EQ(sequencer.play(id), 0);
        EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
        EXPECT_EQ(sequencer.close(id), 0);

        // Chosen again later (from a good one): the same fallback, reported again.
        sequencer.useSoundFont(fluidR3);
        sequencer.useSoundFont(bad);
        SequencerProbe(sequencer).settle();
        EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont);
        EXPECT_EQ(reports.taken(), std::vector{bad});
        id = sequencer.open(song_);
        ASSERT_EQ(sequencer.play(id), 0);
        EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);

        // Once the window has gone, no report reaches it.
        sequencer.onSoundFontFailure({});
        sequencer.useSoundFont(bad + "x");
        SequencerProbe(sequencer).settle();
        EXPECT_TRUE(reports.taken().empty());
        EXPECT_EQ(output.text(), "");
    }
}

// The SoundFont chosen before the window asks for reports (a song opened from outside loads it
// first thing): the same choice made again while it loads loads nothing more, and its failure
// is told once a report is asked for.
TEST_F(SoundFontChoiceTest, TheSameChoiceWhileItLoadsIsThatLoadAndAnEarlyFailureIsToldLater) {
    const std::string missing = (folder_ / "missing.sf2");
    FluidOptions options = test::offlineOptions();
    options.soundFont = fluidR3; // the look-up: a load long enough to choose again within it
    FluidSequencer sequencer(options);
    sequencer.useSoundFont(missing);
    sequencer.prepare();
    sequencer.useSoundFont(missing);
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), fluidR3);
    Reports reports(sequencer);
    EXPECT_EQ(reports.taken(), std::vector{missing}) << "loaded twice, or the failure was lost";

    // Chosen again once that load is over: loaded again, and told again.
    sequencer.useSoundFont(missing);
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(reports.taken(), std::vector{missing});
    const std::uint32_t id = sequencer.open(organSong_);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
}

// With no SoundFont at start, a later good choice makes the sequencer work.
TEST_F(SoundFontChoiceTest, AGoodChoiceRepairsAStartWithoutSoundFont) {
    FluidOptions options = test::offlineOptions();
    options.soundFont = (folder_ / "none.sf2");
    FluidSequencer sequencer(options);
    EXPECT_FALSE(SequencerProbe(sequencer).ready());
    EXPECT_EQ(sequencer.open(song_), 0u);
    sequencer.useSoundFont(test::testSoundFont);
    SequencerProbe(sequencer).settle();
    EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont);
    const std::uint32_t id = sequencer.open(song_);
    ASSERT_NE(id, 0u);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
}

// The SoundFont in use cut on its drive while a song plays: the change is said once (no
// failure besides), the look-up takes over, and the song goes on sounding.
TEST_F(SoundFontChoiceTest, ASoundFontCutWhileInUseIsSaidOnceAndTheSoundGoesOn) {
    const std::string copy = (folder_ / "font.sf2");
    std::filesystem::copy_file(test::testSoundFont, copy);
    // Organ notes a quarter of a second each for three seconds: presets beyond the pinned piano.
    test::Bytes track = test::ev(0, {0xC0, 19});
    for (int i = 0; i < 12; ++i)
        test::append(track, test::note(0, 48, 0, static_cast<std::uint8_t>(60 + i % 5)));
    const std::string organ = (folder_ / "organ-notes.mid");
    test::writeFile(organ, test::song(0, 96, {track}));

    FluidSequencer sequencer(test::offlineOptions());
    Reports failures(sequencer);
    std::mutex mutex;
    std::vector<std::string> changes;
    sequencer.onSoundFontChanged([&](const std::string& path) {
        std::lock_guard lock(mutex);
        changes.push_back(path);
    });
    sequencer.useSoundFont(copy);
    ASSERT_TRUE(SequencerProbe(sequencer).ready());
    ASSERT_EQ(sequencer.soundFontInUse(), copy);
    std::uint32_t id = sequencer.open(song_);
    ASSERT_EQ(sequencer.play(id), 0);
    EXPECT_GT(renderPeak(sequencer, 0.3), test::soundPeak);
    sequencer.close(id);

    std::filesystem::resize_file(copy, 0);
    id = sequencer.open(organ);
    ASSERT_EQ(sequencer.play(id), 0);
    renderSamples(sequencer, 1.0);
    const auto later = renderSamples(sequencer, 1.5);
    EXPECT_GT(*std::max_element(later.begin(), later.end()), test::soundPeak)
        << "the song fell silent";
    EXPECT_EQ(sequencer.soundFontInUse(), test::testSoundFont);
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(changes, std::vector<std::string>{copy});
    }
    EXPECT_TRUE(failures.taken().empty()) << "said twice";
    sequencer.close(id);
}

} // namespace
} // namespace sonvero
