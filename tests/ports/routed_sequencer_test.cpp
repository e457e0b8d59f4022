#include "playback/fluid_sequencer.h"
#include "playback/playback.h"
#include "playback/routed_sequencer.h"
#include "port_support.h"
#include "support/temp_folder.h"

using namespace sonvero;
using namespace sonvero::test;

namespace {

using RoutedSequencerTest = JackTest;

std::unique_ptr<RoutedSequencer> makeRouted() {
    // The built-in synthesizer renders only when pulled: it stays silent here.
    return std::make_unique<RoutedSequencer>(
        std::make_unique<FluidSequencer>(FluidOptions::offline(SONVERO_TEST_SOUNDFONT)),
        makeRtMidiPorts());
}

TEST_F(RoutedSequencerTest, PlaysOnTheChosenPortAndStopLeavesNothingSounding) {
    TempFolder folder("routed");
    // Two notes on channel 6, the second at 1 s.
    ASSERT_TRUE(writeSong(folder / "song.mid",
                          song(0, 480,
                               {join({ev(0, {0x95, 50, 90}), ev(96, {0x85, 50, 0}),
                                      ev(864, {0x95, 52, 90}), ev(96000, {0x85, 52, 0})})})));
    auto sequencer = makeRouted();
    EXPECT_NE(std::find(sequencer->outputPorts().begin(), sequencer->outputPorts().end(),
                        recorder_.portName()),
              sequencer->outputPorts().end());
    sequencer->useOutput(recorder_.portName());
    std::vector<std::string> missing;
    sequencer->onOutputMissing([&](const std::string& port) { missing.push_back(port); });
    Playback playback(*sequencer);
    const auto struck = [&] {
        std::vector<int> keys;
        for (const auto& m : recorder_.messages())
            if (m.bytes.size() == 3 && m.bytes[0] == 0x95 && m.bytes[2] > 0)
                keys.push_back(m.bytes[1]);
        return keys;
    };
    for (int round = 0; round < 2; ++round) { // a second Play reconnects to the same port
        SCOPED_TRACE(round);
        recorder_.clear();
        // The shaping asked before Play holds from the start; one asked while it plays, from then.
        ASSERT_TRUE(playback.shape(SongShaping{.transpose = 2}));
        ASSERT_EQ(playback.play(folder / "song.mid"), Playback::PlayResult::Started);
        EXPECT_EQ(sequencer->outputInUse(), recorder_.portName());
        ASSERT_TRUE(waitFor([&] { return !struck().empty(); }, std::chrono::seconds(10)));
        EXPECT_EQ(playback.state(), Playback::State::Playing);
        EXPECT_TRUE(playback.position().has_value());
        EXPECT_TRUE(playback.shape(SongShaping{.transpose = 2 - round}));
        ASSERT_TRUE(waitFor([&] { return struck().size() >= 2; }, std::chrono::seconds(10)));
        EXPECT_EQ(struck(), (std::vector<int>{52, 54 - round}));
        playback.stop();
        // Stop returns once the note-offs are sent; they arrive within the next JACK periods.
        EXPECT_TRUE(waitFor(
            [&] {
                const Recorded got = recorder_.messages();
                return hanging(got).empty() && silencedAt(got, 5) >= 0;
            },
            std::chrono::seconds(5)));
    }
    EXPECT_TRUE(missing.empty());
}

TEST_F(RoutedSequencerTest, AMissingPortFallsBackToTheBuiltInSynthesizerWithOneReport) {
    TempFolder folder("fallback");
    ASSERT_TRUE(writeSong(folder / "song.mid", song(0, 480, {note(0, 480)})));
    auto sequencer = makeRouted();
    std::vector<std::string> missing;
    sequencer->onOutputMissing([&](const std::string& port) { missing.push_back(port); });
    const std::string gone = recorder_.portName();
    sequencer->useOutput(gone);
    recorder_.close(); // the port is gone before the Play
    Playback playback(*sequencer);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(playback.play(folder / "song.mid"), Playback::PlayResult::Started);
        EXPECT_NE(playback.midiDeviceId(), 0u); // the built-in synthesizer took the song
        EXPECT_EQ(sequencer->outputInUse(), "");
        EXPECT_EQ(sequencer->shape(playback.midiDeviceId(), SongShaping{.transpose = 2}), 0)
            << "the built-in synthesizer's song is shaped";
        playback.stop();
    }
    EXPECT_EQ(missing, std::vector<std::string>{gone}); // said once, not at every Play
    // Chosen anew, it is news again.
    sequencer->useOutput("");
    sequencer->useOutput(gone);
    ASSERT_EQ(playback.play(folder / "song.mid"), Playback::PlayResult::Started);
    EXPECT_EQ(missing.size(), 2u);
    playback.stop();
}

} // namespace
