#include "player/player.h"

#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "pulse_server.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sonvero {
namespace {

namespace fs = std::filesystem;
using Status = Player::Status;
constexpr const char* soundFont = SONVERO_TEST_SOUNDFONT;

// The player's thread: what the engine's, the length reader's and the mixer's threads post
// runs when the test waits.
class Loop {
  public:
    Player::Post post() {
        return [this](std::function<void()> work) {
            std::lock_guard lock(mutex_);
            queue_.push_back(std::move(work));
        };
    }
    void run() {
        for (;;) {
            std::function<void()> work;
            {
                std::lock_guard lock(mutex_);
                if (queue_.empty())
                    return;
                work = std::move(queue_.front());
                queue_.pop_front();
            }
            work();
        }
    }
    // Runs what is posted until `condition` holds; false when `bound` went by first.
    bool waitFor(const std::function<bool()>& condition,
                 std::chrono::milliseconds bound = std::chrono::seconds(20)) {
        const auto until = std::chrono::steady_clock::now() + bound;
        for (;;) {
            run();
            if (condition())
                return true;
            if (std::chrono::steady_clock::now() > until)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }

  private:
    std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
};

// How many times each notification came.
struct Heard {
    int selection = 0, song = 0, status = 0, seeked = 0, volume = 0;
    Player::Listener listener() {
        Player::Listener listener;
        listener.selectionChanged = [this] { ++selection; };
        listener.songChanged = [this] { ++song; };
        listener.statusChanged = [this] { ++status; };
        listener.seeked = [this] { ++seeked; };
        listener.volumeChanged = [this] { ++volume; };
        return listener;
    }
};

// A song of `seconds` at 96 ticks a quarter and 120 beats a minute: a note at its start, then
// a rest to its end.
std::string songOf(std::uint32_t seconds) {
    const test::Bytes bytes = test::song(
        0, 96, {test::join({test::note(0, 96), test::ev(seconds * 192 - 96, {0xB0, 7, 100})})});
    return std::string(bytes.begin(), bytes.end());
}

class PlayerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!fs::exists(soundFont))
            GTEST_SKIP() << "no test SoundFont at " << soundFont;
        ASSERT_FALSE(folder_.path().empty());
        for (const auto& [name, seconds] :
             {std::pair{"a.mid", 30u}, std::pair{"b.mid", 30u}, std::pair{"c.mid", 1u}})
            std::ofstream(folder_ / std::string(name), std::ios::binary) << songOf(seconds);
        engine_ = std::make_unique<FluidSequencer>(FluidOptions::offline(soundFont));
        ASSERT_TRUE(SequencerProbe(*engine_).ready());
        mixer_ = makeNullMixer();
        player_ = std::make_unique<Player>(*engine_, *mixer_, loop_.post());
        player_->listen(heard_.listener());
        NameList names;
        for (const char* name : {"a.mid", "b.mid", "c.mid"})
            names.push_back(name);
        player_->setSongs(folder_.path(), std::move(names));
    }
    void TearDown() override {
        player_.reset();
        engine_.reset();
    }

    // Renders `seconds` of sound offline, as a sound card would pull it; the loudest sample.
    int render(double seconds) {
        std::vector<std::int16_t> block(2 * 441);
        int peak = 0;
        for (int i = 0; i < seconds * 100; ++i) {
            SequencerProbe(*engine_).render(441, block.data());
            for (const std::int16_t sample : block)
                peak = std::max(peak, std::abs(static_cast<int>(sample)));
        }
        loop_.run();
        return peak;
    }
    std::string path(const char* name) const { return folder_ / name; }

    test::TempFolder folder_{"player"};
    Loop loop_;
    Heard heard_;
    std::unique_ptr<FluidSequencer> engine_;
    std::unique_ptr<Mixer> mixer_;
    std::unique_ptr<Player> player_;
};

// The track's details come with its length, for the song playing or else the one selected.
TEST_F(PlayerTest, TheTracksDetailsComeWithItsLength) {
    Player& player = *player_;
    EXPECT_EQ(player.details(), nullptr);
    player.select(2);
    ASSERT_TRUE(loop_.waitFor([&] { return player.details() != nullptr; }));
    EXPECT_EQ(player.details()->seconds, 1.0);
    EXPECT_EQ(player.details()->notes, 1u);
    EXPECT_EQ(player.details()->channels[0].programs.at(0).name,
              std::string("Acoustic Grand Piano"));
    player.play();
    player.select(0);
    EXPECT_EQ(player.details()->seconds, 1.0) << "the song playing";
    player.stop();
    ASSERT_TRUE(loop_.waitFor(
        [&] { return player.details() != nullptr && player.details()->seconds == 30.0; }));
}

