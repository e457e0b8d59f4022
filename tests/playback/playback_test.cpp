#include "playback/fluid_sequencer.h"
#include "playback/playback.h"
#include "playback/sequencer_probe.h"
#include "song_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace sonvero {
namespace {

using test::noteSong;
using test::renderPeak;
using test::silentPeak;
using test::soundPeak;

// Play and Stop over a real sequencer rendering offline.
class PlaybackTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUNDFONT();
        ASSERT_TRUE(SequencerProbe(sequencer_).ready());
        // A note held from the first tick for three seconds.
        held_ = write("held.mid", noteSong(0, 3, 3));
        // A short note at the start, then rest: sound right after Play shows a start from 0.
        short_ = write("short.mid", noteSong(0, 0.3, 4, 72));
        // Silent for its first second, then a note.
        late_ = write("late.mid", noteSong(1, 1, 2, 48));
    }
    std::string write(const std::string& name, const std::vector<std::uint8_t>& data) {
        test::writeFile(folder_ / name, data);
        return folder_ / name;
    }
    // After a stop, what was rendered before it may still echo for a moment.
    int peakAfterTail(double seconds) {
        renderPeak(sequencer_, 0.25);
        return renderPeak(sequencer_, seconds);
    }

    test::TempFolder folder_;
    FluidSequencer sequencer_{test::offlineOptions()};
    Playback playback_{sequencer_};
    std::string held_, short_, late_;
};

TEST_F(PlaybackTest, StopBeforeAnyPlayAndStopTwiceChangeNothing) {
    test::OutputCapture output;
    playback_.stop();
    EXPECT_EQ(playback_.midiDeviceId(), 0u);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);

    ASSERT_EQ(playback_.play(held_), Playback::PlayResult::Started);
    const std::uint32_t id = playback_.midiDeviceId();
    ASSERT_NE(id, 0u);
    EXPECT_GT(renderPeak(sequencer_, 0.3), soundPeak);
    for (int i = 0; i < 2; ++i) {
        playback_.stop();
        EXPECT_EQ(playback_.midiDeviceId(), id) << "Stop keeps the id of the closed device";
        EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
    }
    EXPECT_LE(peakAfterTail(0.5), silentPeak);
    EXPECT_EQ(output.text(), "");
}

TEST_F(PlaybackTest, PlayWithNothingSelectedLeavesTheSongPlaying) {
    ASSERT_EQ(playback_.play(held_), Playback::PlayResult::Started);
    const std::uint32_t id = playback_.midiDeviceId();
    renderPeak(sequencer_, 0.1);
    EXPECT_EQ(playback_.play(""), Playback::PlayResult::ChooseFile);
    EXPECT_EQ(playback_.midiDeviceId(), id);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 1u);
    EXPECT_GT(renderPeak(sequencer_, 0.5), soundPeak);
}

TEST_F(PlaybackTest, PlayOnThePlayingFileRestartsItUnderANewId) {
    ASSERT_EQ(playback_.play(short_), Playback::PlayResult::Started);
    const std::uint32_t first = playback_.midiDeviceId();
    EXPECT_GT(renderPeak(sequencer_, 0.2), soundPeak);
    renderPeak(sequencer_, 1.5); // the note's release and reverb fade
    EXPECT_LE(renderPeak(sequencer_, 0.5), silentPeak) << "the rest after the first note";

    ASSERT_EQ(playback_.play(short_), Playback::PlayResult::Started);
    EXPECT_GT(playback_.midiDeviceId(), first);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 1u);
    EXPECT_NE(sequencer_.close(first), 0) << "the first device was closed";
    EXPECT_GT(renderPeak(sequencer_, 0.2), soundPeak)
        << "the song starts again from its first note";
}

TEST_F(PlaybackTest, PlayOnAnotherFileStopsTheFirst) {
    ASSERT_EQ(playback_.play(held_), Playback::PlayResult::Started);
    EXPECT_GT(renderPeak(sequencer_, 0.3), soundPeak);

    ASSERT_EQ(playback_.play(late_), Playback::PlayResult::Started);
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 1u) << "never two players at once";
    // The held note is gone at once; the second song is silent until its note at one second.
    EXPECT_LE(peakAfterTail(0.6), silentPeak);
    EXPECT_GT(renderPeak(sequencer_, 0.5), soundPeak);
}

TEST_F(PlaybackTest, PlayOnABrokenFileStopsTheSongAndSoundsNothing) {
    ASSERT_EQ(playback_.play(held_), Playback::PlayResult::Started);
    renderPeak(sequencer_, 0.2);
    const std::string broken = write("broken.mid", {'M', 'T', 'h', 'd', 0, 0});
    test::OutputCapture output;
    EXPECT_EQ(playback_.play(broken), Playback::PlayResult::Started);
    // The file is read off the calling thread: its device may get an id, which plays nothing.
    EXPECT_LE(peakAfterTail(0.5), silentPeak);
    playback_.stop();
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
    EXPECT_EQ(output.text(), "");
}

TEST_F(PlaybackTest, ExitWhilePlayingSilences) {
    ASSERT_EQ(playback_.play(held_), Playback::PlayResult::Started);
    EXPECT_GT(renderPeak(sequencer_, 0.3), soundPeak);
    playback_.stop(); // what Exit does before the window closes
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
    EXPECT_LE(peakAfterTail(0.5), silentPeak);
}

// The pause of the desktop's controls: the song holds where it is, silent, and goes on from
// there; Play still starts from the beginning; a song played to its end counts as stopped.
TEST_F(PlaybackTest, PauseHoldsTheSongAndResumeGoesOn) {
    EXPECT_FALSE(playback_.pause()) << "nothing plays";
    ASSERT_EQ(playback_.play(late_), Playback::PlayResult::Started);
    EXPECT_EQ(playback_.state(), Playback::State::Playing);
    renderPeak(sequencer_, 0.5);
    ASSERT_TRUE(playback_.pause());
    EXPECT_EQ(playback_.state(), Playback::State::Paused);
    EXPECT_FALSE(playback_.pause());
    const double held = playback_.position().value_or(-1);
    EXPECT_NEAR(held, 0.5, 0.05);
    EXPECT_LE(peakAfterTail(1.0), silentPeak);
    EXPECT_EQ(playback_.position(), held);
    ASSERT_TRUE(playback_.resume());
    EXPECT_EQ(playback_.state(), Playback::State::Playing);
    EXPECT_LE(renderPeak(sequencer_, 0.4), silentPeak) << "the rest of its silent second";
    EXPECT_GT(renderPeak(sequencer_, 0.5), soundPeak);

    ASSERT_TRUE(playback_.seek(1.5));
    EXPECT_NEAR(playback_.position().value_or(-1), 1.5, 0.01);
    renderPeak(sequencer_, 1.0);
    EXPECT_EQ(playback_.state(), Playback::State::Stopped) << "played to its end";
    EXPECT_FALSE(playback_.resume());
    EXPECT_FALSE(playback_.seek(0));
    playback_.stop();
    EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
}

} // namespace
} // namespace sonvero
