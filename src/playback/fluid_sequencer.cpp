#include "playback/fluid_sequencer.h"

#include "playback/sequencer_probe.h"

#include "playback/output/output_keeper.h"
#include "playback/output/song_renderer.h"
#include "playback/song/song_file.h"
#include "playback/synth/preset_keeper.h"
#include "playback/synth/soundfont_loader.h"

#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sonvero {

namespace {

constexpr auto shutdownWait = std::chrono::milliseconds(500);
// How often the sequencer's thread looks at an open output, to pause it once silent.
constexpr auto outputLook = std::chrono::milliseconds(100);
// The piano and drum kit, when still to be pinned, wait this long for a Play announced by
// prepareOutput, then this long after a song starts: their loads hold FluidSynth's lock, which
// the song's first blocks need, while the stream has little queued yet.
constexpr auto defaultsWaitForPlay = std::chrono::milliseconds(2000);
constexpr auto defaultsAfterStart = std::chrono::milliseconds(500);

// A report the sequencer's owner sets from its thread and the sequencer's thread makes: its
// mutex is held while it runs, so that once replaced, the old one has ended.
template <typename... Args> class Report {
  public:
    void set(std::function<void(Args...)> report) {
        std::lock_guard lock(mutex_);
        report_ = std::move(report);
    }
    void operator()(const Args&... args) {
        std::lock_guard lock(mutex_);
        if (report_)
            report_(args...);
    }

  private:
    std::mutex mutex_;
    std::function<void(Args...)> report_;
};

// A device on the sequencer's thread: its song's scheduler, once the file has been mapped.
struct Song {
    std::shared_ptr<DeviceControl> control;
    std::unique_ptr<Scheduler> scheduler;
    bool started = false;
    // Play came before a synthesizer was ready: it starts once one is.
    bool waitingForSynth = false;
    // Played, and its end not reported yet.
    bool endAwaited = false;
};

} // namespace

// The façade: the caller's thread queues work for the sequencer's thread, which alone changes
// what sounds (through the renderer) and alone drives the output (through its keeper).
struct FluidSequencer::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(FluidOptions opts);

    // The caller's thread: queues `work` for the sequencer's thread, starting it when needed.
    void post(std::function<void()> work);
    void startThreads();
    void run();
    void waitIdle();

    // The sequencer's thread only.
    void adoptStandby();
    // The synthesizer sounding saw its SoundFont changed on its drive: said once, loaded anew.
    void soundFontChanged();
    void openSong(std::uint32_t id, const std::string& path,
                  const std::shared_ptr<DeviceControl>& control);
    void playSong(std::uint32_t id);
    void startSong(Song& song);
    void closeSong(std::uint32_t id);
    void seekSong(std::uint32_t id, double seconds);
    void pauseSong(std::uint32_t id, bool pause);
    void shapeSong(std::uint32_t id, const SongShaping& shaping);
    bool songSounding();
    // Reports the played songs that have nothing left to play.
    void reportEnds();

    FluidOptions options;

    // The queue, shared by the caller's thread and the sequencer's thread.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    bool threadStarted = false;
    bool working = false;
    bool quitting = false;
    bool finished = false;
    std::thread thread;

    std::shared_ptr<SoundFontLoader> loader;
    Report<const std::string&> changeReport;
    Report<std::uint32_t> endReport;
    // The sequencer's thread's: the synthesizer whose change was said already.
    std::weak_ptr<Synthesizer> changeSaid;
    std::shared_ptr<PresetKeeper> keeper;
    SongRenderer renderer;

    // The caller's view of the devices.
    std::map<std::uint32_t, std::shared_ptr<DeviceControl>> devices;
    std::uint32_t lastId = 0;

    // The sequencer's thread's: the songs opened, the one sounding, the output.
    std::map<std::uint32_t, Song> songs;
    Song* sounding = nullptr;
    OutputKeeper output;
};

FluidSequencer::Impl::Impl(FluidOptions opts)
    : options(std::move(opts)),
      renderer({options.sampleRate, options.periodSize, 4, options.realtime}),
      output({options.outputs,
              {static_cast<int>(options.sampleRate), options.periodSize, options.periods,
               options.realtime, options.alsaDevice},
              std::chrono::milliseconds(options.closeOutputAfterMs)},
             renderer) {}

