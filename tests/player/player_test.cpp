#include "player/player.h"

#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "pulse_server.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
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

// A song taken over that the list does not show (a .kar, say) stays the track once stopped, as
// one played from outside does, so that the song window keeps showing it.
TEST_F(PlayerTest, ASongTakenOverStaysTheTrackOnceStopped) {
    Player& player = *player_;
    const std::uint32_t id = engine_->open(path("a.mid"));
    ASSERT_NE(id, 0u);
    ASSERT_EQ(engine_->play(id), 0);
    player.adopt(path("a.mid"), id);
    player.stop();
    ASSERT_TRUE(player.track().has_value());
    EXPECT_EQ(player.track()->path, path("a.mid"));
    EXPECT_TRUE(player.select(1));
    EXPECT_EQ(player.track()->path, path("b.mid")) << "a selection takes its place";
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

// Songs of a second each, told apart by their note, and two files that are no songs.
class PlayModes : public PlayerTest {
  protected:
    void SetUp() override {
        PlayerTest::SetUp();
        if (IsSkipped())
            return;
        for (const auto& [name, pitch] :
             {std::pair{"x.mid", 60}, std::pair{"y.mid", 62}, std::pair{"z.mid", 64}}) {
            const test::Bytes bytes =
                test::song(0, 96,
                           {test::join({test::note(0, 96, 0, static_cast<std::uint8_t>(pitch)),
                                        test::ev(96, {0xB0, 7, 100})})});
            std::ofstream(shortFolder_ / std::string(name), std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes.data()),
                       static_cast<std::streamsize>(bytes.size()));
        }
        for (const char* name : {"n1.mid", "n2.mid"})
            std::ofstream(shortFolder_ / std::string(name)) << "not a song";
    }
    void show(std::initializer_list<const char*> shown) {
        NameList names;
        for (const char* name : shown)
            names.push_back(name);
        player_->setSongs(shortFolder_.path(), std::move(names));
    }
    // Renders on through `ends` songs' ends: the song played after each, "" once stopped.
    std::vector<std::string> followEnds(int ends) {
        std::vector<std::string> played;
        for (int i = 0; i < ends; ++i) {
            const auto device = player_->deviceId();
            // The status is said once the player has acted on the end: the next song plays,
            // or it stopped.
            const int told = heard_.status;
            const bool moved = loop_.waitFor([&] {
                render(0.1);
                return heard_.status > told;
            });
            if (!moved) {
                played.push_back("(still playing)");
                break;
            }
            if (player_->deviceId() == device) {
                played.push_back("");
                break;
            }
            played.push_back(fs::path(player_->track()->path).filename().string());
        }
        return played;
    }

    test::TempFolder shortFolder_{"modes"};
};

