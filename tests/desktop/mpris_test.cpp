#include "app/window_controls.h"
#include "desktop/mpris.h"
#include "playback/sequencer_probe.h"
#include "support/window/controls.h"
#include "support/window/private_bus.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"

#include <QDBusConnection>
#include <QLabel>
#include <QListView>
#include <QProcess>
#include <QProcessEnvironment>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

using namespace sonvero;

namespace {

// A song of `seconds` at 96 ticks a quarter and 120 beats a minute, with a note at its start
// and, when given, a sequence name in its first track.
std::string song(double seconds, const std::string& title = {}) {
    std::string track;
    if (!title.empty())
        track += std::string{0, '\xFF', 0x03, static_cast<char>(title.size())} + title;
    track += std::string{0, '\x90', 60, 100, 0x60, '\x80', 60, 0};
    std::uint32_t rest = static_cast<std::uint32_t>(seconds * 192) - 96;
    std::string delta(1, static_cast<char>(rest & 0x7F));
    while (rest >>= 7)
        delta.insert(delta.begin(), static_cast<char>(0x80 | (rest & 0x7F)));
    track += delta + std::string{'\xFF', 0x2F, 0};
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift : {24, 16, 8, 0})
        file.push_back(static_cast<char>(track.size() >> shift));
    return file + track;
}

// The program as the desktop's player controls see it, through playerctl on a bus of the
// test's own.
class MprisTest : public WindowFixture {
  protected:
    void SetUp() override {
        WindowFixture::SetUp();
        if (QStandardPaths::findExecutable(QStringLiteral("playerctl")).isEmpty())
            GTEST_SKIP() << "playerctl is not installed";
        if (bus_.address.isEmpty())
            GTEST_SKIP() << "no dbus-daemon here to run a private session bus";
        services.mixer = makeNullMixer();
        // Latin-1 "Ouverture à trois", then a song named by its file only, then a short one.
        writeFile(music + "/a.mid", song(30, "Ouverture \xE0 trois"));
        writeFile(music + "/b song.mid", song(30));
        writeFile(music + "/c.mid", song(1));
        window_ = makeWindow();
        window_->show();
        connection_ = QDBusConnection::connectToBus(bus_.address, QStringLiteral("mpris-test"));
        controls_ = std::make_unique<MainWindowControls>(*window_);
        mpris_ = std::make_unique<Mpris>(window_->player(), *controls_, connection_);
        ASSERT_TRUE(mpris_->registered());
    }
    void TearDown() override {
        mpris_.reset();
        window_.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("mpris-test"));
        WindowFixture::TearDown();
    }

    // What playerctl prints for `args`, the event loop running meanwhile.
    std::string playerctl(const QStringList& args) {
        QProcess process;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address);
        process.setProcessEnvironment(env);
        process.start(QStringLiteral("playerctl"),
                      QStringList{QStringLiteral("-p"), QStringLiteral("sonvero")} + args);
        EXPECT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
        return QString::fromUtf8(process.readAllStandardOutput()).trimmed().toStdString();
    }

    // A property of the player's interface through busctl: read, or written when `value` is
    // given; the number the reply holds.
    double property(const char* name, const char* value = nullptr) {
        QProcess process;
        QStringList args = {QStringLiteral("--address=") + bus_.address,
                            value ? QStringLiteral("set-property") : QStringLiteral("get-property"),
                            QStringLiteral("org.mpris.MediaPlayer2.sonvero"),
                            QStringLiteral("/org/mpris/MediaPlayer2"),
                            QStringLiteral("org.mpris.MediaPlayer2.Player"),
                            QString::fromUtf8(name)};
        if (value)
            args << QStringLiteral("d") << QString::fromUtf8(value);
        process.start(QStringLiteral("busctl"), args);
        EXPECT_TRUE(waitFor([&] { return process.state() == QProcess::NotRunning; }, 10000));
        const QString reply = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        return reply.startsWith(QStringLiteral("d ")) ? reply.mid(2).toDouble() : -1;
    }

    void select(int row) {
        ui(*window_).FileList->setCurrentIndex(ui(*window_).FileList->model()->index(row, 0));
    }

    // Renders offline for `seconds` of sound, as a sound card would pull it.
    void render(double seconds) {
        std::vector<std::int16_t> block(2 * 441);
        for (int i = 0; i < seconds * 100; ++i)
            SequencerProbe(*fluid).render(441, block.data());
        QCoreApplication::processEvents(); // what the engine posted while it rendered
    }

    PrivateBus bus_;
    QDBusConnection connection_{QString()};
    std::unique_ptr<TfrmMain> window_;
    std::unique_ptr<MainWindowControls> controls_; // goes after Mpris, before the window
    std::unique_ptr<Mpris> mpris_;
};

