#include "playback/fluid_sequencer.h"

#include "playback/fluid_library.h"

#include <alsa/asoundlib.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <future>
#include <map>
#include <mutex>
#include <system_error>

namespace sonvero {

namespace {

// Larger files are refused: real songs are far smaller, and the whole file is held in memory.
constexpr std::size_t maxMidiFileSize = 16u << 20;
constexpr const char* soundFontFolder = "/usr/share/sounds/sf2/";

// Only after fluidLibrary() has opened the library.
const FluidLibrary& fluid() {
    return *fluidLibrary();
}

void discardFluidLog(int, const char*, void*) {}

void discardAlsaError(const char*, int, const char*, int, const char*, ...) {}

// Every FluidSynth log level goes nowhere: the terminal stays clean.
void silenceFluidLog() {
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        fluid().fluid_set_log_function(level, discardFluidLog, nullptr);
}

bool isRegularFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::uint32_t littleEndian32(const std::uint8_t* p) {
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
           (std::uint32_t{p[3]} << 24);
}

// A RIFF "sfbk" file whose RIFF chunk fits the file. FluidSynth hands what its own loader
// refuses to libinstpatch, whose complaints go through GLib to the terminal.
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

std::uint32_t bigEndian32(const std::uint8_t* p) {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
           std::uint32_t{p[3]};
}

std::uint16_t bigEndian16(const std::uint8_t* p) {
    return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// Reads a regular file whole through one descriptor, so what is checked is what is played.
// Non-blocking open: a FIFO or device named like a song must not hang the window.
bool readSongFile(const std::string& path, std::vector<std::uint8_t>& data) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size >= 0 &&
              static_cast<std::uint64_t>(st.st_size) <= maxMidiFileSize;
    if (ok) {
        // One byte more than the limit shows a file that grew past it since fstat.
        data.resize(static_cast<std::size_t>(st.st_size) + 1);
        std::size_t filled = 0;
        while (filled < data.size()) {
            const ssize_t n = ::read(fd, data.data() + filled, data.size() - filled);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ok = n == 0;
                break;
            }
            filled += static_cast<std::size_t>(n);
            if (filled > maxMidiFileSize) {
                ok = false;
                break;
            }
            if (filled == data.size())
                data.resize(std::min(data.size() * 2, maxMidiFileSize + 1));
        }
        data.resize(filled);
    }
    ::close(fd);
    return ok;
}

// FluidSynth refuses two things a reader must skip: a header longer than six bytes and chunks
// of unknown kinds between the tracks. Both are dropped; the events are left as they are.
std::vector<std::uint8_t> withOnlyTrackChunks(const std::vector<std::uint8_t>& song) {
    std::vector<std::uint8_t> out(song.begin(), song.begin() + 14);
    out[4] = out[5] = out[6] = 0;
    out[7] = 6;
    std::size_t pos = 8 + std::size_t{bigEndian32(&song[4])};
    while (song.size() - pos >= 8) {
        const std::size_t end = pos + 8 + std::size_t{bigEndian32(&song[pos + 4])};
        if (end > song.size())
            break; // a chunk cut short goes to the player as it is
        if (std::memcmp(&song[pos], "MTrk", 4) == 0)
            out.insert(out.end(), song.begin() + static_cast<std::ptrdiff_t>(pos),
                       song.begin() + static_cast<std::ptrdiff_t>(end));
        pos = end;
    }
    out.insert(out.end(), song.begin() + static_cast<std::ptrdiff_t>(pos), song.end());
    return out;
}

// An opened device: the song's bytes (kept for a restart) and its player.
struct Device {
    std::vector<std::uint8_t> song;
    fluid_player_t* player = nullptr;
    bool started = false;
};

} // namespace

std::string findSoundFont() {
    for (const char* name : {"default-GM.sf2", "FluidR3_GM.sf2", "TimGM6mb.sf2"}) {
        const std::string path = std::string(soundFontFolder) + name;
        if (isRegularFile(path))
            return path;
    }
    return {};
}