// At a song's end the play mode says what comes next; the list's selection follows the song
// playing, but a song repeated leaves it be.
TEST_F(PlayModes, EachModeChoosesWhatFollowsASongsEnd) {
    using Mode = Player::PlayMode;
    const struct {
        const char* name;
        Mode mode;
        std::size_t from;
        std::vector<std::string> played;
    } cases[] = {
        {"stop at the end", Mode::StopAtEnd, 0, {""}},
        {"play on", Mode::PlayOn, 0, {"y.mid", "z.mid", ""}},
        {"play on from the last", Mode::PlayOn, 2, {""}},
        {"repeat the song", Mode::RepeatSong, 1, {"y.mid", "y.mid", "y.mid"}},
        {"repeat the folder", Mode::RepeatFolder, 1, {"z.mid", "x.mid", "y.mid", "z.mid"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        show({"x.mid", "y.mid", "z.mid"});
        int told = 0;
        Player::Listener listener;
        listener.playModeChanged = [&] { ++told; };
        const int id = player_->listen(std::move(listener));
        player_->setPlayMode(c.mode);
        EXPECT_EQ(player_->playMode(), c.mode);
        EXPECT_EQ(told, c.mode == Mode::StopAtEnd ? 0 : 1) << "said when it changes";
        player_->select(c.from);
        ASSERT_EQ(player_->play(), Player::PlayResult::Started);
        if (c.mode == Mode::RepeatSong)
            player_->select(0); // the selection moved meanwhile: the song playing repeats
        EXPECT_EQ(followEnds(static_cast<int>(c.played.size())), c.played);
        if (c.mode == Mode::RepeatSong) {
            EXPECT_EQ(player_->songs().selected(), 0u);
        } else if (c.mode != Mode::StopAtEnd && !c.played.back().empty()) {
            EXPECT_EQ(player_->selectedPath(), shortFolder_ / c.played.back());
        }
        player_->stop();
        player_->setPlayMode(Mode::StopAtEnd);
        player_->unlisten(id);
    }
}

// Shuffle plays every song once a round, in a new order each round, never one song twice in a
// row; over many rounds every order comes up.
TEST_F(PlayModes, ShuffleGoesThroughTheFolderOnceARound) {
    show({"x.mid", "y.mid", "z.mid"});
    player_->setPlayMode(Player::PlayMode::Shuffle);
    player_->select(0);
    ASSERT_EQ(player_->play(), Player::PlayResult::Started);
    const std::vector<std::string> played = followEnds(12);
    ASSERT_EQ(played.size(), 12u);
    std::string last = "x.mid";
    for (std::size_t round = 0; round < 4; ++round) {
        std::vector<std::string> songs(played.begin() + static_cast<long>(round * 3),
                                       played.begin() + static_cast<long>(round * 3 + 3));
        for (const std::string& song : songs) {
            EXPECT_NE(song, last) << "round " << round;
            last = song;
        }
        std::sort(songs.begin(), songs.end());
        EXPECT_EQ(songs, (std::vector<std::string>{"x.mid", "y.mid", "z.mid"}))
            << "round " << round;
    }
    player_->stop();
}

// A folder of files that end at once without a sound stops after one round instead of
// opening them one after the other for ever; a song no longer in the list stops at its end,
// unless it repeats.
TEST_F(PlayModes, SongsWithoutASoundStopARepeatAfterOneRound) {
    const struct {
        Player::PlayMode mode;
        std::uint32_t opened;
    } cases[] = {{Player::PlayMode::RepeatFolder, 2},
                 {Player::PlayMode::Shuffle, 2},
                 {Player::PlayMode::RepeatSong, 1}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        show({"n1.mid", "n2.mid"});
        player_->setPlayMode(c.mode);
        player_->select(0);
        ASSERT_EQ(player_->play(), Player::PlayResult::Started);
        const std::uint32_t last = player_->deviceId() + c.opened - 1;
        ASSERT_TRUE(loop_.waitFor([&] {
            render(0.05);
            return player_->deviceId() == last;
        }));
        // Without the stop, a new file would open every few milliseconds.
        EXPECT_FALSE(loop_.waitFor(
            [&] {
                render(0.05);
                return player_->deviceId() > last;
            },
            std::chrono::milliseconds(1500)));
        EXPECT_EQ(player_->status(), Status::Stopped);
        player_->stop();
    }
    player_->setPlayMode(Player::PlayMode::RepeatFolder);
    show({"x.mid", "y.mid"});
    player_->select(1);
    ASSERT_EQ(player_->play(), Player::PlayResult::Started);
    show({"x.mid"}); // y.mid is no longer in the list
    EXPECT_EQ(followEnds(1), std::vector<std::string>{""});
    // Repeated all the same: the song playing, wherever it is.
    player_->setPlayMode(Player::PlayMode::RepeatSong);
    show({"x.mid", "y.mid"});
    player_->select(1);
    ASSERT_EQ(player_->play(), Player::PlayResult::Started);
    show({"x.mid"});
    EXPECT_EQ(followEnds(2), (std::vector<std::string>{"y.mid", "y.mid"}));
    player_->stop();
}

// Shaping kept per song: set, heard at once, stored in a subkey of the settings named by the
// song's content, read back by a later player and for a copy under another name; other songs
// keep the default; a reset removes what was stored.
TEST_F(PlayModes, ShapingIsKeptPerSongByItsContent) {
    const std::string settings = shortFolder_ / "settings.reg";
    player_->keepShapingIn(settings);
    show({"x.mid", "y.mid", "z.mid"});
    int told = 0;
    Player::Listener listener;
    listener.shapingChanged = [&] { ++told; };
    const int id = player_->listen(std::move(listener));
    EXPECT_FALSE(player_->setTempo(150)) << "no track yet";
    player_->select(0);
    ASSERT_TRUE(player_->setTempo(150));
    ASSERT_TRUE(player_->setTranspose(-3));
    ASSERT_TRUE(player_->setMute(9, true));
    ASSERT_TRUE(player_->setSolo(2, true));
    EXPECT_FALSE(player_->setMute(16, true));
    EXPECT_TRUE(player_->muted(9));
    EXPECT_TRUE(player_->soloed(2));
    EXPECT_FALSE(player_->soloed(3));
    EXPECT_GE(told, 4);
    // Stored once the song's key is known, off the player's thread.
    const auto key = songContentKey(shortFolder_ / "x.mid");
    ASSERT_TRUE(key.has_value());
    const auto stored = [&] {
        std::ifstream in(settings);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string section = "[HKEY_CURRENT_USER\\Software\\Sonvero\\Songs\\" + *key + "]";
    ASSERT_TRUE(loop_.waitFor([&] { return stored().find(section) != std::string::npos; }));
    ASSERT_TRUE(loop_.waitFor([&] { return stored().find("\"Solo\"") != std::string::npos; }));
    EXPECT_NE(stored().find("\"Tempo\"=dword:00000096"), std::string::npos) << stored();
    EXPECT_NE(stored().find("\"Transpose\"=dword:fffffffd"), std::string::npos) << stored();
    EXPECT_NE(stored().find("\"Mute\"=dword:00000200"), std::string::npos) << stored();
    ASSERT_TRUE(player_->setTranspose(0));
    EXPECT_EQ(stored().find("\"Transpose\""), std::string::npos) << "the default is not stored";
    // Out of range: brought into it.
    ASSERT_TRUE(player_->setTempo(1000));
    EXPECT_EQ(player_->tempo(), SongShaping::maxTempo);
    ASSERT_TRUE(player_->setTempo(150));
    player_->unlisten(id);

    // Another song keeps its own; the first is read back when selected again, and plays with it.
    player_->select(2);
    EXPECT_TRUE(loop_.waitFor([&] { return player_->tempo() == 100; }));
    player_->select(0);
    ASSERT_TRUE(loop_.waitFor([&] { return player_->tempo() == 150; }));
    ASSERT_EQ(player_->play(), Player::PlayResult::Started);
    render(0.4);
    EXPECT_NEAR(player_->position().value_or(0), 0.6, 0.05) << "at 150 % from its start";
    player_->stop();

    // A copy under another name, in another folder, read by a later player.
    const test::TempFolder other{"copied"};
    fs::copy_file(shortFolder_ / "x.mid", other / "copy of x.mid");
    player_.reset();
    player_ = std::make_unique<Player>(*engine_, *mixer_, loop_.post());
    player_->keepShapingIn(settings);
    NameList names;
    names.push_back("copy of x.mid");
    player_->setSongs(other.path(), std::move(names));
    player_->select(0);
    ASSERT_TRUE(loop_.waitFor([&] { return player_->tempo() == 150; }));
    EXPECT_TRUE(player_->muted(9));
    EXPECT_TRUE(player_->soloed(2));
    EXPECT_EQ(player_->transpose(), 0);
    ASSERT_TRUE(player_->resetShaping());
    EXPECT_EQ(player_->shaping(), SongShaping{});
    EXPECT_EQ(stored().find(section), std::string::npos) << "a reset leaves nothing behind";
}

// A change made before the song's content is named, then another song selected at once: the
// change is still the song's, stored under its key and shown when it is selected again.
TEST_F(PlayModes, AShapingChangedBeforeTheSongIsNamedIsKeptAcrossSelections) {
    const std::string settings = shortFolder_ / "settings.reg";
    player_->keepShapingIn(settings);
    show({"x.mid", "y.mid", "z.mid"});
    // No event is handled in between: no answer can have come yet.
    player_->select(0);
    ASSERT_TRUE(player_->setTempo(150));
    ASSERT_TRUE(player_->setMute(3, true));
    player_->select(1);
    ASSERT_TRUE(player_->setTranspose(2));
    player_->select(2);
    EXPECT_EQ(player_->shaping(), SongShaping{}) << "z.mid has its own, the default";

    const auto stored = [&] {
        std::ifstream in(settings);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name : {"x.mid", "y.mid"}) {
        const auto key = songContentKey(shortFolder_ / name);
        ASSERT_TRUE(key.has_value());
        EXPECT_TRUE(loop_.waitFor([&] { return stored().find(*key) != std::string::npos; }))
            << name << " was never stored: " << stored();
    }
    player_->select(0);
    EXPECT_TRUE(loop_.waitFor([&] { return player_->tempo() == 150 && player_->muted(3); }));
    EXPECT_EQ(player_->transpose(), 0);
    player_->select(1);
    EXPECT_TRUE(loop_.waitFor([&] { return player_->transpose() == 2; }));
    EXPECT_EQ(player_->tempo(), 100);
    // A later player reads both back from the file.
    player_.reset();
    player_ = std::make_unique<Player>(*engine_, *mixer_, loop_.post());
    player_->keepShapingIn(settings);
    show({"x.mid", "y.mid", "z.mid"});
    player_->select(0);
    EXPECT_TRUE(loop_.waitFor([&] { return player_->tempo() == 150 && player_->muted(3); }));
}

// A song's content names it: the same bytes under any name give one key, any change of size or
// of a sampled byte another; past 128 KiB only the size and the first and last 64 KiB count.
TEST(SongContentKey, NamesTheContentNotTheFile) {
    const test::TempFolder folder{"keys"};
    const auto write = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(folder / name, std::ios::binary) << bytes;
        return folder / name;
    };
    std::string big(300 * 1024, 'a');
    for (std::size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 23);
    const auto changed = [&](std::size_t at) {
        std::string copy = big;
        copy[at] = '#';
        return copy;
    };
    const auto key = [](const std::string& path) { return songContentKey(path).value_or("none"); };
    const std::string base = key(write("big.mid", big));
    ASSERT_EQ(base.size(), 16u);
    const struct {
        const char* what;
        std::string bytes;
        bool same;
    } cases[] = {
        {"the same bytes", big, true},
        {"a byte of the head", changed(10), false},
        {"a byte of the tail", changed(big.size() - 10), false},
        {"a byte in the middle (not sampled)", changed(150 * 1024), true},
        {"one byte more", big + "a", false},
        {"a small file", "MThd", false},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(key(write("other" + std::to_string(n++) + ".kar", c.bytes)) == base, c.same);
    }
    EXPECT_NE(key(write("small1.mid", "MThd1")), key(write("small2.mid", "MThd2")));
    EXPECT_EQ(songContentKey(folder / "missing.mid"), std::nullopt);
    EXPECT_EQ(songContentKey(folder.path()), std::nullopt) << "a folder is no song";
}

} // namespace
} // namespace sonvero
