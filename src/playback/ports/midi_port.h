#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace sonvero {

// One MIDI output port, open for sending. Messages leave at once, in the order sent: the
// caller's timing thread sends each at its time. One thread at a time.
class MidiPort {
  public:
    virtual ~MidiPort() = default;
    // The name it was opened by, as MidiPorts::list() gives it.
    virtual const std::string& name() const = 0;
    // Sends one whole message: a channel message, or a sysex from F0 to F7.
    virtual void send(std::span<const std::uint8_t> message) = 0;
    // Connects afresh to the port of its name; false when the system has it no longer.
    [[nodiscard]] virtual bool reconnect() = 0;
};

// The MIDI output ports the system offers (ALSA sequencer and JACK).
class MidiPorts {
  public:
    virtual ~MidiPorts() = default;
    // False when the port library is missing: there are never any ports then.
    virtual bool available() = 0;
    // The ports' names, each as open() takes it, in the system's order.
    virtual std::vector<std::string> list() = 0;
    // The port of that name, connected; nullptr when there is none.
    virtual std::unique_ptr<MidiPort> open(const std::string& name) = 0;
};

// The ports through RtMidi, whose library (librtmidi.so) is opened at the first call: without
// it there are no ports and the program plays on the built-in synthesizer.
std::unique_ptr<MidiPorts> makeRtMidiPorts();

} // namespace sonvero
