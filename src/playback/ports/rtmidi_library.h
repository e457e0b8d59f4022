#pragma once

#include <rtmidi/rtmidi_c.h>

namespace sonvero {

// The RtMidi C calls the ports make.
#define SONVERO_RTMIDI_FUNCTIONS(X)                                                                \
    X(rtmidi_out_create)                                                                           \
    X(rtmidi_out_free)                                                                             \
    X(rtmidi_get_port_count)                                                                       \
    X(rtmidi_get_port_name)                                                                        \
    X(rtmidi_open_port)                                                                            \
    X(rtmidi_close_port)                                                                           \
    X(rtmidi_out_send_message)

// librtmidi, opened at the first use of a port so that the program starts and plays without it.
struct RtMidiLibrary {
#define SONVERO_RTMIDI_POINTER(name) decltype(&::name) name = nullptr;
    SONVERO_RTMIDI_FUNCTIONS(SONVERO_RTMIDI_POINTER)
#undef SONVERO_RTMIDI_POINTER
};

// The library, opened once (thread-safe); nullptr when it or one of its calls is missing.
const RtMidiLibrary* rtMidiLibrary();

} // namespace sonvero