void FluidSequencer::Impl::startThreads() {
    // Called with queueMutex held.
    if (threadStarted)
        return;
    threadStarted = true;
    const std::weak_ptr<Impl> weak = weak_from_this();
    loader = std::make_shared<SoundFontLoader>(
        SoundFontLoader::Settings{options.soundFont,
                                  options.soundFontFolder,
                                  {options.sampleRate, options.dynamicSampleLoading}},
        [weak] {
            if (const auto self = weak.lock())
                self->post([impl = self.get()] { impl->adoptStandby(); });
        },
        [weak] {
            if (const auto self = weak.lock())
                self->post([impl = self.get()] { impl->soundFontChanged(); });
        });
    keeper = std::make_shared<PresetKeeper>(
        options.keptSongs,
        [weak]() -> std::shared_ptr<Synthesizer> {
            const auto self = weak.lock();
            return self != nullptr ? self->renderer.synth() : nullptr;
        },
        [weak] {
            const auto self = weak.lock();
            return self != nullptr && self->loader->state() == SoundFontLoader::State::Ready;
        });
    thread = std::thread([self = shared_from_this()] { self->run(); });
    keeper->startThread();
}

void FluidSequencer::Impl::post(std::function<void()> work) {
    std::lock_guard lock(queueMutex);
    startThreads();
    queue.push_back(std::move(work));
    queueChanged.notify_all();
}

void FluidSequencer::Impl::run() {
    std::unique_lock lock(queueMutex);
    for (;;) {
        if (queue.empty()) {
            if (quitting)
                break;
            working = false;
            queueChanged.notify_all();
            if (output.isOpen() || songSounding())
                queueChanged.wait_for(lock, outputLook);
            else
                queueChanged.wait(lock);
            if (queue.empty()) {
                lock.unlock();
                output.check(songSounding());
                reportEnds();
                lock.lock();
                continue;
            }
        }
        working = true;
        auto work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        work();
        output.check(songSounding());
        reportEnds();
        lock.lock();
    }
    lock.unlock();
    output.close(true);
    renderer.change([](RenderState& state) {
        state.scheduler = nullptr;
        state.control.reset();
    });
    sounding = nullptr;
    songs.clear();
    lock.lock();
    working = false;
    finished = true;
    queueChanged.notify_all();
}

