#include "playback/fluid_sequencer.h"

#include "playback/song_file.h"
#include "playback/song_summaries.h"

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <optional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace sonvero {

namespace {

using Clock = std::chrono::steady_clock;

// A sample above this (about -80 dB) counts as sound for pausing the output.
constexpr float audibleLevel = 1e-4f;
// Without a render for this long, an open output stream is taken for dead (server gone).
constexpr auto deadOutputAfter = std::chrono::milliseconds(1500);
constexpr auto shutdownWait = std::chrono::milliseconds(500);
constexpr auto outputRetry = std::chrono::seconds(1);
// How quickly the measured rendering load follows the latest block.
constexpr double loadSmoothing = 0.25;

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// What the calling thread and the sequencer's threads share about one opened device.
struct DeviceControl {
    std::atomic<bool> closed{false};
    std::atomic<bool> playing{false};
    std::atomic<bool> paused{false};
    std::atomic<double> seconds{0};
};

// A device on the sequencer's thread: its song's scheduler, once the file has been mapped.
struct Song {
    std::shared_ptr<DeviceControl> control;
    std::unique_ptr<Scheduler> scheduler;
    bool started = false;
    // Play came before a synthesizer was ready: it starts once one is.
    bool waitingForSynth = false;
};

} // namespace

struct FluidSequencer::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(FluidOptions opts) : options(std::move(opts)) {}

    // Calling thread: queues `work` for the sequencer's thread, starting it when needed.
    void post(std::function<void()> work);
    void startThreads();
    void run();
    void runPreloads();
    void waitIdle();
    // The preloader's thread only: keeps `presets` as the newest of the kept songs.
    void keepSong(const std::string& path, std::vector<Preset> presets);

    // Any thread: builds a synthesizer for `chosen` (then the look-up) on a thread of its own;
    // the newest request's result waits as the standby for the sequencer's thread to take.
    void requestLoad(const std::string& chosen);
    void reportFailure(const std::string& path);
    std::vector<std::string> candidates(const std::string& chosen) const;

    // The sequencer's thread only.
    void adoptStandby();
    void openSong(std::uint32_t id, const std::string& path,
                  const std::shared_ptr<DeviceControl>& control);
    void playSong(std::uint32_t id);
    void startSong(Song& song);
    void closeSong(std::uint32_t id);
    void seekSong(std::uint32_t id, double seconds);
    void pauseSong(std::uint32_t id, bool pause);
    // Makes the output sound, running `start` (once, whatever happens) where nothing renders
    // before the output's first sound; false when no output opens.
    bool openOutput(const std::function<void()>& start);
    // Silences the output at once, the stream kept for the next song unless `dropStream`.
    void closeOutput(bool dropStream = false);
    bool anySongPlaying();
    // Pauses the output once nothing sounds; reopens a dead one while a song plays.
    void checkOutput();

    // The output's thread: the song's events and the synthesizer's sound, interleaved stereo.
    void render(float* out, int frames);

    FluidOptions options;

    // The queue, shared by the calling thread and the sequencer's thread.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    bool threadStarted = false;
    bool working = false;
    bool quitting = false;
    bool finished = false;
    std::thread thread;
    std::thread preloader;

    enum class LoadState { Pending, Ready, Failed };
    std::atomic<LoadState> loadState{LoadState::Pending};

    // SoundFonts, under queueMutex: the choice, loads under way and the newest one's number,
    // what the newest load built waiting to take over, and the file sounding now.
    std::string chosenSoundFont;
    bool loadStarted = false;
    int loadsUnderWay = 0;
    std::uint64_t newestLoad = 0;
    std::shared_ptr<Synthesizer> standby;
    std::string soundFontInUse;
    std::mutex reportMutex; // held while `report` runs and while it is replaced
    std::function<void(const std::string&)> report;

    // The selected song whose presets are to load, under queueMutex; the preloader's flag that
    // a newer one came.
    std::optional<std::string> pendingPreload;
    // A synthesizer took over: the kept songs' presets are to be pinned on it.
    bool pinsStale = false;
    bool preloading = false;
    std::string preloadingPath;
    std::atomic<bool> preloadSuperseded{false};
    // The presets of the latest songs selected or played, newest first (the preloader's).
    std::deque<std::pair<std::string, std::vector<Preset>>> keptSongs;

    // The calling thread's view of the devices.
    std::map<std::uint32_t, std::shared_ptr<DeviceControl>> devices;
    std::uint32_t lastId = 0;

    // The sequencer's thread's objects.
    std::map<std::uint32_t, Song> songs;
    std::unique_ptr<AudioOutput> output;
    std::optional<OutputKind> outputKindOpened;
    Clock::time_point lastOutputTry{};

    // Held by the output's thread while it renders and around every change to what it renders:
    // the synthesizer and the song sounding. The calling thread never takes it.
    std::mutex renderMutex;
    std::shared_ptr<Synthesizer> synth; // also read by the preloader, under renderMutex
    // A synthesizer has been adopted; it stays so.
    bool synthReady() const { return loadState == LoadState::Ready; }
    // Whether rendering runs against the clock, so that its load counts.
    std::atomic<bool> realTime{false};
    Song* sounding = nullptr;
    double load = 0;
    ThinningCount thinned;

    std::atomic<std::int64_t> lastRenderNs{0};
    std::atomic<std::int64_t> lastSoundNs{0};
    std::atomic<bool> outputIsOpen{false};
};

