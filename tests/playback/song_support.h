#pragma once

#include "overlay_drive.h"
#include "playback/fluid_sequencer.h"
#include "playback/sequencer_probe.h"
#include "support/song_writer.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace sonvero::test {

inline constexpr const char* testSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";
inline constexpr int sampleRate = 44100;
// fluid_synth_write_s16 dithers: a silent synthesizer still gives samples of ±1 or ±2.
inline constexpr int silentPeak = 4;
// A piano note of velocity 100 peaks near 800 with this SoundFont.
inline constexpr int soundPeak = 100;

inline FluidOptions offlineOptions() {
    return FluidOptions::offline(testSoundFont);
}

// One format-0 song at 96 ticks a quarter note and 120 beats a minute (192 ticks a second):
// a piano note of `pitch` from `startSeconds`, held `holdSeconds`, the track ending at
// `endSeconds`.
inline std::vector<std::uint8_t> noteSong(double startSeconds, double holdSeconds,
                                          double endSeconds, std::uint8_t pitch = 60) {
    const auto ticks = [](double seconds) { return static_cast<std::uint32_t>(seconds * 192); };
    const std::uint32_t on = ticks(startSeconds);
    const std::uint32_t off = on + ticks(holdSeconds);
    Bytes track =
        join({ev(0, {0xC0, 0x00}), ev(on, {0x90, pitch, 100}), ev(off - on, {0x80, pitch, 0}),
              ev(std::max(ticks(endSeconds), off) - off, {0xFF, 0x2F, 0x00})});
    return song(0, 96, {track}, false);
}

inline void writeFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& data) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(data.data()),
               static_cast<std::streamsize>(data.size()));
}

inline std::vector<std::uint8_t> readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The largest |sample| of the next `seconds` of offline output, rendered in small blocks as
// a sound card would pull them.
inline int renderPeak(FluidSequencer& sequencer, double seconds) {
    std::int16_t block[2 * 64];
    int peak = 0;
    for (int done = 0; done < static_cast<int>(seconds * sampleRate); done += 64) {
        SequencerProbe(sequencer).render(64, block);
        for (std::int16_t sample : block)
            peak = std::max(peak, std::abs(static_cast<int>(sample)));
    }
    return peak;
}

// Everything the process writes on stdout and stderr while it lives, at the descriptor level
// (FluidSynth and libc write there directly).
class OutputCapture {
  public:
    OutputCapture() {
        std::fflush(stdout);
        std::fflush(stderr);
        file_ = std::tmpfile();
        for (int fd : {1, 2}) {
            saved_[fd - 1] = ::dup(fd);
            ::dup2(::fileno(file_), fd);
        }
    }
    ~OutputCapture() {
        restore();
        if (file_ != nullptr)
            std::fclose(file_);
    }
    OutputCapture(const OutputCapture&) = delete;
    OutputCapture& operator=(const OutputCapture&) = delete;

    // Puts the terminal back and returns what was written meanwhile.
    std::string text() {
        restore();
        std::string text;
        std::rewind(file_);
        for (int c; (c = std::fgetc(file_)) != EOF;)
            text.push_back(static_cast<char>(c));
        return text;
    }

  private:
    void restore() {
        if (saved_[0] < 0)
            return;
        std::fflush(stdout);
        std::fflush(stderr);
        for (int fd : {1, 2}) {
            ::dup2(saved_[fd - 1], fd);
            ::close(saved_[fd - 1]);
            saved_[fd - 1] = -1;
        }
    }

    std::FILE* file_ = nullptr;
    int saved_[2] = {-1, -1};
};

// Skips the test when the small SoundFont the tests render with is missing.
#define SKIP_WITHOUT_SOUNDFONT()                                                                   \
    do {                                                                                           \
        if (!std::filesystem::exists(::sonvero::test::testSoundFont))                              \
            GTEST_SKIP() << ::sonvero::test::testSoundFont << " is not installed";                 \
    } while (false)

// The files of one folder of the playback corpus, in name order.
inline std::vector<std::filesystem::path> corpusFiles(const std::string& folder) {
    std::vector<std::filesystem::path> files;
    for (const auto& entry : std::filesystem::directory_iterator(
             std::filesystem::path(SONVERO_PLAYBACK_CORPUS) / folder))
        files.push_back(entry.path());
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace sonvero::test