void FluidSequencer::Impl::waitIdle() {
    {
        std::lock_guard lock(queueMutex);
        if (!threadStarted)
            return;
    }
    // The loads first: a finished load queues its adoption before it stops counting.
    for (;;) {
        loader->waitLoads(std::chrono::hours(24));
        std::unique_lock lock(queueMutex);
        queueChanged.wait(lock, [this] { return queue.empty() && !working; });
        lock.unlock();
        if (!loader->loading() && keeper->idle())
            return;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

bool FluidSequencer::Impl::songSounding() {
    return sounding != nullptr && sounding->control->playing && !sounding->control->closed &&
           !sounding->control->paused;
}

void FluidSequencer::Impl::reportEnds() {
    for (auto& [id, song] : songs) {
        if (!song.endAwaited || song.control->playing || song.control->closed)
            continue;
        song.endAwaited = false;
        endReport(id);
    }
}

void FluidSequencer::Impl::soundFontChanged() {
    const std::shared_ptr<Synthesizer> current = renderer.synth();
    if (current == nullptr || !current->soundFontChanged() || changeSaid.lock() == current)
        return;
    changeSaid = current;
    changeReport(current->soundFont());
    loader->reload();
}

void FluidSequencer::Impl::adoptStandby() {
    const bool ready = loader->state() == SoundFontLoader::State::Ready;
    const std::shared_ptr<Synthesizer> current = renderer.synth();
    // A synthesizer whose SoundFont changed sounds no more: its successor takes over at once.
    const bool stale = current != nullptr && current->soundFontChanged();
    if (!songs.empty() && ready && !stale)
        return; // they play on the old synthesizer; the last close swaps
    std::shared_ptr<Synthesizer> next = loader->takeStandby();
    if (next == nullptr)
        return;
    std::shared_ptr<Synthesizer> old;
    renderer.change([&](RenderState& state) {
        old = std::exchange(state.synth, next);
        // The song sounding goes on where it is, its channels set up again on the new one.
        if (state.scheduler != nullptr && old != nullptr) {
            state.scheduler->beginSeek(state.scheduler->seconds());
            state.replaceQueued = false; // what is queued leads up to there: it plays out
        }
    });
    renderer.seekBegun();
    loader->adopted(next->soundFont());
    if (old != nullptr) {
        old.reset();
        // The old samples were many small blocks: hand the freed pages back, not keep them.
        ::malloc_trim(0);
    }
    for (auto& [id, song] : songs)
        if (std::exchange(song.waitingForSynth, false) && !song.control->closed)
            startSong(song);
    keeper->synthChanged(); // the kept songs' presets are pinned on it
}

void FluidSequencer::Impl::openSong(std::uint32_t id, const std::string& path,
                                    const std::shared_ptr<DeviceControl>& control) {
    adoptStandby();
    if (control->closed)
        return;
    Song song{control, nullptr, false, false, false};
    // Nothing is read ahead but the header and where the tracks start.
    if (const auto file = SongFile::open(path)) {
        std::optional<SongLayout> layout;
        if (guardedRead(*file, [&] { layout = readLayout(file->bytes()); }) && layout)
            song.scheduler = std::make_unique<Scheduler>(file, std::move(*layout),
                                                         options.sampleRate, options.thinning);
    }
    songs.emplace(id, std::move(song));
}

void FluidSequencer::Impl::startSong(Song& song) {
    // Set up where the output takes nothing: what it plays first is the song's start, not
    // silence rendered before it.
    output.open([&] {
        renderer.change([&](RenderState& state) {
            if (song.started || sounding != nullptr)
                state.synth->silence();
            if (song.started)
                song.scheduler->seek(0); // played before: from the first tick again
            song.started = true;
            state.scheduler = song.scheduler.get();
            state.control = song.control;
            song.control->seconds = song.scheduler->seconds(); // a cued song may have been moved
            song.control->paused = false;
            song.control->playing = !song.scheduler->finished();
            song.endAwaited = true;
        });
        sounding = &song;
    });
    keeper->holdDefaults(defaultsAfterStart);
}

void FluidSequencer::Impl::playSong(std::uint32_t id) {
    const auto found = songs.find(id);
    if (found == songs.end())
        return;
    Song& song = found->second;
    song.endAwaited = true;
    if (song.control->closed || !song.scheduler) {
        song.control->playing = false; // nothing of it can play
        return;
    }
    if (renderer.synth() == nullptr) {
        song.waitingForSynth = true;
        return;
    }
    startSong(song);
}

void FluidSequencer::Impl::closeSong(std::uint32_t id) {
    const auto found = songs.find(id);
    if (found == songs.end())
        return;
    if (sounding == &found->second) {
        renderer.change([](RenderState& state) {
            state.scheduler = nullptr;
            state.control.reset();
            state.synth->silence();
        });
        sounding = nullptr;
    }
    found->second.control->playing = false;
    songs.erase(found); // unmaps its file: whatever the song's size, only its page tables
    // What the stream still holds of the song goes with it: the next Play starts afresh.
    if (!songSounding())
        output.close();
    adoptStandby();
}

void FluidSequencer::Impl::seekSong(std::uint32_t id, double seconds) {
    const auto found = songs.find(id);
    if (found == songs.end() || !found->second.scheduler)
        return;
    Song& song = found->second;
    if (sounding != &song) {
        // Nothing renders it: read through here.
        song.scheduler->seek(seconds);
        song.control->seconds = song.scheduler->seconds();
        song.control->playing = song.started && !song.scheduler->finished();
        song.endAwaited = song.started;
        return;
    }
    // The render thread reads it between blocks and goes on from there once read through; the
    // sound meanwhile goes on where it was.
    renderer.change([&](RenderState& state) {
        song.scheduler->beginSeek(seconds);
        state.replaceQueued = true;
        song.control->seconds = song.scheduler->seekTarget();
        song.control->playing = song.started;
        song.endAwaited = song.started;
    });
    renderer.seekBegun();
}

void FluidSequencer::Impl::shapeSong(std::uint32_t id, const SongShaping& shaping) {
    const auto found = songs.find(id);
    if (found == songs.end() || !found->second.scheduler)
        return;
    Scheduler& scheduler = *found->second.scheduler;
    // Between two blocks: the next one rendered is the first shaped so.
    renderer.change([&](RenderState&) { scheduler.setShaping(shaping); });
}

void FluidSequencer::Impl::pauseSong(std::uint32_t id, bool pause) {
    const auto found = songs.find(id);
    if (found == songs.end() || !found->second.started)
        return;
    Song& song = found->second;
    if (pause) {
        renderer.change([&](RenderState& state) {
            song.control->paused = true;
            if (sounding == &song)
                state.synth->cutNotes();
        });
        if (!songSounding())
            output.close(); // what it holds of the song goes; it was cut anyway
        return;
    }
    output.open([&] {
        renderer.change([&](RenderState& state) {
            if (sounding != &song) {
                state.synth->silence();
                state.scheduler = song.scheduler.get();
                state.control = song.control;
            }
            song.control->paused = false;
        });
        sounding = &song;
    });
}

FluidSequencer::FluidSequencer(FluidOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {}

FluidSequencer::~FluidSequencer() {
    std::unique_lock lock(impl_->queueMutex);
    if (!impl_->threadStarted)
        return;
    for (auto& [id, control] : impl_->devices)
        control->closed = true;
    impl_->quitting = true;
    impl_->keeper->quit();
    impl_->loader->quit();
    impl_->queueChanged.notify_all();
    // A song being read on a slow drive must not hold up the program's end: the threads then
    // finish on their own, keeping what they use alive. SoundFont loads under way get the same
    // time: one still running when the program ends would meet its libraries being torn down.
    const auto deadline = std::chrono::steady_clock::now() + shutdownWait;
    const bool finished =
        impl_->queueChanged.wait_until(lock, deadline, [this] { return impl_->finished; });
    lock.unlock();
    if (finished) {
        impl_->thread.join();
        (void)impl_->loader->waitLoads(std::chrono::duration_cast<std::chrono::milliseconds>(
            std::max(deadline - std::chrono::steady_clock::now(),
                     std::chrono::steady_clock::duration::zero())));
    } else {
        impl_->thread.detach();
    }
}

void FluidSequencer::prepare() {
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->startThreads();
    }
    impl_->loader->start();
}

void FluidSequencer::prepareOutput() {
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->startThreads();
    }
    impl_->keeper->holdDefaults(defaultsWaitForPlay);
    impl_->post([impl = impl_.get()] { impl->output.connect(); });
}

void FluidSequencer::preload(const std::string& path) {
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->startThreads();
    }
    impl_->keeper->want(path);
}