void FluidSequencer::Impl::startThreads() {
    // Called with queueMutex held.
    if (threadStarted)
        return;
    threadStarted = true;
    thread = std::thread([self = shared_from_this()] { self->run(); });
    preloader = std::thread([self = shared_from_this()] { self->runPreloads(); });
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
            // While the output sounds, look at it now and then to pause it once silent.
            if (outputIsOpen || anySongPlaying())
                queueChanged.wait_for(lock, std::chrono::milliseconds(100));
            else
                queueChanged.wait(lock);
            if (queue.empty()) {
                lock.unlock();
                checkOutput();
                lock.lock();
                continue;
            }
        }
        working = true;
        auto work = std::move(queue.front());
        queue.pop_front();
        lock.unlock();
        work();
        checkOutput();
        lock.lock();
    }
    lock.unlock();
    closeOutput(true);
    {
        std::lock_guard renderLock(renderMutex);
        sounding = nullptr;
    }
    songs.clear();
    lock.lock();
    working = false;
    finished = true;
    queueChanged.notify_all();
}

void FluidSequencer::Impl::runPreloads() {
    std::unique_lock lock(queueMutex);
    for (;;) {
        queueChanged.wait(
            lock, [this] { return quitting || ((pendingPreload || pinsStale) && synthReady()); });
        if (quitting)
            return;
        const std::optional<std::string> path = std::exchange(pendingPreload, std::nullopt);
        pinsStale = false;
        preloadSuperseded = false;
        preloading = true;
        preloadingPath = path.value_or(std::string());
        lock.unlock();
        // The selected song's presets load while the user reaches Play, from the summary the
        // length label reads too.
        if (path)
            if (const auto summary = songSummaries().get(*path, &preloadSuperseded);
                summary && !preloadSuperseded)
                keepSong(*path, summary->presets);
        // Whatever synthesizer sounds now gets them; one that takes over later asks again.
        std::shared_ptr<Synthesizer> current;
        {
            std::lock_guard renderLock(renderMutex);
            current = synth;
        }
        if (current != nullptr && !preloadSuperseded) {
            std::vector<Preset> wanted;
            for (const auto& kept : keptSongs)
                wanted.insert(wanted.end(), kept.second.begin(), kept.second.end());
            current->updatePins(std::move(wanted), [this] { return preloadSuperseded.load(); });
        }
        current.reset();
        lock.lock();
        preloading = false;
        preloadingPath.clear();
        queueChanged.notify_all();
    }
}

