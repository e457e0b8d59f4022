#include "playback/ports/rtmidi_library.h"

#include "system/shared_library.h"

namespace sonvero {

const RtMidiLibrary* rtMidiLibrary() {
    // RtMidi 5 and 6 share these calls; the unversioned name exists only with the -dev package.
    static const RtMidiLibrary* library =
        openLibrary<RtMidiLibrary>({"librtmidi.so.7", "librtmidi.so.6", "librtmidi.so"},
                                   [](SymbolFinder& find, RtMidiLibrary& table) {
#define SONVERO_RTMIDI_RESOLVE(name) find(table.name, #name);
                                       SONVERO_RTMIDI_FUNCTIONS(SONVERO_RTMIDI_RESOLVE)
#undef SONVERO_RTMIDI_RESOLVE
                                   });
    return library;
}

} // namespace sonvero
