#include "playback/export/sndfile_library.h"

#include "system/shared_library.h"

namespace sonvero {

const SndfileLibrary* sndfileLibrary() {
    // Opened by the first caller, whichever thread that is; the unversioned name exists only
    // with the -dev package.
    static const SndfileLibrary* library = openLibrary<SndfileLibrary>(
        {"libsndfile.so.1", "libsndfile.so"}, [](SymbolFinder& find, SndfileLibrary& table) {
#define SONVERO_SNDFILE_RESOLVE(name) find(table.name, #name);
            SONVERO_SNDFILE_FUNCTIONS(SONVERO_SNDFILE_RESOLVE)
#undef SONVERO_SNDFILE_RESOLVE
        });
    return library;
}

} // namespace sonvero