void FluidSequencer::Impl::keepSong(const std::string& path, std::vector<Preset> presets) {
    std::erase_if(keptSongs, [&](const auto& kept) { return kept.first == path; });
    keptSongs.emplace_front(path, std::move(presets));
    while (keptSongs.size() > static_cast<std::size_t>(std::max(1, options.keptSongs)))
        keptSongs.pop_back();
}

void FluidSequencer::Impl::waitIdle() {
    std::unique_lock lock(queueMutex);
    queueChanged.wait(lock, [this] {
        return !threadStarted || (queue.empty() && !working && loadsUnderWay == 0 && !preloading &&
                                  ((!pendingPreload && !pinsStale) || !synthReady()));
    });
}

std::vector<std::string> FluidSequencer::Impl::candidates(const std::string& chosen) const {
    std::vector<std::string> list = options.soundFont.empty()
                                        ? findSoundFonts(options.soundFontFolder)
                                        : std::vector{options.soundFont};
    if (!chosen.empty())
        list.insert(list.begin(), chosen);
    return list;
}

void FluidSequencer::Impl::reportFailure(const std::string& path) {
    std::lock_guard lock(reportMutex);
    if (report)
        report(path);
}

void FluidSequencer::Impl::requestLoad(const std::string& chosen) {
    // Called with queueMutex held. A load that never ends (a crafted SoundFont) holds only its
    // own thread: a later choice loads beside it and wins.
    const std::uint64_t number = ++newestLoad;
    ++loadsUnderWay;
    std::thread([self = shared_from_this(), chosen, number] {
        std::shared_ptr<Synthesizer> made =
            Synthesizer::load(self->candidates(chosen),
                              {self->options.sampleRate, self->options.dynamicSampleLoading});
        if (!chosen.empty() && (made == nullptr || made->soundFont() != chosen))
            self->reportFailure(chosen);
        std::unique_lock lock(self->queueMutex);
        --self->loadsUnderWay;
        if (number == self->newestLoad && !self->quitting) {
            if (made != nullptr) {
                self->standby = std::move(made);
                self->queue.push_back([impl = self.get()] { impl->adoptStandby(); });
            } else if (self->loadState == LoadState::Pending) {
                self->loadState = LoadState::Failed;
            }
        }
        self->queueChanged.notify_all();
        lock.unlock();
        made.reset(); // a superseded synthesizer goes here, off the sequencer's thread
    }).detach();
}

void FluidSequencer::Impl::adoptStandby() {
    if (!songs.empty() && synthReady())
        return; // they play on the old synthesizer; the last close swaps
    std::shared_ptr<Synthesizer> next;
    {
        std::lock_guard lock(queueMutex);
        if (!standby)
            return;
        next = std::move(standby);
        standby.reset();
        soundFontInUse = next->soundFont();
    }
    std::shared_ptr<Synthesizer> old;
    {
        std::lock_guard lock(renderMutex);
        old = std::exchange(synth, next);
    }
    loadState = LoadState::Ready;
    if (old != nullptr) {
        old.reset();
        // The old samples were many small blocks: hand the freed pages back, not keep them.
        ::malloc_trim(0);
    }
    for (auto& [id, song] : songs)
        if (std::exchange(song.waitingForSynth, false) && !song.control->closed)
            startSong(song);
    std::lock_guard lock(queueMutex);
    pinsStale = true;
    queueChanged.notify_all(); // the preloader pins the kept songs' presets on it
}

