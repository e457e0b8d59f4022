/*
 * Declares a table of FluidSynth function pointers and the accessor that hands it out, so the
 * program calls the library through pointers found at run time instead of linking to it. One macro
 * list names the functions, and it is expanded twice: here into the table's fields, and in
 * fluidLibrary() into one symbol lookup per field. The included header supplies only types and
 * constants. Callers get the table from fluidLibrary(), test it for null, then call through its
 * fields; the first call does the opening, and later ones return the same pointer.
 */
#pragma once

#include <fluidsynth.h>

namespace sonvero {

// The FluidSynth calls the synthesizer and FluidSynth's own audio driver make.
#define SONVERO_FLUID_FUNCTIONS(X)                                                                 \
    X(new_fluid_settings)                                                                          \
    X(delete_fluid_settings)                                                                       \
    X(fluid_settings_setnum)                                                                       \
    X(fluid_settings_setint)                                                                       \
    X(fluid_settings_setstr)                                                                       \
    X(new_fluid_synth)                                                                             \
    X(delete_fluid_synth)                                                                          \
    X(fluid_synth_sfload)                                                                          \
    X(new_fluid_defsfloader)                                                                       \
    X(fluid_sfloader_set_callbacks)                                                                \
    X(fluid_synth_add_sfloader)                                                                    \
    X(fluid_synth_system_reset)                                                                    \
    X(fluid_synth_all_sounds_off)                                                                  \
    X(fluid_synth_write_float)                                                                     \
    X(fluid_synth_noteon)                                                                          \
    X(fluid_synth_noteoff)                                                                         \
    X(fluid_synth_key_pressure)                                                                    \
    X(fluid_synth_cc)                                                                              \
    X(fluid_synth_program_change)                                                                  \
    X(fluid_synth_bank_select)                                                                     \
    X(fluid_synth_get_program)                                                                     \
    X(fluid_synth_get_channel_preset)                                                              \
    X(fluid_synth_channel_pressure)                                                                \
    X(fluid_synth_pitch_bend)                                                                      \
    X(fluid_synth_sysex)                                                                           \
    X(fluid_synth_get_active_voice_count)                                                          \
    X(fluid_synth_get_polyphony)                                                                   \
    X(fluid_synth_pin_preset)                                                                      \
    X(fluid_synth_unpin_preset)                                                                    \
    X(new_fluid_audio_driver2)                                                                     \
    X(delete_fluid_audio_driver)                                                                   \
    X(fluid_set_log_function)

// libfluidsynth, opened by the thread that makes the synthesizer ready rather than at program
// start: it brings some forty libraries of its own, whose loading would delay the window.
struct FluidLibrary {
// The operand of decltype is never evaluated, so taking the address here leaves no reference to
// the symbol for the linker to resolve. The leading :: picks the global function from
// fluidsynth.h, not the field of the same name being declared. For fluid_synth_noteon this gives a
// field of type int (*)(fluid_synth_t*, int, int, int), so calls through it are type-checked
// against the installed header.
#define SONVERO_FLUID_POINTER(name) decltype(&::name) name = nullptr;
    // Each expansion brings its own semicolon, so none follows here. A function added to the list
    // gains both its field and its lookup; a name that fluidsynth.h does not declare stops the
    // build.
    SONVERO_FLUID_FUNCTIONS(SONVERO_FLUID_POINTER)
#undef SONVERO_FLUID_POINTER
};

// The library, opened once (thread-safe) with its log silenced; nullptr when it or one of its
// calls is missing.
const FluidLibrary* fluidLibrary();

} // namespace sonvero
