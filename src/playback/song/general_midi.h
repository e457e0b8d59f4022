#pragma once

namespace sonvero {

// The General MIDI name of melodic program `program` (0-127), in English; "" outside.
const char* generalMidiProgramName(int program);
// The name of the drum kit that program `program` (0-127) selects on the drum channel, as the
// GS and General MIDI 2 kits are named; a program between two kits names the kit below it.
const char* generalMidiDrumKitName(int program);

} // namespace sonvero
