/*
 * Runs exportSong on small generated songs and checks the files it writes, the results it reports
 * and what is left in the folder when it fails or is cancelled. Exported sound is read back with
 * libsndfile and held against a reference, the same song rendered offline by FluidSequencer. The
 * fixture gives each test its own temporary folder and a cancel flag that starts out false. The
 * tests that compare sound need the SoundFont at test::testSoundFont to be installed.
 */
#include "playback/export/song_export.h"
#include "playback/sequencer_probe.h"

#include "../files/fileops_support.h"
#include "files/ioerror.h"
#include "song_support.h"
#include "support/song_writer.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace sonvero {
namespace {

using test::Bytes;
using testing::TempFolder;

// What libsndfile itself reads back of a file.
struct ReadBack {
    // Zeroed because libsndfile wants the format field to be 0 when it opens a file for reading.
    SF_INFO info{};
    std::vector<float> samples; // interleaved stereo
    // A frame is one sample for each channel, so stereo does not double the length.
    double seconds() const { return static_cast<double>(info.frames) / info.samplerate; }
    float peak() const {
        float peak = 0;
        for (float sample : samples)
            peak = std::max(peak, std::fabs(sample));
        return peak;
    }
};

// Gives nullopt when libsndfile cannot open the file. The buffer is sized from the header and then
// shrunk to the frames really read, so a file shorter than its header claims does not end in
// made-up zeros.
std::optional<ReadBack> readBack(const std::string& path) {
    ReadBack back;
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &back.info);
    if (file == nullptr)
        return std::nullopt;
    back.samples.resize(static_cast<std::size_t>(back.info.frames * back.info.channels));
    const sf_count_t got = sf_readf_float(file, back.samples.data(), back.info.frames);
    sf_close(file);
    back.samples.resize(static_cast<std::size_t>(got * back.info.channels));
    return back;
}

// Playback's own sound of `song`: the offline sequencer playing it from the start.
std::vector<float> playbackRender(const std::string& song, double seconds) {
    FluidSequencer sequencer(test::offlineOptions());
    EXPECT_TRUE(SequencerProbe(sequencer).ready());
    const std::uint32_t id = sequencer.open(song);
    sequencer.play(id);
    // Two floats a frame. `done` in the loop counts floats, not frames, hence the halving: 3 s are
    // 132300 frames, rendered as 129 blocks of 1024 and a last one of 204.
    std::vector<float> out(2 * static_cast<std::size_t>(seconds * test::sampleRate));
    constexpr int block = 1024;
    for (std::size_t done = 0; done < out.size(); done += 2 * block)
        SequencerProbe(sequencer).render(
            static_cast<int>(std::min<std::size_t>(block, (out.size() - done) / 2)),
            out.data() + done);
    return out;
}

// Where playback's sound of `song` ends: its last sample above the export's silence level.
double playbackSoundEnds(const std::string& song, double seconds) {
    // `seconds` must reach past the end of the sound, or the result is merely where the rendering
    // stopped.
    const std::vector<float> sound = playbackRender(song, seconds);
    std::size_t last = 0;
    for (std::size_t i = 0; i < sound.size(); ++i)
        if (std::fabs(sound[i]) >= 1.0f / 65536)
            last = i;
    // Turns the index of an interleaved sample into a count of frames: index 0 or 1 is frame 0,
    // which gives one frame.
    return static_cast<double>(last / 2 + 1) / test::sampleRate;
}

class SongExportTest : public ::testing::Test {
  protected:
    std::string writeSong(const std::string& name, const Bytes& bytes) {
        const std::string path = folder / name;
        test::writeFile(path, bytes);
        return path;
    }

    // Fills in what the tests have in common; they change single fields afterwards, such as the
    // SoundFonts or what happens to an old file.
    ExportRequest request(const std::string& song, const std::string& destination,
                          AudioFormat format) {
        ExportRequest made;
        made.song = song;
        made.destination = destination;
        made.format = format;
        made.soundFonts = {test::testSoundFont};
        return made;
    }

    // Handed to exportSong, and set from inside its progress callback by the cancel test.
    std::atomic<bool> cancel{false};
    TempFolder folder;
};

// A note at 0.25 s released as the track ends at 1 s: the release and the reverb sound on.
Bytes shortSong() {
    // The note-off and the end of the track both fall on tick 192, so whatever is heard after 1 s
    // is tail.
    return test::noteSong(0.25, 0.75, 1.0);
}

