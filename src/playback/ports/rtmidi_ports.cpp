#include "playback/ports/midi_port.h"
#include "playback/ports/rtmidi_library.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <unistd.h>

namespace sonvero {

namespace {

// How the program shows itself to the other programs of the system.
constexpr const char* clientName = "Sonvero";
constexpr const char* outputName = "out";
constexpr std::array systems = {RTMIDI_API_LINUX_ALSA, RTMIDI_API_UNIX_JACK};
constexpr const char* alsaSequencer = "/dev/snd/seq";
// More ports than any system has: a failed count reads as a huge one.
constexpr unsigned mostPorts = 4096;

// One RtMidi output of one system (an ALSA sequencer client or a JACK client).
class Output {
  public:
    Output(const RtMidiLibrary& library, RtMidiApi system)
        : library_(library), device_(library.rtmidi_out_create(system, clientName)) {}
    ~Output() {
        if (device_ != nullptr)
            library_.rtmidi_out_free(device_);
    }
    Output(const Output&) = delete;
    Output& operator=(const Output&) = delete;

    // False when the system cannot be reached (no /dev/snd/seq, no JACK server).
    bool usable() const { return device_ != nullptr && device_->ptr != nullptr && device_->ok; }

    std::vector<std::string> names() {
        std::vector<std::string> found;
        if (!usable())
            return found;
        const unsigned count = library_.rtmidi_get_port_count(device_);
        if (!device_->ok || count > mostPorts) {
            device_->ok = true; // a failed call leaves it false for good otherwise
            return found;
        }
        for (unsigned i = 0; i < count; ++i)
            if (std::string name = nameAt(i); !name.empty())
                found.push_back(std::move(name));
        device_->ok = true;
        return found;
    }

    // Connects to the port of that name (after leaving the one connected); false when gone.
    // RtMidi opens ports by number: a port that came or went meanwhile shifts the numbers, so
    // the name at that number is read again once open, and the open tried once more.
    bool connect(const std::string& name) {
        for (int attempt = 0; attempt < 2; ++attempt) {
            const auto names = this->names();
            const auto at = std::find(names.begin(), names.end(), name);
            if (at == names.end())
                return false;
            const auto number = static_cast<unsigned>(at - names.begin());
            close();
            library_.rtmidi_open_port(device_, number, outputName);
            // RtMidi's message of a failure points into a freed exception: only `ok` is read.
            const bool opened = device_->ok;
            device_->ok = true;
            if (!opened)
                return false;
            if (nameAt(number) == name)
                return true;
            close(); // another port may be the one connected
        }
        return false;
    }

    void send(std::span<const std::uint8_t> message) {
        library_.rtmidi_out_send_message(device_, message.data(), static_cast<int>(message.size()));
        device_->ok = true;
    }

  private:
    // The name of port `number`; empty when there is none.
    std::string nameAt(unsigned number) {
        int length = 0;
        if (library_.rtmidi_get_port_name(device_, number, nullptr, &length) != 0 || length <= 1) {
            device_->ok = true;
            return {};
        }
        std::string name(static_cast<std::size_t>(length), '\0');
        if (library_.rtmidi_get_port_name(device_, number, name.data(), &length) < 0) {
            device_->ok = true;
            return {};
        }
        name.resize(std::strlen(name.c_str()));
        return name;
    }

    void close() {
        library_.rtmidi_close_port(device_);
        device_->ok = true;
    }

    const RtMidiLibrary& library_;
    RtMidiOutPtr device_;
};

class RtMidiPort : public MidiPort {
  public:
    RtMidiPort(std::unique_ptr<Output> output, std::string name)
        : output_(std::move(output)), name_(std::move(name)) {}
    const std::string& name() const override { return name_; }
    void send(std::span<const std::uint8_t> message) override { output_->send(message); }
    bool reconnect() override { return output_->connect(name_); }

  private:
    std::unique_ptr<Output> output_;
    std::string name_;
};

// Without the sequencer's device ALSA is not asked: it would only print its failure.
bool reachable(RtMidiApi system) {
    return system != RTMIDI_API_LINUX_ALSA || ::access(alsaSequencer, F_OK) == 0;
}

class RtMidiPorts : public MidiPorts {
  public:
    bool available() override { return rtMidiLibrary() != nullptr; }

    std::vector<std::string> list() override {
        std::vector<std::string> names;
        if (const RtMidiLibrary* library = rtMidiLibrary())
            for (const RtMidiApi system : systems) {
                if (!reachable(system))
                    continue;
                Output output(*library, system);
                for (auto& name : output.names())
                    names.push_back(std::move(name));
            }
        return names;
    }

    std::unique_ptr<MidiPort> open(const std::string& name) override {
        const RtMidiLibrary* library = rtMidiLibrary();
        if (library == nullptr || name.empty())
            return nullptr;
        for (const RtMidiApi system : systems) {
            if (!reachable(system))
                continue;
            auto output = std::make_unique<Output>(*library, system);
            if (output->connect(name))
                return std::make_unique<RtMidiPort>(std::move(output), name);
        }
        return nullptr;
    }
};

} // namespace

std::unique_ptr<MidiPorts> makeRtMidiPorts() {
    return std::make_unique<RtMidiPorts>();
}

} // namespace sonvero