bool FluidSequencer::Impl::openOutput(const std::function<void()>& start) {
    bool started = false;
    const auto startOnce = [&] {
        if (!started && start)
            start();
        started = true;
    };
    if (outputIsOpen) {
        startOnce();
        return true;
    }
    lastOutputTry = Clock::now();
    lastRenderNs.store(nowNs());
    lastSoundNs.store(nowNs());
    // The server went away (a new stream finds it again), or what opened was a fallback: the
    // first choices get another chance at each song.
    if (output != nullptr && (!output->alive() || outputKindOpened != options.outputs.front()))
        output.reset();
    if (output != nullptr && output->resume(startOnce)) {
        outputIsOpen = true;
        return true;
    }
    output.reset();
    const OutputFormat format{static_cast<int>(options.sampleRate), options.periodSize,
                              options.periods, options.realtime, options.alsaDevice};
    for (const OutputKind kind : options.outputs) {
        output = makeOutput(kind, format, [this](float* out, int frames) { render(out, frames); });
        realTime = kind == OutputKind::Server || kind == OutputKind::FluidDriver;
        if (output != nullptr && output->resume(startOnce)) {
            outputKindOpened = kind;
            outputIsOpen = true;
            return true;
        }
        output.reset();
    }
    startOnce();
    return false;
}

void FluidSequencer::Impl::closeOutput(bool dropStream) {
    if (output != nullptr && outputIsOpen)
        output->pause();
    if (dropStream)
        output.reset();
    outputIsOpen = false;
}

void FluidSequencer::Impl::render(float* out, int frames) {
    std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
    {
        std::lock_guard lock(renderMutex);
        if (synth != nullptr) {
            const auto began = Clock::now();
            if (sounding != nullptr && !sounding->scheduler->finished() &&
                !sounding->control->paused) {
                Scheduler& scheduler = *sounding->scheduler;
                scheduler.fill(*synth, out, frames, load);
                sounding->control->seconds.store(scheduler.seconds(), std::memory_order_relaxed);
                if (scheduler.finished())
                    sounding->control->playing = false;
                thinned = scheduler.thinningCount();
            } else {
                synth->render(out, frames);
            }
            // Rendering offline has all the time it needs: nothing is thinned there.
            if (realTime) {
                const double took = std::chrono::duration<double>(Clock::now() - began).count();
                load += loadSmoothing * (took * options.sampleRate / frames - load);
            }
        }
    }
    const std::int64_t now = nowNs();
    lastRenderNs.store(now, std::memory_order_relaxed);
    for (int i = 0; i < 2 * frames; ++i)
        if (std::abs(out[i]) > audibleLevel) {
            lastSoundNs.store(now, std::memory_order_relaxed);
            break;
        }
}

bool FluidSequencer::Impl::anySongPlaying() {
    for (auto& [id, song] : songs)
        if (song.control->playing && !song.control->closed && !song.control->paused)
            return true;
    return false;
}

void FluidSequencer::Impl::checkOutput() {
    if (outputKindOpened == OutputKind::Offline || outputKindOpened == OutputKind::Null)
        return;
    const std::int64_t now = nowNs();
    if (!outputIsOpen) {
        // A song plays on a stream that died: try again now and then.
        if (anySongPlaying() && Clock::now() - lastOutputTry > outputRetry)
            openOutput({});
        return;
    }
    // A stream that renders no more, or that the server closed: the server went away or hangs.
    if (now - lastRenderNs.load() > std::chrono::nanoseconds(deadOutputAfter).count() ||
        (output != nullptr && !output->alive())) {
        closeOutput(true);
        if (anySongPlaying())
            openOutput({});
        return;
    }
    const auto quietFor = std::chrono::nanoseconds(now - lastSoundNs.load());
    if (quietFor < std::chrono::milliseconds(options.closeOutputAfterMs) || anySongPlaying())
        return;
    {
        std::lock_guard lock(renderMutex);
        if (synth != nullptr && synth->activeVoices() > 0)
            return;
    }
    closeOutput();
}

