#include "playback/synth/soundfont_source.h"

#include "playback/synth/fluid_library.h"
#include "system/io.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <type_traits>
#include <vector>

namespace sonvero {

static_assert(std::is_same_v<fluid_long_long_t, long long>);

namespace {

// How descriptorPath names a descriptor, read back from the names the callbacks get.
constexpr const char* namePrefix = "/proc/self/fd/";

// The sources by descriptor, for the callbacks, which get only the name. Never destroyed: a
// load left running at the program's end may still look a source up.
std::mutex& registryMutex() {
    static auto* mutex = new std::mutex;
    return *mutex;
}
std::map<int, SoundFontSource*>& registry() {
    static auto* sources = new std::map<int, SoundFontSource*>;
    return *sources;
}

// FluidSynth parses a SoundFont a few bytes at a time (some 80,000 reads for FluidR3_GM): reads
// up to `smallRead` bytes are served from a window of `windowSize` read ahead, one system call
// each instead of one a field.
constexpr long long windowSize = 64 * 1024;
constexpr long long smallRead = 4 * 1024;

bool sameContent(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino && a.st_size == b.st_size &&
           a.st_mtim.tv_sec == b.st_mtim.tv_sec && a.st_mtim.tv_nsec == b.st_mtim.tv_nsec;
}

} // namespace

// One open of the held file by FluidSynth: its own position and read-ahead window, the
// descriptor shared.
struct SoundFontSource::Handle {
    SoundFontSource* source;
    long long position = 0;
    long long size = 0;
    std::vector<char> window = {};
    long long windowAt = 0;
};

std::unique_ptr<SoundFontSource> SoundFontSource::open(const std::string& path,
                                                       const std::atomic<bool>* cancel,
                                                       std::function<void()> changed) {
    std::unique_ptr<SoundFontSource> made(new SoundFontSource);
    made->fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (made->fd_ < 0 || ::fstat(made->fd_, &made->loadedStat_) != 0 ||
        !S_ISREG(made->loadedStat_.st_mode))
        return nullptr;
    made->path_ = path;
    // A real name of the held file, so that FluidSynth's sample cache, keyed by name and
    // modification time, finds its samples; our callbacks never open it.
    made->name_ = descriptorPath(made->fd_);
    made->cancel_ = cancel;
    made->onChanged_ = std::move(changed);
    std::lock_guard lock(registryMutex());
    registry()[made->fd_] = made.get();
    return made;
}

SoundFontSource::~SoundFontSource() {
    if (fd_ < 0)
        return;
    {
        std::lock_guard lock(registryMutex());
        if (auto found = registry().find(fd_); found != registry().end() && found->second == this)
            registry().erase(found);
    }
    ::close(fd_);
}

void SoundFontSource::installOn(_fluid_sfloader_t* loader) {
    fluidLibrary()->fluid_sfloader_set_callbacks(loader, openFile, readFile, seekFile, tellFile,
                                                 closeFile);
}

bool SoundFontSource::recheck() {
    heldFileUnchanged();
    return changed();
}

bool SoundFontSource::heldFileUnchanged() {
    struct stat now {};
    if (::fstat(fd_, &now) != 0 || !sameContent(now, loadedStat_)) {
        noteChange(true);
        return false;
    }
    struct stat named {};
    if (::stat(path_.c_str(), &named) != 0 || named.st_dev != loadedStat_.st_dev ||
        named.st_ino != loadedStat_.st_ino)
        noteChange(false);
    return true;
}

void SoundFontSource::noteChange(bool failed) {
    if (failed)
        failed_ = true;
    if (!changed_.exchange(true) && onChanged_)
        onChanged_();
}

void* SoundFontSource::openFile(const char* name) {
    const std::string text = name;
    if (text.rfind(namePrefix, 0) != 0)
        return nullptr;
    SoundFontSource* source = nullptr;
    {
        std::lock_guard lock(registryMutex());
        const auto found =
            registry().find(std::atoi(text.c_str() + std::char_traits<char>::length(namePrefix)));
        if (found == registry().end())
            return nullptr;
        source = found->second;
    }
    // Registered until the synthesizer that reads it has gone: safe to use unlocked.
    if (source->loaded_ && !source->heldFileUnchanged())
        return nullptr;
    struct stat now {};
    if (::fstat(source->fd_, &now) != 0) {
        if (source->loaded_)
            source->noteChange(true); // refused like a changed file: FluidSynth is left the same
        return nullptr;
    }
    return new Handle{source, 0, static_cast<long long>(now.st_size)};
}

int SoundFontSource::readFile(void* buffer, long long count, void* opened) {
    auto* handle = static_cast<Handle*>(opened);
    SoundFontSource* source = handle->source;
    auto* at = static_cast<char*>(buffer);
    long long done = 0;
    // A cancel ends the whole load only: later on-demand loads go on.
    const bool cancellable = !source->loaded_;
    if (count > 0 && count <= smallRead && !(cancellable && source->cancelled())) {
        const auto covers = [&] {
            return handle->position >= handle->windowAt &&
                   handle->position + count <=
                       handle->windowAt + static_cast<long long>(handle->window.size());
        };
        if (!covers()) {
            handle->window.resize(static_cast<std::size_t>(windowSize));
            ssize_t got = -1;
            do
                got = ::pread(source->fd_, handle->window.data(), handle->window.size(),
                              static_cast<off_t>(handle->position));
            while (got < 0 && errno == EINTR);
            handle->window.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
            handle->windowAt = handle->position;
        }
        // Else (the file's end, or an error) read directly below, which says what failed.
        if (covers()) {
            std::memcpy(buffer, handle->window.data() + (handle->position - handle->windowAt),
                        static_cast<std::size_t>(count));
            handle->position += count;
            return FLUID_OK;
        }
    }
    while (done < count && !(cancellable && source->cancelled())) {
        const ssize_t got = ::pread(source->fd_, at + done, static_cast<std::size_t>(count - done),
                                    static_cast<off_t>(handle->position + done));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        done += got;
    }
    if (done != count) {
        // A short read after the load: cut or unreadable (a drive gone) under us.
        if (!cancellable)
            source->noteChange(true);
        return FLUID_FAILED;
    }
    handle->position += count;
    return FLUID_OK;
}

int SoundFontSource::seekFile(void* opened, long long offset, int origin) {
    auto* handle = static_cast<Handle*>(opened);
    long long base = 0;
    if (origin == SEEK_CUR)
        base = handle->position;
    else if (origin == SEEK_END)
        base = handle->size;
    else if (origin != SEEK_SET)
        return FLUID_FAILED;
    if ((offset > 0 && base > std::numeric_limits<long long>::max() - offset) || base + offset < 0)
        return FLUID_FAILED;
    handle->position = base + offset;
    return FLUID_OK;
}

long long SoundFontSource::tellFile(void* opened) {
    return static_cast<Handle*>(opened)->position;
}

int SoundFontSource::closeFile(void* opened) {
    delete static_cast<Handle*>(opened);
    return FLUID_OK;
}

} // namespace sonvero