// Positions and seeks in microseconds never wrap, however far or odd: 25 seeks of INT64_MAX
// read as a far position, not a negative one.
TEST(MprisTime, PositionsAndSeekTargetsNeverWrap) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    const struct {
        double seconds;
        std::int64_t microseconds;
    } positions[] = {{0, 0},
                     {1.5, 1500000},
                     {-3, 0},
                     {nan, 0},
                     {infinity, 9'200'000'000'000'000'000},
                     {1e300, 9'200'000'000'000'000'000},
                     {-infinity, 0}};
    for (const auto& c : positions)
        EXPECT_EQ(mprisMicroseconds(c.seconds), c.microseconds) << c.seconds;
    constexpr std::int64_t most = std::numeric_limits<std::int64_t>::max();
    double now = 12;
    for (int i = 0; i < 25; ++i)
        now = mprisSeekTarget(now, most);
    EXPECT_GT(mprisMicroseconds(now), 0);
    EXPECT_EQ(mprisSeekTarget(12, std::numeric_limits<std::int64_t>::min()), 0);
    EXPECT_EQ(mprisSeekTarget(12, -2'000'000), 10);
    EXPECT_EQ(mprisSeekTarget(nan, 1), 0);
}

TEST_F(MprisTest, MetadataFollowsTheSongPlayingOrSelected) {
    EXPECT_EQ(playerctl({"status"}), "Stopped");
    select(0);
    // The title and length come with the song's reading.
    ASSERT_TRUE(waitFor([&] {
        return playerctl({"metadata", "--format", "{{xesam:title}}|{{mpris:length}}"}) ==
               "Ouverture à trois|30000000";
    })) << playerctl({"metadata"});
    const std::string url = playerctl({"metadata", "xesam:url"});
    EXPECT_EQ(url, "file://" + music + "/a.mid");
    select(1);
    ASSERT_TRUE(waitFor([&] { return playerctl({"metadata", "xesam:title"}) == "b song"; }));
    EXPECT_EQ(playerctl({"metadata", "xesam:url"}), "file://" + music + "/b%20song.mid");
    const std::string firstId = playerctl({"metadata", "mpris:trackid"});
    EXPECT_NE(firstId.find("/org/kelbrin/Sonvero/"), std::string::npos) << firstId;
    select(0);
    EXPECT_NE(playerctl({"metadata", "mpris:trackid"}), firstId);
}

// Play, Pause, Play again, Stop, and a song's own end, as PlaybackStatus tells them; a paused
// song holds its position, and the window's elapsed time stops with it.
TEST_F(MprisTest, StatusFollowsPlayPauseStopAndTheSongsEnd) {
    select(0);
    EXPECT_EQ(playerctl({"play"}), "");
    EXPECT_EQ(playerctl({"status"}), "Playing");
    EXPECT_TRUE(sounds());
    render(1);
    EXPECT_EQ(playerctl({"pause"}), "");
    EXPECT_EQ(playerctl({"status"}), "Paused");
    const std::string held = playerctl({"position"});
    const std::string label = ui(*window_).lblLength->text().toStdString();
    EXPECT_EQ(label.substr(0, 4), "0:01") << "the engine's position";
    render(1);
    EXPECT_EQ(playerctl({"position"}), held);
    EXPECT_EQ(ui(*window_).lblLength->text().toStdString(), label) << "the elapsed time stops";
    EXPECT_EQ(playerctl({"play-pause"}), "");
    EXPECT_EQ(playerctl({"status"}), "Playing");
    render(0.5);
    EXPECT_GT(std::stod(playerctl({"position"})), std::stod(held));
    EXPECT_EQ(playerctl({"stop"}), "");
    EXPECT_EQ(playerctl({"status"}), "Stopped");
    EXPECT_EQ(window_->MidiDeviceID() != 0, true);

    // The short song plays to its end by itself.
    select(2);
    ui(*window_).cmdPlay->click();
    EXPECT_EQ(playerctl({"status"}), "Playing");
    EXPECT_TRUE(waitFor([&] {
        render(0.2);
        return playerctl({"status"}) == "Stopped";
    }));
}

