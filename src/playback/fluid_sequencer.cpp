#include "playback/fluid_sequencer.h"

#include "playback/audio_output.h"
#include "playback/fluid_library.h"
#include "playback/midi_file.h"
#include "playback/song_readings.h"

#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace sonvero {

namespace {

using Clock = std::chrono::steady_clock;

// A song may take at most this share of the memory the system has available when it opens.
constexpr std::uint64_t memoryShareDivisor = 2;
// Larger songs are not scanned ahead for their presets: they load them as they play.
constexpr std::size_t maxPresetScanSize = 64u << 20;
// Below this, what a song needs of memory is not weighed against what the system has.
constexpr std::uint64_t alwaysFits = 16u << 20;
// A sample above this (about -80 dB) counts as sound for closing the output.
constexpr float audibleLevel = 1e-4f;
// Without a render for this long, an open output stream is taken for dead (server gone).
constexpr auto deadOutputAfter = std::chrono::milliseconds(1500);
constexpr auto shutdownWait = std::chrono::milliseconds(500);
// How the output stream shows in the desktop's sound settings.
constexpr const char* streamProperties =
    "application.name='Sonvero' application.id='org.kelbrin.Sonvero' "
    "application.icon_name='org.kelbrin.Sonvero' media.role='music' media.name='Sonvero'";

// Only after fluidLibrary() has opened the library.
const FluidLibrary& fluid() {
    return *fluidLibrary();
}

void discardFluidLog(int, const char*, void*) {}

void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Every FluidSynth log level goes nowhere: the terminal stays clean. Once: two threads may load.
void silenceFluidLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
            fluid().fluid_set_log_function(level, discardFluidLog, nullptr);
    });
}

// libinstpatch, which FluidSynth asks about files its own loader refuses, complains through
// GLib's default log domain; those messages are dropped while a SoundFont loads.
class GlibQuiet {
  public:
    GlibQuiet() {
        glib_ = ::dlopen("libglib-2.0.so.0", RTLD_LAZY | RTLD_NOLOAD);
        if (glib_ == nullptr)
            return;
        setHandler_ = reinterpret_cast<SetHandler>(::dlsym(glib_, "g_log_set_handler"));
        removeHandler_ = reinterpret_cast<RemoveHandler>(::dlsym(glib_, "g_log_remove_handler"));
        if (setHandler_ != nullptr && removeHandler_ != nullptr)
            for (const char* domain :
                 {static_cast<const char*>(nullptr), "libInstPatch", "GLib", "GLib-GObject"})
                handlers_.emplace_back(domain, setHandler_(domain, allLevels, discard, nullptr));
    }
    ~GlibQuiet() {
        for (const auto& [domain, id] : handlers_)
            removeHandler_(domain, id);
        if (glib_ != nullptr)
            ::dlclose(glib_);
    }
    GlibQuiet(const GlibQuiet&) = delete;
    GlibQuiet& operator=(const GlibQuiet&) = delete;

  private:
    using Handler = void (*)(const char*, int, const char*, void*);
    using SetHandler = unsigned (*)(const char*, int, Handler, void*);
    using RemoveHandler = void (*)(const char*, unsigned);
    // G_LOG_FLAG_RECURSION | G_LOG_FLAG_FATAL | G_LOG_LEVEL_MASK
    static constexpr int allLevels = 0xFF;
    static void discard(const char*, int, const char*, void*) {}

    void* glib_ = nullptr;
    SetHandler setHandler_ = nullptr;
    RemoveHandler removeHandler_ = nullptr;
    std::vector<std::pair<const char*, unsigned>> handlers_;
};

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A RIFF "sfbk" file whose RIFF chunk fits the file: FluidSynth hands what its own loader
// refuses to libinstpatch, so plainly foreign files are not even offered.
bool looksLikeSoundFont(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    std::uint8_t head[12];
    const bool ok =
        ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        ::read(fd, head, sizeof head) == static_cast<ssize_t>(sizeof head) &&
        std::memcmp(head, "RIFF", 4) == 0 && std::memcmp(head + 8, "sfbk", 4) == 0 &&
        littleEndian32(head + 4) >= 4 &&
        std::uint64_t{littleEndian32(head + 4)} + 8 <= static_cast<std::uint64_t>(st.st_size);
    ::close(fd);
    return ok;
}

