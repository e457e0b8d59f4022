#pragma once

#include <sndfile.h>

namespace sonvero {

// The libsndfile calls an export makes.
#define SONVERO_SNDFILE_FUNCTIONS(X)                                                               \
    X(sf_open_virtual)                                                                             \
    X(sf_close)                                                                                    \
    X(sf_writef_float)                                                                             \
    X(sf_command)                                                                                  \
    X(sf_format_check)                                                                             \
    X(sf_strerror)                                                                                 \
    X(sf_error_number)

// libsndfile, opened at the first export rather than at program start, as FluidSynth is: it
// brings the FLAC, Vorbis and Opus encoders, which the window never needs.
struct SndfileLibrary {
#define SONVERO_SNDFILE_POINTER(name) decltype(&::name) name = nullptr;
    SONVERO_SNDFILE_FUNCTIONS(SONVERO_SNDFILE_POINTER)
#undef SONVERO_SNDFILE_POINTER
};

// The library, opened once (thread-safe); nullptr when it or one of its calls is missing.
const SndfileLibrary* sndfileLibrary();

} // namespace sonvero