// Next and Previous move through the list as the arrow keys would, not past its ends, and
// leave the player as it was on the new song: playing, paused at its start, or stopped.
TEST_F(MprisTest, NextAndPreviousKeepTheStatusAndStopAtTheListsEnds) {
    for (const std::string status : {"Stopped", "Playing", "Paused"}) {
        SCOPED_TRACE(status);
        playerctl({"stop"});
        select(0);
        if (status != "Stopped")
            playerctl({"play"});
        if (status == "Paused")
            playerctl({"pause"});
        ASSERT_EQ(playerctl({"status"}), status);
        EXPECT_EQ(playerctl({"previous"}), "");
        EXPECT_EQ(window_->songList().selected(), 0u);
        EXPECT_EQ(playerctl({"status"}), status) << "nothing before the first song";
        EXPECT_EQ(playerctl({"next"}), "");
        EXPECT_EQ(window_->songList().selected(), 1u);
        EXPECT_EQ(ui(*window_).FileList->currentIndex().row(), 1) << "the list shows it";
        EXPECT_EQ(window_->SelectedFilePath(), music + "/b song.mid");
        EXPECT_EQ(playerctl({"status"}), status);
        EXPECT_EQ(playerctl({"metadata", "xesam:url"}), "file://" + music + "/b%20song.mid");
        if (status == "Paused") {
            render(0.5);
            EXPECT_EQ(std::stod(playerctl({"position"})), 0) << "waits at the song's start";
            EXPECT_EQ(playerctl({"status"}), "Paused");
        }
        playerctl({"next"});
        EXPECT_EQ(window_->songList().selected(), 2u);
        playerctl({"next"});
        EXPECT_EQ(window_->songList().selected(), 2u) << "nothing after the last song";
        playerctl({"previous"});
        EXPECT_EQ(window_->songList().selected(), 1u);
        EXPECT_EQ(window_->SelectedFilePath(), music + "/b song.mid");
        EXPECT_EQ(playerctl({"status"}), status);
    }
}

TEST_F(MprisTest, PositionSeekAndVolume) {
    select(0);
    playerctl({"play"});
    EXPECT_TRUE(sounds());
    EXPECT_EQ(playerctl({"position", "12"}), "");
    EXPECT_NEAR(std::stod(playerctl({"position"})), 12, 0.2);
    EXPECT_EQ(playerctl({"position", "3-"}), "");
    EXPECT_NEAR(std::stod(playerctl({"position"})), 9, 0.2);
    EXPECT_EQ(ui(*window_).lblLength->text().toStdString().substr(0, 4), "0:09");

    EXPECT_EQ(playerctl({"volume", "0.4"}), "");
    EXPECT_EQ(ui(*window_).sldvol->value(), 20);
    ui(*window_).sldvol->setValue(50);
    EXPECT_EQ(playerctl({"volume"}), "1.000000");
}