void FluidSequencer::Impl::openSong(std::uint32_t id, const std::string& path,
                                    const std::shared_ptr<DeviceControl>& control) {
    adoptStandby();
    if (control->closed)
        return;
    Song song{control, nullptr, false, false};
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
    // The output starts the song where nothing renders in between: what it queues first is
    // the song's start, not silence rendered before it.
    openOutput([&] {
        std::lock_guard lock(renderMutex);
        if (song.started || sounding != nullptr)
            synth->silence();
        if (song.started)
            song.scheduler->seek(0); // played before: from the first tick again
        song.started = true;
        sounding = &song;
        song.control->seconds = 0;
        song.control->paused = false;
        song.control->playing = !song.scheduler->finished();
    });
}

void FluidSequencer::Impl::playSong(std::uint32_t id) {
    const auto found = songs.find(id);
    if (found == songs.end())
        return;
    Song& song = found->second;
    if (song.control->closed || !song.scheduler) {
        song.control->playing = false; // nothing of it can play
        return;
    }
    bool haveSynth = false;
    {
        std::lock_guard lock(renderMutex);
        haveSynth = synth != nullptr;
    }
    if (!haveSynth) {
        song.waitingForSynth = true;
        return;
    }
    startSong(song);
}

void FluidSequencer::Impl::closeSong(std::uint32_t id) {
    const auto found = songs.find(id);
    if (found == songs.end())
        return;
    {
        std::lock_guard lock(renderMutex);
        if (sounding == &found->second) {
            sounding = nullptr;
            synth->silence();
        }
    }
    found->second.control->playing = false;
    songs.erase(found); // unmaps its file: whatever the song's size, only its page tables
    // What the stream still holds of the song goes with it: the next Play starts afresh.
    if (!anySongPlaying())
        closeOutput();
    adoptStandby();
}

void FluidSequencer::Impl::seekSong(std::uint32_t id, double seconds) {
    const auto found = songs.find(id);
    if (found == songs.end() || !found->second.scheduler)
        return;
    Song& song = found->second;
    std::lock_guard lock(renderMutex);
    song.scheduler->seek(seconds);
    song.control->seconds = song.scheduler->seconds();
    song.control->playing = song.started && !song.scheduler->finished();
}

