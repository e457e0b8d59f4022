#include "playback/ports/midi_port.h"

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <unistd.h>

using namespace sonvero;

namespace {

// An ALSA sequencer client of the test's own with one port others write to.
class AlsaReceiver {
  public:
    bool open() {
        if (snd_seq_open(&seq_, "default", SND_SEQ_OPEN_INPUT, 0) < 0)
            return false;
        snd_seq_set_client_name(seq_, "sonvero-test-receiver");
        port_ = snd_seq_create_simple_port(
            seq_, "in", SND_SEQ_PORT_CAP_WRITE | SND_SEQ_PORT_CAP_SUBS_WRITE,
            SND_SEQ_PORT_TYPE_MIDI_GENERIC | SND_SEQ_PORT_TYPE_APPLICATION);
        return port_ >= 0;
    }
    ~AlsaReceiver() {
        if (seq_ != nullptr)
            snd_seq_close(seq_);
    }
    // The next event's type; -1 when none came.
    int next() {
        snd_seq_event_t* event = nullptr;
        return snd_seq_event_input(seq_, &event) >= 0 && event != nullptr ? event->type : -1;
    }

  private:
    snd_seq_t* seq_ = nullptr;
    int port_ = -1;
};

// The ALSA path is the same library call as JACK's; it needs the sequencer's device.
TEST(AlsaSequencerPorts, ListedAndOpenedLikeJackOnes) {
    if (::access("/dev/snd/seq", F_OK) != 0)
        GTEST_SKIP() << "no /dev/snd/seq: the ALSA sequencer cannot be opened on this machine";
    AlsaReceiver receiver;
    ASSERT_TRUE(receiver.open());
    auto ports = makeRtMidiPorts();
    const auto names = ports->list();
    const auto found = std::find_if(names.begin(), names.end(), [](const std::string& name) {
        return name.find("sonvero-test-receiver") != std::string::npos;
    });
    ASSERT_NE(found, names.end());
    auto port = ports->open(*found);
    ASSERT_NE(port, nullptr);
    const std::uint8_t noteOn[] = {0x90, 60, 100};
    port->send(noteOn);
    EXPECT_EQ(receiver.next(), SND_SEQ_EVENT_NOTEON);
}

} // namespace