// Lengths are compared in seconds, not frames, because the sample rate is looked up for each
// format and may differ from playback's.
TEST_F(SongExportTest, EachFormatReadsBackWithTheSongsLengthAndItsTail) {
    const std::string song = writeSong("song.mid", shortSong());
    const double soundEnds = playbackSoundEnds(song, 8.0);
    EXPECT_GT(soundEnds, 1.1); // there is a tail to follow
    int written = 0;
    for (const AudioFormatInfo& format : audioFormats()) {
        SCOPED_TRACE(format.name);
        // Some codecs are optional in libsndfile, so a format it lacks is skipped; the count at
        // the end keeps the test from passing with nearly all of them skipped.
        if (!formatAvailable(format.format)) {
            std::printf("%s: not offered by this libsndfile\n", format.name);
            continue;
        }
        // The number keeps the names apart when two formats share an extension.
        const std::string out = folder / ("out" + std::to_string(written) + format.extension);
        const ExportResult result = exportSong(request(song, out, format.format), cancel);
        ASSERT_EQ(result.outcome, ExportResult::Outcome::Written) << result.message;
        const auto back = readBack(out);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->info.channels, 2);
        EXPECT_EQ(back->info.samplerate, exportSampleRate(format.format));
        EXPECT_NEAR(back->seconds(), soundEnds, 0.05);
        EXPECT_NEAR(result.seconds, back->seconds(), 0.05);
        // A silent file of the right length would pass the checks above.
        EXPECT_GT(back->peak(), 0.01f);
        ++written;
    }
    // WAV and FLAC are in every libsndfile.
    EXPECT_GE(written, 3);
}

TEST_F(SongExportTest, SoundEqualsPlaybacksOfflineRenderSampleForSample) {
    // Several channels, programs, chords and velocities, with the drums.
    const std::string song = writeSong("dense.mid", test::denseSong(10, 3.0));
    // 24-bit WAV has no lossy coding and a fine step, so the samples can be compared one by one.
    const std::string out = folder / "dense.wav";
    const ExportResult result = exportSong(request(song, out, AudioFormat::Wav24), cancel);
    ASSERT_EQ(result.outcome, ExportResult::Outcome::Written) << result.message;
    const auto back = readBack(out);
    ASSERT_TRUE(back);
    constexpr double compared = 3.0;
    const std::vector<float> expected = playbackRender(song, compared);
    // The loop indexes the file's samples up to the size of `expected`, so the file must be at
    // least as long.
    ASSERT_GE(back->samples.size(), expected.size());
    // One step of 24-bit sound: what the file's quantization may change.
    constexpr float step = 1.0f / 8388608;
    // Differences are counted and reported once; an expectation for each sample could print 264600
    // failures.
    std::size_t differing = 0;
    float peak = 0;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        // The synthesizer can go beyond full scale, which integer samples cannot hold, so the
        // reference is clipped in the same way.
        const float want = std::clamp(expected[i], -1.0f, 1.0f);
        if (std::fabs(back->samples[i] - want) > step)
            ++differing;
        peak = std::max(peak, std::fabs(want));
    }
    EXPECT_EQ(differing, 0u);
    // Guards against two silent renderings agreeing with each other.
    EXPECT_GT(peak, 0.05f);
}

TEST_F(SongExportTest, ASongThatNeverEndsStopsAtTheLongestAndASoundThatRingsOnAtTheTailsEnd) {
    // An organ note struck and never released, the track ending at 1 s.
    const Bytes organ =
        test::song(0, 96,
                   {test::join({test::ev(0, {0xC0, 19}), test::ev(0, {0x90, 60, 100}),
                                test::ev(192, {0xFF, 0x01, 0x00})})});
    const std::string ringing = writeSong("organ.mid", organ);
    const std::string tailed = folder / "organ.flac";
    const ExportResult result = exportSong(request(ringing, tailed, AudioFormat::Flac), cancel);
    ASSERT_EQ(result.outcome, ExportResult::Outcome::Written);
    // Ending a tail that rings on is not the same as reaching longestSeconds, so the flag stays
    // false. The length is 1 s of song and 5 s of tail.
    EXPECT_FALSE(result.cutAtLongest);
    EXPECT_NEAR(readBack(tailed)->seconds(), 1.0 + 5.0, 0.02);

    // Ten minutes of silence between two notes, cut at two seconds.
    const std::string endless =
        writeSong("long.mid",
                  test::song(0, 96, {test::join({test::note(0, 96), test::note(192 * 600, 96)})}));
    ExportRequest cut = request(endless, folder / "long.wav", AudioFormat::Wav16);
    // Falls in the silence after the first note, which must not be taken for the end of the song:
    // the second note comes 600 s later.
    cut.longestSeconds = 2.0;
    const ExportResult stopped = exportSong(cut, cancel);
    ASSERT_EQ(stopped.outcome, ExportResult::Outcome::Written);
    EXPECT_TRUE(stopped.cutAtLongest);
    // Can be exact, since 2 s are a whole number of frames at any whole sample rate.
    EXPECT_DOUBLE_EQ(readBack(cut.destination)->seconds(), 2.0);
}

TEST_F(SongExportTest, ACancelLeavesNoFileAndTheOldOneWhole) {
    // Twenty seconds leave plenty still to render when the cancel comes after the first.
    const std::string song = writeSong("dense.mid", test::denseSong(4, 20.0));
    const std::string out = folder / "out.flac";
    testing::writeBytes(out, "the old file");
    ExportRequest asked = request(song, out, AudioFormat::Flac);
    // A finished export would replace the old file, so finding it whole shows that a cancelled one
    // never got that far.
    asked.place.old = OldDestination::DeleteForGood;
    bool reported = false;
    const ExportResult result = exportSong(asked, cancel, [&](double rendered, double length) {
        // The length reported is that of the song, 20 s, without the tail.
        EXPECT_NEAR(length, 20.0, 0.1);
        reported = rendered > 0;
        if (rendered > 1.0)
            cancel = true;
    });
    EXPECT_TRUE(reported);
    EXPECT_EQ(result.outcome, ExportResult::Outcome::Cancelled);
    EXPECT_EQ(testing::readBytes(out), "the old file");
    // Sorted because a folder's entries come in no fixed order. The exact list also rules out a
    // temporary file left behind.
    std::vector<std::string> left = testing::entries(folder.path());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"dense.mid", "out.flac"}));
}

