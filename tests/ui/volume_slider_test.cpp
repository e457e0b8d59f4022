#include "../playback/pulse_server.h"
#include "files/trash.h"
#include "support/temp_folder.h"
#include "support/window/controls.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"

#include <QElapsedTimer>
#include <QSlider>
#include <QTest>
#include <filesystem>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// The window on the real ALSA mixer, which reaches a private PulseAudio server's null sink.
class VolumeSliderTest : public test::PulseServerTest {
  protected:
    void SetUp() override {
        test::PulseServerTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        root_ = temp_.path();
        services_.settingsFile = root_ / "config/sonvero/settings.reg";
        services_.sequencer = makeNullSequencer();
        services_.remover = makeFreedesktopRemover();
        services_.startFolder = root_.string();
        services_.homeFolder = root_.string();
    }

    static void setSinkVolume(const char* percent) {
        ASSERT_TRUE(
            test::runCommand(std::string("pactl set-sink-volume nullsink ") + percent).has_value());
    }

    static bool sinkAt(long raw) {
        return test::PulseNullServer::sinkVolume() == std::vector<long>{raw, raw};
    }

    std::unique_ptr<TfrmMain> makeWindow() {
        services_.mixer = makeLiveAlsaMixer();
        auto window = std::make_unique<TfrmMain>(services_);
        window->show();
        return window;
    }

    sonvero::test::TempFolder temp_{"volume"};
    fs::path root_;
    Services services_;
};

TEST_F(VolumeSliderTest, QuickKeyPressesReachTheMixerAndDoNotBounceBack) {
    setSinkVolume("50%");
    auto window = makeWindow();
    EXPECT_EQ(ui(*window).sldvol->value(), 25);
    ui(*window).sldvol->setFocus();
    for (int press = 0; press < 30; ++press)
        QTest::keyClick(ui(*window).sldvol, Qt::Key_Right);
    EXPECT_EQ(ui(*window).sldvol->value(), 50);
    EXPECT_TRUE(waitFor([] { return sinkAt(65536); }, 10000));
    // The echoes of the steps written on the way must not pull the slider back in this while.
    QTest::qWait(1500);
    EXPECT_EQ(ui(*window).sldvol->value(), 50);
    EXPECT_TRUE(sinkAt(65536));

    for (int press = 0; press < 5; ++press)
        QTest::keyClick(ui(*window).sldvol, Qt::Key_PageDown);
    EXPECT_EQ(ui(*window).sldvol->value(), 25);
    EXPECT_TRUE(waitFor([] { return sinkAt(32767); }, 10000));
}

TEST_F(VolumeSliderTest, SliderFollowsTheSystemVolumeWithoutWritingItBack) {
    setSinkVolume("50%");
    auto window = makeWindow();
    EXPECT_EQ(ui(*window).sldvol->value(), 25);
    // Another mixer or the media keys change the volume.
    struct Case {
        const char* percent;
        int slider;
    };
    const Case cases[] = {{"20%", 10}, {"100%", 50}, {"0%", 0}, {"33%", 16}};
    for (const Case& c : cases) {
        setSinkVolume(c.percent);
        const std::vector<long> set = test::PulseNullServer::sinkVolume();
        ASSERT_EQ(set.size(), 2u);
        EXPECT_TRUE(waitFor([&] { return ui(*window).sldvol->value() == c.slider; }, 10000))
            << c.percent << ": slider at " << ui(*window).sldvol->value();
        // Moving the slider there wrote nothing: the sink keeps its exact level.
        QTest::qWait(700); // a write-back would reach the sink in this while
        EXPECT_EQ(test::PulseNullServer::sinkVolume(), set) << c.percent;
    }
}

} // namespace
