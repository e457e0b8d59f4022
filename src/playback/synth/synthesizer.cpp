#include "playback/synth/synthesizer.h"

#include "playback/synth/fluid_library.h"
#include "playback/synth/load_arena.h"
#include "playback/synth/soundfont_check.h"
#include "playback/synth/soundfont_source.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <mutex>
#include <set>

namespace sonvero {

namespace {

// Only after fluidLibrary() has opened the library.
const FluidLibrary& fluid() {
    return *fluidLibrary();
}

// The piano and the standard drum kit, the presets most songs use.
// Constant, with nothing to destroy at exit: a load left running then may still read it.
constexpr std::array<Preset, 2> alwaysKept = {Preset{0, 0}, Preset{128, 0}};
constexpr int channels = 16;
constexpr std::uint16_t allChannels = 0xFFFF;
constexpr int drumChannel = 9;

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

std::unique_ptr<Synthesizer> Synthesizer::load(const std::vector<std::string>& candidates,
                                               const Settings& settings) {
    if (candidates.empty() || fluidLibrary() == nullptr)
        return nullptr;
    std::unique_ptr<Synthesizer> made(new Synthesizer);
    made->dynamicSampleLoading_ = settings.dynamicSampleLoading;
    made->settings_ = fluid().new_fluid_settings();
    if (made->settings_ == nullptr)
        return nullptr;
    fluid().fluid_settings_setnum(made->settings_, "synth.sample-rate", settings.sampleRate);
    fluid().fluid_settings_setint(made->settings_, "synth.dynamic-sample-loading",
                                  settings.dynamicSampleLoading ? 1 : 0);
    made->synth_ = fluid().new_fluid_synth(made->settings_);
    if (made->synth_ == nullptr)
        return nullptr;
    // Tried before FluidSynth's own loaders: the file is read only through the held source.
    fluid_sfloader_t* loader = fluid().new_fluid_defsfloader(made->settings_);
    if (loader == nullptr)
        return nullptr;
    SoundFontSource::installOn(loader);
    fluid().fluid_synth_add_sfloader(made->synth_, loader);
    for (const std::string& path : candidates) {
        if (settings.cancel != nullptr && *settings.cancel)
            return nullptr;
        if (checkSoundFontFile(path) != SoundFontVerdict::Plausible)
            continue;
        auto source = SoundFontSource::open(path, settings.cancel, settings.soundFontChanged);
        if (source == nullptr)
            continue;
        GlibQuiet quiet;
        const LoadArena arena;
        // Samples loaded on demand: no program reset, which would load the piano and the drum
        // kit before the first note; each channel gets its preset as it is first used instead.
        made->soundFontId_ = fluid().fluid_synth_sfload(made->synth_, source->name().c_str(),
                                                        settings.dynamicSampleLoading ? 0 : 1);
        if (made->soundFontId_ != FLUID_FAILED) {
            source->loadEnded();
            made->source_ = std::move(source);
            made->soundFont_ = path;
            break;
        }
    }
    if (made->soundFont_.empty() || (settings.cancel != nullptr && *settings.cancel))
        return nullptr;
    // The piano and the drum kit are pinned later (updatePins), after the song's own presets.
    if (settings.dynamicSampleLoading)
        made->unselected_ = allChannels;
    return made;
}

Synthesizer::~Synthesizer() {
    if (synth_ != nullptr)
        fluid().delete_fluid_synth(synth_);
    if (settings_ != nullptr)
        fluid().delete_fluid_settings(settings_);
}

bool Synthesizer::soundFontChanged() const {
    return source_->changed();
}

bool Synthesizer::recheckSoundFont() {
    return source_->recheck();
}

bool Synthesizer::refusing() {
    // A refused on-demand load can leave FluidSynth a sample without data, which a new voice
    // would read: from then on no event starts one, and the voices sounding end now.
    if (!source_->failed())
        return false;
    if (!cutOnRefusal_.exchange(true))
        fluid().fluid_synth_all_sounds_off(synth_, -1);
    return true;
}

void Synthesizer::channelMessage(std::uint8_t status, std::uint8_t data1, std::uint8_t data2) {
    if (refusing())
        return;
    const int channel = status & 0x0F;
    switch (status & 0xF0) {
    case 0x80:
        fluid().fluid_synth_noteoff(synth_, channel, data1);
        break;
    case 0x90:
        if (data2 != 0 && (unselected_.load(std::memory_order_relaxed) & (1u << channel)) != 0)
            selectDefault(channel);
        fluid().fluid_synth_noteon(synth_, channel, data1, data2); // velocity 0: a note-off
        break;
    case 0xA0:
        fluid().fluid_synth_key_pressure(synth_, channel, data1, data2);
        break;
    case 0xB0:
        fluid().fluid_synth_cc(synth_, channel, data1, data2);
        break;
    case 0xC0:
        fluid().fluid_synth_program_change(synth_, channel, data1);
        markSelected(channel);
        break;
    case 0xD0:
        fluid().fluid_synth_channel_pressure(synth_, channel, data1);
        break;
    case 0xE0:
        fluid().fluid_synth_pitch_bend(synth_, channel, data1 | (data2 << 7));
        break;
    default:
        break;
    }
}

void Synthesizer::sysex(std::span<const std::uint8_t> message) {
    if (refusing())
        return;
    fluid().fluid_synth_sysex(synth_, reinterpret_cast<const char*>(message.data()),
                              static_cast<int>(message.size()), nullptr, nullptr, nullptr, 0);
    // Resets and drum channel messages select presets within FluidSynth: those channels are set.
    const unsigned unselected = unselected_.load(std::memory_order_relaxed);
    for (int channel = 0; channel < channels; ++channel)
        if ((unselected & (1u << channel)) != 0 &&
            fluid().fluid_synth_get_channel_preset(synth_, channel) != nullptr)
            markSelected(channel);
}

void Synthesizer::markSelected(int channel) {
    unselected_.fetch_and(static_cast<std::uint16_t>(~(1u << channel)), std::memory_order_relaxed);
}

void Synthesizer::selectDefault(int channel) {
    markSelected(channel);
    // What the program reset at the load would have chosen: program 0 of the bank of then
    // (the drum kit on the drum channel); a bank selected since counts from the next program
    // change, as it would have.
    int font = 0;
    int bank = 0;
    int program = 0;
    fluid().fluid_synth_get_program(synth_, channel, &font, &bank, &program);
    const int bankAtLoad = channel == drumChannel ? 128 : 0;
    if (bank != bankAtLoad)
        fluid().fluid_synth_bank_select(synth_, channel, bankAtLoad);
    fluid().fluid_synth_program_change(synth_, channel, 0);
    if (bank != bankAtLoad)
        fluid().fluid_synth_bank_select(synth_, channel, bank);
}

void Synthesizer::render(float* out, int frames) {
    fluid().fluid_synth_write_float(synth_, frames, out, 0, 2, out, 1, 2);
}

int Synthesizer::activeVoices() {
    return fluid().fluid_synth_get_active_voice_count(synth_);
}

int Synthesizer::polyphony() {
    return fluid().fluid_synth_get_polyphony(synth_);
}

void Synthesizer::silence() {
    // In this order: the reset also clears reverb and chorus, and a reset after the sounds-off
    // would let the killed voices ring on in their release.
    fluid().fluid_synth_system_reset(synth_);
    fluid().fluid_synth_all_sounds_off(synth_, -1);
    unselected_.store(0, std::memory_order_relaxed); // the reset gave every channel its preset
    settle();
}

void Synthesizer::cutNotes() {
    fluid().fluid_synth_all_sounds_off(synth_, -1);
    settle();
}

void Synthesizer::settle() {
    // FluidSynth frees a killed voice only once it renders again; until then a note-on finds
    // every voice taken (a crowded song's were) and is lost. One short block, thrown away.
    float scratch[2 * 64];
    fluid().fluid_synth_write_float(synth_, 64, scratch, 0, 2, scratch, 1, 2);
}

void Synthesizer::pin(Preset preset) {
    if (source_->failed())
        return;
    // A preset the SoundFont lacks sounds as FluidSynth's fallback: the bank's first program
    // for drums, bank 0 otherwise.
    if (fluid().fluid_synth_pin_preset(synth_, soundFontId_, preset.first, preset.second) !=
        FLUID_OK) {
        const Preset fallback = preset.first == 128 ? Preset{128, 0} : Preset{0, preset.second};
        fluid().fluid_synth_pin_preset(synth_, soundFontId_, fallback.first, fallback.second);
    }
    std::lock_guard lock(pinnedMutex_);
    pinned_.push_back(preset);
}

bool Synthesizer::updatePins(std::vector<Preset> wanted, const std::function<bool()>& interrupted,
                             bool defaults) {
    if (!dynamicSampleLoading_)
        return true;
    // Pinned in the order given, the piano and drums last: a song starting now may be waiting
    // for its own presets, which the render thread would otherwise load behind these. Without
    // `defaults`, those two stay as they are, neither pinned nor let go.
    std::vector<Preset> order;
    {
        std::set<Preset> seen;
        for (const Preset& preset : wanted)
            if (seen.insert(preset).second)
                order.push_back(preset);
        if (defaults)
            for (const Preset& preset : alwaysKept)
                if (seen.insert(preset).second)
                    order.push_back(preset);
    }
    wanted.insert(wanted.end(), alwaysKept.begin(), alwaysKept.end());
    std::sort(wanted.begin(), wanted.end());
    wanted.erase(std::unique(wanted.begin(), wanted.end()), wanted.end());
    std::vector<Preset> current = pinned();
    // Releasing costs nothing: all at once.
    for (const Preset& preset : current)
        if (!std::binary_search(wanted.begin(), wanted.end(), preset))
            fluid().fluid_synth_unpin_preset(synth_, soundFontId_, preset.first, preset.second);
    {
        std::lock_guard lock(pinnedMutex_);
        std::erase_if(pinned_, [&](const Preset& preset) {
            return !std::binary_search(wanted.begin(), wanted.end(), preset);
        });
    }
    for (const Preset& preset : order) {
        if (std::binary_search(current.begin(), current.end(), preset))
            continue;
        pin(preset);
        if (interrupted())
            return false;
    }
    return true;
}

std::vector<Preset> Synthesizer::pinned() {
    std::lock_guard lock(pinnedMutex_);
    auto presets = pinned_;
    std::sort(presets.begin(), presets.end());
    return presets;
}

} // namespace sonvero
