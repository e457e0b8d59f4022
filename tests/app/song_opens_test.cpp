#include "app/main_window.h"
#include "playback/sequencer_probe.h"
#include "window_fixture.h"

#include <QLabel>
#include <QListView>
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

// Counts the opens of one file, as the kernel reports them.
class OpenCounter {
  public:
    explicit OpenCounter(const std::string& path) : fd_(::inotify_init1(IN_NONBLOCK)) {
        if (fd_ >= 0)
            ::inotify_add_watch(fd_, path.c_str(), IN_OPEN);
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

// One double-click reads the song once for its length and presets and opens it once to play.
TEST_F(SongOpensTest, ADoubleClickOpensTheSongAtMostTwice) {
    services.mixer = makeNullMixer();
    const std::string path = music + "/dense.mid";
    writeFile(path, denseSong());
    writeFile(music + "/other.mid", tinyMidi());
    auto window = makeWindow();
    window->show();
    ASSERT_TRUE(waitFor([&] { return window->FileList->model()->rowCount() == 2; }));
    OpenCounter opens(path);
    ASSERT_TRUE(opens.ok());
    const QModelIndex row = window->FileList->model()->index(0, 0);
    ASSERT_EQ(row.data().toString(), QStringLiteral("dense.mid"));
    const QPoint at = window->FileList->visualRect(row).center();
    QTest::mouseDClick(window->FileList->viewport(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(waitFor([&] { return window->MidiDeviceID() != 0; }));
    ASSERT_TRUE(waitFor([&] { return !window->lblLength->text().isEmpty(); }, 60000));
    SequencerProbe(*fluid).settle();
    const int counted = opens.take();
    EXPECT_GE(counted, 1) << "the song was not read at all";
    EXPECT_LE(counted, 2);
}

} // namespace