void FluidSequencer::Impl::pauseSong(std::uint32_t id, bool pause) {
    const auto found = songs.find(id);
    if (found == songs.end() || !found->second.started)
        return;
    Song& song = found->second;
    if (pause) {
        {
            std::lock_guard lock(renderMutex);
            song.control->paused = true;
            if (sounding == &song)
                synth->cutNotes();
        }
        if (!anySongPlaying())
            closeOutput(); // what it holds of the song goes; it was cut anyway
        return;
    }
    openOutput([&] {
        std::lock_guard lock(renderMutex);
        if (sounding != &song) {
            synth->silence();
            sounding = &song;
        }
        song.control->paused = false;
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
    impl_->preloadSuperseded = true;
    impl_->queueChanged.notify_all();
    // A song being read on a slow drive must not hold up the program's end: the threads then
    // finish on their own, keeping what they use alive.
    // SoundFont loads under way get the same time: one still running when the program ends
    // would meet its libraries being torn down.
    if (impl_->queueChanged.wait_for(
            lock, shutdownWait, [this] { return impl_->finished && impl_->loadsUnderWay == 0; }) ||
        impl_->finished) {
        lock.unlock();
        impl_->thread.join();
    } else {
        impl_->thread.detach();
    }
    impl_->preloader.detach();
}

void FluidSequencer::prepare() {
    std::lock_guard lock(impl_->queueMutex);
    if (impl_->threadStarted)
        return;
    impl_->startThreads();
    impl_->loadStarted = true;
    impl_->requestLoad(impl_->chosenSoundFont);
}

void FluidSequencer::preload(const std::string& path) {
    std::lock_guard lock(impl_->queueMutex);
    impl_->pendingPreload = path;
    impl_->preloadSuperseded = true;
    impl_->queueChanged.notify_all();
}

void FluidSequencer::useSoundFont(const std::string& path) {
    std::lock_guard lock(impl_->queueMutex);
    impl_->chosenSoundFont = path;
    if (impl_->loadStarted)
        impl_->requestLoad(path); // else the first load takes it
}

void FluidSequencer::onSoundFontFailure(std::function<void(const std::string& path)> report) {
    std::lock_guard lock(impl_->reportMutex);
    impl_->report = std::move(report);
}

bool FluidSequencer::ready() {
    prepare();
    std::unique_lock lock(impl_->queueMutex);
    impl_->queueChanged.wait(
        lock, [this] { return impl_->loadState != Impl::LoadState::Pending || impl_->finished; });
    return impl_->loadState == Impl::LoadState::Ready;
}

std::uint32_t FluidSequencer::open(const std::string& path) {
    prepare();
    if (impl_->loadState == Impl::LoadState::Failed)
        return 0;
    const std::uint32_t id = ++impl_->lastId;
    auto control = std::make_shared<DeviceControl>();
    impl_->devices.emplace(id, control);
    {
        // Its presets load too, unless its selection has them loading already.
        std::lock_guard lock(impl_->queueMutex);
        if (impl_->preloadingPath != path && impl_->pendingPreload != path) {
            impl_->pendingPreload = path;
            impl_->preloadSuperseded = true;
            impl_->queueChanged.notify_all();
        }
    }
    impl_->post([impl = impl_.get(), id, path, control] { impl->openSong(id, path, control); });
    return id;
}

int FluidSequencer::play(std::uint32_t id) {
    const auto found = impl_->devices.find(id);
    if (impl_->loadState == Impl::LoadState::Failed || found == impl_->devices.end())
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
    if (impl_->loadState == Impl::LoadState::Failed || found == impl_->devices.end())
        return 1;
    found->second->closed = true;
    impl_->devices.erase(found);
    impl_->post([impl = impl_.get(), id] { impl->closeSong(id); });
    return 0;
}

int FluidSequencer::seek(std::uint32_t id, double seconds) {
    if (!impl_->devices.contains(id))
        return 1;
    impl_->devices[id]->seconds = std::max(0.0, seconds);
    impl_->post([impl = impl_.get(), id, seconds] { impl->seekSong(id, seconds); });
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

void FluidSequencer::render(int frames, float* out) {
    if (frames <= 0)
        return;
    impl_->waitIdle();
    if (impl_->output == nullptr || !impl_->output->pull(out, frames))
        std::memset(out, 0, sizeof(float) * 2 * static_cast<std::size_t>(frames));
}

void FluidSequencer::render(int frames, std::int16_t* out) {
    if (frames <= 0)
        return;
    std::vector<float> samples(2 * static_cast<std::size_t>(frames));
    render(frames, samples.data());
    for (std::size_t i = 0; i < samples.size(); ++i)
        out[i] =
            static_cast<std::int16_t>(std::lround(std::clamp(samples[i], -1.0f, 1.0f) * 32767));
}

std::size_t FluidSequencer::openDevices() {
    return impl_->devices.size();
}

void FluidSequencer::settle() {
    impl_->waitIdle();
}

bool FluidSequencer::outputOpen() {
    return impl_->outputIsOpen;
}

std::optional<OutputKind> FluidSequencer::outputKind() {
    impl_->waitIdle();
    return impl_->outputKindOpened;
}

std::string FluidSequencer::soundFontInUse() {
    std::lock_guard lock(impl_->queueMutex);
    return impl_->soundFontInUse;
}

std::vector<std::pair<int, int>> FluidSequencer::pinnedPresets() {
    std::shared_ptr<Synthesizer> current;
    {
        std::lock_guard lock(impl_->renderMutex);
        current = impl_->synth;
    }
    return current != nullptr ? current->pinned() : std::vector<std::pair<int, int>>{};
}

ThinningCount FluidSequencer::thinningCount() {
    std::lock_guard lock(impl_->renderMutex);
    return impl_->thinned;
}

} // namespace sonvero
