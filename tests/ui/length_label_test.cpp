#include "files/trash.h"
#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "support/temp_folder.h"
#include "support/window/controls.h"
#include "support/window/window_fixture.h"
#include "ui/length_text.h"
#include "ui/main_window.h"

#include <QAccessible>
#include <QElapsedTimer>
#include <QLabel>
#include <QListView>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <vector>

namespace fs = std::filesystem;
using namespace sonvero;

namespace {

// A format-0 song at 96 ticks a quarter and 120 beats a minute (192 ticks a second): a short
// note, then a rest until the end of track at `seconds`.
std::string songOf(std::uint32_t seconds) {
    std::vector<unsigned char> track = {0x00, 0x90, 60, 100, 0x60, 0x80, 60, 0};
    std::uint32_t rest = seconds * 192 - 96;
    std::vector<unsigned char> delta = {static_cast<unsigned char>(rest & 0x7F)};
    while (rest >>= 7)
        delta.insert(delta.begin(), static_cast<unsigned char>(0x80 | (rest & 0x7F)));
    track.insert(track.end(), delta.begin(), delta.end());
    track.insert(track.end(), {0xFF, 0x2F, 0x00});
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift : {24, 16, 8, 0})
        file.push_back(static_cast<char>(track.size() >> shift));
    file.append(track.begin(), track.end());
    return file;
}

// The same song spread over 201 tracks, more than FluidSynth's own player takes: 200 empty
// tracks, then the note and its rest.
std::string manyTracksOf(std::uint32_t seconds) {
    std::string file = songOf(seconds);
    file[9] = 1; // format 1
    file[11] = static_cast<char>(201);
    const std::string emptyTrack = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, '\xFF', 0x2F, 0};
    std::string empties;
    for (int i = 0; i < 200; ++i)
        empties += emptyTrack;
    file.insert(14, empties);
    return file;
}

class LengthLabelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        root_ = temp_.path();
        ::setenv("HOME", root_.c_str(), 1);
        services_.settingsFile = root_ / "config/sonvero/settings.reg";
        services_.sequencer =
            std::make_unique<FluidSequencer>(FluidOptions::offline(SONVERO_TEST_SOUNDFONT));
        services_.mixer = makeNullMixer();
        services_.remover = makeFreedesktopRemover();
        services_.startFolder = root_.string();
        services_.homeFolder = root_.string();
        write("a 3-15.mid", songOf(195));
        write("b hour.mid", songOf(3723));
        write("c three.mid", songOf(3));
        write("d not a song.mid", "MThd, or so it says");
        write("e empty.mid", "");
        write("f 201 tracks.mid", manyTracksOf(7));
    }

    void write(const std::string& name, const std::string& content) {
        std::ofstream(root_ / name, std::ios::binary) << content;
    }

    void setLanguage(const char* language) {
        fs::create_directories(services_.settingsFile.parent_path());
        std::ofstream(services_.settingsFile, std::ios::binary)
            << "Windows Registry Editor Version 5.00\r\n\r\n"
               "[HKEY_CURRENT_USER\\Software\\Sonvero]\r\n\"langue\"=\""
            << language << "\"\r\n";
    }

    std::unique_ptr<TfrmMain> makeWindow() {
        auto window = std::make_unique<TfrmMain>(services_);
        window->show();
        return window;
    }

    static void select(TfrmMain& window, const std::string& name) {
        const auto& names = window.fileNames();
        const auto it = std::find(names.begin(), names.end(), name);
        ASSERT_NE(it, names.end()) << name;
        ui(window).FileList->setCurrentIndex(
            ui(window).FileList->model()->index(static_cast<int>(it - names.begin()), 0));
    }

    static std::string label(TfrmMain& window) {
        return ui(window).lblLength->text().toStdString();
    }

    // Renders `seconds` of sound offline, as a sound card would pull it: the song's time goes on.
    void render(double seconds) {
        auto* fluid = static_cast<FluidSequencer*>(services_.sequencer.get());
        std::vector<std::int16_t> block(2 * 441);
        for (int i = 0; i < seconds * 100; ++i)
            SequencerProbe(*fluid).render(441, block.data());
    }

    sonvero::test::TempFolder temp_{"length"};
    fs::path root_;
    Services services_;
};