void FluidSequencer::useSoundFont(const std::string& path) {
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->startThreads();
    }
    impl_->loader->choose(path);
}

void FluidSequencer::onSoundFontChanged(std::function<void(const std::string& path)> report) {
    impl_->changeReport.set(std::move(report));
}

void FluidSequencer::onSoundFontFailure(std::function<void(const std::string& path)> report) {
    {
        std::lock_guard lock(impl_->queueMutex);
        impl_->startThreads();
    }
    impl_->loader->onFailure(std::move(report));
}

void FluidSequencer::onSongEnd(std::function<void(std::uint32_t id)> report) {
    impl_->endReport.set(std::move(report));
}

bool SequencerProbe::ready() {
    sequencer_.prepare();
    return sequencer_.impl_->loader->waitSettled() == SoundFontLoader::State::Ready;
}

std::uint32_t FluidSequencer::open(const std::string& path) {
    prepare();
    if (impl_->loader->state() == SoundFontLoader::State::Failed)
        return 0;
    const std::uint32_t id = ++impl_->lastId;
    auto control = std::make_shared<DeviceControl>();
    impl_->devices.emplace(id, control);
    // Its presets load too, unless its selection has them loading already.
    impl_->keeper->want(path, true);
    impl_->post([impl = impl_.get(), id, path, control] { impl->openSong(id, path, control); });
    return id;
}

