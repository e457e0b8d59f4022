/*
 * Provides the outputs that need no sound server and maps each output kind to its factory. One
 * lets FluidSynth's ALSA driver call back for sound, pulls interleaved frames from the renderer
 * and mixes them into the driver's separate channels; it holds the device from a resume to the
 * next pause. The other renders inside the caller's own pull, or refuses the pull when it has no
 * renderer. A factory whose output cannot open returns null, so a caller can go on to another
 * kind.
 */
#include "playback/output/audio_output.h"
#include "playback/synth/fluid_library.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <mutex>
#include <vector>

namespace sonvero {

namespace {

void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// FluidSynth's ALSA driver: it starts after one short period yet keeps several queued, and a
// close drops what is queued.
class FluidDriverOutput final : public AudioOutput {
  public:
    FluidDriverOutput(const FluidLibrary& fluid, const OutputFormat& format, Render render)
        : fluid_(fluid), render_(std::move(render)) {
        // Sized once: the driver's thread allocates nothing.
        buffer_.resize(2 * static_cast<std::size_t>(format.periodFrames));
        settings_ = fluid_.new_fluid_settings();
        if (settings_ == nullptr)
            return;
        fluid_.fluid_settings_setstr(settings_, "audio.driver", "alsa");
        fluid_.fluid_settings_setstr(settings_, "audio.alsa.device", format.alsaDevice.c_str());
        fluid_.fluid_settings_setnum(settings_, "synth.sample-rate", format.rate);
        fluid_.fluid_settings_setint(settings_, "audio.period-size", format.periodFrames);
        fluid_.fluid_settings_setint(settings_, "audio.periods", format.periods);
        fluid_.fluid_settings_setint(settings_, "audio.realtime-prio", format.realtime ? 60 : 0);
    }
    ~FluidDriverOutput() override {
        // The driver goes before the settings it was made from, and its thread must have stopped
        // before the buffer and renderer are destroyed.
        pause();
        if (settings_ != nullptr)
            fluid_.delete_fluid_settings(settings_);
    }
    FluidDriverOutput(const FluidDriverOutput&) = delete;
    FluidDriverOutput& operator=(const FluidDriverOutput&) = delete;

    // Opens the device once to learn whether there is one.
    bool usable() {
        // The empty function is skipped by resume(), so the probe only opens the device.
        if (settings_ == nullptr || !resume({}))
            return false;
        pause();
        return true;
    }

    bool resume(const std::function<void()>& start) override {
        // After a pause no driver exists yet, so `start` runs before any callback can reach the
        // renderer.
        if (start)
            start();
        if (driver_ == nullptr && settings_ != nullptr) {
            snd_lib_error_set_handler(discardAlsaError);
            // The driver keeps `this` for its callbacks, so the object must stay at one address
            // while the driver lives.
            driver_ = fluid_.new_fluid_audio_driver2(settings_, &FluidDriverOutput::pullFrom, this);
        }
        return driver_ != nullptr;
    }

    void pause() override {
        if (driver_ != nullptr)
            fluid_.delete_fluid_audio_driver(driver_);
        // Cleared so that a second pause, or the destructor after one, deletes nothing and the
        // next resume makes a new driver.
        driver_ = nullptr;
    }

    bool alive() override { return settings_ != nullptr; }

  private:
    // FluidSynth hands separate, zeroed channels; the renderer fills interleaved ones. What is
    // not rendered yet stays silent.
    static int pullFrom(void* self, int len, int, float*[], int nout, float* out[]) {
        auto* output = static_cast<FluidDriverOutput*>(self);
        auto& buffer = output->buffer_;
        // Two floats make a frame: 2048 floats hold 1024 frames.
        const int room = static_cast<int>(buffer.size() / 2);
        // A request larger than the buffer is met in pieces: with room for 1024, a `len` of 2500
        // is asked for as 1024, 1024 and 452 if each is filled.
        for (int done = 0; done < len;) {
            Placement placement; // what ALSA holds is a period or two: it plays out
            const int given = output->render_(buffer.data(), std::min(room, len - done), placement);
            if (given <= 0)
                break;
            // Even channels take the left sample and odd ones the right: frame 3 of channel 1
            // comes from buffer[7].
            for (int channel = 0; channel < nout; ++channel)
                for (int i = 0; i < given; ++i)
                    out[channel][done + i] +=
                        buffer[2 * static_cast<std::size_t>(i) + (channel % 2)];
            done += given;
        }
        // Running short still counts as success, so the driver plays the silence.
        return FLUID_OK;
    }

    const FluidLibrary& fluid_;
    Render render_;
    fluid_settings_t* settings_ = nullptr;
    fluid_audio_driver_t* driver_ = nullptr;
    std::vector<float> buffer_;
};

// Renders only when pulled; without a renderer, never (the null output).
class PulledOutput final : public AudioOutput {
  public:
    explicit PulledOutput(Render render) : render_(std::move(render)) {}
    bool resume(const std::function<void()>& start) override {
        if (start)
            start();
        return true;
    }
    void pause() override {}
    bool alive() override { return true; }
    bool pull(float* out, int frames) override {
        if (!render_)
            return false;
        // Nothing is queued between pulls, so the placement is not read afterwards.
        Placement placement;
        render_(out, frames, placement);
        return true;
    }

  private:
    Render render_;
};

} // namespace

std::unique_ptr<AudioOutput> makeFluidDriverOutput(const OutputFormat& format,
                                                   AudioOutput::Render render) {
    const FluidLibrary* fluid = fluidLibrary();
    if (fluid == nullptr)
        return nullptr;
    auto output = std::make_unique<FluidDriverOutput>(*fluid, format, std::move(render));
    // Probing here makes a missing device show up as null now, not at the first resume.
    if (!output->usable())
        return nullptr;
    return output;
}

std::unique_ptr<AudioOutput> makeOfflineOutput(AudioOutput::Render render) {
    return std::make_unique<PulledOutput>(std::move(render));
}

std::unique_ptr<AudioOutput> makeNullOutput() {
    // A null renderer becomes an empty function, which makes pull() return false.
    return std::make_unique<PulledOutput>(nullptr);
}

std::unique_ptr<AudioOutput> makeOutput(OutputKind kind, const OutputFormat& format,
                                        AudioOutput::Render render) {
    switch (kind) {
    case OutputKind::Server:
        return makePulseOutput(format, std::move(render));
    case OutputKind::FluidDriver:
        return makeFluidDriverOutput(format, std::move(render));
    case OutputKind::Offline:
        return makeOfflineOutput(std::move(render));
    case OutputKind::Null:
        return makeNullOutput();
    }
    // Reached only by a value outside the enumerators.
    return nullptr;
}

} // namespace sonvero
