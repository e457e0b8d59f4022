/*
 * Checks the conversion between 16-bit volume levels and the 0 to 50 slider, then the mixers that
 * read and write the sound device. Set-ups without a device run in forked children, because ALSA's
 * configuration belongs to the process. The tests with a device use a PulseAudio null sink: pactl
 * plays the part of another program changing the volume, and the sink's raw values show what a
 * mixer wrote. The live mixer delivers changes through a callback, so its tests collect them under
 * a lock and wait with a deadline.
 */
#include "pulse_server.h"
#include "support/temp_folder.h"
#include "system/mixer.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace sonvero {
namespace {

// The expected values follow level * 50 / 65535 rounded down: 1310 gives 65500 / 65535 = 0 and
// 1311 gives 65550 / 65535 = 1. Only the full level reaches 50.
TEST(VolumeScale, SliderFromLevel) {
    struct Case {
        std::uint16_t level;
        int slider;
    };
    const Case cases[] = {{0, 0},      {1310, 0},   {1311, 1},  {32767, 24},
                          {32768, 25}, {65534, 49}, {65535, 50}};
    for (const Case& c : cases)
        EXPECT_EQ(sliderFromLevel(c.level), c.slider) << "level " << c.level;
}

// The counter is an int because a 16-bit one would wrap from 65535 to 0 and never end the loop.
// Comparing with the previous slider proves that the scale never steps back.
TEST(VolumeScale, EveryLevelFallsInRangeAndOnlyFullGivesFifty) {
    int previous = 0;
    for (int level = 0; level <= 65535; ++level) {
        const int slider = sliderFromLevel(static_cast<std::uint16_t>(level));
        ASSERT_GE(slider, previous) << "level " << level;
        ASSERT_LE(slider, level == 65535 ? 50 : 49) << "level " << level;
        previous = slider;
    }
}

// Here the rule is slider * 65535 / 50 rounded down, so 25 gives 32767 and not 32768. Positions
// outside 0 to 50 are held at the nearest end.
TEST(VolumeScale, LevelFromSlider) {
    struct Case {
        int slider;
        std::uint16_t level;
    };
    const Case cases[] = {{0, 0},      {1, 1310}, {25, 32767}, {49, 64224},
                          {50, 65535}, {-1, 0},   {51, 65535}};
    for (const Case& c : cases)
        EXPECT_EQ(levelFromSlider(c.slider), c.level) << "slider " << c.slider;
}

TEST(NullMixer, ReadsNothing) {
    const auto mixer = makeNullMixer();
    EXPECT_FALSE(mixer->leftVolume().has_value());
    // Setting a level must not make the null mixer pretend to have one.
    mixer->setVolume(65535, 65535);
    EXPECT_FALSE(mixer->leftVolume().has_value());
}

// What a child process saw of the ALSA mixer and what it printed on the terminal.
struct ChildRun {
    bool exitedCleanly = false;
    std::string result;
    std::string printed;
};

// ALSA reads its configuration once per process, so each set-up gets a fresh child.
ChildRun runMixerInChild(const std::vector<std::pair<std::string, std::string>>& environment) {
    // Two pipes keep the answer apart from anything ALSA prints: one takes standard output and
    // error, the other the two volume readings.
    int output[2];
    int result[2];
    if (pipe(output) != 0 || pipe(result) != 0)
        return {};
    // Text still buffered at the fork would be copied into the child, whose own flush would send
    // it down the pipe as if ALSA had printed it.
    std::fflush(nullptr);
    const pid_t child = fork();
    if (child == 0) {
        close(output[0]);
        close(result[0]);
        dup2(output[1], STDOUT_FILENO);
        dup2(output[1], STDERR_FILENO);
        // Set after the fork, so the environment of the test process stays as it was.
        for (const auto& [name, value] : environment)
            setenv(name.c_str(), value.c_str(), 1);
        // Drops a configuration inherited from the parent, so that ALSA loads one again under the
        // new environment.
        snd_config_update_free_global();
        const auto mixer = makeAlsaMixer();
        const auto left = mixer->leftVolume();
        mixer->setVolume(12345, 54321);
        // Read again after the write, to show that setVolume on a missing device does not invent a
        // level.
        const auto again = mixer->leftVolume();
        const std::string text = (left ? std::to_string(*left) : "none") + " " +
                                 (again ? std::to_string(*again) : "none");
        [[maybe_unused]] const auto written = write(result[1], text.data(), text.size());
        // _exit does not flush stdio, so text still in the buffers would be missing from the
        // printed output.
        std::fflush(nullptr);
        _exit(0);
    }
    // The parent must give up its copies of the write ends, or the reads below would never see the
    // end of the data.
    close(output[1]);
    close(result[1]);
    ChildRun run;
    char buffer[4096];
    ssize_t count = 0;
    // Reading this pipe to its end first cannot stall the child on the other one: the result is a
    // few bytes and fits in the pipe's buffer.
    while ((count = read(output[0], buffer, sizeof buffer)) > 0)
        run.printed.append(buffer, static_cast<size_t>(count));
    while ((count = read(result[0], buffer, sizeof buffer)) > 0)
        run.result.append(buffer, static_cast<size_t>(count));
    close(output[0]);
    close(result[0]);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

class AlsaMixerWithoutDevice : public ::testing::Test {
  protected:
    void expectQuietFailure(const std::vector<std::pair<std::string, std::string>>& environment) {
        const ChildRun run = runMixerInChild(environment);
        EXPECT_TRUE(run.exitedCleanly);
        // The first word is the reading before setVolume, the second the one after it.
        EXPECT_EQ(run.result, "none none");
        EXPECT_EQ(run.printed, "");
    }

    // Declared before dir_, which is initialised from it; members are built in the order of
    // declaration.
    test::TempFolder folder_{"mixer"};
    std::filesystem::path dir_ = folder_.path();
};

TEST_F(AlsaMixerWithoutDevice, NoSoundServerReadsNothingAndPrintsNothing) {
    if (std::filesystem::exists("/dev/snd"))
        GTEST_SKIP() << "this machine has a sound card, which answers ALSA's default device";
    // A server address that leads nowhere; the runtime folders keep any desktop server away.
    expectQuietFailure({{"PULSE_SERVER", "unix:" + (dir_ / "missing").string()},
                        {"XDG_RUNTIME_DIR", dir_.string()},
                        {"PIPEWIRE_RUNTIME_DIR", dir_.string()}});
}

TEST_F(AlsaMixerWithoutDevice, NoDefaultDeviceReadsNothingAndPrintsNothing) {
    // A configuration that defines no "default" device at all.
    const auto config = dir_ / "asound.conf";
    // The unnamed stream closes at the end of the statement, so the file is complete before the
    // child is forked.
    std::ofstream(config) << "# no devices\n";
    expectQuietFailure({{"ALSA_CONFIG_PATH", config.string()}});
}

// ALSA's default device through PulseAudio's plugin onto a private null sink.
class AlsaMixerOnPulse : public test::PulseServerTest {
  protected:
    // A failed ASSERT leaves only this helper, not the test that called it.
    static void setSinkVolume(const std::string& left, const std::string& right) {
        ASSERT_TRUE(
            test::runCommand("pactl set-sink-volume nullsink " + left + " " + right).has_value());
    }
};

TEST_F(AlsaMixerOnPulse, ReadsTheLeftChannel) {
    struct Case {
        const char* left;
        const char* right;
        // The levels fit raw * 65535 / 65536 rounded to the nearest: raw 65535 gives 65534.00002,
        // so 65534, and raw 32768 gives 32767.5, so 32768. Differing channels show that the left
        // one is read.
        std::uint16_t level;
        int slider;
    };
    // PulseAudio's range is 0..65536 raw, 100% = 65536; above 100% still reads as full.
    const Case cases[] = {
        {"50%", "25%", 32768, 25}, {"32767", "65536", 32767, 24}, {"0%", "100%", 0, 0},
        {"100%", "0%", 65535, 50}, {"65535", "65535", 65534, 49}, {"150%", "150%", 65535, 50},
        {"1", "0", 1, 0},
    };
    // One mixer serves all cases, so each reading must pick up a change made after the mixer was
    // opened.
    const auto mixer = makeAlsaMixer();
    for (const Case& c : cases) {
        setSinkVolume(c.left, c.right);
        const auto level = mixer->leftVolume();
        ASSERT_TRUE(level.has_value()) << c.left << " " << c.right;
        EXPECT_EQ(*level, c.level) << c.left << " " << c.right;
        EXPECT_EQ(sliderFromLevel(*level), c.slider) << c.left << " " << c.right;
    }
}

TEST_F(AlsaMixerOnPulse, SetsBothChannels) {
    struct Case {
        std::uint16_t left;
        std::uint16_t right;
        long rawLeft;
        long rawRight;
    };
    // The way back scales by 65536 / 65535, again to the nearest: 32768 becomes 32768.50001 and so
    // 32769, while 32767 becomes 32767.49999 and stays. The first two cases would expose swapped
    // channels.
    const Case cases[] = {
        {65535, 0, 65536, 0},
        {0, 65535, 0, 65536},
        {32767, 32767, 32767, 32767},
        {32768, 1311, 32769, 1311},
    };
    const auto mixer = makeAlsaMixer();
    for (const Case& c : cases) {
        mixer->setVolume(c.left, c.right);
        EXPECT_EQ(test::PulseNullServer::sinkVolume(), (std::vector<long>{c.rawLeft, c.rawRight}))
            << c.left << " " << c.right;
    }
}

TEST_F(AlsaMixerOnPulse, SliderLevelsReadBack) {
    const auto mixer = makeAlsaMixer();
    // Rounding both ways must not drift: what is set is what is read.
    for (int slider : {50, 49, 26, 25, 24, 1, 0}) {
        // Slider 49 gives level 64224, which is stored as raw 64225 and read as 64224.02, so 64224
        // again.
        const std::uint16_t level = levelFromSlider(slider);
        mixer->setVolume(level, level);
        const auto read = mixer->leftVolume();
        ASSERT_TRUE(read.has_value()) << "slider " << slider;
        // Levels are compared, not sliders. Both slider conversions round down, so slider 1 gives
        // 1310, which sliderFromLevel turns into 0.
        EXPECT_EQ(*read, level) << "slider " << slider;
    }
}

// What a live mixer reported through watch(), waited for with a deadline.
class Reports {
  public:
    // The returned function points back at this object, which therefore has to outlive its use by
    // a mixer. The lock lets it run on another thread than wait().
    std::function<void(std::uint16_t)> callback() {
        return [this](std::uint16_t level) {
            std::lock_guard lock(mutex_);
            levels_.push_back(level);
            arrived_.notify_all();
        };
    }
    // The reports once there are at least `count`, or all there are after `seconds`.
    std::vector<std::uint16_t> wait(std::size_t count, double seconds) {
        std::unique_lock lock(mutex_);
        // The count is the total since the start, as levels_ is never cleared. The condition is
        // checked before sleeping, so reports that came earlier count too. Asking for one more
        // than expected turns the call into a check that nothing else arrives in that time.
        arrived_.wait_for(lock, std::chrono::duration<double>(seconds),
                          [&] { return levels_.size() >= count; });
        return levels_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<std::uint16_t> levels_;
};

TEST_F(AlsaMixerOnPulse, LiveMixerWritesTheLastLevelsEvenWhenDestroyedAtOnce) {
    struct Case {
        std::vector<int> sliderSteps;
        long raw;
    };
    // Fifty quick steps to full volume; steps up then back down end where they last were.
    std::vector<int> up;
    for (int step = 1; step <= 50; ++step)
        up.push_back(step);
    const Case cases[] = {{up, 65536}, {{50, 40, 30, 25}, 32767}, {{0}, 0}};
    for (const Case& c : cases) {
        // None of the cases ends at 10%, so a write that never reached the sink cannot pass for a
        // good one.
        setSinkVolume("10%", "10%");
        {
            // The mixer lives only in this block and is destroyed right after the last setVolume.
            // The check below therefore depends on the destructor not dropping a level that is
            // still waiting to be written.
            const auto mixer = makeLiveAlsaMixer();
            ASSERT_TRUE(mixer->leftVolume().has_value());
            for (int step : c.sliderSteps)
                mixer->setVolume(levelFromSlider(step), levelFromSlider(step));
        }
        EXPECT_EQ(test::PulseNullServer::sinkVolume(), (std::vector<long>{c.raw, c.raw}))
            << c.sliderSteps.back();
    }
}

TEST_F(AlsaMixerOnPulse, LiveMixerReportsChangesMadeElsewhereButNotItsOwn) {
    setSinkVolume("10%", "10%");
    const auto mixer = makeLiveAlsaMixer();
    EXPECT_EQ(mixer->leftVolume(), makeAlsaMixer()->leftVolume());
    Reports reports;
    mixer->watch(reports.callback());

    setSinkVolume("30%", "10%");
    // The expected level comes from a separate plain mixer, which spares the test from repeating
    // how pactl rounds 30%.
    const auto outside = makeAlsaMixer()->leftVolume();
    ASSERT_TRUE(outside.has_value());
    EXPECT_EQ(reports.wait(1, 10), std::vector<std::uint16_t>{*outside});

    // Its own writes, however many, are not news; nor the settling read after them.
    for (int step = 10; step <= 40; ++step)
        mixer->setVolume(levelFromSlider(step), levelFromSlider(step));
    // Waits the full two seconds for a second report; the size of 1 is the earlier report of 30%.
    EXPECT_EQ(reports.wait(2, 2.0).size(), 1u);
    // The silence must not come from lost writes: the last step, slider 40, has to be on the sink.
    EXPECT_EQ(makeAlsaMixer()->leftVolume(), levelFromSlider(40));

    setSinkVolume("75%", "75%");
    const auto again = makeAlsaMixer()->leftVolume();
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(reports.wait(2, 10).back(), *again);

    // After watch({}) nothing more is reported.
    mixer->watch({});
    setSinkVolume("20%", "20%");
    // The total stays at 2, one report for 30% and one for 75%, although the sink has changed once
    // more.
    EXPECT_EQ(reports.wait(3, 1.0).size(), 2u);
}

TEST(LiveMixerWithoutDevice, ReadsNothingAndWritesNowhere) {
    // The child keeps ALSA's configuration of this process untouched.
    const test::TempFolder folder("mixer");
    const pid_t child = fork();
    if (child == 0) {
        const std::string config = folder / "asound.conf";
        std::ofstream(config) << "# no devices\n";
        setenv("ALSA_CONFIG_PATH", config.c_str(), 1);
        snd_config_update_free_global();
        bool ok = true;
        {
            const auto mixer = makeLiveAlsaMixer();
            ok = !mixer->leftVolume().has_value();
            // A report without a device would end the child with status 3, distinct from the 1 of
            // a wrong reading.
            mixer->watch([](std::uint16_t) { _exit(3); });
            mixer->setVolume(100, 100);
            ok = ok && !mixer->leftVolume().has_value();
        }
        _exit(ok ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A sound server that goes away and another that comes: the mixer finds the new one by itself
// and reports its volume.
TEST(LiveMixerOnPulse, FollowsTheServerThatComesBack) {
    if (const std::string reason = test::PulseNullServer::missingProgram(); !reason.empty())
        GTEST_SKIP() << reason;
    // The two servers get different volumes, 40% and 70%, so a reported level tells which of them
    // the mixer is listening to.
    test::PulseNullServer first;
    test::PulseNullServer second;
    ASSERT_EQ(first.start(), "");
    ASSERT_TRUE(test::runCommand("pactl set-sink-volume nullsink 40%").has_value());
    // The script's folder for the first server is its runtime folder.
    const std::string firstFolder = std::getenv("XDG_RUNTIME_DIR");
    {
        const auto mixer = makeLiveAlsaMixer();
        // 40% is raw 26214, which reads as level 26214, the same as 20 * 65535 / 50.
        ASSERT_EQ(mixer->leftVolume(), levelFromSlider(20));
        Reports reports;
        mixer->watch(reports.callback());
        // The environment changes while the worker waits on the first server's events.
        ASSERT_EQ(second.start(), "");
        // Starting the second server has redirected the environment, so pactl and the plain mixer
        // below reach that one while the live mixer still holds the first.
        ASSERT_TRUE(test::runCommand("pactl set-sink-volume nullsink 70%").has_value());
        const auto expected = makeAlsaMixer()->leftVolume();
        ASSERT_TRUE(expected.has_value());
        // The first server goes; the environment stays on the second.
        const auto script =
            std::filesystem::path(__FILE__).parent_path() / "../../scripts/sound-server.sh";
        ASSERT_TRUE(test::runCommand(script.lexically_normal().string() + " stop " + firstFolder)
                        .has_value());
        // The deadline leaves time to notice the loss and connect again. Only the last report is
        // compared, as others may come before it.
        const auto reported = reports.wait(1, 15);
        ASSERT_FALSE(reported.empty());
        EXPECT_EQ(reported.back(), *expected);
        // And it writes to the new one.
        mixer->setVolume(levelFromSlider(50), levelFromSlider(50));
    }
    // Checked after the block has destroyed the mixer, so the level set last must have reached the
    // second server by then.
    EXPECT_EQ(test::PulseNullServer::sinkVolume(), (std::vector<long>{65536, 65536}));
    second.stop();
    first.stop();
}

} // namespace
} // namespace sonvero