bool looksLikeStandardMidi(const std::vector<std::uint8_t>& data) {
    if (data.size() < 14 || std::memcmp(data.data(), "MThd", 4) != 0)
        return false;
    const std::uint32_t headerLength = bigEndian32(&data[4]);
    if (headerLength < 6 || headerLength > data.size() - 8)
        return false;
    const std::uint16_t format = bigEndian16(&data[8]);
    const std::uint16_t tracks = bigEndian16(&data[10]);
    const std::uint16_t division = bigEndian16(&data[12]);
    if (format > 2 || tracks == 0 || (format == 0 && tracks != 1) || division == 0)
        return false;
    const std::size_t firstTrack = 8 + std::size_t{headerLength};
    // Every declared track needs at least its 8-byte chunk header in the file.
    if (data.size() - firstTrack < std::size_t{tracks} * 8)
        return false;
    return std::memcmp(&data[firstTrack], "MTrk", 4) == 0;
}

struct FluidSequencer::Impl {
    explicit Impl(FluidOptions opts) : options(std::move(opts)) {}

    // Runs once, off the user-interface thread; true when the sequencer can sound.
    bool load();
    void unload();
    // Stops all voices at once and resets controllers; call with `mutex` held.
    void silence();
    // Makes a fresh player on the device's song; call with `mutex` held.
    bool rebuildPlayer(Device& device);
    static int renderToDevice(void* data, int len, int nfx, float* fx[], int nout, float* out[]);

    FluidOptions options;
    bool prepared = false;
    std::future<bool> loading;
    bool usable = false;

    fluid_settings_t* settings = nullptr;
    fluid_synth_t* synth = nullptr;
    fluid_audio_driver_t* driver = nullptr;

    // Held by the audio thread while it renders and by every change to the players: a player
    // may be created, started or deleted only while the synthesizer is not rendering.
    std::mutex mutex;
    std::map<std::uint32_t, Device> devices;
    std::uint32_t lastId = 0;
};

bool FluidSequencer::Impl::load() {
    const std::string soundFont = options.soundFont.empty() ? findSoundFont() : options.soundFont;
    if (soundFont.empty() || !looksLikeSoundFont(soundFont) || fluidLibrary() == nullptr)
        return false;
    silenceFluidLog();
    settings = fluid().new_fluid_settings();
    if (settings == nullptr)
        return false;
    fluid().fluid_settings_setnum(settings, "synth.sample-rate", options.sampleRate);
    fluid().fluid_settings_setint(settings, "synth.dynamic-sample-loading",
                                  options.dynamicSampleLoading ? 1 : 0);
    synth = fluid().new_fluid_synth(settings);
    if (synth == nullptr)
        return false;
    if (fluid().fluid_synth_sfload(synth, soundFont.c_str(), 1) == FLUID_FAILED)
        return false;
    if (!options.deviceOutput)
        return true;
    snd_lib_error_set_handler(discardAlsaError);
    for (const char* name : {"pulseaudio", "alsa"}) {
        fluid().fluid_settings_setstr(settings, "audio.driver", name);
        driver = fluid().new_fluid_audio_driver2(settings, renderToDevice, this);
        if (driver != nullptr)
            return true;
    }
    return false;
}

void FluidSequencer::Impl::unload() {
    // The driver goes first: after it no thread renders, and the players can go.
    if (driver != nullptr)
        fluid().delete_fluid_audio_driver(driver);
    driver = nullptr;
    for (auto& [id, device] : devices)
        if (device.player != nullptr)
            fluid().delete_fluid_player(device.player);
    devices.clear();
    if (synth != nullptr)
        fluid().delete_fluid_synth(synth);
    synth = nullptr;
    if (settings != nullptr)
        fluid().delete_fluid_settings(settings);
    settings = nullptr;
}

int FluidSequencer::Impl::renderToDevice(void* data, int len, int nfx, float* fx[], int nout,
                                         float* out[]) {
    auto* self = static_cast<Impl*>(data);
    std::lock_guard lock(self->mutex);
    if (nfx == 0) {
        // The drivers give no effect buffers: reverb and chorus are mixed into the dry ones.
        float* mixed[4] = {out[0], out[1], out[0], out[1]};
        return fluid().fluid_synth_process(self->synth, len, 4, mixed, nout, out);
    }
    return fluid().fluid_synth_process(self->synth, len, nfx, fx, nout, out);
}

