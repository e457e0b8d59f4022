#include "playback/synth/synthesizer.h"
#include "song_support.h"

#include <fluidsynth.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <iostream>
#include <span>
#include <vector>

namespace sonvero {
namespace {

// A channel message (status first) or a sysex without its F0 and F7 (marked by a leading F0).
using Message = std::vector<std::uint8_t>;

struct Step {
    std::vector<Message> messages;
    int frames = 0; // rendered after the messages
};

// FluidSynth as the synthesizer used it before: samples loaded on demand, the program reset
// done by the SoundFont's load, so that every channel has its preset before any note.
class ResetAtTheLoad {
  public:
    explicit ResetAtTheLoad(const char* soundFont) {
        settings_ = new_fluid_settings();
        fluid_settings_setnum(settings_, "synth.sample-rate", test::sampleRate);
        fluid_settings_setint(settings_, "synth.dynamic-sample-loading", 1);
        synth_ = new_fluid_synth(settings_);
        loaded_ = fluid_synth_sfload(synth_, soundFont, 1) != FLUID_FAILED;
    }
    ~ResetAtTheLoad() {
        delete_fluid_synth(synth_);
        delete_fluid_settings(settings_);
    }
    ResetAtTheLoad(const ResetAtTheLoad&) = delete;
    ResetAtTheLoad& operator=(const ResetAtTheLoad&) = delete;

    bool loaded() const { return loaded_; }
    void channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
        const int channel = status & 0x0F;
        switch (status & 0xF0) {
        case 0x80:
            fluid_synth_noteoff(synth_, channel, data1);
            break;
        case 0x90:
            fluid_synth_noteon(synth_, channel, data1, data2);
            break;
        case 0xB0:
            fluid_synth_cc(synth_, channel, data1, data2);
            break;
        case 0xC0:
            fluid_synth_program_change(synth_, channel, data1);
            break;
        case 0xE0:
            fluid_synth_pitch_bend(synth_, channel, data1 | (data2 << 7));
            break;
        default:
            break;
        }
    }
    void sysex(std::span<const std::uint8_t> message) {
        fluid_synth_sysex(synth_, reinterpret_cast<const char*>(message.data()),
                          static_cast<int>(message.size()), nullptr, nullptr, nullptr, 0);
    }
    void render(float* out, int frames) {
        fluid_synth_write_float(synth_, frames, out, 0, 2, out, 1, 2);
    }

