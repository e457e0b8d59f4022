#pragma once

#include <functional>
#include <memory>
#include <string>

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
    // The ALSA device FluidSynth's own driver opens.
    std::string alsaDevice = "default";
};

// A stream to the desktop's sound server that stays connected between songs and is paused while
// nothing sounds: a new stream costs the server a set-up (tens of milliseconds, more under load,
// on PipeWire), a paused one only a wake-up.
class AudioOutput {
  public:
    // Where the frames a Render gives go: after what the output holds, or in its place (a
    // seek's new place) once `keepFrames` more of it have sounded.
    struct Placement {
        bool replacesQueued = false;
        int keepFrames = 0;
    };
    // Hands over up to `frames` interleaved stereo frames of what is rendered and returns how
    // many it had; called on the output's own thread, never blocks. Offline outputs always get
    // `frames`, rendered then. An output that cannot drop what it holds ignores the placement.
    using Render = std::function<int(float* out, int frames, Placement& placement)>;

    virtual ~AudioOutput() = default;
    // Drops what is queued, runs `start` while no rendering can happen, then plays what the
    // renderer gives from then on; false when the stream is gone (make a new one).
    virtual bool resume(const std::function<void()>& start) = 0;
    // Drops what is queued and pauses; the stream stays connected.
    virtual void pause() = 0;
    // False once the server closed the stream or went away.
    virtual bool alive() = 0;
    // More is rendered: an output that waits for it takes it now. Any thread; never blocks.
    virtual void wake() {}
    // The offline output only: renders `frames` frames into `out` now, as a sound card would
    // pull them; false for outputs that pull on their own.
    virtual bool pull(float* out, int frames) {
        (void)out;
        (void)frames;
        return false;
    }
};

// The outputs there are, tried in the order a list of them gives until one opens.
enum class OutputKind {
    // A stream to the desktop's sound server (PulseAudio, or PipeWire's pipewire-pulse).
    Server,
    // FluidSynth's own driver on ALSA's default device, where no server answers; made anew at
    // each resume and closed at each pause, as ALSA devices are not shared while held.
    FluidDriver,
    // Renders only when pulled: tests, benchmarks and writing songs to files.
    Offline,
    // Sounds nothing and renders nothing; always opens.
    Null,
};

// A stream on the PulseAudio protocol, which PulseAudio and PipeWire's pipewire-pulse serve,
// named after the program; null when no such server answers.
std::unique_ptr<AudioOutput> makePulseOutput(const OutputFormat& format,
                                             AudioOutput::Render render);
// Null when FluidSynth or its ALSA driver cannot open.
std::unique_ptr<AudioOutput> makeFluidDriverOutput(const OutputFormat& format,
                                                   AudioOutput::Render render);
std::unique_ptr<AudioOutput> makeOfflineOutput(AudioOutput::Render render);
std::unique_ptr<AudioOutput> makeNullOutput();
// The output of `kind`, or null when it does not open.
std::unique_ptr<AudioOutput> makeOutput(OutputKind kind, const OutputFormat& format,
                                        AudioOutput::Render render);

} // namespace sonvero