void FluidSequencer::Impl::silence() {
    // In this order: the reset also clears reverb and chorus, and a reset after the sounds-off
    // lets the killed voices ring on in their release.
    fluid().fluid_synth_system_reset(synth);
    fluid().fluid_synth_all_sounds_off(synth, -1);
}

bool FluidSequencer::Impl::rebuildPlayer(Device& device) {
    if (device.player != nullptr)
        fluid().delete_fluid_player(device.player);
    device.player = fluid().new_fluid_player(synth);
    if (device.player == nullptr)
        return false;
    // FluidSynth copies the bytes; the player never reads the file from disk.
    if (fluid().fluid_player_add_mem(device.player, device.song.data(), device.song.size()) !=
        FLUID_OK) {
        fluid().delete_fluid_player(device.player);
        device.player = nullptr;
        return false;
    }
    return true;
}

FluidSequencer::FluidSequencer(FluidOptions options)
    : impl_(std::make_unique<Impl>(std::move(options))) {}

FluidSequencer::~FluidSequencer() {
    if (impl_->loading.valid())
        impl_->loading.wait();
    impl_->unload();
}

void FluidSequencer::prepare() {
    if (impl_->prepared)
        return;
    impl_->prepared = true;
    try {
        impl_->loading =
            std::async(std::launch::async, [impl = impl_.get()] { return impl->load(); });
    } catch (const std::system_error&) {
        // No thread to spare: load on the caller's thread instead.
        impl_->loading =
            std::async(std::launch::deferred, [impl = impl_.get()] { return impl->load(); });
    }
}

bool FluidSequencer::ready() {
    prepare();
    if (impl_->loading.valid()) {
        impl_->usable = impl_->loading.get();
        if (!impl_->usable)
            impl_->unload(); // no driver was made, so no thread renders
    }
    return impl_->usable;
}

std::uint32_t FluidSequencer::open(const std::string& path) {
    // A failed load must not cost a second try at every open.
    static_cast<void>(ready());
    if (!impl_->usable)
        return 0;
    Device device;
    if (!readSongFile(path, device.song) || !looksLikeStandardMidi(device.song))
        return 0;
    device.song = withOnlyTrackChunks(device.song);
    std::lock_guard lock(impl_->mutex);
    if (!impl_->rebuildPlayer(device))
        return 0;
    const std::uint32_t id = ++impl_->lastId;
    impl_->devices.emplace(id, std::move(device));
    return id;
}

int FluidSequencer::play(std::uint32_t id) {
    if (!impl_->usable)
        return 1;
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end())
        return 1;
    Device& device = found->second;
    // Played before: a new player starts the song again from its first tick.
    if (device.started) {
        impl_->silence();
        if (!impl_->rebuildPlayer(device))
            return 1;
    }
    device.started = true;
    return fluid().fluid_player_play(device.player) == FLUID_OK ? 0 : 1;
}

int FluidSequencer::close(std::uint32_t id) {
    if (!impl_->usable)
        return 1;
    std::lock_guard lock(impl_->mutex);
    const auto found = impl_->devices.find(id);
    if (found == impl_->devices.end())
        return 1;
    if (found->second.player != nullptr) {
        fluid().fluid_player_stop(found->second.player);
        fluid().delete_fluid_player(found->second.player);
    }
    impl_->devices.erase(found);
    impl_->silence();
    return 0;
}

void FluidSequencer::render(int frames, std::int16_t* out) {
    if (frames <= 0)
        return;
    if (!impl_->usable || impl_->options.deviceOutput) {
        std::memset(out, 0, sizeof(std::int16_t) * 2 * static_cast<std::size_t>(frames));
        return;
    }
    std::lock_guard lock(impl_->mutex);
    fluid().fluid_synth_write_s16(impl_->synth, frames, out, 0, 2, out, 1, 2);
}

std::size_t FluidSequencer::openDevices() {
    std::lock_guard lock(impl_->mutex);
    return impl_->devices.size();
}

} // namespace sonvero
