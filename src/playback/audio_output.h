#pragma once

#include <functional>
#include <memory>

namespace sonvero {

// How the sequencer's sound reaches the desktop: 32-bit float stereo frames.
struct OutputFormat {
    int rate = 44100;
    // Frames asked for at a time, and how many such periods the server keeps queued.
    int periodFrames = 1024;
    int periods = 12;
    // Asks for a real-time thread for the rendering (refused quietly where the system does not
    // allow it).
    bool realtime = true;
};

// A stream to the desktop's sound server that stays connected between songs and is paused while
// nothing sounds: a new stream costs the server a set-up (tens of milliseconds, more under load,
// on PipeWire), a paused one only a wake-up.
class AudioOutput {
  public:
    // Fills `frames` interleaved stereo frames; called on the output's own thread.
    using Render = std::function<void(float* out, int frames)>;

    virtual ~AudioOutput() = default;
    // Drops what is queued, runs `start` while no rendering can happen, then plays what the
    // renderer gives from then on; false when the stream is gone (make a new one).
    virtual bool resume(const std::function<void()>& start) = 0;
    // Drops what is queued and pauses; the stream stays connected.
    virtual void pause() = 0;
    // False once the server closed the stream or went away.
    virtual bool alive() = 0;
};

// A stream on the PulseAudio protocol, which PulseAudio and PipeWire's pipewire-pulse serve,
// named after the program; null when no such server answers.
std::unique_ptr<AudioOutput> makePulseOutput(const OutputFormat& format,
                                             AudioOutput::Render render);

} // namespace sonvero