TEST_F(SongExportTest, AFullDiskSaysSoAndLeavesNoFileAndTheOldOneWhole) {
    const std::string small = folder / "small";
    // Mounting may be refused where the tests run; the reason then becomes the skip message.
    if (const auto refused = folder.mountTmpfs(small, "size=256k"))
        GTEST_SKIP() << *refused;
    // Five seconds of 16-bit stereo WAV take 860 KiB.
    const std::string song = writeSong("song.mid", test::noteSong(0.0, 4.0, 5.0));
    // The new file comes first, while the small disk is still empty; the second round puts an old
    // file there.
    for (const bool old : {false, true}) {
        SCOPED_TRACE(old ? "over an old file" : "a new file");
        const std::string out = small + "/song.wav";
        if (old)
            testing::writeBytes(out, "the old file");
        ExportRequest asked = request(song, out, AudioFormat::Wav16);
        asked.place.old = OldDestination::DeleteForGood;
        const ExportResult result = exportSong(asked, cancel);
        EXPECT_EQ(result.outcome, ExportResult::Outcome::FileError);
        EXPECT_EQ(result.ioCode, 101);
        EXPECT_EQ(result.message, "Disk full");
        // Lists the whole small disk, so a partly written file under another name would show up
        // too.
        EXPECT_EQ(testing::entries(small),
                  old ? std::vector<std::string>{"song.wav"} : std::vector<std::string>{});
        if (old) {
            EXPECT_EQ(testing::readBytes(out), "the old file");
        }
    }
}

TEST_F(SongExportTest, FailuresBeforeTheSoundLeaveNoFile) {
    const std::string song = writeSong("song.mid", shortSong());
    const std::string text = writeSong("text.mid", Bytes{'n', 'o', 't', ' ', 'a', ' ', 's'});
    const std::string out = folder / "out.flac";
    struct Case {
        const char* what;
        std::string song;
        std::string destination;
        std::vector<std::string> soundFonts;
        ExportResult::Outcome outcome;
        int ioCode;
    };
    // text.mid serves twice, as a song that does not parse and as a SoundFont that does not load.
    // A missing song counts as NotASong with code 0, not as a file error.
    const Case cases[] = {
        {"not a song", text, out, {test::testSoundFont}, ExportResult::Outcome::NotASong, 0},
        {"no song at all",
         folder / "gone.mid",
         out,
         {test::testSoundFont},
         ExportResult::Outcome::NotASong,
         0},
        {"no SoundFont", song, out, {folder / "none.sf2"}, ExportResult::Outcome::NoSoundFont, 0},
        {"a SoundFont that is none", song, out, {text}, ExportResult::Outcome::NoSoundFont, 0},
        {"no such folder",
         song,
         folder / "missing/out.flac",
         {test::testSoundFont},
         ExportResult::Outcome::FileError,
         3},
        {"a folder at the name",
         song,
         folder.path(),
         {test::testSoundFont},
         ExportResult::Outcome::FileError,
         5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ExportRequest asked = request(c.song, c.destination, AudioFormat::Flac);
        asked.soundFonts = c.soundFonts;
        asked.place.old = OldDestination::DeleteForGood;
        const ExportResult result = exportSong(asked, cancel);
        EXPECT_EQ(result.outcome, c.outcome);
        EXPECT_EQ(result.ioCode, c.ioCode);
        // Covers only the destination `out`; the count after the loop, just song.mid and text.mid,
        // covers the cases that write elsewhere.
        EXPECT_FALSE(testing::exists(out));
    }
    EXPECT_EQ(testing::entries(folder.path()).size(), 2u);
}

TEST(AudioFormatTest, TheExtensionChoosesTheFormat) {
    // Case does not matter, and a dot in a folder's name is no extension. A bare ".flac" does
    // count as one, unlike in std::filesystem::path::extension, which finds none there.
    const std::pair<const char*, std::optional<AudioFormat>> cases[] = {
        {"song.wav", AudioFormat::Wav16},     {"/a/b/SONG.WAV", AudioFormat::Wav16},
        {"song.flac", AudioFormat::Flac},     {"song.Ogg", AudioFormat::OggVorbis},
        {"song.oga", AudioFormat::OggVorbis}, {"song.opus", AudioFormat::Opus},
        {"song.mp3", std::nullopt},           {"song", std::nullopt},
        {"folder.flac/song", std::nullopt},   {".flac", AudioFormat::Flac},
    };
    for (const auto& [name, format] : cases)
        EXPECT_EQ(formatFromName(name), format) << name;
}

} // namespace
} // namespace sonvero
