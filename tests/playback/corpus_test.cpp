#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "playback/song/midi_file.h"
#include "song_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

namespace sonvero {
namespace {

namespace fs = std::filesystem;
using test::corpusFiles;
using test::renderPeak;
using test::silentPeak;

const fs::path corpus = SONVERO_PLAYBACK_CORPUS;

class CorpusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SKIP_WITHOUT_SOUNDFONT();
        ASSERT_TRUE(SequencerProbe(sequencer_).ready());
    }

    // Opened and sounding at once; nothing on the terminal.
    void expectSounds(const std::string& path) {
        SCOPED_TRACE(path);
        test::OutputCapture output;
        const std::uint32_t id = sequencer_.open(path);
        ASSERT_NE(id, 0u);
        EXPECT_EQ(sequencer_.play(id), 0);
        EXPECT_GT(renderPeak(sequencer_, 0.4), test::soundPeak);
        EXPECT_EQ(sequencer_.close(id), 0);
        EXPECT_EQ(output.text(), "");
    }

    // Refused, or opened and silent; closed either way. Nothing may reach the terminal.
    void expectRefusedOrSilent(const std::string& path) {
        SCOPED_TRACE(path);
        test::OutputCapture output;
        const std::uint32_t id = sequencer_.open(path);
        if (id != 0) {
            sequencer_.play(id);
            EXPECT_LE(renderPeak(sequencer_, 1.0), silentPeak);
            EXPECT_EQ(sequencer_.close(id), 0);
        }
        EXPECT_EQ(output.text(), "");
        EXPECT_EQ(SequencerProbe(sequencer_).openDevices(), 0u);
    }

    FluidSequencer sequencer_{test::offlineOptions()};
};

TEST_F(CorpusTest, ValidSongsOpenAndSound) {
    const auto files = corpusFiles("valid");
    ASSERT_GE(files.size(), 5u);
    for (const auto& file : files) {
        EXPECT_TRUE(looksLikeSong(test::readFile(file))) << file;
        expectSounds(file.string());
    }
}

// What comes before the fault plays.
TEST_F(CorpusTest, DamagedSongsSoundUpToTheirFault) {
    const auto files = corpusFiles("damaged");
    ASSERT_GE(files.size(), 3u);
    for (const auto& file : files)
        expectSounds(file.string());
}

TEST_F(CorpusTest, BrokenFilesAreRefusedOrSilent) {
    const auto files = corpusFiles("invalid");
    ASSERT_GE(files.size(), 10u);
    for (const auto& file : files)
        expectRefusedOrSilent(file.string());
}

TEST_F(CorpusTest, ThingsThatAreNoRegularFileAreRefused) {
    test::TempFolder folder;
    const auto valid = corpus / "valid" / "format0.mid";
    fs::create_directory(folder / "x.mid");
    ASSERT_EQ(::mkfifo((folder / "fifo.mid").c_str(), 0600), 0);
    fs::create_symlink(folder / "loop1.mid", folder / "loop2.mid");
    fs::create_symlink(folder / "loop2.mid", folder / "loop1.mid");
    fs::create_symlink(valid, folder / "link.mid");
    for (const std::string name : {"x.mid", "missing.mid", "fifo.mid", "loop1.mid"}) {
        const std::filesystem::path path = folder / name;
        // A FIFO with no writer would block a plain open: keep the test from hanging on it.
        auto opened = std::async(std::launch::async, [&] { expectRefusedOrSilent(path); });
        ASSERT_EQ(opened.wait_for(std::chrono::seconds(5)), std::future_status::ready) << path;
        opened.get();
    }
    for (const std::string name : {"", "/", "/dev/null", "/dev/zero", "/proc/self/mem"})
        expectRefusedOrSilent(name);
    // A link to a song is a song.
    const std::uint32_t id = sequencer_.open((folder / "link.mid"));
    EXPECT_NE(id, 0u);
    sequencer_.close(id);
}

// A song of 20 MB (most of it a long rest of padding events) plays like any other.
TEST_F(CorpusTest, LargeSongsPlay) {
    test::TempFolder folder;
    const std::filesystem::path path = folder / "large.mid";
    // The note of noteSong(0, 1, 1), then text meta events of 60 KB each in the same track.
    test::Bytes track = test::join({test::ev(0, {0xC0, 0x00}), test::note(0, 192)});
    const test::Bytes text =
        test::join({test::ev(0, {0xFF, 0x01}), test::vlq(60000), test::Bytes(60000, 'x')});
    while (track.size() < 20'000'000)
        test::append(track, text);
    test::writeFile(path, test::song(0, 96, {track}));
    const std::uint32_t id = sequencer_.open(path.string());
    ASSERT_NE(id, 0u);
    ASSERT_EQ(sequencer_.play(id), 0);
    EXPECT_GT(renderPeak(sequencer_, 0.4), test::soundPeak);
    EXPECT_EQ(sequencer_.close(id), 0);
}

