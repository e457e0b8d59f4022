#pragma once

#include <alsa/asoundlib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <signal.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace sonvero::test {

// Runs a shell command; its standard output, or nullopt when it failed.
inline std::optional<std::string> runCommand(const std::string& command) {
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return std::nullopt;
    std::string out;
    char buffer[4096];
    size_t count = 0;
    while ((count = fread(buffer, 1, sizeof buffer, pipe)) > 0)
        out.append(buffer, count);
    const int status = pclose(pipe);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return out;
}

inline bool haveProgram(const char* name) {
    return runCommand(std::string("command -v ") + name + " >/dev/null 2>&1").has_value();
}

// A private sound server (PipeWire or PulseAudio) with the sink "nullsink", started by
// scripts/sound-server.sh; this process talks to it (ALSA's default device included) until
// stop().
class PulseNullServer {
  public:
    // Why this machine cannot have the server (a reason to skip), or empty.
    static std::string missingProgram() {
        const auto out = runCommand(script() + " check 2>&1 || true");
        if (!out || out->rfind("sound-server: ", 0) == 0)
            return out ? out->substr(0, out->find('\n')) : "scripts/sound-server.sh did not run";
        return {};
    }

    // Empty on success, else what went wrong.
    std::string start() {
        const auto out = runCommand(script() + " start");
        if (!out)
            return "scripts/sound-server.sh could not start a sound server";
        size_t begin = 0;
        while (begin < out->size()) {
            size_t end = out->find('\n', begin);
            if (end == std::string::npos)
                end = out->size();
            const std::string line = out->substr(begin, end - begin);
            const size_t equals = line.find('=');
            if (equals != std::string::npos)
                values_[line.substr(0, equals)] = line.substr(equals + 1);
            begin = end + 1;
        }
        if (!values_.count("PULSE_SERVER") || !values_.count("SONVERO_SOUND_DIR"))
            return "scripts/sound-server.sh printed no server";
        // Which server the run used, for its log.
        std::fprintf(stderr, "private sound server: %s\n", values_["SONVERO_SOUND_SERVER"].c_str());
        // The script's own bookkeeping (SONVERO_SOUND_*) is for stop(), not the environment.
        for (const auto& [name, value] : values_) {
            if (name.rfind("SONVERO_", 0) == 0)
                continue;
            const char* old = std::getenv(name.c_str());
            saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
            setenv(name.c_str(), value.c_str(), 1);
        }
        // ALSA keeps its configuration once read; read it again so "default" finds the server.
        snd_config_update_free_global();
        running_ = true;
        startListener();
        return {};
    }

    void stop() {
        if (!running_)
            return;
        running_ = false;
        if (listener_ > 0) {
            ::kill(listener_, SIGTERM);
            ::waitpid(listener_, nullptr, 0);
            listener_ = -1;
        }
        runCommand(script() + " stop " + values_["SONVERO_SOUND_DIR"]);
        for (const auto& [name, value] : saved_) {
            if (value)
                setenv(name.c_str(), value->c_str(), 1);
            else
                unsetenv(name.c_str());
        }
        saved_.clear();
        snd_config_update_free_global();
    }

    ~PulseNullServer() { stop(); }

    // The sink's channel volumes in PulseAudio's raw units (65536 is 100%).
    static std::vector<long> sinkVolume() {
        std::vector<long> volumes;
        const auto out = runCommand("pactl get-sink-volume nullsink");
        if (!out)
            return volumes;
        // "Volume: front-left: 32768 /  50% / -18.06 dB,   front-right: ..."
        for (size_t at = out->find(": "); at != std::string::npos; at = out->find(": ", at + 1)) {
            char* end = nullptr;
            const long value = std::strtol(out->c_str() + at + 2, &end, 10);
            if (end != out->c_str() + at + 2 && *end == ' ')
                volumes.push_back(value);
        }
        return volumes;
    }

    // The loudest sample of `seconds` of what the sink plays from now on; nullopt when the
    // recording came short.
    static std::optional<int> monitorPeak(double seconds) {
        // A short latency makes the recording start at once instead of a second later.
        FILE* pipe = popen("timeout 10 parec -d nullsink.monitor --format=s16le --rate=44100 "
                           "--channels=2 --latency-msec=20 2>/dev/null",
                           "r");
        if (pipe == nullptr)
            return std::nullopt;
        const size_t wanted = static_cast<size_t>(seconds * 44100) * 2;
        size_t got = 0;
        int peak = 0;
        std::int16_t buffer[4096];
        while (got < wanted) {
            const size_t count =
                fread(buffer, sizeof buffer[0], std::min(wanted - got, std::size(buffer)), pipe);
            if (count == 0)
                break;
            for (size_t i = 0; i < count; ++i)
                peak = std::max(peak, std::abs(static_cast<int>(buffer[i])));
            got += count;
        }
        pclose(pipe);
        if (got < wanted)
            return std::nullopt;
        return peak;
    }

  private:
    // PulseAudio's null sink, idle, sleeps up to two seconds at a time and does not wake for a
    // new stream: a quiet recording of its monitor keeps it awake, as a sound card's clock
    // would. Harmless on PipeWire.
    void startListener() {
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        char* argv[] = {const_cast<char*>("parec"), const_cast<char*>("-d"),
                        const_cast<char*>("nullsink.monitor"),
                        const_cast<char*>("--latency-msec=20"), nullptr};
        if (posix_spawnp(&listener_, "parec", &actions, nullptr, argv, environ) != 0)
            listener_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }

    static std::string script() {
        return (std::filesystem::path(__FILE__).parent_path() / "../../scripts/sound-server.sh")
            .lexically_normal()
            .string();
    }

    bool running_ = false;
    pid_t listener_ = -1;
    std::map<std::string, std::string> values_;
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Tests against a private sound server, one per test suite; skipped where neither PipeWire nor
// PulseAudio is installed.
class PulseServerTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        skipReason_ = PulseNullServer::missingProgram();
        if (skipReason_.empty())
            startError_ = server_.start();
    }
    static void TearDownTestSuite() { server_.stop(); }

    void SetUp() override {
        if (!skipReason_.empty())
            GTEST_SKIP() << skipReason_;
        ASSERT_EQ(startError_, "");
    }

  private:
    static inline PulseNullServer server_;
    static inline std::string skipReason_;
    static inline std::string startError_;
};

} // namespace sonvero::test