// A selection is told once and read once; the same selection again does nothing.
TEST_F(PlayerTest, ASelectionIsReadOnceAndToldOnce) {
    Player& player = *player_;
    EXPECT_EQ(player.track(), std::nullopt);
    const int before = heard_.selection;
    EXPECT_TRUE(player.select(0));
    EXPECT_FALSE(player.select(0));
    EXPECT_EQ(heard_.selection, before + 1);
    EXPECT_EQ(player.selectedPath(), path("a.mid"));
    ASSERT_TRUE(loop_.waitFor([&] { return player.timesText("Length : ") == "Length : 0:30"; }))
        << player.timesText("Length : ");
    const auto track = player.track();
    ASSERT_TRUE(track.has_value());
    EXPECT_EQ(track->path, path("a.mid"));
    EXPECT_EQ(track->title, "a");
    EXPECT_EQ(track->seconds, 30.0);
    EXPECT_TRUE(player.select(7)) << "past the end: none selected";
    EXPECT_EQ(player.songs().selected(), std::nullopt);
    EXPECT_FALSE(player.select(std::nullopt));
    EXPECT_EQ(player.track(), std::nullopt);
    EXPECT_EQ(player.timesText("Length : "), "");
}

// Each command, in turn, as the status and the notifications tell it.
TEST_F(PlayerTest, CommandsChangeTheStatusAndSayIt) {
    Player& player = *player_;
    struct Step {
        const char* what;
        std::function<bool(Player&)> act;
        bool result;
        Status status;
        int statusTold; // status notifications it brings
        int seekTold;
    };
    const auto play = [](Player& p) { return p.play() == Player::PlayResult::Started; };
    const Step steps[] = {
        {"Play without a selection", play, false, Status::Stopped, 0, 0},
        {"Pause while stopped", [](Player& p) { return p.pause(); }, false, Status::Stopped, 0, 0},
        {"Resume while stopped", [](Player& p) { return p.resume(); }, false, Status::Stopped, 0,
         0},
        {"Seek while stopped", [](Player& p) { return p.seek(3); }, false, Status::Stopped, 0, 0},
        {"Select", [](Player& p) { return p.select(0); }, true, Status::Stopped, 0, 0},
        {"Play", play, true, Status::Playing, 1, 0},
        {"Resume while playing", [](Player& p) { return p.resume(); }, false, Status::Playing, 0,
         0},
        {"Pause", [](Player& p) { return p.pause(); }, true, Status::Paused, 1, 0},
        {"Pause again", [](Player& p) { return p.pause(); }, false, Status::Paused, 0, 0},
        {"Seek while paused", [](Player& p) { return p.seek(12); }, true, Status::Paused, 0, 1},
        {"Resume", [](Player& p) { return p.resume(); }, true, Status::Playing, 1, 0},
        {"Seek while playing", [](Player& p) { return p.seek(20); }, true, Status::Playing, 0, 1},
        {"Play again", play, true, Status::Playing, 1, 0},
        {"Stop",
         [](Player& p) {
             p.stop();
             return true;
         },
         true, Status::Stopped, 1, 0},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        const int status = heard_.status, seeked = heard_.seeked;
        EXPECT_EQ(step.act(player), step.result);
        EXPECT_EQ(player.status(), step.status);
        EXPECT_EQ(heard_.status - status, step.statusTold);
        EXPECT_EQ(heard_.seeked - seeked, step.seekTold);
        EXPECT_EQ(player.canSeek(), step.status != Status::Stopped);
        EXPECT_EQ(player.position().has_value(), step.status != Status::Stopped);
    }
}

// The position and the length label's times are the engine's: they move only as the song is
// rendered, and a pause holds them.
TEST_F(PlayerTest, ThePositionIsTheEngines) {
    Player& player = *player_;
    player.select(0);
    ASSERT_TRUE(loop_.waitFor([&] { return player.timesText("").ends_with("0:30"); }));
    ASSERT_EQ(player.play(), Player::PlayResult::Started);
    EXPECT_EQ(player.timesText("Length : "), "0:00 / 0:30");
    EXPECT_GT(render(1.2), 0) << "the note sounds";
    EXPECT_NEAR(player.position().value_or(-1), 1.2, 0.1);
    EXPECT_EQ(player.timesText("Length : "), "0:01 / 0:30");
    ASSERT_TRUE(player.pause());
    render(2);
    EXPECT_NEAR(player.position().value_or(-1), 1.2, 0.1) << "a pause holds the position";
    ASSERT_TRUE(player.seek(12.5));
    EXPECT_NEAR(player.position().value_or(-1), 12.5, 0.01);
    EXPECT_EQ(player.timesText("Length : "), "0:12 / 0:30");
    ASSERT_TRUE(player.resume());
    render(1);
    EXPECT_NEAR(player.position().value_or(-1), 13.5, 0.1);
}