  private:
    fluid_settings_t* settings_ = nullptr;
    fluid_synth_t* synth_ = nullptr;
    bool loaded_ = false;
};

// The sound of `steps`, rendered in blocks of 64 frames as the sequencer renders.
template <typename Sink> std::vector<float> play(Sink& synth, const std::vector<Step>& steps) {
    std::vector<float> sound;
    for (const Step& step : steps) {
        for (const Message& message : step.messages) {
            if (message.front() == 0xF0)
                synth.sysex(std::span(message).subspan(1));
            else
                synth.channelMessage(message[0], message.size() > 1 ? message[1] : 0,
                                     message.size() > 2 ? message[2] : 0);
        }
        for (int done = 0; done < step.frames; done += 64) {
            std::vector<float> block(2 * 64);
            synth.render(block.data(), 64);
            sound.insert(sound.end(), block.begin(), block.end());
        }
    }
    return sound;
}

float peakOf(const std::vector<float>& sound) {
    float peak = 0;
    for (const float sample : sound)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// Samples loaded on demand, as the program loads them.
std::unique_ptr<Synthesizer> loaded(const char* soundFont = test::testSoundFont) {
    return Synthesizer::load({soundFont}, Synthesizer::Settings(test::sampleRate));
}

constexpr int second = test::sampleRate;

// With samples loaded on demand, the SoundFont loads without FluidSynth's program reset and each
// channel gets its preset at its first note. A song must sound exactly as when the load's reset
// had set every channel up: the General MIDI piano and drum kit where no program is chosen, a
// bank selected before any program change taking effect only at the next one, resets and drum
// channels chosen by sysex.
TEST(Synthesizer, ChannelsWithoutAProgramSoundAsIfResetAtTheLoad) {
    SKIP_WITHOUT_SOUNDFONT();
    const Message gmOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01};
    // Roland GS: MIDI channel 2 used for rhythm 1 (address 40 13 15).
    const Message channel2Drums = {0xF0, 0x41, 0x7F, 0x42, 0x12, 0x40, 0x13, 0x15, 0x01, 0x17};
    struct Case {
        const char* name;
        std::vector<Step> steps;
        const char* soundFont = test::testSoundFont;
    };
    // FluidR3_GM has presets in bank 8 (8:24 among them); the test SoundFont has none.
    const char* fluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const std::vector<Case> cases = {
        {"piano, no program change", {{{{0x90, 60, 100}}, second / 2}}},
        {"drums on channel 10, no program change",
         {{{{0x99, 38, 100}, {0x99, 42, 100}}, second / 2}}},
        {"every channel, no program change",
         {{[] {
               std::vector<Message> notes;
               for (std::uint8_t channel = 0; channel < 16; ++channel)
                   notes.push_back({static_cast<std::uint8_t>(0x90 | channel),
                                    static_cast<std::uint8_t>(40 + 2 * channel), 90});
               return notes;
           }(),
           second / 2}}},
        {"a program change first", {{{{0xC0, 19}, {0x90, 60, 100}}, second / 2}}},
        {"bank selected, then a note, then a program change",
         {{{{0xB1, 0, 8}, {0x91, 60, 100}}, second / 4},
          {{{0xC1, 24}, {0x91, 64, 100}}, second / 4}}},
        {"bank 8 selected, then a note, then a program change (FluidR3_GM)",
         {{{{0xB1, 0, 8}, {0x91, 60, 100}}, second / 4},
          {{{0xC1, 24}, {0x91, 64, 100}}, second / 4}},
         fluidR3},
        {"controllers before the first note",
         {{{{0xB3, 7, 60}, {0xB3, 10, 20}, {0xE3, 0, 80}, {0x93, 60, 100}}, second / 2}}},
        {"General MIDI on, then notes", {{{gmOn, {0x94, 60, 100}, {0x99, 36, 100}}, second / 2}}},
        {"a drum channel chosen by sysex", {{{channel2Drums, {0x92, 38, 100}}, second / 2}}},
        {"a note after a program change on another channel",
         {{{{0xC5, 40}, {0x95, 60, 100}}, second / 4}, {{{0x96, 67, 100}}, second / 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!std::filesystem::exists(c.soundFont)) {
            std::cout << "skipped: " << c.soundFont << " is not installed\n";
            continue;
        }
        const auto onDemand = loaded(c.soundFont);
        ResetAtTheLoad reference(c.soundFont);
        ASSERT_NE(onDemand, nullptr);
        ASSERT_TRUE(reference.loaded());
        const std::vector<float> heard = play(*onDemand, c.steps);
        const std::vector<float> expected = play(reference, c.steps);
        ASSERT_EQ(heard.size(), expected.size());
        EXPECT_GT(peakOf(expected), 0.01f);
        float largestDifference = 0;
        for (std::size_t i = 0; i < heard.size(); ++i)
            largestDifference = std::max(largestDifference, std::abs(heard[i] - expected[i]));
        EXPECT_EQ(largestDifference, 0.0f) << "peak " << peakOf(expected);
    }
}

// Nothing is pinned by the load itself: the song's own presets are pinned first, then the piano
// and the drum kit; every preset of the SoundFont can be chosen, before and after.
TEST(Synthesizer, PinsTheSongsPresetsBeforeThePianoAndDrums) {
    SKIP_WITHOUT_SOUNDFONT();
    const auto synth = loaded();
    ASSERT_NE(synth, nullptr);
    using Pins = std::vector<Preset>;
    EXPECT_EQ(synth->pinned(), Pins{});
    // Said in the order they are pinned: the last pin seen when interrupted after each.
    Pins order;
    EXPECT_TRUE(synth->updatePins({{0, 19}, {0, 40}}, [&] {
        const Pins now = synth->pinned();
        for (const Preset& preset : now)
            if (std::find(order.begin(), order.end(), preset) == order.end())
                order.push_back(preset);
        return false;
    }));
    EXPECT_EQ(order, (Pins{{0, 19}, {0, 40}, {0, 0}, {128, 0}}));
    EXPECT_EQ(synth->pinned(), (Pins{{0, 0}, {0, 19}, {0, 40}, {128, 0}}));
    // Programs across the General MIDI set, each on a channel of its own, and the drums.
    for (const std::uint8_t program : {0, 19, 33, 56, 81, 104, 127}) {
        SCOPED_TRACE(static_cast<int>(program));
        EXPECT_GT(
            peakOf(play(*synth, {{{{0xC3, program}, {0x93, 60, 100}, {0x83, 60, 0}}, second / 4}})),
            0.01f);
    }
    EXPECT_GT(peakOf(play(*synth, {{{{0x99, 38, 100}}, second / 4}})), 0.01f);
}

} // namespace
} // namespace sonvero
