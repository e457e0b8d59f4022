/*
 * Drives the song window's Play, Stop and output commands and checks which output its details text
 * names. The fixture wraps the window's own sequencer in one that routes songs to RtMidi ports,
 * with the JACK recorder as the port. The recorder's name is stored in the settings before the
 * window is made. The song plays there, stays there when another output is picked, and the next
 * Play goes to the built-in synthesizer.
 */
#include "playback/ports/midi_port.h"
#include "playback/routed_sequencer.h"
#include "port_support.h"
#include "settings/store.h"
#include "support/song_writer.h"
#include "support/window/controls.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"
#include "ui/song_window.h"

#include <QPlainTextEdit>

using namespace sonvero;

namespace {

// The song window over the real routing, with a private JACK server's recorder as the port.
class PortWindowTest : public test::JackFixture<WindowFixture> {
  protected:
    void SetUp() override {
        JackFixture::SetUp();
        // A skip or a failed assertion only returns from the base SetUp, so it has to be checked
        // again here.
        if (IsSkipped() || HasFatalFailure())
            return;
        auto fluid = std::move(services.sequencer);
        services.sequencer = std::make_unique<RoutedSequencer>(std::move(fluid), makeRtMidiPorts());
        services.pickOutput = [this](QWidget*, const std::vector<std::string>&, const std::string&,
                                     const std::string&) { return answer; };
        // 96000 ticks at 480 a quarter last 100 s at 120 beats a minute, so the song doesn't end
        // by itself during the checks.
        ASSERT_TRUE(test::writeSong(music + "/song.mid",
                                    test::song(0, 480, {test::note(0, 96000, 0, 60, 100)})));
    }

    std::optional<std::string> answer;
};

TEST_F(PortWindowTest, TheDetailsSayWhichOutputPlays) {
    SettingsKey key(settingsFile);
    ASSERT_TRUE(key.create());
    key.writeString("langue", "Anglais");
    key.writeString("sortie", recorder_.portName());
    key.close();
    auto window = makeWindow();
    window->show();
    window->FormSystemCommand(cmdSong);
    TfrmSong* song = window->songWindow();
    ASSERT_NE(song, nullptr);
    const auto details = [&] { return song->txtDetails->toPlainText().toStdString(); };
    // The newline makes the whole rest of the line match: a longer port name starting with the
    // same text doesn't count.
    const auto says = [&](const std::string& line) {
        return details().find(line + "\n") != std::string::npos;
    };
    // The folder is read off the window's thread: its list may come a moment later.
    ASSERT_TRUE(waitFor([&] { return ui(*window).FileList->model()->rowCount() > 0; }));
    ui(*window).FileList->setCurrentIndex(ui(*window).FileList->model()->index(0, 0));
    ASSERT_EQ(song->lblSong->text(), "song");
    EXPECT_EQ(details().find("Output:"), std::string::npos) << "nothing plays yet";

    window->cmdPlayClick();
    EXPECT_TRUE(waitFor([&] { return says("Output: " + recorder_.portName()); })) << details();
    // Another output is for the songs played from now on: this one goes on where it plays.
    answer = "";
    window->FormSystemCommand(cmdOutput);
    EXPECT_TRUE(says("Output: " + recorder_.portName())) << details();
    window->cmdStopClick();
    EXPECT_TRUE(waitFor([&] { return details().find("Output:") == std::string::npos; }))
        << details();
    window->cmdPlayClick();
    EXPECT_TRUE(waitFor([&] { return says("Output: built-in synthesizer"); })) << details();
    window->cmdStopClick();
}

} // namespace