// Rate is the song's tempo, from a quarter to four times; setting it sets the tempo, brought
// into the range, and 0 pauses, as MPRIS asks.
TEST_F(MprisTest, RateIsTheTempo) {
    if (QStandardPaths::findExecutable(QStringLiteral("busctl")).isEmpty())
        GTEST_SKIP() << "busctl is not installed";
    select(0);
    playerctl({"play"});
    EXPECT_TRUE(sounds());
    EXPECT_EQ(property("MinimumRate"), 0.25);
    EXPECT_EQ(property("MaximumRate"), 4.0);
    EXPECT_EQ(property("Rate"), 1.0);
    const struct {
        const char* set;
        int tempo;
    } cases[] = {{"1.5", 150}, {"9", 400}, {"0.1", 25}, {"1", 100}, {"nan", 100}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.set);
        property("Rate", c.set);
        EXPECT_TRUE(waitFor([&] { return window_->player().tempo() == c.tempo; }, 10000));
        EXPECT_EQ(property("Rate"), c.tempo / 100.0);
    }
    ASSERT_TRUE(window_->player().setTempo(200));
    EXPECT_EQ(property("Rate"), 2.0);
    property("Rate", "0");
    EXPECT_TRUE(waitFor([&] { return playerctl({"status"}) == "Paused"; }, 10000));
    EXPECT_EQ(window_->player().tempo(), 200) << "a pause keeps the tempo";
}

// PropertiesChanged carries what changed, with the types the desktop expects.
TEST_F(MprisTest, ChangesAreSignalled) {
    if (QStandardPaths::findExecutable(QStringLiteral("dbus-monitor")).isEmpty())
        GTEST_SKIP() << "dbus-monitor is not installed";
    QProcess monitor;
    monitor.start(QStringLiteral("dbus-monitor"), {QStringLiteral("--address"), bus_.address,
                                                   QStringLiteral("member='PropertiesChanged'")});
    ASSERT_TRUE(monitor.waitForStarted());
    // It watches once the bus has taken its name back, as it does to a monitor.
    QString seen;
    ASSERT_TRUE(waitFor(
        [&] {
            seen += QString::fromUtf8(monitor.readAllStandardOutput());
            return seen.contains(QStringLiteral("member=NameLost"));
        },
        10000))
        << seen.toStdString();
    select(0);
    ui(*window_).cmdPlay->click();
    ui(*window_).sldvol->setValue(25);
    EXPECT_TRUE(waitFor(
        [&] {
            seen += QString::fromUtf8(monitor.readAllStandardOutput());
            return seen.contains(QStringLiteral("\"Playing\"")) &&
                   seen.contains(QStringLiteral("double 0.5")) &&
                   seen.contains(QStringLiteral("int64 30000000"));
        },
        10000))
        << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("string \"org.mpris.MediaPlayer2.Player\"")));
    EXPECT_TRUE(seen.contains(QStringLiteral("variant             string \"Playing\"")) ||
                seen.contains(QStringLiteral("variant string \"Playing\"")))
        << seen.toStdString();
    EXPECT_TRUE(seen.contains(QStringLiteral("object path \"/org/kelbrin/Sonvero/")));
    monitor.terminate();
    monitor.waitForFinished(2000);
}

TEST_F(MprisTest, RaiseAndQuit) {
    window_->showMinimized();
    ASSERT_TRUE(waitFor([&] { return window_->isMinimized(); }, 5000));
    QProcess call;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus_.address);
    const auto send = [&](const char* method) {
        call.setProcessEnvironment(env);
        call.start(QStringLiteral("dbus-send"),
                   {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.mpris.MediaPlayer2.sonvero"),
                    QStringLiteral("/org/mpris/MediaPlayer2"),
                    QStringLiteral("org.mpris.MediaPlayer2.") + QString::fromLatin1(method)});
        return waitFor([&] { return call.state() == QProcess::NotRunning; }, 10000) &&
               call.exitCode() == 0;
    };
    ASSERT_TRUE(send("Raise"));
    EXPECT_TRUE(waitFor([&] { return !window_->isMinimized() && window_->isVisible(); }, 5000));
    select(0);
    ui(*window_).cmdPlay->click();
    ASSERT_TRUE(send("Quit"));
    EXPECT_TRUE(waitFor([&] { return !window_->isVisible(); }, 5000));
    EXPECT_EQ(SequencerProbe(*fluid).openDevices(), 0u) << "Quit stops the song as Exit does";
}

} // namespace
