#pragma once

#include "playback/song/midi_file.h"
#include "playback/song/song_file.h"
#include "support/jack_server.h"
#include "support/song_writer.h"
#include "support/wait_for.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace sonvero::test {

using Recorded = std::vector<MidiRecorder::Message>;

inline const Bytes gmOn = {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7};

// Notes struck and not released, by channel and key.
inline std::map<std::pair<int, int>, int> hanging(const Recorded& messages) {
    std::map<std::pair<int, int>, int> count;
    for (const auto& m : messages) {
        if (m.bytes.size() < 3 || (m.bytes[0] & 0xE0) != 0x80)
            continue;
        auto& c = count[{m.bytes[0] & 0x0F, m.bytes[1]}];
        if ((m.bytes[0] & 0xF0) == 0x90 && m.bytes[2] > 0)
            ++c;
        else if (c > 0)
            --c;
    }
    std::erase_if(count, [](const auto& entry) { return entry.second == 0; });
    return count;
}

// Where All Notes Off then Reset All Controllers came on `channel` after the last note-on of
// any channel; -1 when they did not.
inline int silencedAt(const Recorded& messages, int channel) {
    std::size_t lastOn = 0;
    for (std::size_t i = 0; i < messages.size(); ++i)
        if (messages[i].bytes.size() == 3 && (messages[i].bytes[0] & 0xF0) == 0x90 &&
            messages[i].bytes[2] > 0)
            lastOn = i;
    const auto status = static_cast<std::uint8_t>(0xB0 | channel);
    for (std::size_t i = lastOn; i + 1 < messages.size(); ++i)
        if (messages[i].bytes == Bytes{status, 123, 0} &&
            messages[i + 1].bytes == Bytes{status, 121, 0})
            return static_cast<int>(i);
    return -1;
}

// Tests against a private JACK server, one per test suite, each with a fresh recorder; `Base`
// is the fixture they build on.
template <typename Base = ::testing::Test> class JackFixture : public Base {
  protected:
    static void SetUpTestSuite() {
        skipReason_ = JackServer::unusable();
        if (!skipReason_.empty())
            return;
        if (const std::string error = server_.start(); !error.empty())
            skipReason_ = "the private JACK server could not start: " + error;
    }
    static void TearDownTestSuite() { server_.stop(); }

    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        Base::SetUp();
        ASSERT_EQ(recorder_.open(), "");
    }

    // Waits (bounded generously) until `count` messages arrived and no more came for 300 ms.
    Recorded settled(std::size_t count) {
        EXPECT_TRUE(waitFor([&] { return recorder_.count() >= count; }, std::chrono::seconds(20)));
        std::size_t seen = 0;
        waitFor(
            [&] {
                const std::size_t now = recorder_.count();
                const bool still = now == seen;
                seen = now;
                return still;
            },
            std::chrono::seconds(10), std::chrono::milliseconds(300));
        return recorder_.messages();
    }

    static inline JackServer server_;
    static inline std::string skipReason_;
    MidiRecorder recorder_;
};

using JackTest = JackFixture<>;

// A song's file and where its tracks are, as the sequencer gives them to the port player.
struct LoadedSong {
    std::shared_ptr<const SongFile> file;
    SongLayout layout;
};

inline LoadedSong load(const std::string& path) {
    LoadedSong song{SongFile::open(path), {}};
    if (song.file != nullptr)
        if (auto layout = readLayout(song.file->bytes()))
            song.layout = *layout;
    return song;
}

} // namespace sonvero::test
