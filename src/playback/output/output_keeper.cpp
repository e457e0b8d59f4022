#include "playback/output/output_keeper.h"

namespace sonvero {

namespace {

using Clock = std::chrono::steady_clock;

// Without a take for this long, an open output stream is taken for dead (server gone).
constexpr auto deadOutputAfter = std::chrono::milliseconds(1500);
constexpr auto outputRetry = std::chrono::seconds(1);

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

bool realTime(OutputKind kind) {
    return kind == OutputKind::Server || kind == OutputKind::FluidDriver;
}

} // namespace

OutputKeeper::OutputKeeper(Settings settings, SongRenderer& renderer)
    : settings_(std::move(settings)), renderer_(renderer) {}

OutputKeeper::~OutputKeeper() {
    close(true);
}

bool OutputKeeper::open(const std::function<void()>& start) {
    wanted_ = true;
    bool started = false;
    const auto startOnce = [&] {
        if (!started && start)
            start();
        started = true;
    };
    if (open_) {
        startOnce();
        return true;
    }
    lastTry_ = Clock::now();
    renderer_.resetClocks();
    // The stream is paused: the renderer's first block is rendered where it cannot be taken.
    const auto begin = [&](OutputKind kind) {
        return [&, kind] {
            startOnce();
            renderer_.restart(realTime(kind), output_.get());
        };
    };
    // The server went away (a new stream finds it again), or what opened was a fallback: the
    // first choices get another chance at each song.
    if (output_ != nullptr && (!output_->alive() || kind_ != settings_.outputs.front()))
        output_.reset();
    if (output_ != nullptr && output_->resume(begin(*kind_))) {
        open_ = true;
        return true;
    }
    output_.reset();
    for (const OutputKind kind : settings_.outputs) {
        output_ = makeOutput(kind, settings_.format, renderFor(kind));
        kind_ = kind;
        if (output_ != nullptr && output_->resume(begin(kind))) {
            open_ = true;
            return true;
        }
        output_.reset();
    }
    startOnce();
    return false;
}

void OutputKeeper::connect() {
    if (output_ != nullptr || settings_.outputs.empty() ||
        settings_.outputs.front() != OutputKind::Server)
        return;
    output_ = makeOutput(OutputKind::Server, settings_.format, renderFor(OutputKind::Server));
    if (output_ != nullptr)
        kind_ = OutputKind::Server;
}

AudioOutput::Render OutputKeeper::renderFor(OutputKind kind) {
    return [this, kind](float* out, int frames, AudioOutput::Placement& placement) {
        return realTime(kind) ? renderer_.take(out, frames, placement)
                              : renderer_.renderNow(out, frames);
    };
}

void OutputKeeper::close(bool dropStream) {
    wanted_ = false;
    renderer_.stop();
    if (output_ != nullptr && open_)
        output_->pause();
    if (dropStream)
        output_.reset();
    open_ = false;
}

void OutputKeeper::check(bool songSounding) {
    if (!kind_ || !realTime(*kind_))
        return;
    if (!open_) {
        // The song sounding lost its stream: try again now and then.
        if (wanted_ && songSounding && Clock::now() - lastTry_ > outputRetry)
            open({});
        return;
    }
    const std::int64_t now = nowNs();
    // A stream that takes no more, or that the server closed: the server went away or hangs.
    if (now - renderer_.lastTakeNs() > std::chrono::nanoseconds(deadOutputAfter).count() ||
        (output_ != nullptr && !output_->alive())) {
        const bool again = songSounding;
        close(true);
        wanted_ = again;
        if (again)
            open({});
        return;
    }
    const auto quietFor = std::chrono::nanoseconds(now - renderer_.lastSoundNs());
    if (quietFor < settings_.closeAfter || songSounding)
        return;
    const auto synth = renderer_.synth();
    if (synth != nullptr && synth->activeVoices() > 0)
        return;
    close();
}

bool OutputKeeper::pull(float* out, int frames) {
    return output_ != nullptr && output_->pull(out, frames);
}

} // namespace sonvero