// A song the engine was told to play before the player existed is taken over as it plays:
// selecting it afterwards does not start it again, and Stop ends it.
TEST_F(PlayerTest, ASongStartedBeforeThePlayerIsTakenOver) {
    Player& player = *player_;
    const std::uint32_t id = engine_->open(path("a.mid"));
    ASSERT_NE(id, 0u);
    ASSERT_EQ(engine_->play(id), 0);
    render(1.2);
    const int told = heard_.status;
    player.adopt(path("a.mid"), id);
    EXPECT_EQ(heard_.status, told + 1);
    EXPECT_EQ(player.status(), Status::Playing);
    EXPECT_EQ(player.deviceId(), id);
    ASSERT_TRUE(player.track().has_value());
    EXPECT_EQ(player.track()->path, path("a.mid"));
    ASSERT_TRUE(loop_.waitFor([&] { return player.timesText("Length : ") == "0:01 / 0:30"; }))
        << player.timesText("Length : ");
    EXPECT_TRUE(player.select(0));
    render(1);
    EXPECT_NEAR(player.position().value_or(-1), 2.2, 0.1) << "still the same play";
    player.stop();
    EXPECT_EQ(player.status(), Status::Stopped);
    EXPECT_FALSE(engine_->playing(id));
    EXPECT_EQ(player.timesText("Length : "), "Length : 0:30");
}

// The song's end comes from the engine: the player says it without being asked.
TEST_F(PlayerTest, TheSongsEndIsReportedByTheEngine) {
    Player& player = *player_;
    player.select(2);
    ASSERT_TRUE(loop_.waitFor([&] { return player.timesText("Length : ") == "Length : 0:01"; }));
    for (int round = 0; round < 2; ++round) { // played to its end twice: said each time
        SCOPED_TRACE(round);
        ASSERT_EQ(player.play(), Player::PlayResult::Started);
        const int told = heard_.status;
        Status heardStatus = Status::Playing;
        Player::Listener listener;
        listener.statusChanged = [&] { heardStatus = player.status(); };
        const int id = player.listen(std::move(listener));
        render(1.5);
        EXPECT_TRUE(loop_.waitFor([&] { return heard_.status > told; }));
        EXPECT_EQ(heardStatus, Status::Stopped);
        EXPECT_EQ(player.timesText("Length : "), "Length : 0:01");
        player.unlisten(id);
    }
    // A song stopped before its end is not said to have ended later.
    player.select(0);
    ASSERT_EQ(player.play(), Player::PlayResult::Started);
    render(0.2);
    player.stop();
    const int told = heard_.status;
    render(0.5);
    EXPECT_FALSE(loop_.waitFor([&] { return heard_.status != told; }, std::chrono::seconds(1)));
}

// Next and Previous move through the list and keep the player as it was: playing on the new
// song, paused at its start, or stopped.
TEST_F(PlayerTest, NextAndPreviousKeepThePlayersStatus) {
    Player& player = *player_;
    struct Case {
        Status before;
        bool forward;
        std::size_t from, to;
    };
    const Case cases[] = {
        {Status::Stopped, true, 0, 1}, {Status::Stopped, false, 1, 0},
        {Status::Playing, true, 0, 1}, {Status::Playing, false, 1, 0},
        {Status::Paused, true, 0, 1},  {Status::Paused, false, 2, 1},
        {Status::Stopped, true, 2, 2}, {Status::Playing, false, 0, 0},
        {Status::Paused, true, 2, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.before)) +
                     (c.forward ? " next " : " previous ") + std::to_string(c.from));
        player.stop();
        player.select(c.from);
        if (c.before != Status::Stopped) {
            ASSERT_EQ(player.play(), Player::PlayResult::Started);
            render(0.3);
        }
        if (c.before == Status::Paused) {
            ASSERT_TRUE(player.pause());
        }
        ASSERT_EQ(player.status(), c.before);
        const auto device = player.deviceId();
        const int selections = heard_.selection;
        const bool moved = c.forward ? player.next() : player.previous();
        EXPECT_EQ(moved, c.from != c.to);
        EXPECT_EQ(player.songs().selected(), c.to);
        EXPECT_EQ(heard_.selection - selections, moved ? 1 : 0);
        EXPECT_EQ(player.status(), c.before);
        const auto track = player.track();
        ASSERT_TRUE(track.has_value());
        const char* names[] = {"a.mid", "b.mid", "c.mid"};
        EXPECT_EQ(track->path,
                  path(c.before == Status::Stopped || moved ? names[c.to] : names[c.from]));
        if (!moved || c.before == Status::Stopped) {
            EXPECT_EQ(player.deviceId(), device) << "nothing opened";
            continue;
        }
        EXPECT_NE(player.deviceId(), device) << "the new song is opened";
        if (c.before == Status::Paused) {
            // Waiting at its start until Resume plays it: what sounds meanwhile is at most the
            // last song's tail, not the new song's first note.
            const int waiting = render(0.5);
            EXPECT_EQ(player.position(), 0.0);
            EXPECT_EQ(player.status(), Status::Paused);
            ASSERT_TRUE(player.resume());
            EXPECT_EQ(player.status(), Status::Playing);
            EXPECT_GT(render(0.5), std::max(waiting * 2, 100));
            EXPECT_GT(player.position().value_or(0), 0.4);
        } else {
            EXPECT_GT(render(0.5), 0);
        }
    }
}

