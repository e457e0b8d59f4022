#pragma once

// A private JACK server with the dummy driver, and a JACK client that records the MIDI that
// reaches its input port with the time each message arrived. Needs libjack.

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <fcntl.h>
#include <link.h>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sonvero::test {

// Nanoseconds on the monotonic clock (std::chrono::steady_clock's).
inline std::int64_t monotonicNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return std::int64_t(now.tv_sec) * 1000000000 + now.tv_nsec;
}

// `jackd --name NAME -d dummy`, private to this process and the programs it starts, which find
// it through JACK_DEFAULT_SERVER. Works with jackd1 and jackd2.
class JackServer {
  public:
    // Why this machine cannot run one (a reason to skip), or empty: no jackd, or a libjack that
    // is PipeWire's, whose clients reach the desktop's PipeWire and never a private jackd.
    static std::string unusable() {
        if (std::system("command -v jackd >/dev/null 2>&1") != 0)
            return "jackd is not installed (Debian: jackd1, or jackd2 with libjack-jackd2-0)";
        const std::string library = libjackPath();
        if (library.find("pipewire") != std::string::npos)
            return "the libjack loaded is PipeWire's (" + library +
                   "): its clients cannot reach the tests' private jackd";
        return {};
    }

    // The file the process's libjack was loaded from; empty when it is not loaded.
    static std::string libjackPath() {
        void* handle = ::dlopen("libjack.so.0", RTLD_NOW | RTLD_NOLOAD);
        if (handle == nullptr)
            return {};
        link_map* map = nullptr;
        std::string path;
        if (::dlinfo(handle, RTLD_DI_LINKMAP, &map) == 0 && map != nullptr &&
            map->l_name != nullptr)
            path = map->l_name;
        ::dlclose(handle);
        return path;
    }

    // Empty once a client can connect, else what went wrong. Periods of 64 frames at 48 kHz:
    // 1.3 ms, the finest step a message on a JACK port can arrive at.
    std::string start(int rate = 48000, int period = 64) {
        name_ = "sonvero-test-" + std::to_string(::getpid());
        setenv("JACK_DEFAULT_SERVER", name_.c_str(), 1);
        setenv("JACK_NO_AUDIO_RESERVATION", "1", 1); // jackd2 would ask D-Bus for a card
        setenv("JACK_NO_START_SERVER", "1", 1);
        const std::string rateArg = std::to_string(rate);
        const std::string periodArg = std::to_string(period);
        const std::string waitArg = std::to_string(std::int64_t(period) * 1000000 / rate);
        std::vector<std::string> args = {"jackd", "--name", name_,   "-t", "5000",    "-d",
                                         "dummy", "-r",     rateArg, "-p", periodArg, "-w",
                                         waitArg, "-C",     "0",     "-P", "0"};
        std::vector<char*> argv;
        for (auto& arg : args)
            argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        log_ = "/tmp/" + name_ + ".log";
        posix_spawn_file_actions_addopen(&actions, 1, log_.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        const int spawned = posix_spawnp(&pid_, "jackd", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            pid_ = -1;
            return "jackd could not be started";
        }
        // Up once a client can connect; bounded generously for a loaded machine.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
        while (std::chrono::steady_clock::now() < deadline) {
            if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
                pid_ = -1;
                return "jackd ended at start; its log: " + log_;
            }
            jack_status_t status{};
            if (jack_client_t* probe = jack_client_open("probe", JackNoStartServer, &status)) {
                jack_client_close(probe);
                return {};
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        stop();
        return "jackd did not come up";
    }

    void stop() {
        if (pid_ <= 0)
            return;
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
        ::unlink(log_.c_str());
    }

    ~JackServer() { stop(); }
    const std::string& name() const { return name_; }

  private:
    pid_t pid_ = -1;
    std::string name_;
    std::string log_;
};

// A JACK client with one MIDI input port, "<client>:in", that records what arrives: each
// message whole, with the monotonic time its cycle was processed.
class MidiRecorder {
  public:
    struct Message {
        std::int64_t ns;
        std::vector<std::uint8_t> bytes;
    };

    // Empty once running, else what went wrong.
    std::string open(const std::string& clientName = "recorder") {
        jack_status_t status{};
        client_ = jack_client_open(clientName.c_str(), JackNoStartServer, &status);
        if (client_ == nullptr)
            return "the recording client could not reach the JACK server";
        port_ = jack_port_register(client_, "in", JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
        if (port_ == nullptr)
            return "the recording client could not make its port";
        jack_set_process_callback(client_, &MidiRecorder::process, this);
        if (jack_activate(client_) != 0)
            return "the recording client could not start";
        return {};
    }

    // Leaves the server: its port is gone.
    void close() {
        if (client_ != nullptr)
            jack_client_close(client_);
        client_ = nullptr;
    }
    ~MidiRecorder() { close(); }

    // The port's full name, as the ports are listed.
    std::string portName() const { return jack_port_name(port_); }

    // The messages so far (safe while recording).
    std::vector<Message> messages() const {
        std::vector<Message> out;
        const std::size_t count = count_.load(std::memory_order_acquire);
        for (std::size_t i = 0; i < count; ++i) {
            const Entry& e = entries_[i];
            out.push_back({e.ns, std::vector<std::uint8_t>(bytes_.begin() + e.offset,
                                                           bytes_.begin() + e.offset + e.size)});
        }
        return out;
    }
    std::size_t count() const { return count_.load(std::memory_order_acquire); }
    // Forgets what was recorded; only while nothing arrives.
    void clear() {
        count_.store(0, std::memory_order_release);
        used_ = 0;
    }

  private:
    struct Entry {
        std::int64_t ns;
        std::size_t offset;
        std::size_t size;
    };

    static int process(jack_nframes_t frames, void* self) {
        auto& me = *static_cast<MidiRecorder*>(self);
        void* buffer = jack_port_get_buffer(me.port_, frames);
        const std::int64_t now = monotonicNs();
        const jack_nframes_t events = jack_midi_get_event_count(buffer);
        for (jack_nframes_t i = 0; i < events; ++i) {
            jack_midi_event_t event;
            if (jack_midi_event_get(&event, buffer, i) != 0)
                continue;
            const std::size_t count = me.count_.load(std::memory_order_relaxed);
            if (count == me.entries_.size() || me.used_ + event.size > me.bytes_.size())
                return 0; // full: the rest is lost, as a test would notice
            std::copy(event.buffer, event.buffer + event.size, me.bytes_.begin() + me.used_);
            me.entries_[count] = {now, me.used_, event.size};
            me.used_ += event.size;
            me.count_.store(count + 1, std::memory_order_release);
        }
        return 0;
    }

    jack_client_t* client_ = nullptr;
    jack_port_t* port_ = nullptr;
    std::vector<Entry> entries_ = std::vector<Entry>(1 << 20);
    std::vector<std::uint8_t> bytes_ = std::vector<std::uint8_t>(16 << 20);
    std::size_t used_ = 0;
    std::atomic<std::size_t> count_{0};
};

} // namespace sonvero::test