TEST_F(LengthLabelTest, ShowsTheSelectedSongsLengthInEitherLanguage) {
    struct Case {
        const char* language;
        const char* file;
        const char* text;
    };
    const Case cases[] = {
        {"Anglais", "a 3-15.mid", "Length : 3:15"},
        {"Anglais", "b hour.mid", "Length : 1:02:03"},
        {"Anglais", "d not a song.mid", ""},
        {"Anglais", "e empty.mid", ""},
        {"Anglais", "f 201 tracks.mid", "Length : 0:07"},
        {"Francais", "a 3-15.mid", "Durée : 3:15"},
        {"Francais", "b hour.mid", "Durée : 1:02:03"},
        {"Francais", "d not a song.mid", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + c.file);
        setLanguage(c.language);
        auto window = makeWindow();
        EXPECT_EQ(label(*window), "");
        // Another song first, so that an answer must replace a shown length.
        select(*window, "c three.mid");
        select(*window, c.file);
        EXPECT_TRUE(waitFor([&] { return label(*window) == c.text; }, 10000)) << label(*window);
        QTest::qWait(100); // a late answer for the first song may not replace it in this while
        EXPECT_EQ(label(*window), c.text);
        // The label sits in the free area and moves nothing the window lays out.
        const QRect area = ui(*window).lblLength->geometry();
        EXPECT_GE(area.top(), ui(*window).cmdOpt->geometry().bottom());
        EXPECT_LE(area.bottom(), ui(*window).sldvol->geometry().top());
        EXPECT_LE(area.right(), window->width());
        EXPECT_EQ(ui(*window).sldvol->geometry(), QRect(176, 212, 89, 17));
        EXPECT_EQ(ui(*window).cmdOpt->geometry(), QRect(181, 84, 76, 25));
        // The text fits the label, on a second line if need be.
        EXPECT_LE(ui(*window).lblLength->heightForWidth(area.width()), area.height());
    }
}