TEST_F(CorpusTest, UnreadableFileIsRefused) {
    if (::geteuid() == 0)
        GTEST_SKIP() << "root reads files whatever their permissions";
    test::TempFolder folder;
    const std::filesystem::path path = folder / "locked.mid";
    test::writeFile(path, test::noteSong(0, 0.5, 1));
    fs::permissions(path, fs::perms::none);
    expectRefusedOrSilent(path.string());
}

struct HeaderCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
    bool accepted;
};

// The header check alone, at its edges.
TEST(LooksLikeStandardMidi, JudgesTheHeaderAndFirstChunk) {
    const std::vector<std::uint8_t> track = {'M', 'T', 'r', 'k', 0, 0, 0, 4, 0, 0xFF, 0x2F, 0};
    const auto file = [&track](std::vector<std::uint8_t> head, int extraTracks = 0) {
        for (int i = 0; i <= extraTracks; ++i)
            head.insert(head.end(), track.begin(), track.end());
        return head;
    };
    const HeaderCase cases[] = {
        {"format 0", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}), true},
        {"format 1, 2 tracks", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 2, 0, 96}, 1), true},
        {"format 2", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 2, 0, 1, 1, 0xE0}), true},
        {"SMPTE division", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0xE7, 40}), true},
        {"header of 8", file({'M', 'T', 'h', 'd', 0, 0, 0, 8, 0, 0, 0, 1, 0, 96, 0, 0}), true},
        {"header of 5", file({'M', 'T', 'h', 'd', 0, 0, 0, 5, 0, 0, 0, 1, 0, 96}), false},
        {"header past end", file({'M', 'T', 'h', 'd', 0, 0, 1, 0, 0, 0, 0, 1, 0, 96}), false},
        {"format 3", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 3, 0, 1, 0, 96}), false},
        {"no tracks", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 0, 0, 96}), false},
        {"format 0, 2 tracks", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 2, 0, 96}, 1), false},
        // Read up to the fault: the tracks there are play.
        {"tracks missing", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 1, 0, 3, 0, 96}), true},
        {"division 0", file({'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 0}), false},
        {"lower-case tag", file({'M', 'T', 'H', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}), false},
        {"header only", {'M', 'T', 'h', 'd', 0, 0, 0, 6, 0, 0, 0, 1, 0, 96}, false},
        {"short", {'M', 'T', 'h', 'd', 0, 0, 0, 6}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(looksLikeStandardMidi(c.bytes), c.accepted) << c.name;
}

// A RIFF "RMID" file's song is read from its "data" chunk, never past it.
TEST(RiffMidi, TheSongIsTheDataChunks) {
    const struct {
        const char* file;
        std::size_t trackBegin, trackEnd; // 0, 0: no song
    } cases[] = {
        // RIFF header 12, "data" header 8, MThd 14, MTrk header 8; the track's 15 bytes.
        {"valid/rmid.rmi", 42, 57},
        // An odd "DISP" chunk of 7 bytes and its pad byte first.
        {"valid/rmid_chunks.RMI", 58, 73},
        {"damaged/rmid_data_past_end.rmi", 42, 57},
        // The "data" chunk ends 6 bytes into the track: the "LIST" chunk after it is not read.
        {"damaged/rmid_data_cut.rmi", 42, 51},
        {"invalid/rmid_no_data.rmi", 0, 0},
        {"invalid/rmid_cut_header.rmi", 0, 0},
        {"invalid/riff_wave.rmi", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const auto bytes = test::readFile(corpus / c.file);
        const auto layout = readLayout(bytes);
        EXPECT_EQ(looksLikeSong(bytes), c.trackEnd != 0);
        if (c.trackEnd == 0) {
            EXPECT_EQ(layout, std::nullopt);
            continue;
        }
        ASSERT_TRUE(layout.has_value());
        ASSERT_EQ(layout->tracks.size(), 1u);
        EXPECT_EQ(layout->tracks[0].begin, c.trackBegin);
        EXPECT_EQ(layout->tracks[0].end, c.trackEnd);
    }
}

} // namespace
} // namespace sonvero
