#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include <sys/stat.h>

struct _fluid_sfloader_t;

namespace sonvero {

// A SoundFont file held open from its load. FluidSynth reads it only through this descriptor
// (a file replaced or removed after the load still reads as loaded), and each later open, an
// on-demand sample load, first checks that the file is still the one loaded: a file changed in
// place is refused rather than read.
class SoundFontSource {
  public:
    // `path` opened, or null. While `cancel` (optional, outlives the source) is set, the
    // load's reads fail, which ends it early. `changed` (optional) is called at most once, on the
    // thread that noticed, inside a FluidSynth call: it must not call back into the synth.
    static std::unique_ptr<SoundFontSource>
    open(const std::string& path, const std::atomic<bool>* cancel, std::function<void()> changed);
    ~SoundFontSource();
    SoundFontSource(const SoundFontSource&) = delete;
    SoundFontSource& operator=(const SoundFontSource&) = delete;

    // The name to hand fluid_synth_sfload: it leads the callbacks to this source.
    const std::string& name() const { return name_; }
    // Points a loader made by new_fluid_defsfloader at the sources' callbacks.
    static void installOn(_fluid_sfloader_t* loader);
    // The whole load has returned: every later open is an on-demand load and is checked.
    void loadEnded() { loaded_ = true; }

    // Any thread: the file was seen changed, replaced, removed or unreadable since the load.
    bool changed() const { return changed_; }
    // Any thread: an on-demand load was refused or failed, which may leave FluidSynth a sample
    // without data; no note may start from then on.
    bool failed() const { return failed_; }
    // Checks the file now (may block as long as a stat of it does); returns changed().
    bool recheck();

  private:
    SoundFontSource() = default;
    // FluidSynth's file callbacks (fluid_long_long_t is long long on Linux).
    struct Handle;
    static void* openFile(const char* name);
    static int readFile(void* buffer, long long count, void* handle);
    static int seekFile(void* handle, long long offset, int origin);
    static long long tellFile(void* handle);
    static int closeFile(void* handle);
    // False when the held file changed in place; notes a path that names another file now.
    bool heldFileUnchanged();
    void noteChange(bool failed);
    bool cancelled() const { return cancel_ != nullptr && *cancel_; }

    int fd_ = -1;
    std::string path_;
    std::string name_;
    struct stat loadedStat_ {};
    const std::atomic<bool>* cancel_ = nullptr;
    std::function<void()> onChanged_;
    std::atomic<bool> loaded_{false};
    std::atomic<bool> changed_{false};
    std::atomic<bool> failed_{false};
};

} // namespace sonvero