// A song waiting paused at its start after Next can be moved before Resume plays it.
TEST_F(PlayerTest, ASongWaitingPausedCanBeMovedBeforeItPlays) {
    Player& player = *player_;
    player.select(0);
    ASSERT_EQ(player.play(), Player::PlayResult::Started);
    render(0.3);
    ASSERT_TRUE(player.pause());
    ASSERT_TRUE(player.next());
    ASSERT_EQ(player.status(), Status::Paused);
    ASSERT_TRUE(player.seek(5));
    EXPECT_NEAR(player.position().value_or(-1), 5, 0.01);
    ASSERT_TRUE(player.resume());
    render(0.5);
    EXPECT_NEAR(player.position().value_or(-1), 5.5, 0.1);
}

// The engine's SoundFont reports reach the listeners on the player's thread.
TEST_F(PlayerTest, AFailedSoundFontIsSaid) {
    std::vector<std::string> failed;
    Player::Listener listener;
    listener.soundFontFailed = [&](const std::string& path) { failed.push_back(path); };
    player_->listen(std::move(listener));
    const std::string missing = folder_ / "missing.sf2";
    engine_->useSoundFont(missing);
    EXPECT_TRUE(loop_.waitFor([&] { return !failed.empty(); }));
    EXPECT_EQ(failed, std::vector<std::string>{missing});
}

// The null engine plays nothing: Play is said but the player stays stopped.
TEST(PlayerOnTheNullEngine, PlaysNothingAndSaysSo) {
    Loop loop;
    const auto engine = makeNullSequencer();
    const auto mixer = makeNullMixer();
    Player player(*engine, *mixer, loop.post());
    Heard heard;
    player.listen(heard.listener());
    NameList names;
    names.push_back("x.mid");
    names.push_back("y.mid");
    player.setSongs("/nonexistent", std::move(names));
    player.select(0);
    EXPECT_EQ(player.play(), Player::PlayResult::Started);
    EXPECT_EQ(player.deviceId(), 0u);
    EXPECT_EQ(player.status(), Status::Stopped);
    EXPECT_FALSE(player.pause());
    EXPECT_FALSE(player.canSeek());
    EXPECT_TRUE(player.next());
    EXPECT_EQ(player.status(), Status::Stopped);
    EXPECT_EQ(player.track()->path, "/nonexistent/y.mid");
    EXPECT_EQ(player.track()->title, "y");
    EXPECT_EQ(player.volume(), 0) << "no mixer: nothing read";
    player.setVolume(30);
    EXPECT_EQ(player.volume(), 30);
    EXPECT_EQ(heard.volume, 1);
}

// The volume goes through the system mixer both ways: ALSA's default device on the private
// sound server's null sink.
class PlayerVolume : public test::PulseServerTest {};

TEST_F(PlayerVolume, SetsAndFollowsTheSystemVolume) {
    Loop loop;
    const auto engine = makeNullSequencer();
    ASSERT_TRUE(test::runCommand("pactl set-sink-volume nullsink 50% 50%").has_value());
    const auto mixer = makeLiveAlsaMixer();
    Player player(*engine, *mixer, loop.post());
    Heard heard;
    player.listen(heard.listener());
    EXPECT_EQ(player.volume(), 25);
    struct Case {
        int steps, shown;
        long raw;
    };
    const Case cases[] = {{50, 50, 65536}, {0, 0, 0}, {-4, 0, 0}, {70, 50, 65536}, {20, 20, 26214}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        const int told = heard.volume;
        player.setVolume(c.steps);
        EXPECT_EQ(player.volume(), c.shown);
        EXPECT_EQ(heard.volume, told + 1);
        // The server rounds a level to its own steps.
        EXPECT_TRUE(loop.waitFor([&] {
            const auto raw = test::PulseNullServer::sinkVolume();
            return raw.size() == 2 && std::abs(raw[0] - c.raw) <= 2 &&
                   std::abs(raw[1] - c.raw) <= 2;
        }));
    }
    // Changed outside the program: said, and read.
    const int told = heard.volume;
    ASSERT_TRUE(test::runCommand("pactl set-sink-volume nullsink 100% 100%").has_value());
    EXPECT_TRUE(loop.waitFor([&] { return heard.volume > told && player.volume() == 50; }))
        << player.volume();
}

} // namespace
} // namespace sonvero