TEST_F(LengthLabelTest, ASongOfMoreTracksThanFluidSynthsPlayerTakesPlays) {
    auto* fluid = static_cast<FluidSequencer*>(services_.sequencer.get());
    auto window = makeWindow();
    select(*window, "f 201 tracks.mid");
    ASSERT_TRUE(waitFor([&] { return label(*window) == "Length : 0:07"; }, 10000));
    ui(*window).cmdPlay->click();
    EXPECT_EQ(label(*window), "0:00 / 0:07");
    std::vector<std::int16_t> block(2 * 4410);
    int peak = 0;
    for (int i = 0; i < 5; ++i) {
        SequencerProbe(*fluid).render(4410, block.data());
        for (std::int16_t sample : block)
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    EXPECT_GT(peak, 100);
}

TEST_F(LengthLabelTest, ShowsElapsedTimeWhilePlayingAndTheLengthAgainAfter) {
    auto window = makeWindow();
    select(*window, "c three.mid");
    ASSERT_TRUE(waitFor([&] { return label(*window) == "Length : 0:03"; }, 10000));

    ui(*window).cmdPlay->click();
    EXPECT_EQ(label(*window), "0:00 / 0:03");
    render(1);
    // The engine's time, shown at the label's next tick.
    EXPECT_TRUE(waitFor([&] { return label(*window) == "0:01 / 0:03"; }, 5000)) << label(*window);
    // Another selection while the song plays does not take the label from it.
    select(*window, "a 3-15.mid");
    QTest::qWait(100); // its length, read in this while, may not show: the time is the point
    EXPECT_EQ(label(*window).substr(1), ":01 / 0:03");
    ui(*window).cmdStop->click();
    EXPECT_TRUE(waitFor([&] { return label(*window) == "Length : 3:15"; }, 10000))
        << label(*window);

    // Played to its end, the song's length comes back.
    select(*window, "c three.mid");
    ASSERT_TRUE(waitFor([&] { return label(*window) == "Length : 0:03"; }, 10000));
    ui(*window).cmdPlay->click();
    render(2);
    EXPECT_TRUE(waitFor([&] { return label(*window) == "0:02 / 0:03"; }, 5000)) << label(*window);
    render(1.5);
    EXPECT_TRUE(waitFor([&] { return label(*window) == "Length : 0:03"; }, 5000)) << label(*window);

    // A file that is no song plays nothing and shows nothing.
    select(*window, "d not a song.mid");
    ASSERT_TRUE(waitFor([&] { return label(*window).empty(); }, 10000));
    ui(*window).cmdPlay->click();
    QTest::qWait(1200); // past the label's one-second tick, nothing shows: the time is the point
    EXPECT_EQ(label(*window), "");
}

// A paused song is shown paused after its times, in the program's language, and screen readers
// hear the same; playing on takes it back.
TEST_F(LengthLabelTest, APausedSongIsShownAndSaidPaused) {
    for (const auto& [language, paused] :
         {std::pair{"Anglais", " (paused)"}, std::pair{"Francais", " (en pause)"}}) {
        SCOPED_TRACE(language);
        setLanguage(language);
        auto window = makeWindow();
        select(*window, "a 3-15.mid");
        ASSERT_TRUE(waitFor([&] { return label(*window).ends_with("3:15"); }, 10000));
        ui(*window).cmdPlay->click();
        QAccessibleInterface* times = QAccessible::queryAccessibleInterface(ui(*window).lblLength);
        ASSERT_NE(times, nullptr);
        EXPECT_EQ(times->text(QAccessible::Name), ui(*window).lblLength->text());
        ASSERT_TRUE(window->player().pause());
        ASSERT_EQ(window->player().status(), Player::Status::Paused);
        const std::string shown = label(*window);
        EXPECT_TRUE(shown.ends_with(paused)) << shown;
        EXPECT_NE(shown.find(" / 3:15"), std::string::npos) << "the times, then the mark";
        EXPECT_EQ(times->text(QAccessible::Name).toStdString(), shown);
        // Times of any length fit with the mark, the length left out where both would not.
        const QLabel& box = *ui(*window).lblLength;
        const struct {
            const char* times;
            const char* elapsed;
            bool whole;
        } cases[] = {{"0:09 / 1:23", "0:09", true},
                     {"59:59 / 59:59", "59:59", true},
                     {"1:59:59 / 2:59:59", "1:59:59", false},
                     {"10:00:00 / 10:00:00", "10:00:00", false}};
        for (const auto& c : cases) {
            SCOPED_TRACE(c.times);
            const QString mark = QString::fromUtf8(paused);
            const QString text =
                pausedTimesText(box.fontMetrics(), box.size(), QString::fromUtf8(c.times),
                                QString::fromUtf8(c.elapsed), mark);
            EXPECT_EQ(text, QString::fromUtf8(c.whole ? c.times : c.elapsed) + mark);
            const QRect needed = box.fontMetrics().boundingRect(
                QRect(0, 0, box.width(), 1000), Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                text);
            EXPECT_LE(needed.width(), box.width());
            EXPECT_LE(needed.height(), box.height()) << "the mark falls out of the label";
        }
        EXPECT_EQ(box.geometry(), QRect(176, 128, 92, 30));
        ASSERT_TRUE(window->player().resume());
        EXPECT_EQ(times->text(QAccessible::Name), ui(*window).lblLength->text());
        ui(*window).cmdStop->click();
    }
}

} // namespace
