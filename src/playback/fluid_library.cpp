#include "playback/fluid_library.h"

#include <dlfcn.h>
#include <mutex>

namespace sonvero {

namespace {

// The library's run-time name; the unversioned one exists only with the -dev package.
constexpr const char* libraryNames[] = {"libfluidsynth.so.3", "libfluidsynth.so"};

void discardLog(int, const char*, void*) {}

const FluidLibrary* openLibrary() {
    void* handle = nullptr;
    for (const char* name : libraryNames)
        if ((handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL)) != nullptr)
            break;
    if (handle == nullptr)
        return nullptr;
    static FluidLibrary library; // kept for the run, as the library is
#define SONVERO_FLUID_RESOLVE(name)                                                                \
    library.name = reinterpret_cast<decltype(library.name)>(::dlsym(handle, #name));               \
    if (library.name == nullptr)                                                                   \
        return nullptr;
    SONVERO_FLUID_FUNCTIONS(SONVERO_FLUID_RESOLVE)
#undef SONVERO_FLUID_RESOLVE
    // Every FluidSynth log level goes nowhere: the terminal stays clean.
    for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
        library.fluid_set_log_function(level, discardLog, nullptr);
    return &library;
}

} // namespace

const FluidLibrary* fluidLibrary() {
    static std::once_flag once;
    static const FluidLibrary* library = nullptr;
    std::call_once(once, [] { library = openLibrary(); });
    return library;
}

} // namespace sonvero