// MemAvailable of /proc/meminfo in bytes, or 0 when unknown.
std::uint64_t availableMemory() {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    std::uint64_t value = 0;
    std::string unit;
    while (meminfo >> key >> value) {
        std::getline(meminfo, unit);
        if (key == "MemAvailable:")
            return value * 1024;
    }
    return 0;
}

std::int64_t nowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch())
        .count();
}

// What the calling thread and the sequencer's thread share about one opened device.
struct DeviceControl {
    std::atomic<bool> closed{false};
    fluid_synth_t* synth = nullptr;
};

// The player's events go through here: once the device is closed, the rest of a burst of
// events is dropped instead of reaching the synthesizer.
int forwardEvent(void* data, fluid_midi_event_t* event) {
    auto* control = static_cast<DeviceControl*>(data);
    if (control->closed.load(std::memory_order_relaxed))
        return FLUID_OK;
    return fluid().fluid_synth_handle_midi_event(control->synth, event);
}

// True when `bytes` take at most 1/`divisor` of the memory the system has available; small
// amounts pass without looking.
bool fitsInMemory(std::uint64_t bytes, std::uint64_t divisor) {
    if (bytes < alwaysFits)
        return true;
    const std::uint64_t available = availableMemory();
    return available == 0 || bytes <= available / divisor;
}

// A device on the sequencer's thread: its player, once the song has been read.
struct Song {
    std::shared_ptr<DeviceControl> control;
    fluid_player_t* player = nullptr;
    bool started = false;
};

} // namespace

std::vector<std::string> findSoundFonts(const std::string& folder) {
    std::vector<std::string> found;
    for (const char* name : {"default-GM.sf2", "FluidR3_GM.sf2", "TimGM6mb.sf2"}) {
        const std::string path = folder + name;
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode))
            found.push_back(path);
    }
    return found;
}

std::string findSoundFont() {
    const auto found = findSoundFonts();
    return found.empty() ? std::string() : found.front();
}

struct FluidSequencer::Impl : std::enable_shared_from_this<Impl> {
    explicit Impl(FluidOptions opts) : options(std::move(opts)) {}

    // Calling thread: queues `work` for the sequencer's thread, starting it when needed.
    void post(std::function<void()> work);
    void startThread();
    void run();
    void waitIdle();

    // A synthesizer with its SoundFont loaded, not yet sounding.
    struct Loaded {
        fluid_settings_t* settings = nullptr;
        fluid_synth_t* synth = nullptr;
        int soundFontId = -1;
        std::string soundFont;
        std::vector<std::pair<int, int>> pinned;
    };
    // Any thread: `chosen` first, then the look-up; a chosen file that fails is reported.
    // Empty (no synth) when nothing loads.
    Loaded makeSynth(const std::string& chosen);
    static void destroySynth(Loaded& loaded);
    void reportFailure(const std::string& path);
    // The loader thread: builds the synthesizer each SoundFont request asks for.
    void startLoader();
    void runLoader();

