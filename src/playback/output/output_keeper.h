#pragma once

#include "playback/output/audio_output.h"
#include "playback/output/song_renderer.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace sonvero {

// The one owner of the audio output: nothing else opens, resumes, pauses or closes it. The
// output takes what the renderer rendered ahead.
//
// Threads: the sequencer's thread makes every call but isOpen(), which any thread may.
class OutputKeeper {
  public:
    struct Settings {
        // Tried in this order until one opens.
        std::vector<OutputKind> outputs;
        OutputFormat format;
        // The output pauses once nothing sounds and it stayed silent this long.
        std::chrono::milliseconds closeAfter{1000};
    };

    OutputKeeper(Settings settings, SongRenderer& renderer);
    ~OutputKeeper();
    OutputKeeper(const OutputKeeper&) = delete;
    OutputKeeper& operator=(const OutputKeeper&) = delete;

    // Makes the output sound from what `start` sets up (run once, whatever happens, while the
    // output takes nothing): its first period is the first thing heard. False when no output
    // opens.
    bool open(const std::function<void()>& start);
    // Makes the first output's stream ahead of the first open(), paused, when that output is
    // the sound server's and none is made yet; a server that does not answer leaves none.
    void connect();
    // Silences the output at once, the stream kept for the next song unless `dropStream`.
    void close(bool dropStream = false);
    // Now and then while the output is open or a song sounds: pauses the output once silent,
    // and opens it again for `songSounding` when the server went away.
    void check(bool songSounding);

    bool isOpen() const { return open_; }
    std::optional<OutputKind> kind() const { return kind_; }
    // Offline outputs only: renders `frames` frames into `out` now; false for any other.
    bool pull(float* out, int frames);

  private:
    AudioOutput::Render renderFor(OutputKind kind);

    Settings settings_;
    SongRenderer& renderer_;
    std::unique_ptr<AudioOutput> output_;
    std::optional<OutputKind> kind_;
    std::atomic<bool> open_{false};
    // Sound was asked for by the last open() and not ended by a close().
    bool wanted_ = false;
    std::chrono::steady_clock::time_point lastTry_{};
};

} // namespace sonvero