int FluidSequencer::play(std::uint32_t id) {
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end() || impl_->loader->state() == SoundFontLoader::State::Failed)
        return 1;
    // Playing from now on as far as the caller can tell; the sequencer's thread says otherwise
    // once it finds nothing to play.
    found->second->playing = true;
    found->second->paused = false;
    impl_->post([impl = impl_.get(), id] { impl->playSong(id); });
    return 0;
}

int FluidSequencer::close(std::uint32_t id) {
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end() || impl_->loader->state() == SoundFontLoader::State::Failed)
        return 1;
    found->second->closed = true;
    impl_->devices.erase(found);
    impl_->post([impl = impl_.get(), id] { impl->closeSong(id); });
    return 0;
}

int FluidSequencer::seek(std::uint32_t id, double seconds) {
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end())
        return 1;
    seconds = std::isnan(seconds) ? 0.0 : std::clamp(seconds, 0.0, Scheduler::maxSeekSeconds);
    found->second->seconds = seconds;
    impl_->post([impl = impl_.get(), id, seconds] { impl->seekSong(id, seconds); });
    return 0;
}

int FluidSequencer::shape(std::uint32_t id, const SongShaping& shaping) {
    if (impl_->devices.find(id) == impl_->devices.end())
        return 1;
    impl_->post([impl = impl_.get(), id, shaping] { impl->shapeSong(id, shaping); });
    return 0;
}

int FluidSequencer::pause(std::uint32_t id) {
    return hold(id, true);
}

int FluidSequencer::resume(std::uint32_t id) {
    return hold(id, false);
}

int FluidSequencer::hold(std::uint32_t id, bool paused) {
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end())
        return 1;
    found->second->paused = paused;
    impl_->post([impl = impl_.get(), id, paused] { impl->pauseSong(id, paused); });
    return 0;
}

std::optional<double> FluidSequencer::position(std::uint32_t id) {
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end())
        return std::nullopt;
    return found->second->seconds.load();
}

bool FluidSequencer::playing(std::uint32_t id) {
    const auto found = impl_->devices.find(id);
    return found != impl_->devices.end() && found->second->playing;
}

void SequencerProbe::render(int frames, float* out) {
    if (frames <= 0)
        return;
    sequencer_.impl_->waitIdle();
    if (!sequencer_.impl_->output.pull(out, frames))
        std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
}

void SequencerProbe::render(int frames, std::int16_t* out) {
    if (frames <= 0)
        return;
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    render(frames, samples.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] =
            static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767));
}

std::size_t SequencerProbe::openDevices() {
    return sequencer_.impl_->devices.size();
}

void SequencerProbe::settle() {
    sequencer_.impl_->waitIdle();
}

bool SequencerProbe::outputOpen() {
    return sequencer_.impl_->output.isOpen();
}

std::optional<OutputKind> SequencerProbe::outputKind() {
    sequencer_.impl_->waitIdle();
    return sequencer_.impl_->output.kind();
}

std::string FluidSequencer::soundFontInUse() {
    {
        std::lock_guard lock(impl_->queueMutex);
        if (!impl_->threadStarted)
            return {};
    }
    return impl_->loader->inUse();
}

std::vector<std::pair<int, int>> SequencerProbe::pinnedPresets() {
    const std::shared_ptr<Synthesizer> current = sequencer_.impl_->renderer.synth();
    return current != nullptr ? current->pinned() : std::vector<std::pair<int, int>>{};
}

std::uint64_t SequencerProbe::shapingsRendered(std::uint32_t id) {
    const auto found = sequencer_.impl_->devices.find(id);
    return found != sequencer_.impl_->devices.end() ? found->second->shapings.load() : 0;
}

ThinningCount SequencerProbe::thinningCount() {
    return sequencer_.impl_->renderer.thinningCount();
}

} // namespace sonvero