    // The sequencer's thread only.
    bool load();
    // Swaps the loaded standby in once no song is open; the old synthesizer goes.
    void adoptStandby();
    void unload();
    void openSong(std::uint32_t id, const std::string& path,
                  const std::shared_ptr<DeviceControl>& control);
    void playSong(std::uint32_t id);
    void closeSong(std::uint32_t id);
    void silence();
    // Keeps the presets of `presets` loaded as the newest of the kept songs.
    void keepSong(const std::string& path, std::vector<std::pair<int, int>> presets);
    // Pins what the kept songs need and unpins the rest, one load at a time; false when it
    // stopped early because `interrupted` said so.
    bool updatePins(const std::function<bool()>& interrupted);
    bool callsWaiting();
    void preloadSong(const std::string& path);
    // The song at `path` read for the player, or the reading made at its selection (for the
    // presets or the length label) or an earlier Play while its file is unchanged; null when the
    // player would play nothing of it.
    std::shared_ptr<const SongReading> songReading(const std::string& path);
    // Makes the output sound, running `start` (once, whatever happens) where nothing renders
    // before the output's first sound; false when there is no output.
    bool openOutput(const std::function<void()>& start = {});
    // Silences the output at once, the stream kept for the next song unless `dropStream`.
    void closeOutput(bool dropStream = false);
    // The output's renderer: interleaved stereo.
    void render(float* out, int frames);
    // Notes when the output last rendered and last sounded.
    void noteRendered(const float* samples, int count);
    bool anySongPlaying();
    // Closes the output once nothing sounds; reopens a dead one while a song plays.
    void checkOutput();
    static int renderToDevice(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

    FluidOptions options;

    // The queue, shared by the calling thread and the sequencer's thread.
    std::mutex queueMutex;
    std::condition_variable queueChanged;
    std::deque<std::function<void()>> queue;
    std::optional<std::string> pendingPreload;
    bool threadStarted = false;
    bool working = false;
    bool quitting = false;
    bool finished = false;
    std::thread thread;

    enum class LoadState { Pending, Ready, Failed };
    std::atomic<LoadState> loadState{LoadState::Pending};

    // SoundFont changes, under queueMutex: the choice, whether the first load has taken one,
    // the request for the loader, and what it built waiting for the swap.
    std::string chosenSoundFont;
    bool loadStarted = false;
    std::optional<std::string> soundFontRequest;
    bool loaderBusy = false;
    std::optional<Loaded> standby;
    std::string soundFontInUse;
    std::thread loader;
    std::mutex reportMutex; // held while `report` runs and while it is replaced
    std::function<void(const std::string&)> report;

    // The calling thread's view of the devices.
    std::map<std::uint32_t, std::shared_ptr<DeviceControl>> devices;
    std::uint32_t lastId = 0;

    // The sequencer's thread's objects; the audio thread renders the synthesizer.
    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    // The stream to the desktop's server, kept between songs; or where none answers,
    // FluidSynth's own audio driver, made for each song.
    std::unique_ptr<AudioOutput> output;
    fluid_audio_driver_t* driver = nullptr;
    std::map<std::uint32_t, Song> songs;
    Clock::time_point lastOutputTry{};
    int soundFontId = -1;
    // The kept songs' paths and presets, newest first; the presets now pinned.
    std::deque<std::pair<std::string, std::vector<std::pair<int, int>>>> keptSongs;
    std::vector<std::pair<int, int>> pinned;
    std::mutex pinnedMutex; // guards `pinned` for pinnedPresets()

    // Held by the audio thread while it renders and around every change to the players: a
    // player may be created, started or deleted only while the synthesizer is not rendering.
    // The calling thread never takes it.
    std::mutex renderMutex;
    std::atomic<std::int64_t> lastRenderNs{0};
    std::atomic<std::int64_t> lastSoundNs{0};
    std::atomic<bool> outputIsOpen{false};
};

void FluidSequencer::Impl::startThread() {
    // Called with queueMutex held.
    if (threadStarted)
        return;
    threadStarted = true;
    thread = std::thread([self = shared_from_this()] { self->run(); });
}

void FluidSequencer::Impl::post(std::function<void()> work) {
    std::lock_guard lock(queueMutex);
    startThread();
    queue.push_back(std::move(work));
    queueChanged.notify_all();
}

void FluidSequencer::Impl::run() {
    std::unique_lock lock(queueMutex);
    for (;;) {
        if (queue.empty() && !quitting && loadState == LoadState::Ready) {
            // Getting ready for the selected song comes after any call waiting.
            if (pendingPreload) {
                const std::string path = std::move(*pendingPreload);
                pendingPreload.reset();
                working = true;
                lock.unlock();
                preloadSong(path);
                lock.lock();
                continue;
            }
            working = true;
            lock.unlock();
            const bool done = updatePins([this] { return callsWaiting(); });
            lock.lock();
            if (!done)
                continue;
        }
        if (queue.empty()) {
            if (quitting)
                break;
            working = false;
            queueChanged.notify_all();
            // While the output sounds, look at it now and then to pause it once silent.
            if (outputIsOpen)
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
    if (loader.joinable())
        loader.join();
    unload();
    lock.lock();
    working = false;
    finished = true;
    queueChanged.notify_all();
}

void FluidSequencer::Impl::waitIdle() {
    std::unique_lock lock(queueMutex);
    queueChanged.wait(lock, [this] {
        return !threadStarted ||
               (queue.empty() && !pendingPreload && !working && !soundFontRequest && !loaderBusy);
    });
}

namespace {

// The SoundFont's id in `synth`, or FLUID_FAILED.
int loadSoundFont(fluid_synth_t* synth, const std::string& path) {
    if (!looksLikeSoundFont(path))
        return FLUID_FAILED;
    GlibQuiet quiet;
    return fluid().fluid_synth_sfload(synth, path.c_str(), 1);
}

// A preset the SoundFont lacks sounds as FluidSynth's fallback: the bank's first program for
// drums, bank 0 otherwise.
void pinPreset(fluid_synth_t* synth, int soundFontId, std::pair<int, int> preset) {
    auto [bank, program] = preset;
    if (fluid().fluid_synth_pin_preset(synth, soundFontId, bank, program) != FLUID_OK) {
        const auto fallback = bank == 128 ? std::pair{128, 0} : std::pair{0, program};
        fluid().fluid_synth_pin_preset(synth, soundFontId, fallback.first, fallback.second);
    }
}

// The piano and the standard drum kit, the presets most songs use.
const std::vector<std::pair<int, int>> alwaysKept = {{0, 0}, {128, 0}};

} // namespace

void FluidSequencer::Impl::reportFailure(const std::string& path) {
    std::lock_guard lock(reportMutex);
    if (report)
        report(path);
}

void FluidSequencer::Impl::destroySynth(Loaded& loaded) {
    if (loaded.synth != nullptr)
        fluid().delete_fluid_synth(loaded.synth);
    if (loaded.settings != nullptr)
        fluid().delete_fluid_settings(loaded.settings);
    loaded = Loaded{};
}

FluidSequencer::Impl::Loaded FluidSequencer::Impl::makeSynth(const std::string& chosen) {
    std::vector<std::string> candidates = options.soundFont.empty()
                                              ? findSoundFonts(options.soundFontFolder)
                                              : std::vector{options.soundFont};
    if (!chosen.empty())
        candidates.insert(candidates.begin(), chosen);
    Loaded made;
    if (!candidates.empty() && fluidLibrary() != nullptr) {
        silenceFluidLog();
        made.settings = fluid().new_fluid_settings();
    }
    if (made.settings == nullptr) {
        if (!chosen.empty())
            reportFailure(chosen);
        return made;
    }
    fluid_settings_t* settings = made.settings;
    fluid().fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRate);
    fluid().fluid_settings_setint(settings, "synth.dynamic-sample-loading",
                                  options.dynamicSampleLoading ? 1 : 0);
    fluid().fluid_settings_setint(settings, "audio.period-size", options.periodSize);
    fluid().fluid_settings_setint(settings, "audio.periods", options.periods);
    fluid().fluid_settings_setint(settings, "audio.realtime-prio", options.realtime ? 60 : 0);
    // The role comes with the stream's names (see streamProperties): FluidSynth would set it
    // in the environment at every stream it opens.
    fluid().fluid_settings_setstr(settings, "audio.pulseaudio.media-role", "");
    made.synth = fluid().new_fluid_synth(settings);
    for (std::size_t i = 0; made.synth != nullptr && i < candidates.size(); ++i) {
        made.soundFontId = loadSoundFont(made.synth, candidates[i]);
        if (made.soundFontId != FLUID_FAILED) {
            made.soundFont = candidates[i];
            break;
        }
    }
    if (!chosen.empty() && made.soundFont != chosen)
        reportFailure(chosen);
    if (made.soundFont.empty())
        destroySynth(made);
    return made;
}

bool FluidSequencer::Impl::load() {
    std::string chosen;
    {
        std::lock_guard lock(queueMutex);
        loadStarted = true;
        chosen = chosenSoundFont;
    }
    Loaded made = makeSynth(chosen);
    settings = made.settings;
    synth = made.synth;
    soundFontId = made.soundFontId;
    std::lock_guard lock(queueMutex);
    soundFontInUse = made.soundFont;
    return synth != nullptr;
}

void FluidSequencer::Impl::startLoader() {
    // Called with queueMutex held.
    if (!loader.joinable())
        loader = std::thread([self = shared_from_this()] { self->runLoader(); });
}

void FluidSequencer::Impl::runLoader() {
    std::unique_lock lock(queueMutex);
    for (;;) {
        queueChanged.wait(lock, [this] { return soundFontRequest || quitting; });
        if (quitting)
            return;
        const std::string chosen = std::move(*soundFontRequest);
        soundFontRequest.reset();
        loaderBusy = true;
        lock.unlock();
        Loaded made = makeSynth(chosen);
        if (made.synth != nullptr && options.dynamicSampleLoading)
            for (const auto& preset : alwaysKept) {
                pinPreset(made.synth, made.soundFontId, preset);
                made.pinned.push_back(preset);
            }
        lock.lock();
        // Superseded by a later choice, or nothing loads: what sounds now stays.
        std::optional<Loaded> dropped;
        if (made.synth == nullptr || soundFontRequest || quitting) {
            dropped = made;
        } else {
            dropped = std::exchange(standby, made);
            queue.push_back([this] { adoptStandby(); });
        }
        if (dropped && dropped->synth != nullptr) {
            lock.unlock();
            destroySynth(*dropped);
            lock.lock();
        }
        loaderBusy = false;
        queueChanged.notify_all();
    }
}

void FluidSequencer::Impl::adoptStandby() {
    if (!songs.empty())
        return; // they play on the old synthesizer; the last close swaps
    Loaded next;
    {
        std::lock_guard lock(queueMutex);
        if (!standby)
            return;
        next = *standby;
        standby.reset();
        soundFontInUse = next.soundFont;
    }
    closeOutput(); // its stream renders the old synthesizer
    Loaded old{settings, synth, soundFontId, {}, {}};
    {
        std::lock_guard lock(renderMutex);
        settings = next.settings;
        synth = next.synth;
        soundFontId = next.soundFontId;
    }
    {
        std::lock_guard lock(pinnedMutex);
        pinned = next.pinned;
    }
    destroySynth(old);
    // Its samples were many small blocks: hand the freed pages back rather than keep them.
    ::malloc_trim(0);
    loadState = LoadState::Ready;
}

void FluidSequencer::Impl::keepSong(const std::string& path,
                                    std::vector<std::pair<int, int>> presets) {
    std::erase_if(keptSongs, [&](const auto& kept) { return kept.first == path; });
    keptSongs.emplace_front(path, std::move(presets));
    while (keptSongs.size() > static_cast<std::size_t>(std::max(1, options.keptSongs)))
        keptSongs.pop_back();
}

bool FluidSequencer::Impl::callsWaiting() {
    std::lock_guard lock(queueMutex);
    return !queue.empty() || pendingPreload || quitting;
}

bool FluidSequencer::Impl::updatePins(const std::function<bool()>& interrupted) {
    if (synth == nullptr || !options.dynamicSampleLoading)
        return true;
    std::vector<std::pair<int, int>> wanted = alwaysKept;
    for (const auto& kept : keptSongs)
        wanted.insert(wanted.end(), kept.second.begin(), kept.second.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    // Releasing costs nothing: all at once.
    for (const auto& preset : pinned)
        if (!std::binary_search(wanted.begin(), wanted.end(), preset))
            fluid().fluid_synth_unpin_preset(synth, soundFontId, preset.first, preset.second);
    {
        std::lock_guard lock(pinnedMutex);
        std::erase_if(pinned, [&](const auto& preset) {
            return !std::binary_search(wanted.begin(), wanted.end(), preset);
        });
    }
    for (const auto& preset : wanted) {
        if (std::find(pinned.begin(), pinned.end(), preset) != pinned.end())
            continue;
        pinPreset(synth, soundFontId, preset);
        {
            std::lock_guard lock(pinnedMutex);
            pinned.push_back(preset);
        }
        if (interrupted())
            return false;
    }
    return true;
}

void FluidSequencer::Impl::preloadSong(const std::string& path) {
    if (synth == nullptr || !options.dynamicSampleLoading)
        return;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 ||
        static_cast<std::uint64_t>(st.st_size) > maxPresetScanSize)
        return;
    if (const auto reading = songReadings().read(path, SongNeed::Presets);
        reading && !reading->presets.empty())
        keepSong(path, reading->presets);
}

std::shared_ptr<const SongReading> FluidSequencer::Impl::songReading(const std::string& path) {
    // FluidSynth's copy of the bytes alone must fit.
    auto reading = songReadings().read(path, SongNeed::Playing, [](std::uint64_t bytes) {
        return fitsInMemory(bytes, 2 * memoryShareDivisor);
    });
    if (reading == nullptr || reading->playable.empty())
        return nullptr;
    return reading;
}

void FluidSequencer::Impl::unload() {
    // The output goes first: after it no thread renders, and the players can go.
    closeOutput(true);
    for (auto& [id, song] : songs)
        if (song.player != nullptr)
            fluid().delete_fluid_player(song.player);
    songs.clear();
    Loaded current{settings, synth, soundFontId, {}, {}};
    destroySynth(current);
    settings = nullptr;
    synth = nullptr;
    std::optional<Loaded> waiting;
    {
        std::lock_guard lock(queueMutex);
        waiting = std::exchange(standby, std::nullopt);
    }
    if (waiting)
        destroySynth(*waiting);
}

int FluidSequencer::Impl::renderToDevice(void* data, int len, int nfx, float* fx[], int nout,
                                         float* out[]) {
    auto* self = static_cast<Impl*>(data);
    int result = FLUID_OK;
    {
        std::lock_guard lock(self->renderMutex);
        if (nfx == 0) {
            // The drivers give no effect buffers: reverb and chorus are mixed into the dry ones.
            float* mixed[4] = {out[0], out[1], out[0], out[1]};
            result = fluid().fluid_synth_process(self->synth, len, 4, mixed, nout, out);
        } else {
            result = fluid().fluid_synth_process(self->synth, len, nfx, fx, nout, out);
        }
    }
    for (int channel = 0; channel < nout; ++channel)
        self->noteRendered(out[channel], len);
    return result;
}

void FluidSequencer::Impl::silence() {
    // In this order: the reset also clears reverb and chorus, and a reset after the sounds-off
    // lets the killed voices ring on in their release.
    fluid().fluid_synth_system_reset(synth);
    fluid().fluid_synth_all_sounds_off(synth, -1);
}

bool FluidSequencer::Impl::openOutput(const std::function<void()>& start) {
    bool started = false;
    const auto startOnce = [&] {
        if (!started && start)
            start();
        started = true;
    };
    if (!options.deviceOutput || outputIsOpen) {
        startOnce();
        return true;
    }
    lastOutputTry = Clock::now();
    lastRenderNs.store(nowNs());
    lastSoundNs.store(nowNs());
    // The desktop's server first, on a stream kept between songs.
    if (output != nullptr && !output->alive())
        output.reset(); // the server went away: a new stream finds it again
    if (output == nullptr) {
        const OutputFormat format{static_cast<int>(options.sampleRate), options.periodSize,
                                  options.periods, options.realtime};
        output = makePulseOutput(format, [this](float* out, int frames) { render(out, frames); });
    }
    if (output != nullptr && output->resume(startOnce)) {
        outputIsOpen = true;
        return true;
    }
    output.reset();
    startOnce();
    snd_lib_error_set_handler(discardAlsaError);
    // Else FluidSynth's own drivers, ALSA first: its stream starts after one short period yet
    // keeps several queued, and a close drops what is queued. FluidSynth's PulseAudio driver
    // queues a single period, so it drops out under load unless that period is long.
    for (const char* name : {"alsa", "pulseaudio"}) {
        fluid().fluid_settings_setstr(settings, "audio.driver", name);
        driver = fluid().new_fluid_audio_driver2(settings, renderToDevice, this);
        if (driver != nullptr) {
            outputIsOpen = true;
            return true;
        }
    }
    return false;
}

void FluidSequencer::Impl::closeOutput(bool dropStream) {
    if (output != nullptr && outputIsOpen)
        output->pause();
    if (dropStream)
        output.reset();
    if (driver != nullptr)
        fluid().delete_fluid_audio_driver(driver);
    driver = nullptr;
    outputIsOpen = false;
}

void FluidSequencer::Impl::render(float* out, int frames) {
    {
        std::lock_guard lock(renderMutex);
        fluid().fluid_synth_write_float(synth, frames, out, 0, 2, out, 1, 2);
    }
    noteRendered(out, 2 * frames);
}

void FluidSequencer::Impl::noteRendered(const float* samples, int count) {
    const std::int64_t now = nowNs();
    lastRenderNs.store(now, std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
        if (std::abs(samples[i]) > audibleLevel) {
            lastSoundNs.store(now, std::memory_order_relaxed);
            return;
        }
}

bool FluidSequencer::Impl::anySongPlaying() {
    for (auto& [id, song] : songs)
        if (song.player != nullptr && !song.control->closed &&
            fluid().fluid_player_get_status(song.player) == FLUID_PLAYER_PLAYING)
            return true;
    return false;
}

void FluidSequencer::Impl::checkOutput() {
    if (synth == nullptr || !options.deviceOutput)
        return;
    const std::int64_t now = nowNs();
    if (!outputIsOpen) {
        // A song plays on a stream that died: try again now and then.
        if (anySongPlaying() && Clock::now() - lastOutputTry > std::chrono::seconds(1))
            openOutput();
        return;
    }
    // A stream that renders no more, or that the server closed: the server went away or hangs.
    if (now - lastRenderNs.load() > std::chrono::nanoseconds(deadOutputAfter).count() ||
        (output != nullptr && !output->alive())) {
        closeOutput(true);
        if (anySongPlaying())
            openOutput();
        return;
    }
    const auto quietFor = std::chrono::nanoseconds(now - lastSoundNs.load());
    if (quietFor < std::chrono::milliseconds(options.closeOutputAfterMs) || anySongPlaying() ||
        fluid().fluid_synth_get_active_voice_count(synth) > 0)
        return;
    closeOutput();
}

void FluidSequencer::Impl::openSong(std::uint32_t id, const std::string& path,
                                    const std::shared_ptr<DeviceControl>& control) {
    adoptStandby();
    if (synth == nullptr || control->closed)
        return;
    const auto reading = songReading(path);
    if (!reading)
        return;
    if (!reading->presets.empty())
        keepSong(path, reading->presets);
    const std::vector<std::uint8_t>& song = reading->playable;
    // Its samples load here rather than in the audio thread when the song selects them.
    if (!updatePins([&control] { return control->closed.load(); }))
        return;
    // What the player's copy and its events take must fit in the memory there is.
    if (!fitsInMemory(reading->playerBytes, memoryShareDivisor))
        return;
    if (control->closed)
        return;
    control->synth = synth;
    fluid_player_t* player = nullptr;
    {
        std::lock_guard lock(renderMutex);
        player = fluid().new_fluid_player(synth);
    }
    if (player == nullptr)
        return;
    fluid().fluid_player_set_playback_callback(player, forwardEvent, control.get());
    // FluidSynth copies the bytes; the player never reads the file from disk.
    if (fluid().fluid_player_add_mem(player, song.data(), song.size()) != FLUID_OK) {
        std::lock_guard lock(renderMutex);
        fluid().delete_fluid_player(player);
        return;
    }
    songs[id] = Song{control, player, false};
}

void FluidSequencer::Impl::playSong(std::uint32_t id) {
    const auto found = songs.find(id);
    if (found == songs.end() || found->second.control->closed)
        return;
    Song& song = found->second;
    // The output starts the player where nothing renders in between: what it queues first is
    // the song's start, not silence rendered before it (the player's clock runs with the
    // rendering).
    openOutput([&] {
        std::lock_guard lock(renderMutex);
        // Played before: back to the first tick.
        if (song.started) {
            silence();
            fluid().fluid_player_seek(song.player, 0);
        }
        song.started = true;
        fluid().fluid_player_play(song.player);
    });
}

void FluidSequencer::Impl::closeSong(std::uint32_t id) {
    const auto found = songs.find(id);
    if (found == songs.end())
        return;
    {
        std::lock_guard lock(renderMutex);
        fluid().fluid_player_stop(found->second.player);
        silence();
        fluid().delete_fluid_player(found->second.player);
    }
    songs.erase(found);
    // What the stream still holds of the song goes with it: the next Play starts afresh.
    if (!anySongPlaying())
        closeOutput();
    adoptStandby();
}

FluidSequencer::FluidSequencer(FluidOptions options)
    : impl_(std::make_shared<Impl>(std::move(options))) {
    // FluidSynth names its PulseAudio client "FluidSynth"; libpulse lets the environment
    // override it. Set once here, before the program's other threads read the environment,
    // and never over a user's own choice.
    if (impl_->options.deviceOutput)
        ::setenv("PULSE_PROP_OVERRIDE", streamProperties, 0);
}

FluidSequencer::~FluidSequencer() {
    std::unique_lock lock(impl_->queueMutex);
    if (!impl_->threadStarted)
        return;
    for (auto& [id, control] : impl_->devices)
        control->closed = true;
    impl_->quitting = true;
    impl_->queueChanged.notify_all();
    // A song still being read or a huge one being freed must not hold up the program's end:
    // the thread then finishes on its own, keeping what it uses alive.
    if (impl_->queueChanged.wait_for(lock, shutdownWait, [this] { return impl_->finished; })) {
        lock.unlock();
        impl_->thread.join();
    } else {
        impl_->thread.detach();
    }
}

void FluidSequencer::preload(const std::string& path) {
    std::lock_guard lock(impl_->queueMutex);
    impl_->pendingPreload = path;
    impl_->queueChanged.notify_all();
}

void FluidSequencer::useSoundFont(const std::string& path) {
    std::lock_guard lock(impl_->queueMutex);
    impl_->chosenSoundFont = path;
    if (!impl_->loadStarted)
        return; // the first load takes it
    impl_->soundFontRequest = path;
    impl_->startLoader();
    impl_->queueChanged.notify_all();
}

void FluidSequencer::onSoundFontFailure(std::function<void(const std::string& path)> report) {
    std::lock_guard lock(impl_->reportMutex);
    impl_->report = std::move(report);
}

std::string FluidSequencer::soundFontInUse() {
    std::lock_guard lock(impl_->queueMutex);
    return impl_->soundFontInUse;
}

std::vector<std::pair<int, int>> FluidSequencer::pinnedPresets() {
    std::lock_guard lock(impl_->pinnedMutex);
    auto presets = impl_->pinned;
    std::sort(presets.begin(), presets.end());
    return presets;
}

void FluidSequencer::prepare() {
    std::lock_guard lock(impl_->queueMutex);
    if (impl_->threadStarted)
        return;
    impl_->startThread();
    impl_->queue.push_front([impl = impl_.get()] {
        impl->loadState = impl->load() ? Impl::LoadState::Ready : Impl::LoadState::Failed;
        if (impl->loadState == Impl::LoadState::Failed)
            impl->unload();
    });
    impl_->queueChanged.notify_all();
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
    impl_->post([impl = impl_.get(), id, path, control] { impl->openSong(id, path, control); });
    return id;
}

int FluidSequencer::play(std::uint32_t id) {
    if (impl_->loadState == Impl::LoadState::Failed || !impl_->devices.contains(id))
        return 1;
    impl_->post([impl = impl_.get(), id] { impl->playSong(id); });
    return 0;
}

int FluidSequencer::close(std::uint32_t id) {
    const auto found = impl_->devices.find(id);
    if (impl_->loadState == Impl::LoadState::Failed || found == impl_->devices.end())
        return 1;
    // The player drops the rest of its events at once; its thread then stops and frees it.
    found->second->closed = true;
    impl_->devices.erase(found);
    impl_->post([impl = impl_.get(), id] { impl->closeSong(id); });
    return 0;
}

void FluidSequencer::render(int frames, std::int16_t* out) {
    if (frames <= 0)
        return;
    impl_->waitIdle();
    if (impl_->loadState != Impl::LoadState::Ready || impl_->options.deviceOutput) {
        std::memset(out, 0, sizeof(std::int16_t) * 2 * static_cast<std::size_t>(frames));
        return;
    }
    std::lock_guard lock(impl_->renderMutex);
    fluid().fluid_synth_write_s16(impl_->synth, frames, out, 0, 2, out, 1, 2);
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

} // namespace sonvero
