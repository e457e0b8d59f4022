#include "playback/song/midi_file.h"
#include "playback/song/scheduler.h"
#include "playback/song/song_file.h"
#include "playback/synth/synthesizer.h"
#include "song_support.h"
#include "support/song_writer.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>

namespace sonvero {
namespace {

namespace fs = std::filesystem;

// Half a second of each of many instruments, each on a channel of its own, with drums: every
// program but the piano is first selected after the SoundFont has changed.
test::Bytes manyInstrumentsSong() {
    test::Bytes track;
    const std::uint8_t programs[] = {40, 56, 73, 24, 19, 65, 11, 33, 104, 81};
    std::uint8_t channel = 0;
    for (const std::uint8_t program : programs) {
        channel = static_cast<std::uint8_t>(channel == 8 ? 10 : channel + 1);
        test::append(track, test::ev(0, {static_cast<std::uint8_t>(0xC0 | channel), program}));
        test::append(track, test::note(0, 480, channel, 60));
    }
    // A drum kit other than the standard one, on the drum channel.
    test::append(track, test::ev(0, {0xC9, 25}));
    test::append(track, test::note(0, 480, 9, 38));
    return test::song(0, 480, {track});
}

float peakOf(const std::vector<float>& block) {
    float peak = 0;
    for (const float sample : block)
        peak = std::max(peak, std::abs(sample));
    return peak;
}

// Plays `song` whole through `synth` offline; the loudest sample.
float playWhole(Synthesizer& synth, const fs::path& song) {
    const auto file = SongFile::open(song.string());
    std::optional<SongLayout> layout;
    EXPECT_TRUE(guardedRead(*file, [&] { layout = readLayout(file->bytes()); }));
    Scheduler scheduler(file, std::move(*layout), test::sampleRate);
    std::vector<float> block(2 * 512);
    float peak = 0;
    for (int blocks = 0; !scheduler.finished() && blocks < 2000; ++blocks) {
        scheduler.fill(synth, block.data(), 512);
        peak = std::max(peak, peakOf(block));
    }
    EXPECT_TRUE(scheduler.finished());
    return peak;
}

struct Change {
    const char* name;
    std::function<void(const fs::path& font, const fs::path& folder, pid_t drive)> apply;
    bool changed;
    bool soundGoesOn;     // still read from the file held since the load
    bool onDrive = false; // the SoundFont on a FUSE drive of its own, `drive` its daemon
};

// A SoundFont in use changed under the program, then a song with other instruments: nothing
// crashes, the change is told once, and where the loaded file can still be read whole, it is.
TEST(SoundFontChange, AChangedSoundFontNeverCrashesAndIsToldOnce) {
    SKIP_WITHOUT_SOUNDFONT();
    const Change changes[] = {
        {"unchanged", [](const fs::path&, const fs::path&, pid_t) {}, false, true},
        {"cut to 0 bytes",
         [](const fs::path& font, const fs::path&, pid_t) { fs::resize_file(font, 0); }, true,
         false},
        {"cut short",
         [](const fs::path& font, const fs::path&, pid_t) {
             fs::resize_file(font, fs::file_size(font) / 2);
         },
         true, false},
        {"rewritten in place",
         [](const fs::path& font, const fs::path&, pid_t) {
             std::fstream out(font, std::ios::in | std::ios::out | std::ios::binary);
             out.seekp(static_cast<std::streamoff>(fs::file_size(font) / 3));
             const std::vector<char> zeros(1 << 20, 0);
             out.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
         },
         true, false},
        {"removed", [](const fs::path& font, const fs::path&, pid_t) { fs::remove(font); }, true,
         true},
        {"replaced by another file",
         [](const fs::path& font, const fs::path& folder, pid_t) {
             test::writeFile(folder / "other", test::Bytes(4096, 7));
             fs::rename(folder / "other", font);
         },
         true, true},
        {"its drive gone",
         [](const fs::path&, const fs::path&, pid_t drive) {
             ::kill(drive, SIGKILL);
             ::waitpid(drive, nullptr, 0);
         },
         true, false, true},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.name);
        test::TempFolder folder;
        fs::path font = folder / "font.sf2";
        fs::copy_file(test::testSoundFont, font);
        pid_t drive = -1;
        if (change.onDrive) {
            fs::create_directories(folder / "lower");
            fs::rename(font, folder / "lower/font.sf2");
            drive = test::mountOverlayDrive(folder / "lower", folder / "drive", "font.sf2");
            if (drive < 0) {
                std::cout << "skipped: no FUSE drive can be mounted here\n";
                continue;
            }
            font = folder / "drive/font.sf2";
        }
        const fs::path song = folder / "song.mid";
        test::writeFile(song, manyInstrumentsSong());
        std::atomic<int> told{0};
        Synthesizer::Settings settings;
        settings.soundFontChanged = [&told] { ++told; };
        const auto synth = Synthesizer::load({font.string()}, settings);
        ASSERT_NE(synth, nullptr);
        // The piano, loaded at its first note, sounds before the change.
        test::writeFile(folder / "piano.mid", test::noteSong(0, 0.3, 0.4));
        EXPECT_GT(playWhole(*synth, folder / "piano.mid"), 0.01f);

        change.apply(font, folder.path(), drive);
        const float peak = playWhole(*synth, song);
        // Played twice: the second time finds every preset already tried.
        playWhole(*synth, song);
        EXPECT_EQ(synth->soundFontChanged(), change.changed);
        EXPECT_EQ(synth->recheckSoundFont(), change.changed);
        EXPECT_EQ(told, change.changed ? 1 : 0);
        if (change.soundGoesOn) {
            EXPECT_GT(peak, 0.01f);
        }
        if (change.onDrive)
            std::system(("umount -l '" + (folder / "drive") + "' 2>/dev/null").c_str());
    }
}

} // namespace
} // namespace sonvero
