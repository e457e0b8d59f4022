/*
 * Lists the MIDI output ports, or plays one song on one of them. Playing checks the song, then the
 * library, then the port, and the first failure gives a message and 1. After that this thread
 * waits until the player's callback sets a flag or a stop signal arrives.
 */
#include "app/port_command.h"

#include "files/names.h"
#include "playback/ports/port_player.h"
#include "playback/song/midi_file.h"
#include "playback/song/song_file.h"

#include <atomic>
#include <chrono>
#include <ctime>
#include <ostream>
#include <signal.h>

namespace sonvero {

namespace {

constexpr std::chrono::milliseconds signalPoll{20};
constexpr const char* missingLibrary =
    "sonvero: the MIDI port library RtMidi (librtmidi.so) is not installed\n";

} // namespace

int runPortsCommand(MidiPorts& ports, std::ostream& out, std::ostream& err) {
    if (!ports.available()) {
        err << missingLibrary << std::flush;
        return 1;
    }
    for (const auto& name : ports.list())
        out << name << "\n";
    out << std::flush;
    return 0;
}

int runPortCommand(const CommandLine& commandLine, MidiPorts& ports, std::ostream& err) {
    // Blocked before any thread starts (the port library's own included): this thread takes
    // them, and the song stops cleanly.
    sigset_t stops;
    sigemptyset(&stops);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaddset(&stops, signal);
    sigset_t before;
    ::pthread_sigmask(SIG_BLOCK, &stops, &before);
    // Every return from here on must go through this, or the caller would be left with the signals
    // blocked. One still pending is delivered as the old mask comes back.
    const auto finish = [&](int code) {
        ::pthread_sigmask(SIG_SETMASK, &before, nullptr);
        return code;
    };

    const auto file = SongFile::open(commandLine.song);
    std::optional<SongLayout> layout;
    if (file == nullptr || !guardedRead(*file, [&] { layout = readLayout(file->bytes()); }) ||
        !layout) {
        err << "sonvero: " << displayName(commandLine.song)
            << ": not a MIDI file that can be read\n"
            << std::flush;
        return finish(1);
    }
    if (!ports.available()) {
        err << missingLibrary << std::flush;
        return finish(1);
    }
    const auto port = ports.open(commandLine.port);
    if (port == nullptr) {
        err << "sonvero: no MIDI output port '" << commandLine.port
            << "' (sonvero --ports lists them)\n"
            << std::flush;
        return finish(1);
    }
    // Declared outside the block so that it outlives the player whose callback sets it.
    std::atomic<bool> ended{false};
    {
        PortPlayer player(*port);
        player.play(file, std::move(*layout), [&] { ended = true; });
        while (!ended) {
            const timespec poll{0, std::chrono::nanoseconds(signalPoll).count()};
            // Serves as the sleep too: a stop signal ends it at once, while the song's end is
            // noticed within about 20 ms. A timeout returns -1 and the loop goes on.
            if (::sigtimedwait(&stops, nullptr, &poll) > 0)
                break;
        }
    } // the player stops here: nothing is left sounding
    return finish(0);
}

} // namespace sonvero
