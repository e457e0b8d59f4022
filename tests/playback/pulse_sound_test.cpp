#include "playback/fluid_sequencer.h"
#include "pulse_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <thread>
#include <vector>

namespace sonvero {
namespace {

constexpr const char* soundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// Sixteen-bit samples: a played chord peaks in the thousands, dither and a fading reverb in
// the tens.
constexpr int soundPeak = 1000;
constexpr int silencePeak = 200;

// Four loud organ chords of one second each: an organ holds its level while the key is down.
void writeOrganSong(const std::filesystem::path& path) {
    std::vector<std::uint8_t> track = {0x00, 0xC0, 19};
    const auto addEvent = [&track](std::initializer_list<std::uint8_t> bytes) {
        track.insert(track.end(), bytes);
    };
    for (std::uint8_t root : {60, 62, 64, 65}) {
        const std::uint8_t chord[] = {root, static_cast<std::uint8_t>(root + 4),
                                      static_cast<std::uint8_t>(root + 7)};
        for (std::uint8_t note : chord)
            addEvent({0x00, 0x90, note, 127});
        // 192 ticks at 96 per quarter note and 120 beats a minute: one second.
        addEvent({0x81, 0x40, 0x80, chord[0], 0});
        addEvent({0x00, 0x80, chord[1], 0});
        addEvent({0x00, 0x80, chord[2], 0});
    }
    addEvent({0x00, 0xFF, 0x2F, 0x00});
    const auto size = static_cast<std::uint32_t>(track.size());
    std::vector<std::uint8_t> file = {'M',
                                      'T',
                                      'h',
                                      'd',
                                      0,
                                      0,
                                      0,
                                      6,
                                      0,
                                      0,
                                      0,
                                      1,
                                      0,
                                      96,
                                      'M',
                                      'T',
                                      'r',
                                      'k',
                                      static_cast<std::uint8_t>(size >> 24),
                                      static_cast<std::uint8_t>(size >> 16),
                                      static_cast<std::uint8_t>(size >> 8),
                                      static_cast<std::uint8_t>(size)};
    file.insert(file.end(), track.begin(), track.end());
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
}

// FluidSynth's own audio driver playing into a private PulseAudio null sink, heard through the
// sink's monitor.
class PulseSound : public test::PulseServerTest {
  protected:
    void SetUp() override {
        PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!std::filesystem::exists(soundFont))
            GTEST_SKIP() << soundFont << " is not installed";
        char pattern[] = "/tmp/sonvero-sound-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        if (!dir_.empty())
            std::filesystem::remove_all(dir_);
    }

    std::filesystem::path dir_;
};

TEST_F(PulseSound, PlaysUntilClosedThenFallsSilent) {
    const auto song = dir_ / "organ.mid";
    writeOrganSong(song);
    FluidOptions options;
    options.soundFont = soundFont;
    options.deviceOutput = true;
    FluidSequencer sequencer(options);
    sequencer.prepare();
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

        EXPECT_EQ(sequencer.close(id), 0);
        // Closing stops the song in its second chord; let the reverb fade.
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        const auto closed = test::PulseNullServer::monitorPeak(0.5);
        ASSERT_TRUE(closed.has_value()) << "the recording came short";
        EXPECT_LT(*closed, silencePeak);
    }
}

} // namespace
} // namespace sonvero
