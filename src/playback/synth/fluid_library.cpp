#include "playback/synth/fluid_library.h"

#include "system/shared_library.h"

namespace sonvero {

namespace {

void discardLog(int, const char*, void*) {}

} // namespace

const FluidLibrary* fluidLibrary() {
    // Opened by the first caller, whichever thread that is; the unversioned name exists only
    // with the -dev package.
    static const FluidLibrary* library = [] {
        const FluidLibrary* opened =
            openLibrary<FluidLibrary>({"libfluidsynth.so.3", "libfluidsynth.so"},
                                      [](SymbolFinder& find, FluidLibrary& table) {
#define SONVERO_FLUID_RESOLVE(name) find(table.name, #name);
                                          SONVERO_FLUID_FUNCTIONS(SONVERO_FLUID_RESOLVE)
#undef SONVERO_FLUID_RESOLVE
                                      });
        // Every FluidSynth log level goes nowhere: the terminal stays clean.
        if (opened != nullptr)
            for (int level = FLUID_PANIC; level < LAST_LOG_LEVEL; ++level)
                opened->fluid_set_log_function(level, discardLog, nullptr);
        return opened;
    }();
    return library;
}

} // namespace sonvero
