#pragma once

#include "app/command_line.h"
#include "playback/ports/midi_port.h"

#include <iosfwd>

namespace sonvero {

// Runs `sonvero --ports`: the output ports on `out`, one a line; 0, or 1 with a message on
// `err` when the port library is missing.
int runPortsCommand(MidiPorts& ports, std::ostream& out, std::ostream& err);

// Runs `sonvero --port PORT SONG`: plays the song on the port until its end, an interrupt or
// a termination (0), leaving nothing sounding; 1 with a message on `err` for an unknown port
// or a song that cannot be read. Blocks the stop signals on every thread it starts.
int runPortCommand(const CommandLine& commandLine, MidiPorts& ports, std::ostream& err);

} // namespace sonvero
