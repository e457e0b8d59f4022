#include "playback/sequencer_probe.h"
#include "support/window/controls.h"
#include "support/window/window_fixture.h"
#include "ui/main_window.h"

#include <QApplication>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QTest>
#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cstdint>
#include <string>

using namespace sonvero;

namespace {

// A long, dense song (about 8 MB of notes), so that reading it through takes a while and a
// second reading asked meanwhile would throw the first away and open the file again.
std::string denseSong() {
    std::string track;
    for (int i = 0; i < 700000; ++i) {
        const char key = static_cast<char>(36 + i % 48);
        track += std::string{1, '\x90', key, 90, 1, '\x80', key, 0};
    }
    track += std::string{0, '\xFF', 0x2F, 0};
    std::string file = {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96, 'M', 'T', 'r', 'k'};
    for (int shift : {24, 16, 8, 0})
        file.push_back(static_cast<char>(track.size() >> shift));
    return file + track;
}

// Counts the opens of one file, as the kernel reports them. The closes are watched too: the
// kernel merges an event into an identical one not yet read, which an open then a close is not.
class OpenCounter {
  public:
    explicit OpenCounter(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, path.c_str(), IN_OPEN | IN_CLOSE);
    }
    ~OpenCounter() {
        if (fd_ >= 0)
            ::close(fd_);
    }
    bool ok() const { return fd_ >= 0; }
    // Opens reported since the last call.
    int take() {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (;;) {
            const ssize_t got = ::read(fd_, buffer, sizeof buffer);
            if (got <= 0)
                return opens;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if (event->mask & IN_OPEN)
                    ++opens;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
    }

  private:
    int fd_;
};

using SongOpensTest = WindowFixture;

// One double-click reads the song once for its length and presets, once for the name its
// stored shaping is kept under (its first and last 64 KiB), and opens it once to play.
TEST_F(SongOpensTest, ADoubleClickOpensTheSongAtMostThreeTimes) {
    services.mixer = makeNullMixer();
    const std::string path = music + "/dense.mid";
    writeFile(path, denseSong());
    writeFile(music + "/other.mid", tinyMidi());
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(waitFor([&] { return ui(*window).FileList->model()->rowCount() == 2; }));
    OpenCounter opens(path);
    ASSERT_TRUE(opens.ok());
    const QModelIndex row = ui(*window).FileList->model()->index(0, 0);
    ASSERT_EQ(row.data().toString(), QStringLiteral("dense.mid"));
    // A person's double-click, as the list receives it: press, release, double-click, release.
    // The release comes once the song's reading has begun, as it has by a person's release.
    QWidget* viewport = ui(*window).FileList->viewport();
    const QPoint at = ui(*window).FileList->visualRect(row).center();
    const auto send = [&](QEvent::Type type, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, viewport->mapToGlobal(at), Qt::LeftButton, buttons,
                          Qt::NoModifier);
        QApplication::sendEvent(viewport, &event);
    };
    int counted = 0;
    send(QEvent::MouseButtonPress, Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return (counted += opens.take()) > 0; }));
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    send(QEvent::MouseButtonDblClick, Qt::LeftButton);
    send(QEvent::MouseButtonRelease, Qt::NoButton);
    ASSERT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0; }));
    ASSERT_TRUE(waitFor([&] { return !ui(*window).lblLength->text().isEmpty(); }, 60000));
    SequencerProbe(*fluid).settle();
    counted += opens.take();
    EXPECT_LE(counted, 3) << "opens of the song";
}

} // namespace
